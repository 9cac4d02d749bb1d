/*
 * Weighted mutual information and weighted conditional mutual information, in bits.
 */
#include "reference/core/WeightedMutualInformation.h"

#include <math.h>

#include "host/Host.h"
#include "reference/core/ArrayOperations.h"
#include "reference/core/EntropySum.h"
#include "reference/core/WeightedEntropy.h"

double wmi(WeightedJointProbState state)
{
    double sum = 0.0;
    for (int32_t i = 0; i < state.numJointStates; i++) {
        double p = state.jointProbabilityVector[i];
        // Written as a negation so that NaN is skipped along with 0. The one NaN cell of a record
        // built from no samples therefore leaves the result at 0.0.
        if (!(p > 0)) {
            continue;
        }
        // Remainder and quotient by numFirstStates undo the cell formula y * numFirstStates + x.
        // With 3 first states, cell 7 is first state 1 and second state 2.
        double px = state.firstProbabilityVector[i % state.numFirstStates];
        if (!(px > 0)) {
            continue;
        }
        double py = state.secondProbabilityVector[i / state.numFirstStates];
        if (!(py > 0)) {
            continue;
        }
        // The weight stays outside the logarithm, so it scales a cell's term without changing its
        // sign. For p = px = py = 0.5 and mean weight 2, t is 1 and r is 2, which adds 1 bit; an
        // independent cell with p = 0.25 has r = 1 and adds 0.
        double t = p * state.jointWeightVector[i];
        double r = (p / px) / py;
        // Terms with r below 1 are negative, and weights that differ between cells can make them
        // outweigh the positive ones, so callers must be ready for a total below 0.
        sum += log(r) * t;
    }
    return sum / LN_2;
}

double calcWeightedMutualInformation(const uint32_t *firstVector, const uint32_t *secondVector,
                                     const double *weights, int32_t numSamples)
{
    return reduceRecord(
        calculateWeightedJointProbability(firstVector, secondVector, weights, numSamples), wmi);
}

double discAndCalcWeightedMutualInformation(const double *firstVector, const double *secondVector,
                                            const double *weights, int32_t numSamples)
{
    return reduceRecord(
        discAndCalcWeightedJointProbability(firstVector, secondVector, weights, numSamples), wmi);
}

/* H_w(data | condition) - H_w(data | target, condition), with target and condition
 * merged into the caller's buffer of numSamples labels. */
static double conditionalMutualInformationInto(const uint32_t *dataVector,
                                               const uint32_t *targetVector,
                                               const uint32_t *conditionVector,
                                               uint32_t *mergedVector, const double *weights,
                                               int32_t numSamples)
{
    // The merge must come before the second entropy, which uses mergedVector as its condition;
    // whatever the buffer held earlier does not matter.
    mergeArrays(targetVector, conditionVector, mergedVector, numSamples);
    double givenCondition =
        calcWeightedConditionalEntropy(dataVector, conditionVector, weights, numSamples);
    double givenBoth =
        calcWeightedConditionalEntropy(dataVector, mergedVector, weights, numSamples);
    // With weights of 1, a data vector that equals the target and is a fair coin independent of
    // the condition gives 1 - 0 = 1 bit. If the condition already determines the data, both
    // entropies are 0 and so is the result.
    return givenCondition - givenBoth;
}

double calcWeightedConditionalMutualInformation(const uint32_t *dataVector,
                                                const uint32_t *targetVector,
                                                const uint32_t *conditionVector,
                                                const double *weights, int32_t numSamples)
{
    // No null check follows, because running out of memory ends the call inside the allocation.
    uint32_t *mergedVector = checkedAllocArray<uint32_t>((size_t)numSamples);
    double result = conditionalMutualInformationInto(dataVector, targetVector, conditionVector,
                                                     mergedVector, weights, numSamples);
    mxFree(mergedVector);
    return result;
}

double discAndCalcWeightedConditionalMutualInformation(const double *dataVector,
                                                       const double *targetVector,
                                                       const double *conditionVector,
                                                       const double *weights, int32_t numSamples)
{
    uint32_t *dataStates = checkedAllocArray<uint32_t>((size_t)numSamples);
    uint32_t *targetStates = checkedAllocArray<uint32_t>((size_t)numSamples);
    uint32_t *conditionStates = checkedAllocArray<uint32_t>((size_t)numSamples);
    uint32_t *mergedVector = checkedAllocArray<uint32_t>((size_t)numSamples);
    // Each vector is turned into state labels on its own, before any merging, since the shared
    // helper works on labels and not on samples.
    normaliseArray(dataVector, dataStates, numSamples);
    normaliseArray(targetVector, targetStates, numSamples);
    normaliseArray(conditionVector, conditionStates, numSamples);
    double result = conditionalMutualInformationInto(dataStates, targetStates, conditionStates,
                                                     mergedVector, weights, numSamples);
    // The result is a plain double by now, so none of the four buffers is needed any longer.
    releaseBlocks(dataStates, targetStates, conditionStates, mergedVector);
    return result;
}
