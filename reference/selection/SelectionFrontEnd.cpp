/*
 * Turns raw sample columns into state vectors, runs the selector passed in on them, and widens its
 * int32_t picks to double for the caller. Weights and featureScores go straight through to the
 * selector, so only the picks need a working array.
 */
#include "reference/selection/SelectionFrontEnd.h"

#include <stddef.h>

#include "reference/core/ArrayOperations.h"
#include "reference/selection/SelectionCommon.h"

double *selectOnDiscretisedColumns(StateSelector selector, int32_t k, int32_t numSamples,
                                   int32_t numFeatures, const double *const *featureColumns,
                                   const double *classColumn, const double *weights,
                                   double *selectedFeatures, double *featureScores)
{
    // The check comes before the casts to size_t, where a count of -1 would turn into a huge
    // allocation size.
    if (!selectionArgumentsSupported(k, numSamples, numFeatures)) {
        return selectedFeatures;
    }
    const size_t samples = (size_t)numSamples;
    const size_t features = (size_t)numFeatures;
    uint32_t *featureStateBlock = checkedAllocArray<uint32_t>(samples * features);
    uint32_t *classStates = checkedAllocArray<uint32_t>(samples);
    int32_t *selectedIndices = checkedAllocArray<int32_t>((size_t)k);
    uint32_t **featureStates = checkedAllocArray<uint32_t *>(features);
    for (size_t j = 0; j < features; j++) {
        // All columns share one block, so feature j starts at j * samples: with 3 samples, feature
        // 2 begins at element 6.
        featureStates[j] = featureStateBlock + j * samples;
        normaliseArray(featureColumns[j], featureStates[j], numSamples);
    }
    normaliseArray(classColumn, classStates, numSamples);

    selector(k, numSamples, numFeatures, featureStates, classStates, weights, selectedIndices,
             featureScores);

    for (int32_t i = 0; i < k; i++) {
        selectedFeatures[i] = (double)selectedIndices[i];
    }
    releaseBlocks(featureStateBlock, classStates, selectedIndices, featureStates);
    return selectedFeatures;
}
