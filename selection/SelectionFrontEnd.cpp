#include "SelectionFrontEnd.h"

#include <stddef.h>

#include "ArrayOperations.h"
#include "Host.h"
#include "SelectionCommon.h"

SelectionWorkspace prepareSelection(int32_t k,
                                    int32_t numSamples,
                                    int32_t numFeatures,
                                    const double *const *featureColumns,
                                    const double *classColumn)
{
    SelectionWorkspace workspace = {nullptr, nullptr, nullptr, nullptr};
    if (!selectionArgumentsSupported(k, numSamples, numFeatures)) {
        return workspace;
    }
    const size_t samples = (size_t)numSamples;
    const size_t features = (size_t)numFeatures;
    workspace.featureStateBlock = (uint32_t *)checkedCalloc(samples * features, sizeof(uint32_t));
    workspace.classStates = (uint32_t *)checkedCalloc(samples, sizeof(uint32_t));
    workspace.selectedIndices = (int32_t *)checkedCalloc((size_t)k, sizeof(int32_t));
    workspace.featureStates = (uint32_t **)checkedCalloc(features, sizeof(uint32_t *));
    for (size_t j = 0; j < features; j++) {
        workspace.featureStates[j] = workspace.featureStateBlock + j * samples;
        normaliseArray(featureColumns[j], workspace.featureStates[j], numSamples);
    }
    normaliseArray(classColumn, workspace.classStates, numSamples);
    return workspace;
}

double *finishSelection(SelectionWorkspace workspace,
                        int32_t k,
                        double *selectedFeatures)
{
    if (workspace.selectedIndices == nullptr) {
        return selectedFeatures;
    }
    for (int32_t i = 0; i < k; i++) {
        selectedFeatures[i] = (double)workspace.selectedIndices[i];
    }
    mxFree(workspace.featureStateBlock);
    mxFree(workspace.classStates);
    mxFree(workspace.selectedIndices);
    mxFree(workspace.featureStates);
    return selectedFeatures;
}
