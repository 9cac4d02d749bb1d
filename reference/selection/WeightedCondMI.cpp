/*
 * Greedy forward selection that scores each candidate by its weighted information about the class,
 * given the joint state of the picks so far. pickFirstOrNone settles position 0, the states of
 * that pick seed the condition, and each later pick is flagged and merged into it before the next
 * round. The column version hands weightedCondMI to selectOnDiscretisedColumns as a callback.
 */
#include "reference/selection/WeightedCondMI.h"

#include <stddef.h>
#include <string.h>

#include "reference/core/ArrayOperations.h"
#include "reference/core/WeightedMutualInformation.h"
#include "reference/selection/SelectionCommon.h"
#include "reference/selection/SelectionFrontEnd.h"

/*
 * One conditioning state vector, the joint state of every feature picked so far, is
 * kept and merged in place with each new pick. A position that finds no candidate
 * above 0 leaves the flags and the condition as they are, so every later position
 * would find none either: it and all later positions receive -1 with score 0.0.
 */
int32_t *weightedCondMI(int32_t k, int32_t numSamples, int32_t numFeatures,
                        const uint32_t *const *featureStates, const uint32_t *classStates,
                        const double *weights, int32_t *selectedIndices, double *featureScores)
{
    if (!selectionArgumentsSupported(k, numSamples, numFeatures)) {
        return selectedIndices;
    }
    const size_t features = (size_t)numFeatures;
    const size_t samples = (size_t)numSamples;
    unsigned char *selectedFlag = checkedAllocArray<unsigned char>(features);
    double *firstPassValues = checkedAllocArray<double>(features);
    uint32_t *conditionStates = checkedAllocArray<uint32_t>(samples);

    double bestScore = 0.0;
    // firstPassValues serves this call alone: the rounds below score every unflagged candidate
    // afresh, because the condition has changed by then.
    int32_t bestIndex =
        pickFirstOrNone(k, numSamples, numFeatures, featureStates, classStates, weights,
                        firstPassValues, selectedFlag, selectedIndices, featureScores);
    if (bestIndex != -1) {
        // The states are copied, not aliased, because later merges overwrite conditionStates while
        // the feature vectors are the caller's const input.
        memcpy(conditionStates, featureStates[bestIndex], samples * sizeof(uint32_t));
        for (int32_t i = 1; i < k; i++) {
            bestIndex = -1;
            bestScore = 0.0;
            for (size_t j = 0; j < features; j++) {
                if (selectedFlag[j]) {
                    continue;
                }
                double information = calcWeightedConditionalMutualInformation(
                    featureStates[j], classStates, conditionStates, weights, numSamples);
                // The strict comparison from 0.0 keeps the lowest index on a tie and passes over
                // NaN. Scores 0.2, 0.5, 0.5 select candidate 1.
                if (information > bestScore) {
                    bestIndex = (int32_t)j;
                    bestScore = information;
                }
            }
            if (bestIndex == -1) {
                // Fills the whole tail in one go: with k = 5 and i = 2, positions 2, 3 and 4 are
                // written.
                writeNoSelection(k - i, selectedIndices + i, featureScores + i);
                break;
            }
            selectedIndices[i] = bestIndex;
            featureScores[i] = bestScore;
            selectedFlag[bestIndex] = 1;
            // The output may be the same array as an input. Merged labels are renumbered from 1 by
            // first appearance, so they stay at or below numSamples however many features are
            // joined.
            mergeArrays(featureStates[bestIndex], conditionStates, conditionStates, numSamples);
        }
    }

    releaseBlocks(selectedFlag, firstPassValues, conditionStates);
    return selectedIndices;
}

double *discWeightedCondMI(int32_t k, int32_t numSamples, int32_t numFeatures,
                           const double *const *featureColumns, const double *classColumn,
                           const double *weights, double *selectedFeatures, double *featureScores)
{
    return selectOnDiscretisedColumns(weightedCondMI, k, numSamples, numFeatures, featureColumns,
                                      classColumn, weights, selectedFeatures, featureScores);
}
