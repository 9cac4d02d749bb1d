#include "engine/SelectionWork.h"

#include <string.h>

/* Weighted JMI and DISR: sums of pair values over the earlier positions. */

namespace selection_engine {

namespace {

/* The pair value from its mutual-information and joint-entropy sums. */
double finishPairValue(const Selection *selection,
                       double information,
                       double jointEntropy)
{
    if (selection->criterion == criterionDISR) {
        return (information / lnTwo) / (jointEntropy / lnTwo);
    }
    return information / lnTwo;
}

/* Value of the pair (selected feature of the newest position, candidate) against the
 * class: I_w(pair;Y), divided by H_w(pair,Y) for DISR. The pair is the joint state of
 * the two, labelled by first appearance, selected feature first; here merged and
 * counted through the sorting routines. */
double sortedPairValue(Selection *selection,
                       Workspace *workspace,
                       const Variable *selected,
                       const Variable *candidate)
{
    const SelectionProblem *problem = selection->problem;
    const int32_t numSamples = problem->numSamples;
    const double n = (double)numSamples;
    Variable wideSelected = widened(selection->host, *selected, numSamples, &workspace->wideOther);
    Variable wideCandidate = widened(selection->host, *candidate, numSamples, &workspace->wideCandidate);
    Variable pair =
        mergeByFirstAppearance(&workspace->cells, &wideSelected, &wideCandidate, numSamples,
                               reserve<uint32_t>(selection->host, &workspace->mergedLabels, (size_t)numSamples));
    JointCells cells =
        collectJointCells(&workspace->cells, &pair, &problem->classLabels, problem->weights, numSamples);
    double information = 0.0;
    double jointEntropy = 0.0;
    for (int32_t c = 0; c < cells.numCells; c++) {
        information += memoMutualInformationTerm(workspace, cells.counts[c], cells.sums[c],
                                                 cells.firstCounts[cells.first[c]], cells.second[c],
                                                 cells.secondCounts[cells.second[c]], n);
        if (selection->criterion == criterionDISR) {
            jointEntropy -= memoEntropyTerm(workspace, cells.counts[c], cells.sums[c], n);
        }
    }
    return finishPairValue(selection, information, jointEntropy);
}

/* Candidates counted together in one pass over the samples. */
const int pairGroupSize = 4;

/* The pair values of up to pairGroupSize candidates, counted densely in one pass:
 * each sample's cell of (pair code x * |S| + s, class y) sits at pair code * |Y| + y,
 * the feature joined with the class (s * |Y| + y) being shared by the whole position.
 * The reduction then visits the pairs of every class state in order of first
 * appearance, found by scanning the samples until every occupied pair is met. */
void densePairValues(Selection *selection,
                     Workspace *workspace,
                     const Variable *selected,
                     const int32_t *candidates,
                     int numCandidates,
                     double *values)
{
    const SelectionProblem *problem = selection->problem;
    const EngineHost *host = selection->host;
    const int32_t numSamples = problem->numSamples;
    const double n = (double)numSamples;
    const uint32_t numClassStates = (uint32_t)problem->classLabels.numStates;
    const uint32_t numSelectedStates = (uint32_t)selected->numStates;
    const uint32_t rowWidth = numSelectedStates * numClassStates;
    size_t tableCells = 0;
    for (int c = 0; c < numCandidates; c++) {
        size_t cells = (size_t)featureOf(selection, candidates[c]).numStates * rowWidth;
        tableCells = cells > tableCells ? cells : tableCells;
    }
    const uint32_t *sy = selection->selectedWithClass;
    const double *weights = problem->weights;
    /* With constant weights the kernel only counts: four narrow candidates then share
     * each sample's class join in one pass. (With weights to add, one candidate at a
     * time is quicker.) */
    bool countTogether = numCandidates == pairGroupSize && selection->constantWeightSums != nullptr;
    for (int c = 0; c < numCandidates; c++) {
        countTogether = countTogether && featureOf(selection, candidates[c]).narrowLabels != nullptr;
    }
    const int numTables = countTogether ? pairGroupSize : 1;
    uint32_t *counts = reserve<uint32_t>(host, &workspace->counts, tableCells * numTables);
    double *sums = reserve<double>(host, &workspace->sums, tableCells * numTables);
    uint32_t *tableCounts[pairGroupSize];
    double *tableSums[pairGroupSize];
    for (int c = 0; c < pairGroupSize; c++) {
        tableCounts[c] = counts + (size_t)(c % numTables) * tableCells;
        tableSums[c] = sums + (size_t)(c % numTables) * tableCells;
    }
    if (countTogether) {
        const uint8_t *x0 = featureOf(selection, candidates[0]).narrowLabels;
        const uint8_t *x1 = featureOf(selection, candidates[1]).narrowLabels;
        const uint8_t *x2 = featureOf(selection, candidates[2]).narrowLabels;
        const uint8_t *x3 = featureOf(selection, candidates[3]).narrowLabels;
        for (int32_t i = 0; i < numSamples; i++) {
            const uint32_t shared = sy[i];
            tableCounts[0][x0[i] * rowWidth + shared]++;
            tableCounts[1][x1[i] * rowWidth + shared]++;
            tableCounts[2][x2[i] * rowWidth + shared]++;
            tableCounts[3][x3[i] * rowWidth + shared]++;
        }
    }
    const uint32_t *s = selection->selectedLabels;
    for (int c = 0; c < numCandidates; c++) {
        uint32_t *cellCounts = tableCounts[c];
        double *cellSums = tableSums[c];
        withLabels(featureOf(selection, candidates[c]), [&](const auto *x) {
            if (countTogether) {
                return;
            }
            if (selection->constantWeightSums != nullptr) {
                for (int32_t i = 0; i < numSamples; i++) {
                    cellCounts[x[i] * rowWidth + sy[i]]++;
                }
            } else {
                for (int32_t i = 0; i < numSamples; i++) {
                    const uint32_t cell = x[i] * rowWidth + sy[i];
                    cellCounts[cell]++;
                    cellSums[cell] += weights[i];
                }
            }
        });
        const uint32_t numPairCodes = (uint32_t)featureOf(selection, candidates[c]).numStates * numSelectedStates;
        uint32_t *pairTotals = reserve<uint32_t>(host, &workspace->pairTotals, numPairCodes);
        uint32_t *pairRank = reserve<uint32_t>(host, &workspace->pairRank, numPairCodes);
        uint32_t *pairOrder = reserve<uint32_t>(host, &workspace->pairOrder, numPairCodes);
        uint32_t numPairs = 0;
        for (uint32_t code = 0; code < numPairCodes; code++) {
            uint32_t total = 0;
            for (uint32_t y = 0; y < numClassStates; y++) {
                total += cellCounts[code * numClassStates + y];
            }
            pairTotals[code] = total;
            numPairs += total != 0;
        }
        withLabels(featureOf(selection, candidates[c]), [&](const auto *x) {
            uint32_t numMet = 0;
            for (int32_t i = 0; numMet < numPairs; i++) {
                uint32_t code = x[i] * numSelectedStates + s[i];
                if (pairRank[code] == 0) {
                    pairOrder[numMet] = code;
                    pairRank[code] = ++numMet;
                }
            }
        });
        double information = 0.0;
        double jointEntropy = 0.0;
        const bool disr = selection->criterion == criterionDISR;
        for (uint32_t y = 0; y < numClassStates; y++) {
            const uint32_t classCount = selection->classCounts[y];
            for (uint32_t r = 0; r < numPairs; r++) {
                const uint32_t cell = pairOrder[r] * numClassStates + y;
                const uint32_t count = cellCounts[cell];
                if (count != 0) {
                    const double sum = cellSum(selection, cellSums, cell, count);
                    information +=
                        cachedMutualInformationTerm(workspace, count, sum, pairTotals[pairOrder[r]], classCount, n);
                    if (disr) {
                        jointEntropy -= memoEntropyTerm(workspace, count, sum, n);
                    }
                }
            }
        }
        for (uint32_t r = 0; r < numPairs; r++) {
            const uint32_t code = pairOrder[r];
            pairRank[code] = 0;
            for (uint32_t y = 0; y < numClassStates; y++) {
                cellCounts[code * numClassStates + y] = 0;
                cellSums[code * numClassStates + y] = 0.0;
            }
        }
        values[c] = finishPairValue(selection, information, jointEntropy);
    }
}

void pairRowTask(void *job,
                 int32_t worker,
                 int32_t begin,
                 int32_t end)
{
    Selection *selection = static_cast<Selection *>(job);
    Workspace *workspace = &selection->workspaces[worker];
    const int32_t row = selection->position - 1;
    const Variable *selected = &featureOf(selection, selection->selectedIndices[row]);
    double *cache = selection->pairCache + (size_t)row * (size_t)selection->problem->numFeatures;
    int32_t group[pairGroupSize];
    double values[pairGroupSize];
    int numGrouped = 0;
    for (int32_t j = begin; j < end; j++) {
        if (selection->selectedFlag[j]) {
            continue;
        }
        if (selection->selectedWithClass == nullptr) {
            cache[j] = sortedPairValue(selection, workspace, selected, &featureOf(selection, j));
            continue;
        }
        group[numGrouped++] = j;
        if (numGrouped == pairGroupSize || j == end - 1) {
            densePairValues(selection, workspace, selected, group, numGrouped, values);
            for (int c = 0; c < numGrouped; c++) {
                cache[group[c]] = values[c];
            }
            numGrouped = 0;
        }
    }
    if (numGrouped > 0) {
        densePairValues(selection, workspace, selected, group, numGrouped, values);
        for (int c = 0; c < numGrouped; c++) {
            cache[group[c]] = values[c];
        }
    }
}

} /* namespace */

void selectByPairSums(Selection *selection,
                      const EngineParallel *parallel)
{
    const SelectionProblem *problem = selection->problem;
    const int32_t numFeatures = problem->numFeatures;
    const int32_t numSamples = problem->numSamples;
    const EngineHost *host = selection->host;
    double bestScore = 0.0;
    int32_t bestIndex = firstPick(selection, parallel, -1.0, &bestScore);
    if (bestIndex == -1) {
        writeNoSelection(selection->k, selection->selectedIndices, selection->featureScores);
        return;
    }
    selection->selectedFlag[bestIndex] = 1;
    selection->selectedIndices[0] = bestIndex;
    selection->featureScores[0] = bestScore;
    afterPosition(parallel);
    const uint32_t numClassStates = (uint32_t)problem->classLabels.numStates;
    int32_t largestFeature = 0;
    for (int32_t j = 0; j < numFeatures; j++) {
        if (featureOf(selection, j).numStates > largestFeature) {
            largestFeature = featureOf(selection, j).numStates;
        }
    }
    uint32_t *selectedWithClass = scratchArray<uint32_t>(host, (size_t)numSamples);
    Scratch selectedLabels = {nullptr, 0};
    for (int32_t i = 1; i < selection->k; i++) {
        selection->position = i;
        const Variable *selected = &featureOf(selection, selection->selectedIndices[i - 1]);
        selection->selectedLabels = widened(host, *selected, numSamples, &selectedLabels).labels;
        /* Dense pair tables when the widest candidate's fit, and are not much larger
         * than the samples (their cells are visited one by one). */
        const int64_t pairCells = (int64_t)largestFeature * selected->numStates * numClassStates;
        if (fitsDensely(selection, pairCells) && pairCells <= (int64_t)numSamples + 65536) {
            for (int32_t s = 0; s < numSamples; s++) {
                selectedWithClass[s] =
                    selection->selectedLabels[s] * numClassStates + problem->classLabels.labels[s];
            }
            selection->selectedWithClass = selectedWithClass;
        } else {
            selection->selectedWithClass = nullptr;
        }
        runTask(parallel, numFeatures, pairRowTask, selection);
        bestIndex = 0;
        bestScore = 0.0;
        for (int32_t j = 0; j < numFeatures; j++) {
            if (selection->selectedFlag[j]) {
                continue;
            }
            double sum = 0.0;
            for (int32_t p = 0; p < i; p++) {
                sum += selection->pairCache[(size_t)p * (size_t)numFeatures + (size_t)j];
            }
            if (sum > bestScore) {
                bestIndex = j;
                bestScore = sum;
            }
        }
        selection->selectedFlag[bestIndex] = 1;
        selection->selectedIndices[i] = bestIndex;
        selection->featureScores[i] = bestScore;
        afterPosition(parallel);
    }
    host->release(host->context, selectedWithClass);
    releaseScratch(host, &selectedLabels);
}

} /* namespace selection_engine */
