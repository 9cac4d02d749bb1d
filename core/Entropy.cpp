/*
 * Plain entropy, joint entropy and conditional entropy, in bits.
 */
#include "core/Entropy.h"

#include <math.h>

/* -sum of p * ln(p) over the cells with p above 0, in ascending cell order, in bits. */
static double entropyOfCells(const double *probabilities,
                             int32_t numCells)
{
    double sum = 0.0;
    for (int32_t i = 0; i < numCells; i++) {
        double p = probabilities[i];
        // A cell with p of 0 is skipped because log(0) is minus infinity and its product with 0
        // would be NaN, which would spoil the whole sum.
        if (p > 0) {
            sum -= log(p) * p;
        }
    }
    // The sum is in units of the natural logarithm; one division by ln 2 at the end makes it bits.
    // Two cells of 0.5 sum to 0.6931, which gives 1 bit.
    return sum / 0.6931471805599453;
}

double entropy(ProbabilityState state)
{
    return entropyOfCells(state.probabilityVector, state.numStates);
}

double calcEntropy(const uint32_t *dataVector,
                   int32_t numSamples)
{
    return reduceProbabilityState(calculateProbability(dataVector, numSamples), entropy);
}

double discAndCalcEntropy(const double *dataVector,
                          int32_t numSamples)
{
    return reduceProbabilityState(discAndCalcProbability(dataVector, numSamples), entropy);
}

double jointEntropy(JointProbabilityState state)
{
    return entropyOfCells(state.jointProbabilityVector, state.numJointStates);
}

double calcJointEntropy(const uint32_t *firstVector,
                        const uint32_t *secondVector,
                        int32_t numSamples)
{
    // Both vectors go into one joint state, and jointEntropy is passed along as the function that
    // turns that state into the result.
    return reduceJointProbabilityState(
        calculateJointProbability(firstVector, secondVector, numSamples), jointEntropy);
}

double discAndCalcJointEntropy(const double *firstVector,
                               const double *secondVector,
                               int32_t numSamples)
{
    return reduceJointProbabilityState(
        discAndCalcJointProbability(firstVector, secondVector, numSamples), jointEntropy);
}

double condEntropy(JointProbabilityState state)
{
    double sum = 0.0;
    for (int32_t i = 0; i < state.numJointStates; i++) {
        double p = state.jointProbabilityVector[i];
        if (p > 0) {
            // The first variable's state varies fastest in the joint vector, so dividing by
            // numFirstStates gives the second variable's state. With 3 first states, cells 0 to 2
            // belong to second state 0 and cell 4 to second state 1.
            double q = state.secondProbabilityVector[i / state.numFirstStates];
            if (q > 0) {
                // A joint cell of 0.25 under a condition of probability 0.5 has ratio 0.5, so it
                // adds 0.25 * 0.6931, or 0.25 bit.
                sum -= log(p / q) * p;
            }
        }
    }
    return sum / 0.6931471805599453;
}

double calcConditionalEntropy(const uint32_t *dataVector,
                              const uint32_t *conditionVector,
                              int32_t numSamples)
{
    // The condition must be passed second, because condEntropy divides by the second variable's
    // probabilities; swapped arguments would give the entropy of the condition given the data.
    return reduceJointProbabilityState(
        calculateJointProbability(dataVector, conditionVector, numSamples), condEntropy);
}

double discAndCalcConditionalEntropy(const double *dataVector,
                                     const double *conditionVector,
                                     int32_t numSamples)
{
    return reduceJointProbabilityState(
        discAndCalcJointProbability(dataVector, conditionVector, numSamples), condEntropy);
}
