/*
 * Plain entropy, joint entropy and conditional entropy, in bits.
 */
#include "reference/core/Entropy.h"

#include "reference/core/EntropySum.h"

double entropy(ProbabilityState state)
{
    // Cells whose p is not above 0 are skipped, so an empty state adds nothing and the single NaN
    // state of an empty sample gives 0.0. Two states at 0.5 each add 0.5 * ln 2, which is 1 bit
    // after the division by LN_2.
    return entropyInBits(state.probabilityVector, state.numStates, PlainMass(), Unconditioned());
}

double calcEntropy(const uint32_t *dataVector, int32_t numSamples)
{
    return reduceRecord(calculateProbability(dataVector, numSamples), entropy);
}

double discAndCalcEntropy(const double *dataVector, int32_t numSamples)
{
    return reduceRecord(discAndCalcProbability(dataVector, numSamples), entropy);
}

double jointEntropy(JointProbabilityState state)
{
    return entropyInBits(state.jointProbabilityVector, state.numJointStates, PlainMass(),
                         Unconditioned());
}

double calcJointEntropy(const uint32_t *firstVector, const uint32_t *secondVector,
                        int32_t numSamples)
{
    return reduceRecord(calculateJointProbability(firstVector, secondVector, numSamples),
                        jointEntropy);
}

double discAndCalcJointEntropy(const double *firstVector, const double *secondVector,
                               int32_t numSamples)
{
    return reduceRecord(discAndCalcJointProbability(firstVector, secondVector, numSamples),
                        jointEntropy);
}

double condEntropy(JointProbabilityState state)
{
    // numFirstStates must be the stride the joint table was laid out with, since the cell index
    // divided by it finds the second state. With 2 first states, cell 3 belongs to second state 1;
    // p = 0.25 and q = 0.5 give the ratio 0.5 and add 0.25 bits.
    return entropyInBits(state.jointProbabilityVector, state.numJointStates, PlainMass(),
                         GivenSecondState{state.secondProbabilityVector, state.numFirstStates});
}

double calcConditionalEntropy(const uint32_t *dataVector, const uint32_t *conditionVector,
                              int32_t numSamples)
{
    // The condition goes in as the second vector because condEntropy conditions on the second
    // state; swapped arguments would give H(condition | data).
    return reduceRecord(calculateJointProbability(dataVector, conditionVector, numSamples),
                        condEntropy);
}

double discAndCalcConditionalEntropy(const double *dataVector, const double *conditionVector,
                                     int32_t numSamples)
{
    return reduceRecord(discAndCalcJointProbability(dataVector, conditionVector, numSamples),
                        condEntropy);
}
