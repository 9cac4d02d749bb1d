#include "engine/Selection.h"

#include <string.h>

#include <algorithm>

#include "engine/JointCells.h"
#include "engine/Reductions.h"
#include "engine/Scratch.h"

/*
 * Layout of the work. Every term of a selector is the reduction of one or two joint
 * tables; each table is counted in one pass over the samples into reused dense
 * tables when its cells are few (cleared again by the cells the reduction visited),
 * and through the sorting routines of JointCells otherwise. Everything that does not
 * depend on the candidate (the selected feature joined with the class, the running
 * condition joined with the class) is built once per position and shared, read only,
 * by all workers; each worker owns one Workspace.
 */

namespace {

/* Reused buffers of one worker. */
struct Workspace {
    CellWorkspace cells;
    Scratch counts;
    Scratch sums;
    Scratch fineCounts;
    Scratch fineSums;
    Scratch pairTotals;
    Scratch pairRank;
    Scratch pairOrder;
    Scratch mergedLabels;
    Scratch wideCandidate;
    Scratch wideOther;
    Scratch touched;
    /* ln(p / q) of a cell of c samples in a condition state of g samples, for c and g
     * below logMemoSide, at g * logMemoSide + c; notComputedLog until first needed.
     * The sample count is fixed for the call, so each entry is computed once. */
    double *logMemo;
    /* ln(((p / px) / py)) of a cell of c samples whose first state holds f samples,
     * second state y, for y, f and c below the memo's sides, at
     * (y * pairMemoSide + f) * pairMemoSide + c; notComputedPairLog until needed. */
    double *pairLogMemo;
    /* A cache of ln(((p / px) / py)) by the counts (c, f, s) of cell, first and second
     * state, each below 2^21: entry hash & (size - 1) holds the key c | f << 21 |
     * s << 42 it was computed for (0: none yet; a cell has at least one sample). The
     * counts of pair cells cluster, so most terms find their logarithm there. */
    uint64_t *ratioLogKeys;
    double *ratioLogs;
    /* ln(c / numSamples) for c below logOfCountSize, notComputedLog until needed. */
    double *logOfCount;
    uint32_t logOfCountSize;
};

const uint32_t logMemoSide = 64;

const size_t ratioLogCacheSize = 1 << 14;

const uint32_t pairMemoSide = 32;
const uint32_t pairMemoClasses = 16;

/* Marks a pair memo entry not computed yet; NaN is what no logarithm of a positive
 * ratio gives. */
inline bool pairLogComputed(double value)
{
    return value == value;
}

/* Marks a memo entry not computed yet: a ratio p / q is at most 1, so its logarithm
 * is never positive. */
const double notComputedLog = 1.0;

Workspace newWorkspace(const EngineHost *host,
                       int32_t numSamples)
{
    Workspace workspace;
    memset(&workspace, 0, sizeof(workspace));
    workspace.cells = newCellWorkspace(host);
    workspace.logMemo = scratchArray<double>(host, (size_t)logMemoSide * logMemoSide);
    for (uint32_t entry = 0; entry < logMemoSide * logMemoSide; entry++) {
        workspace.logMemo[entry] = notComputedLog;
    }
    workspace.ratioLogKeys = scratchArray<uint64_t>(host, ratioLogCacheSize);
    workspace.ratioLogs = scratchArray<double>(host, ratioLogCacheSize);
    const size_t pairMemoEntries = (size_t)pairMemoClasses * pairMemoSide * pairMemoSide;
    workspace.pairLogMemo = scratchArray<double>(host, pairMemoEntries);
    for (size_t entry = 0; entry < pairMemoEntries; entry++) {
        workspace.pairLogMemo[entry] = NAN;
    }
    workspace.logOfCountSize = numSamples < 65535 ? (uint32_t)numSamples + 1 : 65536;
    workspace.logOfCount = scratchArray<double>(host, workspace.logOfCountSize);
    for (uint32_t count = 0; count < workspace.logOfCountSize; count++) {
        workspace.logOfCount[count] = notComputedLog;
    }
    return workspace;
}

void releaseWorkspace(Workspace *workspace)
{
    const EngineHost *host = workspace->cells.host;
    Scratch *buffers[] = {&workspace->counts, &workspace->sums, &workspace->fineCounts,
                          &workspace->fineSums, &workspace->pairTotals, &workspace->pairRank,
                          &workspace->pairOrder, &workspace->mergedLabels, &workspace->wideCandidate,
                          &workspace->wideOther, &workspace->touched};
    for (Scratch *buffer : buffers) {
        releaseScratch(host, buffer);
    }
    host->release(host->context, workspace->logMemo);
    host->release(host->context, workspace->logOfCount);
    host->release(host->context, workspace->pairLogMemo);
    host->release(host->context, workspace->ratioLogKeys);
    host->release(host->context, workspace->ratioLogs);
    releaseCellWorkspace(&workspace->cells);
}

/* Counts at or above this are not cached. */
const uint32_t cachedCountLimit = 1u << 21;

/* The cached slot of key (see Workspace::ratioLogKeys); true when it holds key. */
inline bool findCachedLog(const Workspace *workspace,
                          uint64_t key,
                          size_t *slot)
{
    *slot = (size_t)((key * 0x9E3779B97F4A7C15ull) >> 50) & (ratioLogCacheSize - 1);
    return workspace->ratioLogKeys[*slot] == key;
}

/* conditionalEntropyTerm, its logarithm taken from the workspace's memo when the
 * counts are small. */
inline double memoConditionalEntropyTerm(Workspace *workspace,
                                         uint32_t count,
                                         double sum,
                                         uint32_t conditionCount,
                                         double numSamples)
{
    if (conditionCount >= logMemoSide) {
        if (conditionCount >= cachedCountLimit) {
            return conditionalEntropyTerm(count, sum, conditionCount, numSamples);
        }
        /* The top bit keeps these keys apart from those of the pair terms. */
        const uint64_t key = (uint64_t)count | ((uint64_t)conditionCount << 21) | (1ull << 63);
        double p = (double)count / numSamples;
        double t = p * (sum / (double)count);
        size_t slot = 0;
        if (!findCachedLog(workspace, key, &slot)) {
            double q = (double)conditionCount / numSamples;
            workspace->ratioLogKeys[slot] = key;
            workspace->ratioLogs[slot] = log(p / q);
        }
        return workspace->ratioLogs[slot] * t;
    }
    double p = (double)count / numSamples;
    double t = p * (sum / (double)count);
    double &logRatio = workspace->logMemo[conditionCount * logMemoSide + count];
    if (logRatio == notComputedLog) {
        double q = (double)conditionCount / numSamples;
        logRatio = log(p / q);
    }
    return logRatio * t;
}

/* mutualInformationTerm of a cell whose second state is secondState, its logarithm
 * taken from the workspace's memo when the counts are small: a cell that is the only
 * one of its first state (count equal to firstCount) is the common case once pairs
 * are fine, and its ratio depends on the second state alone. */
inline double memoMutualInformationTerm(Workspace *workspace,
                                        uint32_t count,
                                        double sum,
                                        uint32_t firstCount,
                                        uint32_t secondState,
                                        uint32_t secondCount,
                                        double numSamples)
{
    if (firstCount >= pairMemoSide || secondState >= pairMemoClasses) {
        return mutualInformationTerm(count, sum, firstCount, secondCount, numSamples);
    }
    double p = (double)count / numSamples;
    double t = p * (sum / (double)count);
    double &logRatio = workspace->pairLogMemo[(secondState * pairMemoSide + firstCount) * pairMemoSide + count];
    if (!pairLogComputed(logRatio)) {
        double px = (double)firstCount / numSamples;
        double py = (double)secondCount / numSamples;
        logRatio = log((p / px) / py);
    }
    return logRatio * t;
}

/* mutualInformationTerm, its logarithm taken from the workspace's cache of them. */
inline double cachedMutualInformationTerm(Workspace *workspace,
                                          uint32_t count,
                                          double sum,
                                          uint32_t firstCount,
                                          uint32_t secondCount,
                                          double numSamples)
{
    if (count >= cachedCountLimit || firstCount >= cachedCountLimit || secondCount >= cachedCountLimit) {
        return mutualInformationTerm(count, sum, firstCount, secondCount, numSamples);
    }
    const uint64_t key = (uint64_t)count | ((uint64_t)firstCount << 21) | ((uint64_t)secondCount << 42);
    double p = (double)count / numSamples;
    double t = p * (sum / (double)count);
    size_t slot = 0;
    if (!findCachedLog(workspace, key, &slot)) {
        double px = (double)firstCount / numSamples;
        double py = (double)secondCount / numSamples;
        workspace->ratioLogKeys[slot] = key;
        workspace->ratioLogs[slot] = log((p / px) / py);
    }
    return workspace->ratioLogs[slot] * t;
}

/* entropyTerm, its logarithm taken from the workspace's memo when the count is small. */
inline double memoEntropyTerm(Workspace *workspace,
                              uint32_t count,
                              double sum,
                              double numSamples)
{
    if (count >= workspace->logOfCountSize) {
        return entropyTerm(count, sum, numSamples);
    }
    double p = (double)count / numSamples;
    double t = p * (sum / (double)count);
    double &logOfP = workspace->logOfCount[count];
    if (logOfP == notComputedLog) {
        logOfP = log(p);
    }
    return logOfP * t;
}

/* body(labels) with the variable's labels as they are stored, bytes or 32-bit. */
template <typename Body>
auto withLabels(const Variable &variable,
                Body body)
{
    return variable.narrowLabels != nullptr ? body(variable.narrowLabels) : body(variable.labels);
}

/* The variable with 32-bit labels, widened into buffer when it holds bytes. */
Variable widened(const EngineHost *host,
                 const Variable &variable,
                 int32_t numSamples,
                 Scratch *buffer)
{
    if (variable.narrowLabels == nullptr) {
        return variable;
    }
    uint32_t *labels = reserve<uint32_t>(host, buffer, (size_t)numSamples);
    for (int32_t i = 0; i < numSamples; i++) {
        labels[i] = variable.narrowLabels[i];
    }
    Variable wide = {labels, variable.numStates, nullptr};
    return wide;
}

/* The state counts of a variable into counts (numStates entries, zeroed first). */
void countStates(const Variable *variable,
                 int32_t numSamples,
                 uint32_t *counts)
{
    memset(counts, 0, (size_t)variable->numStates * sizeof(uint32_t));
    withLabels(*variable, [&](const auto *labels) {
        for (int32_t i = 0; i < numSamples; i++) {
            counts[labels[i]]++;
        }
    });
}

/* The samples of a variable sorted by state, each state's samples in sample order:
 * state g holds order[starts[g]] to order[starts[g + 1] - 1], whose weights are
 * weights[starts[g]] onwards. */
struct Grouping {
    int32_t *order;
    int32_t *starts;
    double *weights;
    /* The states of two samples or more, ascending; and whether every state of one
     * sample has a finite weight (its cell's term is then zero). */
    int32_t *sharedStates;
    int32_t numSharedStates;
    bool singleWeightsFinite;
};

/* A variable shared by every candidate of a position: labels, number of states,
 * samples per state, and (CondMI) its samples grouped by state. */
struct SharedVariable {
    Variable variable;
    uint32_t *counts;
    const Grouping *grouping;
};

/* What a whole call shares between positions and workers. */
struct Selection {
    const EngineHost *host;
    const SelectionProblem *problem;
    SelectionCriterion criterion;
    int32_t k;
    int32_t *selectedIndices;
    double *featureScores;
    unsigned char *selectedFlag;
    uint32_t *classCounts;
    /* When every weight is the same value c: entry k is c added k times from 0.0 in
     * order, which is exactly the weight sum of any cell of k samples; the dense
     * kernels then count and need not add. Null otherwise. */
    double *constantWeightSums;
    Workspace *workspaces;
    /* First pass, and the scores of the current position (JMI, DISR, CondMI). */
    double *values;
    /* JMI and DISR: the pair value of (position p, candidate j) at p * numFeatures + j. */
    double *pairCache;
    int32_t position;
    /* JMI and DISR: the feature of the newest position joined with the class,
     * s * numClassStates + y per sample, when the pair table is dense. */
    uint32_t *selectedWithClass;
    /* JMI and DISR: that feature's labels, 32-bit. */
    const uint32_t *selectedLabels;
    /* CMIM: per position, the class joined with that position's feature; CondMI: the
     * running condition Z and the class joined with it. */
    SharedVariable *positionJoins;
    uint32_t *joinLabelBlock;
    uint32_t *countBlock;
    SharedVariable condition;
    SharedVariable conditionWithClass;
    uint32_t *conditionCounts;
    /* CMIM: per position, the block of its two groupings when it needs them. */
    void **positionGroupingBlocks;
    /* The most states of any feature. */
    int32_t largestFeature;
    /* CMIM: partial scores, folded counts, and the best of each range of candidates. */
    double *partialScore;
    uint32_t *foldedCount;
    int32_t *rangeBestIndex;
    double *rangeBestScore;
    /* CMIM, parallel: the score every range starts from, and whether some candidate's
     * full criterion equals it (it may then be tied). */
    double cmimBound;
    bool cmimBoundReached;
};

/* The weight sum of a dense cell of count samples. */
inline double cellSum(const Selection *selection,
                      const double *sums,
                      size_t cell,
                      uint32_t count)
{
    return selection->constantWeightSums != nullptr ? selection->constantWeightSums[count] : sums[cell];
}

const Variable &featureOf(const Selection *selection,
                          int32_t j)
{
    return selection->problem->features[j];
}

bool fitsDensely(const Selection *selection,
                 int64_t cells)
{
    return cells <= denseCellLimit(selection->host, selection->problem->numSamples);
}

/* I_w(X;Y) of a candidate and the class. */
double mutualInformationWithClass(Selection *selection,
                                  Workspace *workspace,
                                  const Variable *candidate)
{
    const SelectionProblem *problem = selection->problem;
    const int32_t numSamples = problem->numSamples;
    const Variable *classLabels = &problem->classLabels;
    const int64_t cells = (int64_t)candidate->numStates * classLabels->numStates;
    if (!fitsDensely(selection, cells)) {
        Variable wide = widened(selection->host, *candidate, numSamples, &workspace->wideCandidate);
        JointCells joint = collectJointCells(&workspace->cells, &wide, classLabels, problem->weights, numSamples);
        return mutualInformationSum(&joint, numSamples) / lnTwo;
    }
    const EngineHost *host = selection->host;
    const uint32_t numStates = (uint32_t)candidate->numStates;
    uint32_t *counts = reserve<uint32_t>(host, &workspace->counts, (size_t)cells);
    double *sums = reserve<double>(host, &workspace->sums, (size_t)cells);
    uint32_t *stateCounts = reserve<uint32_t>(host, &workspace->pairTotals, numStates);
    const uint32_t *y = classLabels->labels;
    const double *weights = problem->weights;
    withLabels(*candidate, [&](const auto *x) {
        if (selection->constantWeightSums != nullptr) {
            for (int32_t i = 0; i < numSamples; i++) {
                counts[y[i] * numStates + x[i]]++;
            }
        } else {
            for (int32_t i = 0; i < numSamples; i++) {
                uint32_t cell = y[i] * numStates + x[i];
                counts[cell]++;
                sums[cell] += weights[i];
            }
        }
    });
    for (uint32_t state = 0; state < numStates; state++) {
        uint32_t total = 0;
        for (int32_t c = 0; c < classLabels->numStates; c++) {
            total += counts[(uint32_t)c * numStates + state];
        }
        stateCounts[state] = total;
    }
    const double n = (double)numSamples;
    double sum = 0.0;
    for (int64_t cell = 0; cell < cells; cell++) {
        if (counts[cell] != 0) {
            sum += mutualInformationTerm(counts[cell], cellSum(selection, sums, (size_t)cell, counts[cell]),
                                         stateCounts[cell % numStates],
                                         selection->classCounts[cell / numStates], n);
            counts[cell] = 0;
            sums[cell] = 0.0;
        }
    }
    return sum / lnTwo;
}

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

/* The samples of variable grouped by state into grouping (buffers of numSamples
 * entries, starts of numStates + 1), with counts its samples per state. */
void groupByState(const Variable *variable,
                  const uint32_t *counts,
                  const double *weights,
                  int32_t numSamples,
                  Grouping *grouping)
{
    int32_t *starts = grouping->starts;
    starts[0] = 0;
    for (int32_t state = 0; state < variable->numStates; state++) {
        starts[state + 1] = starts[state] + (int32_t)counts[state];
    }
    for (int32_t i = 0; i < numSamples; i++) {
        int32_t slot = starts[variable->labels[i]]++;
        grouping->order[slot] = i;
        grouping->weights[slot] = weights[i];
    }
    for (int32_t state = variable->numStates; state > 0; state--) {
        starts[state] = starts[state - 1];
    }
    starts[0] = 0;
    grouping->numSharedStates = 0;
    grouping->singleWeightsFinite = true;
    for (int32_t state = 0; state < variable->numStates; state++) {
        if (counts[state] > 1) {
            grouping->sharedStates[grouping->numSharedStates++] = state;
        } else if (!isfinite(grouping->weights[starts[state]])) {
            grouping->singleWeightsFinite = false;
        }
    }
}

/* Puts the numTouched distinct candidate states of a condition state in ascending
 * order: by insertion when they are few, by a scan of every state's count when they
 * cover much of the candidate's states, else by sorting. */
void orderTouchedStates(uint32_t *touched,
                        uint32_t numTouched,
                        const uint32_t *counts,
                        uint32_t numCandidateStates)
{
    if (numTouched <= 16) {
        for (uint32_t t = 1; t < numTouched; t++) {
            const uint32_t value = touched[t];
            uint32_t u = t;
            while (u > 0 && touched[u - 1] > value) {
                touched[u] = touched[u - 1];
                u--;
            }
            touched[u] = value;
        }
    } else if ((uint64_t)numTouched * 16 >= numCandidateStates) {
        uint32_t next = 0;
        for (uint32_t state = 0; next < numTouched; state++) {
            if (counts[state] != 0) {
                touched[next++] = state;
            }
        }
    } else {
        std::sort(touched, touched + numTouched);
    }
}

/* Sum of the -ln-terms of H_w(X|G) (before the division by ln 2) for a candidate X
 * and a condition G given as its grouping, the cells of each condition state visited
 * in ascending candidate state. A condition state whose samples share one candidate
 * state holds one cell with p equal to q: its term is ln(1) * t, zero whenever the
 * cell's weight sum is finite, and such cells, the most common by far once the
 * condition is fine, are passed over. */
template <typename Label>
double groupedConditionalEntropySum(const Selection *selection,
                                    Workspace *workspace,
                                    const Label *x,
                                    int32_t numCandidateStates,
                                    const SharedVariable *condition)
{
    const EngineHost *host = selection->host;
    const int32_t numSamples = selection->problem->numSamples;
    const double n = (double)numSamples;
    const Grouping *grouping = condition->grouping;
    const double *constantSums = selection->constantWeightSums;
    uint32_t *counts = reserve<uint32_t>(host, &workspace->counts, (size_t)numCandidateStates);
    double *sums = reserve<double>(host, &workspace->sums, (size_t)numCandidateStates);
    uint32_t *touched = reserve<uint32_t>(host, &workspace->touched, (size_t)numCandidateStates + 1);
    double total = 0.0;
    /* With every single sample's weight finite only the shared states can add a term. */
    const bool sharedOnly = grouping->singleWeightsFinite;
    const int32_t numVisited = sharedOnly ? grouping->numSharedStates : condition->variable.numStates;
    for (int32_t visit = 0; visit < numVisited; visit++) {
        const int32_t state = sharedOnly ? grouping->sharedStates[visit] : visit;
        const int32_t begin = grouping->starts[state];
        const int32_t end = grouping->starts[state + 1];
        const uint32_t groupCount = (uint32_t)(end - begin);
        if (groupCount == 1) {
            const double weight = constantSums != nullptr ? constantSums[1] : grouping->weights[begin];
            if (!isfinite(weight)) {
                total -= memoConditionalEntropyTerm(workspace, 1, weight, 1, n);
            }
            continue;
        }
        uint32_t numTouched = 0;
        for (int32_t i = begin; i < end; i++) {
            const uint32_t a = x[grouping->order[i]];
            touched[numTouched] = a;
            numTouched += counts[a] == 0;
            counts[a]++;
            sums[a] += grouping->weights[i];
        }
        if (numTouched == 1) {
            const uint32_t a = touched[0];
            const double sum = constantSums != nullptr ? constantSums[counts[a]] : sums[a];
            if (!isfinite(sum)) {
                total -= memoConditionalEntropyTerm(workspace, counts[a], sum, groupCount, n);
            }
        } else {
            orderTouchedStates(touched, numTouched, counts, (uint32_t)numCandidateStates);
            for (uint32_t t = 0; t < numTouched; t++) {
                const uint32_t a = touched[t];
                const double sum = constantSums != nullptr ? constantSums[counts[a]] : sums[a];
                total -= memoConditionalEntropyTerm(workspace, counts[a], sum, groupCount, n);
            }
        }
        for (uint32_t t = 0; t < numTouched; t++) {
            counts[touched[t]] = 0;
            sums[touched[t]] = 0.0;
        }
    }
    return total;
}

/* I_w(X;Y|Z) = H_w(X|Z) - H_w(X|Y,Z) of a candidate X given condition Z, where join
 * is the class joined with Z, labelled by first appearance; both come with their
 * samples per state. */
double conditionalTerm(Selection *selection,
                       Workspace *workspace,
                       const Variable *candidate,
                       const SharedVariable *condition,
                       const SharedVariable *join)
{
    const SelectionProblem *problem = selection->problem;
    const int32_t numSamples = problem->numSamples;
    const double n = (double)numSamples;
    const uint32_t numStates = (uint32_t)candidate->numStates;
    const int64_t coarseCells = (int64_t)condition->variable.numStates * numStates;
    const int64_t fineCells = (int64_t)join->variable.numStates * numStates;
    /* Dense tables are visited cell by cell: worth it while they are not much larger
     * than the samples. */
    const bool denseWorthIt = coarseCells + fineCells <= (int64_t)numSamples + 4096;
    if (condition->grouping != nullptr && !(denseWorthIt && fitsDensely(selection, coarseCells + fineCells))) {
        return withLabels(*candidate, [&](const auto *x) {
            double a = groupedConditionalEntropySum(selection, workspace, x, candidate->numStates, condition) / lnTwo;
            double b = groupedConditionalEntropySum(selection, workspace, x, candidate->numStates, join) / lnTwo;
            return a - b;
        });
    }
    if (!fitsDensely(selection, coarseCells) || !fitsDensely(selection, fineCells)) {
        Variable wideCandidate = widened(selection->host, *candidate, numSamples, &workspace->wideCandidate);
        Variable wideCondition = widened(selection->host, condition->variable, numSamples, &workspace->wideOther);
        JointCells givenCondition =
            collectJointCells(&workspace->cells, &wideCandidate, &wideCondition, problem->weights, numSamples);
        double a = conditionalEntropySum(&givenCondition, numSamples) / lnTwo;
        JointCells givenBoth =
            collectJointCells(&workspace->cells, &wideCandidate, &join->variable, problem->weights, numSamples);
        double b = conditionalEntropySum(&givenBoth, numSamples) / lnTwo;
        return a - b;
    }
    const EngineHost *host = selection->host;
    uint32_t *counts = reserve<uint32_t>(host, &workspace->counts, (size_t)coarseCells);
    double *sums = reserve<double>(host, &workspace->sums, (size_t)coarseCells);
    uint32_t *fineCounts = reserve<uint32_t>(host, &workspace->fineCounts, (size_t)fineCells);
    double *fineSums = reserve<double>(host, &workspace->fineSums, (size_t)fineCells);
    const uint32_t *m = join->variable.labels;
    const double *weights = problem->weights;
    withLabels(*candidate, [&](const auto *x) {
        withLabels(condition->variable, [&](const auto *z) {
            if (selection->constantWeightSums != nullptr) {
                for (int32_t i = 0; i < numSamples; i++) {
                    counts[z[i] * numStates + x[i]]++;
                    fineCounts[m[i] * numStates + x[i]]++;
                }
            } else {
                for (int32_t i = 0; i < numSamples; i++) {
                    uint32_t cell = z[i] * numStates + x[i];
                    uint32_t fineCell = m[i] * numStates + x[i];
                    counts[cell]++;
                    sums[cell] += weights[i];
                    fineCounts[fineCell]++;
                    fineSums[fineCell] += weights[i];
                }
            }
        });
    });
    double a = 0.0;
    for (int64_t cell = 0; cell < coarseCells; cell++) {
        if (counts[cell] != 0) {
            a -= memoConditionalEntropyTerm(workspace, counts[cell], cellSum(selection, sums, (size_t)cell, counts[cell]),
                                            condition->counts[cell / numStates], n);
            counts[cell] = 0;
            sums[cell] = 0.0;
        }
    }
    double b = 0.0;
    for (int64_t cell = 0; cell < fineCells; cell++) {
        if (fineCounts[cell] != 0) {
            b -= memoConditionalEntropyTerm(workspace, fineCounts[cell],
                                            cellSum(selection, fineSums, (size_t)cell, fineCounts[cell]),
                                            join->counts[cell / numStates], n);
            fineCounts[cell] = 0;
            fineSums[cell] = 0.0;
        }
    }
    return a / lnTwo - b / lnTwo;
}

/* Runs task over [0, count) on the workers, or in this thread without parallel. */
void runTask(const EngineParallel *parallel,
             int32_t count,
             EngineTask task,
             void *job)
{
    if (parallel == nullptr || parallel->numWorkers <= 1 || count <= 1) {
        task(job, 0, 0, count);
    } else {
        parallel->run(parallel->context, count, task, job);
    }
}

void firstPassTask(void *job,
                   int32_t worker,
                   int32_t begin,
                   int32_t end)
{
    Selection *selection = static_cast<Selection *>(job);
    for (int32_t j = begin; j < end; j++) {
        selection->values[j] = mutualInformationWithClass(selection, &selection->workspaces[worker],
                                                          &featureOf(selection, j));
    }
}

/* The first pick: the lowest index whose I_w(X_j;Y) is strictly above floorScore and
 * every earlier value; -1 when none is. */
int32_t firstPick(Selection *selection,
                  const EngineParallel *parallel,
                  double floorScore,
                  double *bestScore)
{
    runTask(parallel, selection->problem->numFeatures, firstPassTask, selection);
    int32_t bestIndex = -1;
    double best = floorScore;
    for (int32_t j = 0; j < selection->problem->numFeatures; j++) {
        if (selection->values[j] > best) {
            bestIndex = j;
            best = selection->values[j];
        }
    }
    *bestScore = best;
    return bestIndex;
}

void writeNoSelection(int32_t count,
                      int32_t *selectedIndices,
                      double *featureScores)
{
    for (int32_t i = 0; i < count; i++) {
        selectedIndices[i] = -1;
        featureScores[i] = 0.0;
    }
}

void afterPosition(const EngineParallel *parallel)
{
    if (parallel != nullptr && parallel->betweenPositions != nullptr) {
        parallel->betweenPositions(parallel->context);
    }
}

/* ---- JMI and DISR ---- */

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

/* ---- CondMI ---- */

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

/* ---- CMIM ---- */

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

/* The running sums of a constant weight vector (entry k: the weight added k times
 * from 0.0), or null when two weights differ in their bits. */
double *constantWeightSums(const EngineHost *host,
                           const double *weights,
                           int32_t numSamples)
{
    for (int32_t i = 1; i < numSamples; i++) {
        if (memcmp(&weights[i], &weights[0], sizeof(double)) != 0) {
            return nullptr;
        }
    }
    double *sums = scratchArray<double>(host, (size_t)numSamples + 1);
    double sum = 0.0;
    for (int32_t k = 1; k <= numSamples; k++) {
        sum += weights[0];
        sums[k] = sum;
    }
    return sums;
}

} /* namespace */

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
            /* The block may still move: the slot is set once every column is in. */
            features[j].labels = (const uint32_t *)(uintptr_t)numWide;
            numWide++;
        }
    }
    for (int32_t j = 0; j < numFeatures; j++) {
        if (features[j].narrowLabels == nullptr) {
            features[j].labels = static_cast<uint32_t *>(wideBlock.block) + (uintptr_t)features[j].labels * samples;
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
