/*
 * The one loop that the entropies of the core (plain and weighted; of one
 * variable, of a pair, and conditional) reduce a probability table with, and the
 * constant that turns sums of natural logarithms into bits. Used inside the core
 * only.
 */
#ifndef WEIGHTED_ENTROPY_SUM_H
#define WEIGHTED_ENTROPY_SUM_H

#include <math.h>
#include <stdint.h>

/* ln 2: a sum of natural logarithms divided by it once is in bits. */
static const double LN_2 = 0.6931471805599453;

/* Mass of a cell in a plain entropy: its probability p. */
struct PlainMass {
    double operator()(double p, int32_t) const { return p; }
};

/* Mass of a cell in a weighted entropy: p times the cell's mean weight. */
struct WeightedMass {
    const double *meanWeights;
    double operator()(double p, int32_t cell) const { return p * meanWeights[cell]; }
};

/* An unconditioned entropy takes the logarithm of p itself. */
struct Unconditioned {
    bool operator()(double p, int32_t, double *ratio) const
    {
        *ratio = p;
        return true;
    }
};

/* A conditional entropy takes the logarithm of p / q, q being the probability of the
 * cell's second state (cell / numFirstStates); a cell with q not above 0 is left out. */
struct GivenSecondState {
    const double *secondProbabilities;
    int32_t numFirstStates;
    bool operator()(double p, int32_t cell, double *ratio) const
    {
        double q = secondProbabilities[cell / numFirstStates];
        if (!(q > 0)) {
            return false;
        }
        *ratio = p / q;
        return true;
    }
};

/* -sum of ln(ratio) * mass over the cells with p above 0 that condition keeps, in
 * ascending cell order, divided once by LN_2: the entropy in bits. */
template <typename Mass, typename Condition>
static double entropyInBits(const double *probabilities, int32_t numCells, Mass mass,
                            Condition condition)
{
    double sum = 0.0;
    for (int32_t i = 0; i < numCells; i++) {
        double p = probabilities[i];
        double ratio;
        if (p > 0 && condition(p, i, &ratio)) {
            sum -= log(ratio) * mass(p, i);
        }
    }
    return sum / LN_2;
}

#endif /* WEIGHTED_ENTROPY_SUM_H */
