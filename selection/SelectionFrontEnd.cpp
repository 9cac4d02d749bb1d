/*
 * Discretises sample columns into host-allocated state vectors, lets the given selector work on
 * them, and copies its picks out as doubles. The four working arrays live only for this call,
 * while scores are written by the selector directly into the caller's featureScores.
 */
#include "selection/SelectionFrontEnd.h"

#include <stddef.h>

#include "core/ArrayOperations.h"
#include "host/Host.h"
#include "selection/SelectionCommon.h"

double *selectOnDiscretisedColumns(StateSelector selector,
                                   int32_t k,
                                   int32_t numSamples,
                                   int32_t numFeatures,
                                   const double *const *featureColumns,
                                   const double *classColumn,
                                   const double *weights,
                                   double *selectedFeatures,
                                   double *featureScores)
{
    if (!selectionArgumentsSupported(k, numSamples, numFeatures)) {
        return selectedFeatures;
    }
    const size_t samples = (size_t)numSamples;
    const size_t features = (size_t)numFeatures;
    // No null checks follow these allocations, since checkedCalloc ends the call when memory runs
    // out.
    uint32_t *featureStateBlock = (uint32_t *)checkedCalloc(samples * features, sizeof(uint32_t));
    uint32_t *classStates = (uint32_t *)checkedCalloc(samples, sizeof(uint32_t));
    int32_t *selectedIndices = (int32_t *)checkedCalloc((size_t)k, sizeof(int32_t));
    uint32_t **featureStates = (uint32_t **)checkedCalloc(features, sizeof(uint32_t *));
    for (size_t j = 0; j < features; j++) {
        featureStates[j] = featureStateBlock + j * samples;
        // The returned number of states is dropped because the selector receives labels only, with
        // no counts.
        normaliseArray(featureColumns[j], featureStates[j], numSamples);
    }
    normaliseArray(classColumn, classStates, numSamples);

    selector(k, numSamples, numFeatures, featureStates, classStates, weights, selectedIndices, featureScores);

    for (int32_t i = 0; i < k; i++) {
        selectedFeatures[i] = (double)selectedIndices[i];
    }
    // Released only after the picks are copied. The columns in featureStates point into this block
    // and are not freed one by one.
    mxFree(featureStateBlock);
    mxFree(classStates);
    mxFree(selectedIndices);
    mxFree(featureStates);
    return selectedFeatures;
}
