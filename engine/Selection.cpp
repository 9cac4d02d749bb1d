#include "engine/Selection.h"

#include <string.h>

#include "engine/SelectionWork.h"

using namespace selection_engine;

void selectFeatures(const EngineHost *host,
                    const EngineParallel *parallel,
                    SelectionCriterion criterion,
                    int32_t k,
                    const SelectionProblem *problem,
                    int32_t *selectedIndices,
                    double *featureScores)
{
    if (k < 1 || problem->numSamples < 1 || problem->numFeatures < 1) {
        return;
    }
    const size_t numFeatures = (size_t)problem->numFeatures;
    const int32_t numWorkers = parallel != nullptr && parallel->numWorkers > 1 ? parallel->numWorkers : 1;
    Selection selection;
    memset(&selection, 0, sizeof(selection));
    selection.host = host;
    selection.problem = problem;
    selection.criterion = criterion;
    selection.k = k;
    selection.selectedIndices = selectedIndices;
    selection.featureScores = featureScores;
    selection.selectedFlag = scratchArray<unsigned char>(host, numFeatures);
    selection.values = scratchArray<double>(host, numFeatures);
    selection.classCounts = scratchArray<uint32_t>(host, (size_t)problem->classLabels.numStates);
    countStates(&problem->classLabels, problem->numSamples, selection.classCounts);
    for (size_t j = 0; j < numFeatures; j++) {
        if (problem->features[j].numStates > selection.largestFeature) {
            selection.largestFeature = problem->features[j].numStates;
        }
    }
    selection.constantWeightSums = constantWeightSums(host, problem->weights, problem->numSamples);
    selection.workspaces = scratchArray<Workspace>(host, (size_t)numWorkers);
    for (int32_t w = 0; w < numWorkers; w++) {
        selection.workspaces[w] = newWorkspace(host, problem->numSamples);
    }
    switch (criterion) {
    case criterionJMI:
    case criterionDISR:
        selection.pairCache = scratchArray<double>(host, (size_t)k * numFeatures);
        selectByPairSums(&selection, parallel);
        host->release(host->context, selection.pairCache);
        break;
    case criterionCondMI:
        selectByCondition(&selection, parallel);
        break;
    case criterionCMIM:
        selection.partialScore = scratchArray<double>(host, numFeatures);
        selection.foldedCount = scratchArray<uint32_t>(host, numFeatures);
        selection.rangeBestIndex = scratchArray<int32_t>(host, numFeatures);
        selection.rangeBestScore = scratchArray<double>(host, numFeatures);
        selection.positionJoins = scratchArray<SharedVariable>(host, 2 * (size_t)k);
        selection.positionGroupingBlocks = scratchArray<void *>(host, (size_t)k);
        selection.joinLabelBlock = scratchArray<uint32_t>(host, (size_t)(k - 1) * (size_t)problem->numSamples);
        selection.countBlock = scratchArray<uint32_t>(host, (size_t)(k - 1) * 2 * (size_t)problem->numSamples);
        selectByCMIM(&selection, parallel);
        host->release(host->context, selection.joinLabelBlock);
        host->release(host->context, selection.countBlock);
        for (int32_t q = 0; q < k; q++) {
            if (selection.positionGroupingBlocks[q] != nullptr) {
                host->release(host->context, selection.positionGroupingBlocks[q]);
            }
        }
        host->release(host->context, selection.positionGroupingBlocks);
        host->release(host->context, selection.positionJoins);
        host->release(host->context, selection.partialScore);
        host->release(host->context, selection.foldedCount);
        host->release(host->context, selection.rangeBestIndex);
        host->release(host->context, selection.rangeBestScore);
        break;
    }
    for (int32_t w = 0; w < numWorkers; w++) {
        releaseWorkspace(&selection.workspaces[w]);
    }
    host->release(host->context, selection.workspaces);
    if (selection.constantWeightSums != nullptr) {
        host->release(host->context, selection.constantWeightSums);
    }
    host->release(host->context, selection.classCounts);
    host->release(host->context, selection.values);
    host->release(host->context, selection.selectedFlag);
}

void selectFromColumns(const EngineHost *host,
                       SelectionCriterion criterion,
                       int32_t k,
                       int32_t numSamples,
                       int32_t numFeatures,
                       const double *const *featureColumns,
                       const double *classColumn,
                       const double *weights,
                       double *selectedFeatures,
                       double *featureScores)
{
    if (k < 1 || numSamples < 1 || numFeatures < 1) {
        return;
    }
    const size_t samples = (size_t)numSamples;
    /* Features of at most 256 states are kept as bytes, wider ones as 32-bit labels
     * in a block that grows as they come. */
    uint8_t *narrowBlock = scratchArray<uint8_t>(host, samples * (size_t)numFeatures);
    uint32_t *column = scratchArray<uint32_t>(host, samples);
    uint32_t *classLabels = scratchArray<uint32_t>(host, samples);
    Variable *features = scratchArray<Variable>(host, (size_t)numFeatures);
    int32_t *selectedIndices = scratchArray<int32_t>(host, (size_t)k);
    Scratch wideBlock = {nullptr, 0};
    Scratch scratch = {nullptr, 0};
    size_t numWide = 0;
    for (int32_t j = 0; j < numFeatures; j++) {
        Variable prepared = prepareVariable(host, &scratch, featureColumns[j], numSamples, column,
                                            narrowBlock + (size_t)j * samples);
        features[j] = prepared;
        if (prepared.narrowLabels == nullptr) {
            uint32_t *wide = reserveKeeping<uint32_t>(host, &wideBlock, (numWide + 1) * samples, numWide * samples);
            memcpy(wide + numWide * samples, column, samples * sizeof(uint32_t));
            numWide++;
        }
    }
    /* The block may have moved as it grew: the wide features, in order, get its slots
     * once every column is in. */
    size_t slot = 0;
    for (int32_t j = 0; j < numFeatures; j++) {
        if (features[j].narrowLabels == nullptr) {
            features[j].labels = static_cast<uint32_t *>(wideBlock.block) + slot * samples;
            slot++;
        }
    }
    SelectionProblem problem;
    problem.numSamples = numSamples;
    problem.numFeatures = numFeatures;
    problem.features = features;
    problem.classLabels = prepareVariable(host, &scratch, classColumn, numSamples, classLabels);
    problem.weights = weights;
    releaseScratch(host, &scratch);
    host->release(host->context, column);
    selectFeatures(host, nullptr, criterion, k, &problem, selectedIndices, featureScores);
    for (int32_t i = 0; i < k; i++) {
        selectedFeatures[i] = (double)selectedIndices[i];
    }
    releaseScratch(host, &wideBlock);
    host->release(host->context, narrowBlock);
    host->release(host->context, classLabels);
    host->release(host->context, features);
    host->release(host->context, selectedIndices);
}
