/*
 * Weighted entropy, joint entropy and conditional entropy, in bits.
 */
#include "reference/core/WeightedEntropy.h"

#include "reference/core/EntropySum.h"

double wEntropy(WeightedProbState state)
{
    // The mean weight scales the term outside the logarithm, which still sees the bare
    // probability. States at 0.5 each with mean weights 2 and 4 give 0.5 * 2 + 0.5 * 4 = 3 bits.
    // An absent state carries the weight NaN, but its p of 0 drops it before the weight is read,
    // so the NaN does not reach the sum.
    return entropyInBits(state.probabilityVector, state.numStates,
                         WeightedMass{state.stateWeightVector}, Unconditioned());
}

double calcWeightedEntropy(const uint32_t *dataVector, const double *weights, int32_t numSamples)
{
    // The record exists just for this call; reduceRecord frees its vectors once wEntropy has
    // returned a plain number.
    return reduceRecord(calculateWeightedProbability(dataVector, weights, numSamples), wEntropy);
}

double discAndCalcWeightedEntropy(const double *dataVector, const double *weights,
                                  int32_t numSamples)
{
    return reduceRecord(discAndCalcWeightedProbability(dataVector, weights, numSamples), wEntropy);
}

double wJointEntropy(WeightedJointProbState state)
{
    // The weights have to come from jointWeightVector, which shares its cell index with the joint
    // table; the first and second weight vectors are indexed by state instead.
    return entropyInBits(state.jointProbabilityVector, state.numJointStates,
                         WeightedMass{state.jointWeightVector}, Unconditioned());
}

double calcWeightedJointEntropy(const uint32_t *firstVector, const uint32_t *secondVector,
                                const double *weights, int32_t numSamples)
{
    return reduceRecord(
        calculateWeightedJointProbability(firstVector, secondVector, weights, numSamples),
        wJointEntropy);
}

double discAndCalcWeightedJointEntropy(const double *firstVector, const double *secondVector,
                                       const double *weights, int32_t numSamples)
{
    return reduceRecord(
        discAndCalcWeightedJointProbability(firstVector, secondVector, weights, numSamples),
        wJointEntropy);
}

double wCondEntropy(WeightedJointProbState state)
{
    // Both p and q are unweighted, so a weight changes the size of a term but not its ratio. With
    // p = 0.25, q = 0.5 and mean weight 2 a cell adds 0.25 * 2 * 1 = 0.5 bits.
    return entropyInBits(state.jointProbabilityVector, state.numJointStates,
                         WeightedMass{state.jointWeightVector},
                         GivenSecondState{state.secondProbabilityVector, state.numFirstStates});
}

double calcWeightedConditionalEntropy(const uint32_t *dataVector, const uint32_t *conditionVector,
                                      const double *weights, int32_t numSamples)
{
    // The order of the vectors matters here, unlike in the joint entropy: the second one becomes
    // the condition.
    return reduceRecord(
        calculateWeightedJointProbability(dataVector, conditionVector, weights, numSamples),
        wCondEntropy);
}

double discAndCalcWeightedConditionalEntropy(const double *dataVector,
                                             const double *conditionVector, const double *weights,
                                             int32_t numSamples)
{
    return reduceRecord(
        discAndCalcWeightedJointProbability(dataVector, conditionVector, weights, numSamples),
        wCondEntropy);
}
