/*
 * Runs the greedy selection position by position: the block offers its best unpicked candidate,
 * decidePosition turns it into what is written, and the pick joins the block before the next
 * search. selectFeatures is the same loop with no relevance prepared beforehand. selectFromColumns
 * first turns raw columns into labels, keeping its memory in a block list that it releases at the
 * end.
 */
#include "engine/Selection.h"

#include "engine/FeatureStore.h"
#include "engine/Scratch.h"

namespace weighted_engine {

namespace {

void reportPosition(const EngineParallel *parallel, int32_t position, int32_t feature, double score)
{
    if (parallel != nullptr && parallel->betweenPositions != nullptr) {
        parallel->betweenPositions(parallel->positionContext, position, feature, score);
    }
}

} /* namespace */

void selectFeatures(const EngineHost *host, const EngineParallel *parallel,
                    SelectionCriterion criterion, int32_t k, const SelectionProblem *problem,
                    int32_t *selectedIndices, double *featureScores, bool *positionPicked)
{
    selectPreparedFeatures(host, parallel, criterion, k, problem, nullptr, selectedIndices,
                           featureScores, positionPicked);
}

void selectPreparedFeatures(const EngineHost *host, const EngineParallel *parallel,
                            SelectionCriterion criterion, int32_t k,
                            const SelectionProblem *problem, PreparedRelevance *relevance,
                            int32_t *selectedIndices, double *featureScores, bool *positionPicked)
{
    if (k < 1 || problem->numSamples < 1 || problem->numFeatures < 1) {
        // No block will adopt the relevance on this path, so it is released here. The output
        // arrays are left untouched.
        if (relevance != nullptr) {
            releasePreparedRelevance(relevance);
        }
        return;
    }
    // The block owns relevance from here on, so it must not be released separately below.
    SelectionBlock *block =
        newPreparedSelectionBlock(host, parallel, criterion, k, problem, 0, relevance);
    for (int32_t position = 0; position < k; position++) {
        const SelectionCandidate winner = bestOfBlock(block, parallel);
        const PositionOutcome outcome = decidePosition(criterion, position, winner);
        selectedIndices[position] = outcome.index;
        featureScores[position] = outcome.score;
        if (positionPicked != nullptr) {
            positionPicked[position] = outcome.picked;
        }
        // Reports the winner, not the index written: when JMI finds none at a later position, it
        // writes index 0 but reports -1. The hook may end the computation, so the position's
        // results are stored first.
        reportPosition(parallel, position, winner.feature, outcome.score);
        if (outcome.ends) {
            for (int32_t later = position + 1; later < k; later++) {
                selectedIndices[later] = outcome.laterIndex;
                featureScores[later] = 0.0;
                if (positionPicked != nullptr) {
                    positionPicked[later] = false;
                }
                reportPosition(parallel, later, -1, 0.0);
            }
            break;
        }
        // Reached only when the selection goes on, so outcome.pick is a real feature, possibly
        // feature 0 standing in where JMI or DISR had no winner.
        addPickToBlock(block, parallel, &problem->features[outcome.pick], outcome.pick);
    }
    releaseSelectionBlock(block);
}

void selectFromColumns(const EngineHost *host, SelectionCriterion criterion, int32_t k,
                       int32_t numSamples, int32_t numFeatures, const double *const *featureColumns,
                       const double *classColumn, const double *weights, double *selectedFeatures,
                       double *featureScores)
{
    if (k < 1 || numSamples < 1 || numFeatures < 1) {
        return;
    }
    const size_t samples = (size_t)numSamples;
    BlockList *blocks = newBlockList(host);
    const EngineHost *listed = &blocks->host;
    FeatureStore store = newFeatureStore(listed, numSamples, numFeatures);
    uint32_t *column = scratchArray<uint32_t>(listed, samples);
    uint32_t *classLabels = scratchArray<uint32_t>(listed, samples);
    int32_t *selectedIndices = scratchArray<int32_t>(listed, (size_t)k);
    Scratch scratch = {nullptr, 0};
    for (int32_t j = 0; j < numFeatures; j++) {
        Variable prepared = prepareVariable(listed, &scratch, featureColumns[j], numSamples, column,
                                            narrowLabelsOf(&store, j));
        // column is passed by address, so the pointer may differ after the call; the next feature
        // and the release below use its current value.
        keepFeature(listed, &store, j, prepared, &column);
    }
    SelectionProblem problem;
    problem.numSamples = numSamples;
    problem.numFeatures = numFeatures;
    problem.features = store.features;
    // The class gets a buffer of its own because its labels must last through the selection, while
    // column is released before it.
    problem.classLabels = prepareVariable(listed, &scratch, classColumn, numSamples, classLabels);
    problem.weights = weights;
    /* What only the preparation needed goes back before the selection runs. */
    releaseScratch(listed, &scratch);
    listed->release(listed->context, column);
    // The selection takes its memory from host, not from the list, and returns it when its block
    // is released.
    selectFeatures(host, nullptr, criterion, k, &problem, selectedIndices, featureScores, nullptr);
    for (int32_t i = 0; i < k; i++) {
        selectedFeatures[i] = (double)selectedIndices[i];
    }
    // Frees selectedIndices and the feature labels too, so it must follow both the selection and
    // the copy above.
    releaseBlockList(blocks);
}

} /* namespace weighted_engine */
