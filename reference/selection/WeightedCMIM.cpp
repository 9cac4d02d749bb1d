#include "reference/selection/WeightedCMIM.h"

#include <stddef.h>

#include "reference/core/ArrayOperations.h"
#include "reference/core/WeightedMutualInformation.h"
#include "reference/selection/SelectionCommon.h"
#include "reference/selection/SelectionFrontEnd.h"

/*
 * Every candidate keeps a partial score, I_w(X_j;Y) folded by taking the smaller with
 * I_w(X_j;Y|X_s) for the leading foldedCount[j] positions, and folds further positions
 * only while that score still beats the best of the current position. Terms are thus
 * computed at most once per (candidate, position) and often not at all. A feature once
 * picked is no candidate again: its term given itself is 0 with finite weight sums, but
 * NaN (which lowers nothing) when a weight is infinite or NaN.
 */
int32_t *weightedCMIM(int32_t k, int32_t numSamples, int32_t numFeatures,
                      const uint32_t *const *featureStates, const uint32_t *classStates,
                      const double *weights, int32_t *selectedIndices, double *featureScores)
{
    if (!selectionArgumentsSupported(k, numSamples, numFeatures)) {
        return selectedIndices;
    }
    const size_t features = (size_t)numFeatures;
    double *partialScore = checkedAllocArray<double>(features);
    uint32_t *foldedCount = checkedAllocArray<uint32_t>(features);
    unsigned char *selectedFlag = checkedAllocArray<unsigned char>(features);

    double bestScore = 0.0;
    int32_t pick = firstPick(numSamples, numFeatures, featureStates, classStates, weights, 0.0,
                             partialScore, &bestScore);
    selectedIndices[0] = pick;
    featureScores[0] = bestScore;
    if (pick != -1) {
        selectedFlag[pick] = 1;
    }

    for (int32_t i = 1; i < k; i++) {
        bestScore = 0.0;
        pick = -1;
        for (size_t j = 0; j < features; j++) {
            if (selectedFlag[j]) {
                continue;
            }
            while (partialScore[j] > bestScore && foldedCount[j] < (uint32_t)i) {
                uint32_t position = foldedCount[j];
                double term = calcWeightedConditionalMutualInformation(
                    featureStates[j], classStates, featureStates[selectedIndices[position]],
                    weights, numSamples);
                if (partialScore[j] > term) {
                    partialScore[j] = term;
                }
                foldedCount[j] = position + 1;
            }
            if (partialScore[j] > bestScore) {
                bestScore = partialScore[j];
                pick = (int32_t)j;
                selectedIndices[i] = pick;
                featureScores[i] = bestScore;
            }
        }
        if (pick != -1) {
            selectedFlag[pick] = 1;
        }
    }

    releaseBlocks(partialScore, foldedCount, selectedFlag);
    return selectedIndices;
}

double *discWeightedCMIM(int32_t k, int32_t numSamples, int32_t numFeatures,
                         const double *const *featureColumns, const double *classColumn,
                         const double *weights, double *selectedFeatures, double *featureScores)
{
    return selectOnDiscretisedColumns(weightedCMIM, k, numSamples, numFeatures, featureColumns,
                                      classColumn, weights, selectedFeatures, featureScores);
}
