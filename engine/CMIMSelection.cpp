#include "engine/SelectionWork.h"

#include <string.h>

/* Weighted CMIM: lazily folded partial scores. */

namespace selection_engine {

namespace {

/* Two groupings of the samples for position q, in one block from the host that the
 * call releases at its end. */
Grouping *newPositionGroupings(Selection *selection,
                               int32_t q)
{
    const size_t samples = (size_t)selection->problem->numSamples;
    const size_t bytes = 2 * sizeof(Grouping) + 2 * (samples * (3 * sizeof(int32_t) + sizeof(double)) + sizeof(int32_t));
    unsigned char *block = scratchArray<unsigned char>(selection->host, bytes);
    selection->positionGroupingBlocks[q] = block;
    Grouping *groupings = reinterpret_cast<Grouping *>(block);
    /* The doubles first, so that every array is aligned for its type. */
    unsigned char *next = block + 2 * sizeof(Grouping);
    for (int g = 0; g < 2; g++) {
        groupings[g].weights = reinterpret_cast<double *>(next);
        next += samples * sizeof(double);
    }
    for (int g = 0; g < 2; g++) {
        groupings[g].order = reinterpret_cast<int32_t *>(next);
        next += samples * sizeof(int32_t);
        groupings[g].sharedStates = reinterpret_cast<int32_t *>(next);
        next += samples * sizeof(int32_t);
        groupings[g].starts = reinterpret_cast<int32_t *>(next);
        next += (samples + 1) * sizeof(int32_t);
    }
    return groupings;
}

/* I_w(X_j;Y|X_s) of candidate j given the feature of position q. */
double cmimTerm(Selection *selection,
                Workspace *workspace,
                int32_t j,
                int32_t q)
{
    return conditionalTerm(selection, workspace, &featureOf(selection, j), &selection->positionJoins[2 * q + 1],
                           &selection->positionJoins[2 * q]);
}

/* Folds every earlier position into candidate j's partial score. */
void foldFully(Selection *selection,
               Workspace *workspace,
               int32_t j)
{
    const uint32_t position = (uint32_t)selection->position;
    while (selection->foldedCount[j] < position) {
        uint32_t q = selection->foldedCount[j];
        double term = cmimTerm(selection, workspace, j, (int32_t)q);
        if (selection->partialScore[j] > term) {
            selection->partialScore[j] = term;
        }
        selection->foldedCount[j] = q + 1;
    }
}

/* Folds candidates [begin, end) against a best score starting at the position's
 * bound and records the range's winner: the lowest index with the largest full
 * criterion above the bound, or equal to it when the bound is some candidate's full
 * criterion (boundReached). */
void cmimRangeTask(void *job,
                   int32_t worker,
                   int32_t begin,
                   int32_t end)
{
    Selection *selection = static_cast<Selection *>(job);
    const uint32_t position = (uint32_t)selection->position;
    double bestScore = selection->cmimBound;
    int32_t bestIndex = -1;
    for (int32_t j = begin; j < end; j++) {
        if (selection->selectedFlag[j]) {
            continue;
        }
        /* A candidate may still tie the bound while no candidate of the range holds it. */
        const bool tieWins = selection->cmimBoundReached && bestIndex == -1;
        while ((selection->partialScore[j] > bestScore || (tieWins && selection->partialScore[j] == bestScore)) && selection->foldedCount[j] < position) {
            uint32_t q = selection->foldedCount[j];
            double term = cmimTerm(selection, &selection->workspaces[worker], j, (int32_t)q);
            if (selection->partialScore[j] > term) {
                selection->partialScore[j] = term;
            }
            selection->foldedCount[j] = q + 1;
        }
        if (selection->foldedCount[j] == position && (selection->partialScore[j] > bestScore || (tieWins && selection->partialScore[j] == bestScore))) {
            bestScore = selection->partialScore[j];
            bestIndex = j;
        }
    }
    selection->rangeBestIndex[begin] = bestIndex;
    selection->rangeBestScore[begin] = bestScore;
}

} /* namespace */

void selectByCMIM(Selection *selection,
                  const EngineParallel *parallel)
{
    const SelectionProblem *problem = selection->problem;
    const int32_t numSamples = problem->numSamples;
    const int32_t numFeatures = problem->numFeatures;
    const EngineHost *host = selection->host;
    CellWorkspace *cells = &selection->workspaces[0].cells;
    double bestScore = 0.0;
    int32_t pick = firstPick(selection, parallel, 0.0, &bestScore);
    selection->selectedIndices[0] = pick;
    selection->featureScores[0] = bestScore;
    afterPosition(parallel);
    if (pick == -1) {
        return;
    }
    selection->selectedFlag[pick] = 1;
    memcpy(selection->partialScore, selection->values, (size_t)numFeatures * sizeof(double));
    for (int32_t i = 1; i < selection->k; i++) {
        /* The class joined with the newest pick, kept for that position's terms. */
        const int32_t q = i - 1;
        const Variable *selected = &featureOf(selection, selection->selectedIndices[q]);
        uint32_t *joinLabels = selection->joinLabelBlock + (size_t)q * (size_t)numSamples;
        uint32_t *joinCounts = selection->countBlock + (size_t)(2 * q) * (size_t)numSamples;
        uint32_t *selectedCounts = joinCounts + numSamples;
        Variable wideSelected = widened(host, *selected, numSamples, &selection->workspaces[0].wideOther);
        Variable join = mergeByFirstAppearance(cells, &problem->classLabels, &wideSelected, numSamples, joinLabels);
        countStates(&join, numSamples, joinCounts);
        countStates(selected, numSamples, selectedCounts);
        selection->positionJoins[2 * q] = SharedVariable{join, joinCounts, nullptr};
        selection->positionJoins[2 * q + 1] = SharedVariable{*selected, selectedCounts, nullptr};
        /* Where the widest candidate's tables given this pick cannot be dense, its
         * terms reduce the samples grouped by state. */
        const int64_t widestCells = (int64_t)selection->largestFeature * (selected->numStates + join.numStates);
        if (!fitsDensely(selection, widestCells) || widestCells > (int64_t)numSamples + 4096) {
            Grouping *groupings = newPositionGroupings(selection, q);
            groupByState(&join, joinCounts, problem->weights, numSamples, &groupings[0]);
            groupByState(&wideSelected, selectedCounts, problem->weights, numSamples, &groupings[1]);
            selection->positionJoins[2 * q].grouping = &groupings[0];
            selection->positionJoins[2 * q + 1].grouping = &groupings[1];
        }

        selection->position = i;
        for (int32_t j = 0; j < numFeatures; j++) {
            selection->rangeBestIndex[j] = -1;
        }
        selection->cmimBound = 0.0;
        selection->cmimBoundReached = false;
        if (parallel == nullptr || parallel->numWorkers <= 1) {
            cmimRangeTask(selection, 0, 0, numFeatures);
        } else {
            /* Ranges folded apart know nothing of each other's best, so they start from
             * a bound: the full criterion of the most promising candidate, folded
             * first. A range's candidates stop folding at or below it, as they would
             * below the best of a one-range scan, and equal picks still go to the lowest
             * index. */
            int32_t promising = -1;
            for (int32_t j = 0; j < numFeatures; j++) {
                if (!selection->selectedFlag[j] && selection->partialScore[j] > (promising == -1 ? 0.0 : selection->partialScore[promising])) {
                    promising = j;
                }
            }
            if (promising != -1) {
                foldFully(selection, &selection->workspaces[0], promising);
                if (selection->partialScore[promising] > 0.0) {
                    selection->cmimBound = selection->partialScore[promising];
                    selection->cmimBoundReached = true;
                }
            }
            /* Few candidates left to fold: threads would cost more than they share. */
            int32_t open = 0;
            for (int32_t j = 0; j < numFeatures; j++) {
                open += !selection->selectedFlag[j] && selection->foldedCount[j] < (uint32_t)i && selection->partialScore[j] >= selection->cmimBound;
            }
            if (open < 4 * parallel->numWorkers) {
                cmimRangeTask(selection, 0, 0, numFeatures);
            } else {
                runTask(parallel, numFeatures, cmimRangeTask, selection);
            }
        }
        pick = -1;
        bestScore = 0.0;
        for (int32_t begin = 0; begin < numFeatures; begin++) {
            if (selection->rangeBestIndex[begin] != -1 && (pick == -1 || selection->rangeBestScore[begin] > bestScore)) {
                pick = selection->rangeBestIndex[begin];
                bestScore = selection->rangeBestScore[begin];
            }
        }
        if (pick != -1) {
            selection->selectedFlag[pick] = 1;
            selection->selectedIndices[i] = pick;
            selection->featureScores[i] = bestScore;
        }
        afterPosition(parallel);
    }
}

} /* namespace selection_engine */
