/*
 * Weighted entropy, joint entropy and conditional entropy, in bits.
 */
#include "core/WeightedEntropy.h"

#include <math.h>

#include "core/ArrayOperations.h"

/* -sum of p * w * ln(p) over the cells with p above 0, in ascending cell order, in bits. */
static double weightedEntropyOfCells(const double *probabilities,
                                     const double *meanWeights,
                                     int32_t numCells)
{
    double sum = 0.0;
    for (int32_t i = 0; i < numCells; i++) {
        double p = probabilities[i];
        // An empty cell is skipped before its weight is read, so the weight stored for such a cell
        // has no effect on the result.
        if (p > 0) {
            // The weight scales the cell's share but stays outside the logarithm. A cell with p of
            // 0.5 and mean weight 2 has t of 1 and adds 0.6931, or 1 bit; with every weight at 1
            // the result is the plain entropy.
            double t = p * meanWeights[i];
            sum -= log(p) * t;
        }
    }
    return sum / 0.6931471805599453;
}

double wEntropy(WeightedProbState state)
{
    // Probabilities and weights are read at the same index, so both vectors must hold numStates
    // entries in the same state order.
    return weightedEntropyOfCells(state.probabilityVector, state.stateWeightVector, state.numStates);
}

double calcWeightedEntropy(const uint32_t *dataVector,
                           const double *weights,
                           int32_t numSamples)
{
    return reduceWeightedProbState(calculateWeightedProbability(dataVector, weights, numSamples), wEntropy);
}

double discAndCalcWeightedEntropy(const double *dataVector,
                                  const double *weights,
                                  int32_t numSamples)
{
    return reduceWeightedProbState(discAndCalcWeightedProbability(dataVector, weights, numSamples), wEntropy);
}

double wJointEntropy(WeightedJointProbState state)
{
    // The weights here belong to joint cells, one for each pair of states, and not to either
    // variable alone.
    return weightedEntropyOfCells(state.jointProbabilityVector, state.jointWeightVector, state.numJointStates);
}

double calcWeightedJointEntropy(const uint32_t *firstVector,
                                const uint32_t *secondVector,
                                const double *weights,
                                int32_t numSamples)
{
    return reduceWeightedJointProbState(
        calculateWeightedJointProbability(firstVector, secondVector, weights, numSamples), wJointEntropy);
}

double discAndCalcWeightedJointEntropy(const double *firstVector,
                                       const double *secondVector,
                                       const double *weights,
                                       int32_t numSamples)
{
    return reduceWeightedJointProbState(
        discAndCalcWeightedJointProbability(firstVector, secondVector, weights, numSamples), wJointEntropy);
}

double wCondEntropy(WeightedJointProbState state)
{
    double sum = 0.0;
    for (int32_t i = 0; i < state.numJointStates; i++) {
        double p = state.jointProbabilityVector[i];
        if (p > 0) {
            // The joint index divided by numFirstStates is the second variable's state: with 4
            // first states, cell 6 is first state 2 under second state 1.
            double q = state.secondProbabilityVector[i / state.numFirstStates];
            // This keeps the division below from having a zero denominator; a cell whose condition
            // has no probability adds nothing.
            if (q > 0) {
                double t = p * state.jointWeightVector[i];
                // Only the outer factor carries the weight, while the ratio p / q stays
                // unweighted. With p of 0.25, q of 0.5 and weight 3, t is 0.75 and the cell adds
                // 0.75 bit.
                sum -= log(p / q) * t;
            }
        }
    }
    return sum / 0.6931471805599453;
}

double calcWeightedConditionalEntropy(const uint32_t *dataVector,
                                      const uint32_t *conditionVector,
                                      const double *weights,
                                      int32_t numSamples)
{
    // The data goes first and the condition second, since wCondEntropy looks up its denominator in
    // the second variable's probabilities.
    return reduceWeightedJointProbState(
        calculateWeightedJointProbability(dataVector, conditionVector, weights, numSamples), wCondEntropy);
}

double discAndCalcWeightedConditionalEntropy(const double *dataVector,
                                             const double *conditionVector,
                                             const double *weights,
                                             int32_t numSamples)
{
    return reduceWeightedJointProbState(
        discAndCalcWeightedJointProbability(dataVector, conditionVector, weights, numSamples), wCondEntropy);
}
