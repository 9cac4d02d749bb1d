/*
 * What the selectors of the engine share: the workspace of one worker, the state of a
 * whole selection, the variables built once per position, and the steps every
 * criterion takes (the first pick, the measures of one term, the workers' tasks).
 *
 * Every term of a selector is the reduction of one or two joint tables; each table
 * is counted in one pass over the samples into reused dense tables when its cells are
 * few (cleared again by the cells the reduction visited), and through the sorting,
 * hashing and grouping routines otherwise. Everything that does not depend on the
 * candidate (the selected feature joined with the class, the running condition joined
 * with the class) is built once per position and shared, read only, by all workers;
 * each worker owns one Workspace.
 */
#ifndef WEIGHTED_ENGINE_SELECTION_WORK_H
#define WEIGHTED_ENGINE_SELECTION_WORK_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include "engine/JointCells.h"
#include "engine/Reductions.h"
#include "engine/Scratch.h"
#include "engine/Selection.h"

namespace selection_engine {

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

inline const Variable &featureOf(const Selection *selection,
                                 int32_t j)
{
    return selection->problem->features[j];
}

/* True when a table of cells cells may be held densely. */
inline bool fitsDensely(const Selection *selection,
                        int64_t cells)
{
    return cells <= denseCellLimit(selection->host, selection->problem->numSamples);
}

/* A worker's workspace for selections over numSamples samples, its memos reset; its
 * blocks come from host and go back through releaseWorkspace. */
Workspace newWorkspace(const EngineHost *host,
                       int32_t numSamples);

/* Releases every block of workspace. */
void releaseWorkspace(Workspace *workspace);

/* The variable with 32-bit labels, widened into buffer when it holds bytes. */
Variable widened(const EngineHost *host,
                 const Variable &variable,
                 int32_t numSamples,
                 Scratch *buffer);

/* The state counts of a variable into counts (numStates entries, zeroed first). */
void countStates(const Variable *variable,
                 int32_t numSamples,
                 uint32_t *counts);

/* The samples of variable grouped by state into grouping (buffers of numSamples
 * entries, starts of numStates + 1), with counts its samples per state. */
void groupByState(const Variable *variable,
                  const uint32_t *counts,
                  const double *weights,
                  int32_t numSamples,
                  Grouping *grouping);

/* I_w(X;Y) of a candidate and the class. */
double mutualInformationWithClass(Selection *selection,
                                  Workspace *workspace,
                                  const Variable *candidate);

/* I_w(X;Y|Z) = H_w(X|Z) - H_w(X|Y,Z) of a candidate X given condition Z, where join
 * is the class joined with Z, labelled by first appearance; both come with their
 * samples per state. */
double conditionalTerm(Selection *selection,
                       Workspace *workspace,
                       const Variable *candidate,
                       const SharedVariable *condition,
                       const SharedVariable *join);

/* Runs task over [0, count) on the workers, or in this thread without parallel. */
void runTask(const EngineParallel *parallel,
             int32_t count,
             EngineTask task,
             void *job);

/* The first pick: the lowest index whose I_w(X_j;Y) is strictly above floorScore and
 * every earlier value; -1 when none is. */
int32_t firstPick(Selection *selection,
                  const EngineParallel *parallel,
                  double floorScore,
                  double *bestScore);

/* Writes the no-feature marker -1 with score 0.0 into count positions. */
void writeNoSelection(int32_t count,
                      int32_t *selectedIndices,
                      double *featureScores);

/* Calls the caller's betweenPositions hook, when there is one. */
void afterPosition(const EngineParallel *parallel);

/* The running sums of a constant weight vector (entry k: the weight added k times
 * from 0.0), or null when two weights differ in their bits. */
double *constantWeightSums(const EngineHost *host,
                           const double *weights,
                           int32_t numSamples);

/* The criteria's selections, each on a selection set up by selectFeatures. */
void selectByPairSums(Selection *selection,
                      const EngineParallel *parallel);
void selectByCondition(Selection *selection,
                       const EngineParallel *parallel);
void selectByCMIM(Selection *selection,
                  const EngineParallel *parallel);

} /* namespace selection_engine */

#endif /* WEIGHTED_ENGINE_SELECTION_WORK_H */
