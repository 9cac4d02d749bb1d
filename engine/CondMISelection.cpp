#include "engine/SelectionWork.h"

#include <string.h>

/* Weighted CondMI: one running condition, merged with every pick. */

namespace selection_engine {

namespace {

void conditionTermTask(void *job,
                       int32_t worker,
                       int32_t begin,
                       int32_t end)
{
    Selection *selection = static_cast<Selection *>(job);
    for (int32_t j = begin; j < end; j++) {
        if (!selection->selectedFlag[j]) {
            selection->values[j] = conditionalTerm(selection, &selection->workspaces[worker], &featureOf(selection, j),
                                                   &selection->condition, &selection->conditionWithClass);
        }
    }
}

} /* namespace */

void selectByCondition(Selection *selection,
                       const EngineParallel *parallel)
{
    const SelectionProblem *problem = selection->problem;
    const int32_t numSamples = problem->numSamples;
    const int32_t numFeatures = problem->numFeatures;
    const EngineHost *host = selection->host;
    CellWorkspace *cells = &selection->workspaces[0].cells;
    double bestScore = 0.0;
    int32_t bestIndex = firstPick(selection, parallel, -1.0, &bestScore);
    if (bestIndex == -1) {
        writeNoSelection(selection->k, selection->selectedIndices, selection->featureScores);
        return;
    }
    writeNoSelection(selection->k, selection->selectedIndices, selection->featureScores);
    selection->selectedFlag[bestIndex] = 1;
    selection->selectedIndices[0] = bestIndex;
    selection->featureScores[0] = bestScore;
    afterPosition(parallel);
    uint32_t *conditionLabels = scratchArray<uint32_t>(host, (size_t)numSamples);
    uint32_t *joinLabels = scratchArray<uint32_t>(host, (size_t)numSamples);
    uint32_t *conditionCounts = scratchArray<uint32_t>(host, (size_t)numSamples);
    uint32_t *joinCounts = scratchArray<uint32_t>(host, (size_t)numSamples);
    Grouping groupings[2];
    for (Grouping &grouping : groupings) {
        grouping.order = scratchArray<int32_t>(host, (size_t)numSamples);
        grouping.starts = scratchArray<int32_t>(host, (size_t)numSamples + 1);
        grouping.weights = scratchArray<double>(host, (size_t)numSamples);
        grouping.sharedStates = scratchArray<int32_t>(host, (size_t)numSamples);
    }
    Scratch pickLabels = {nullptr, 0};
    Variable firstFeature = widened(host, featureOf(selection, bestIndex), numSamples, &pickLabels);
    memcpy(conditionLabels, firstFeature.labels, (size_t)numSamples * sizeof(uint32_t));
    Variable condition = {conditionLabels, firstFeature.numStates, nullptr};
    for (int32_t i = 1; i < selection->k; i++) {
        Variable join = mergeByFirstAppearance(cells, &problem->classLabels, &condition, numSamples, joinLabels);
        countStates(&condition, numSamples, conditionCounts);
        countStates(&join, numSamples, joinCounts);
        groupByState(&condition, conditionCounts, problem->weights, numSamples, &groupings[0]);
        groupByState(&join, joinCounts, problem->weights, numSamples, &groupings[1]);
        selection->condition = SharedVariable{condition, conditionCounts, &groupings[0]};
        selection->conditionWithClass = SharedVariable{join, joinCounts, &groupings[1]};
        runTask(parallel, numFeatures, conditionTermTask, selection);
        bestIndex = -1;
        bestScore = 0.0;
        for (int32_t j = 0; j < numFeatures; j++) {
            if (!selection->selectedFlag[j] && selection->values[j] > bestScore) {
                bestIndex = j;
                bestScore = selection->values[j];
            }
        }
        if (bestIndex == -1) {
            break;
        }
        selection->selectedIndices[i] = bestIndex;
        selection->featureScores[i] = bestScore;
        selection->selectedFlag[bestIndex] = 1;
        Variable pick = widened(host, featureOf(selection, bestIndex), numSamples, &pickLabels);
        condition = mergeByFirstAppearance(cells, &pick, &condition, numSamples, conditionLabels);
        afterPosition(parallel);
    }
    releaseScratch(host, &pickLabels);
    for (Grouping &grouping : groupings) {
        host->release(host->context, grouping.order);
        host->release(host->context, grouping.starts);
        host->release(host->context, grouping.weights);
        host->release(host->context, grouping.sharedStates);
    }
    host->release(host->context, conditionLabels);
    host->release(host->context, joinLabels);
    host->release(host->context, conditionCounts);
    host->release(host->context, joinCounts);
}

} /* namespace selection_engine */
