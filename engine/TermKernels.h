/*
 * The term kernels of the selectors: the reused buffers and memoised logarithms of one
 * worker, and the terms every criterion is built from (I_w(X;Y) of a candidate and a
 * variable shared by the position, the conditional term I_w(X;Y|Z), the pair value
 * I_w(X,S;Y) with or without its division by H_w(X,S,Y)).
 *
 * Every term is the reduction of one or two joint tables; each table is counted in one
 * pass over the samples into reused dense tables when its cells are few (cleared again
 * by the cells the reduction visited), and through the sorting, hashing and grouping
 * routines otherwise. What does not depend on the candidate (the pick joined with the
 * class, the running condition joined with the class) is built once per position and
 * shared, read only, by all workers; each worker owns one Workspace.
 */
#ifndef WEIGHTED_ENGINE_TERM_KERNELS_H
#define WEIGHTED_ENGINE_TERM_KERNELS_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/JointCells.h"
#include "engine/Reductions.h"
#include "engine/Scratch.h"
#include "engine/Selection.h"

namespace weighted_engine {

inline constexpr uint32_t logMemoSide = 64;

inline constexpr size_t ratioLogCacheSize = 1 << 14;

inline constexpr uint32_t pairMemoSide = 32;

inline constexpr uint32_t pairMemoClasses = 16;

/* The one marker of a memo entry not computed yet: NaN, which no logarithm of a
 * positive ratio of counts gives. */
inline constexpr double notComputedLog = NAN;

inline bool logComputed(double value) { return value == value; }

/* Reused buffers of one worker, every block from cells.host. */
struct Workspace {
    CellWorkspace cells;
    Scratch counts;
    Scratch sums;
    Scratch fineCounts;
    Scratch fineSums;
    /* The samples of every state of a candidate, for mutualInformationWith. */
    Scratch candidateCounts;
    /* The samples of every (candidate, pick) pair, the pairs met and their order of
     * first appearance, for the pair values. */
    Scratch pairTotals;
    Scratch pairMet;
    Scratch pairOrder;
    Scratch mergedLabels;
    Scratch touched;
    /* The condition state of every join state, for conditionalTerm. */
    Scratch conditionOfJoin;
    /* The candidate states of small condition states, gathered in grouping order. */
    Scratch gatheredStates;
    /* Three more count tables for countCells, kept zero between uses. */
    Scratch spareCounts;
    /* Sparse candidates: their dense labels where a term expands them, the listed
     * rows per shared state, the pair totals and a mark per listed row (both kept zero
     * between uses), and the first appearances of the pairs. */
    Scratch expandedLabels;
    Scratch listedCounts;
    Scratch sparsePairTotals;
    Scratch listedRowMarks;
    Scratch appearances;
    /* ln(p / q) of a cell of c samples in a condition state of g samples, for c and g
     * below logMemoSide, at g * logMemoSide + c. The sample count is fixed for the
     * call, so each entry is computed once. */
    double *logMemo;
    /* ln(((p / px) / py)) of a cell of c samples whose first state holds f samples,
     * second state y, for y, f and c below the memo's sides, at
     * (y * pairMemoSide + f) * pairMemoSide + c; null, like logOfCount, until the
     * workspace's first pair value (readyPairMemos). */
    double *pairLogMemo;
    /* A cache of ln(((p / px) / py)) by the counts (c, f, s) of cell, first and second
     * state, each below 2^21: entry hash & (size - 1) holds the key c | f << 21 |
     * s << 42 it was computed for (0: none yet; a cell has at least one sample). The
     * counts of pair cells cluster, so most terms find their logarithm there. */
    uint64_t *ratioLogKeys;
    double *ratioLogs;
    /* ln(c / numSamples) for c below logOfCountSize. Every memo entry holds
     * notComputedLog until first needed. */
    double *logOfCount;
    uint32_t logOfCountSize;
};

static_assert(std::is_trivially_destructible_v<Workspace>);

/* Counts at or above this are not cached. */
inline constexpr uint32_t cachedCountLimit = 1u << 21;

/* The cached slot of key (see Workspace::ratioLogKeys); true when it holds key. */
inline bool findCachedLog(const Workspace *workspace, uint64_t key, size_t *slot)
{
    *slot = (size_t)((key * 0x9E3779B97F4A7C15ull) >> 50) & (ratioLogCacheSize - 1);
    return workspace->ratioLogKeys[*slot] == key;
}

/* conditionalEntropyTerm, its logarithm taken from the workspace's memo when the
 * counts are small. */
inline double memoConditionalEntropyTerm(Workspace *workspace, uint32_t count, double sum,
                                         uint32_t conditionCount, double numSamples)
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
    if (!logComputed(logRatio)) {
        double q = (double)conditionCount / numSamples;
        logRatio = log(p / q);
    }
    return logRatio * t;
}

/* mutualInformationTerm of a cell whose second state is secondState, its logarithm
 * taken from the workspace's memo when the counts are small: a cell that is the only
 * one of its first state (count equal to firstCount) is the common case once pairs
 * are fine, and its ratio depends on the second state alone. */
inline double memoMutualInformationTerm(Workspace *workspace, uint32_t count, double sum,
                                        uint32_t firstCount, uint32_t secondState,
                                        uint32_t secondCount, double numSamples)
{
    if (firstCount >= pairMemoSide || secondState >= pairMemoClasses) {
        return mutualInformationTerm(count, sum, firstCount, secondCount, numSamples);
    }
    double p = (double)count / numSamples;
    double t = p * (sum / (double)count);
    double &logRatio =
        workspace->pairLogMemo[(secondState * pairMemoSide + firstCount) * pairMemoSide + count];
    if (!logComputed(logRatio)) {
        double px = (double)firstCount / numSamples;
        double py = (double)secondCount / numSamples;
        logRatio = log((p / px) / py);
    }
    return logRatio * t;
}

/* mutualInformationTerm, its logarithm taken from the workspace's cache of them. */
inline double cachedMutualInformationTerm(Workspace *workspace, uint32_t count, double sum,
                                          uint32_t firstCount, uint32_t secondCount,
                                          double numSamples)
{
    if (count >= cachedCountLimit || firstCount >= cachedCountLimit
        || secondCount >= cachedCountLimit) {
        return mutualInformationTerm(count, sum, firstCount, secondCount, numSamples);
    }
    const uint64_t key =
        (uint64_t)count | ((uint64_t)firstCount << 21) | ((uint64_t)secondCount << 42);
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
inline double memoEntropyTerm(Workspace *workspace, uint32_t count, double sum, double numSamples)
{
    if (count >= workspace->logOfCountSize) {
        return entropyTerm(count, sum, numSamples);
    }
    double p = (double)count / numSamples;
    double t = p * (sum / (double)count);
    double &logOfP = workspace->logOfCount[count];
    if (!logComputed(logOfP)) {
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

static_assert(std::is_trivially_destructible_v<Grouping>);

/* A variable shared by every candidate of a position: labels, number of states,
 * samples per state, and (when its terms are reduced group by group) its samples
 * grouped by state. */
struct SharedVariable {
    Variable variable;
    const uint32_t *counts;
    const Grouping *grouping;
};

static_assert(std::is_trivially_destructible_v<SharedVariable>);

/* The average samples per state at most of a variable whose joint cells with a
 * candidate are collected within its groups when they are not dense (each group is
 * sorted), and of a pick whose pairs with a candidate are found within its groups
 * (each group read through a table by candidate state). */
inline constexpr int32_t smallGroupSamples = 16;
inline constexpr int32_t pairGroupSamples = 128;

/* What every term reads: the problem, the class's samples per state, and the running
 * weight sums when every weight is the same value c (entry k is c added k times from
 * 0.0 in order, exactly the weight sum of any cell of k samples; the dense kernels
 * then count and need not add; null otherwise). */
struct TermContext {
    const EngineHost *host;
    const SelectionProblem *problem;
    const uint32_t *classCounts;
    const double *constantWeightSums;
};

static_assert(std::is_trivially_destructible_v<TermContext>);

/* Most cells of a table that countCells counts round four tables. */
inline constexpr size_t splitCountCells = 4096;

/* Samples whose cells countCells works out at once, in 16-bit cells. */
inline constexpr int32_t cellBlockSize = 512;

/* The 16-bit cells second[i] * width + first[i] of count samples (a multiple of 16)
 * into cells, sixteen at a time where the processor allows; every cell is below
 * 2^15. */
template <typename SecondLabel>
inline void cellsOfBytes(const uint8_t *first, const SecondLabel *second, uint32_t width,
                         int32_t count, uint16_t *cells)
{
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    const __m128i widths = _mm_set1_epi16((short)width);
    for (int32_t i = 0; i < count; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + i));
        __m128i low;
        __m128i high;
        if constexpr (sizeof(SecondLabel) == 1) {
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(second + i));
            low = _mm_unpacklo_epi8(y, zero);
            high = _mm_unpackhi_epi8(y, zero);
        } else {
            const __m128i *y = reinterpret_cast<const __m128i *>(second + i);
            low = _mm_packs_epi32(_mm_loadu_si128(y), _mm_loadu_si128(y + 1));
            high = _mm_packs_epi32(_mm_loadu_si128(y + 2), _mm_loadu_si128(y + 3));
        }
        low = _mm_add_epi16(_mm_mullo_epi16(low, widths), _mm_unpacklo_epi8(x, zero));
        high = _mm_add_epi16(_mm_mullo_epi16(high, widths), _mm_unpackhi_epi8(x, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(cells + i), low);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(cells + i + 8), high);
    }
#else
    for (int32_t i = 0; i < count; i++) {
        cells[i] = (uint16_t)((uint32_t)second[i] * width + first[i]);
    }
#endif
}

/* Adds the cell second[i] * width + first[i] of each of numSamples samples to counts
 * (cells entries). With spare (three more tables of cells zero entries, left zero)
 * the samples go round counts and the spare tables in turn, so that samples of one
 * cell close together do not wait on each other's increments, and narrow candidates
 * have their cells worked out sixteen at a time; the counts come out the same. spare
 * is null for the plain one-table loop. */
template <typename FirstLabel, typename SecondLabel>
void countCells(const FirstLabel *first, const SecondLabel *second, uint32_t width,
                int32_t numSamples, uint32_t *counts, size_t cells, uint32_t *spare)
{
    int32_t i = 0;
    if (spare != nullptr) {
        uint32_t *second1 = spare;
        uint32_t *second2 = spare + cells;
        uint32_t *second3 = spare + 2 * cells;
        if constexpr (sizeof(FirstLabel) == 1 && sizeof(SecondLabel) <= 4) {
            /* cells is at most splitCountCells, so every cell fits 16 bits. */
            uint16_t block[cellBlockSize];
            for (; i + cellBlockSize <= numSamples; i += cellBlockSize) {
                cellsOfBytes(first + i, second + i, width, cellBlockSize, block);
                for (int32_t b = 0; b < cellBlockSize; b += 4) {
                    counts[block[b]]++;
                    second1[block[b + 1]]++;
                    second2[block[b + 2]]++;
                    second3[block[b + 3]]++;
                }
            }
        }
        for (; i + 4 <= numSamples; i += 4) {
            counts[(uint32_t)second[i] * width + first[i]]++;
            second1[(uint32_t)second[i + 1] * width + first[i + 1]]++;
            second2[(uint32_t)second[i + 2] * width + first[i + 2]]++;
            second3[(uint32_t)second[i + 3] * width + first[i + 3]]++;
        }
        for (size_t cell = 0; cell < cells; cell++) {
            counts[cell] += second1[cell] + second2[cell] + second3[cell];
            second1[cell] = 0;
            second2[cell] = 0;
            second3[cell] = 0;
        }
    }
    for (; i < numSamples; i++) {
        counts[(uint32_t)second[i] * width + first[i]]++;
    }
}

/* The spare tables of countCells for a table of cells cells over numSamples samples,
 * from workspace, or null where one table is as quick (many cells, few samples). */
uint32_t *spareCountTables(const EngineHost *host, Workspace *workspace, size_t cells,
                           int32_t numSamples);

/* The weight sum of a dense cell of count samples. */
inline double cellSum(const TermContext *context, const double *sums, size_t cell, uint32_t count)
{
    return context->constantWeightSums != nullptr ? context->constantWeightSums[count] : sums[cell];
}

/* The most states of any feature of problem. */
inline int32_t mostStates(const SelectionProblem *problem)
{
    int32_t most = 0;
    for (int32_t j = 0; j < problem->numFeatures; j++) {
        most = problem->features[j].numStates > most ? problem->features[j].numStates : most;
    }
    return most;
}

inline const Variable &featureOf(const TermContext *context, int32_t j)
{
    return context->problem->features[j];
}

/* countsDensely for the terms of context. */
inline bool fitsDensely(const TermContext *context, int64_t cells, int64_t slack = anySlack)
{
    return countsDensely(context->host, cells, context->problem->numSamples, slack);
}

/* The samples of a pick grouped by state, each state's samples in sample order:
 * state s holds order[starts[s]] to order[starts[s + 1] - 1]. */
struct PickGroups {
    int32_t *order;
    int32_t *starts;
    /* The samples of every (pick state s, class state y) at s * numClassStates + y,
     * for the pair values of sparse candidates (null until needed), and its room. */
    uint32_t *classCounts = nullptr;
    size_t classCountRoom = 0;
};

static_assert(std::is_trivially_destructible_v<PickGroups>);

/* The pick of a position as the pair values read it: the variable and, when the
 * widest candidate's pair table is dense, the pick joined with the class
 * (s * numClassStates + y per sample; null otherwise), or else its samples
 * grouped by state (null when not grouped). normalised divides each value by
 * H_w(X,S,Y). */
struct PairPick {
    const Variable *variable;
    const uint32_t *withClass;
    bool normalised;
    const PickGroups *groups;
    /* The pick's groups and class counts when some candidate is sparse, else null. */
    const PickGroups *sparseTables = nullptr;
};

static_assert(std::is_trivially_destructible_v<PairPick>);

/* A worker's workspace for selections over numSamples samples, its memos reset; its
 * blocks come from caller, through its cells' list, and go back through
 * releaseWorkspace. */
Workspace newWorkspace(const EngineHost *caller, int32_t numSamples);

/* Releases every block of workspace. */
void releaseWorkspace(Workspace *workspace);

/* The workspace's memos of the pair values (pairLogMemo, logOfCount), made on first
 * need, every entry notComputedLog. */
void readyPairMemos(Workspace *workspace);

/* The state counts of a variable into counts (numStates entries, zeroed first). */
void countStates(const Variable *variable, int32_t numSamples, uint32_t *counts);

/* Two groupings for numSamples samples, the groupings and their buffers in one block
 * from host, owned by the caller. */
Grouping *newGroupingPair(const EngineHost *host, int32_t numSamples);

/* The most states of the class joined with a condition of conditionStates states:
 * one per pair of their states, and one per sample at most. */
inline size_t joinStateBound(const TermContext *context, int32_t conditionStates)
{
    const int64_t pairs =
        (int64_t)context->problem->classLabels.numStates * (int64_t)conditionStates;
    const int64_t numSamples = context->problem->numSamples;
    return (size_t)(pairs < numSamples ? pairs : numSamples);
}

/* How shareCondition joins the class with the condition: in one pass on the calling
 * thread (the reference), or by chunks of samples on the workers. */
enum JoinPath {
    joinOnCaller,
    joinByChunks
};

/* Samples at least, and pairs of class and condition states at most per chunk sample,
 * of a join by chunks; below them the one pass is as quick. */
inline constexpr int32_t chunkedJoinSamples = 8192;
inline constexpr int32_t chunkedJoinSamplesPerPair = 4;

/* Runs task over [0, count) on the workers, or in this thread without parallel. */
void runTask(const EngineParallel *parallel, int32_t count, EngineTask task, void *job);

/* runTask of step over a job of type Job. */
template <typename Job, void (*step)(Job *job, int32_t worker, int32_t begin, int32_t end)>
void runSteps(const EngineParallel *parallel, int32_t count, Job *job)
{
    runTask(
        parallel, count,
        [](void *opaque, int32_t worker, int32_t begin, int32_t end) {
            step(static_cast<Job *>(opaque), worker, begin, end);
        },
        job);
}

/* The way shareCondition takes for a condition of conditionStates states: by chunks
 * on parallel's workers (null or one worker: never) when the samples are many and
 * the pairs of states few. */
JoinPath chooseJoinPath(const TermContext *context, const EngineParallel *parallel,
                        int32_t conditionStates);

/* A condition Z shared, read only, by the conditional terms of every candidate, and
 * the class joined with it, (Y, Z) by first appearance (its labels into joinLabels,
 * numSamples entries): their samples per state into conditionCounts and joinCounts
 * (condition->numStates and joinStateBound of them, all three owned by the caller),
 * and, where the tables given Z of the widest candidate (largestFeature states)
 * cannot be dense, their samples grouped by state in a block from context->host,
 * owned by the caller. Joins on cells by chooseJoinPath; a join by chunks takes the
 * chunks' tables from cells on the calling thread and works on parallel's workers. */
void shareCondition(const TermContext *context, const EngineParallel *parallel,
                    CellWorkspace *cells, const Variable *condition, int32_t largestFeature,
                    uint32_t *joinLabels, uint32_t *conditionCounts, uint32_t *joinCounts,
                    SharedVariable *sharedCondition, SharedVariable *conditionWithClass);

/* shareCondition by the given path (joinByChunks needs parallel, which may have one
 * worker); both give the same labels and counts (the tests force each). */
void shareConditionOn(const TermContext *context, const EngineParallel *parallel, JoinPath path,
                      CellWorkspace *cells, const Variable *condition, int32_t largestFeature,
                      uint32_t *joinLabels, uint32_t *conditionCounts, uint32_t *joinCounts,
                      SharedVariable *sharedCondition, SharedVariable *conditionWithClass);

/* The samples of variable grouped by state into grouping (buffers of
 * numSamples entries, starts of numStates + 1), with counts its samples per state. */
void groupByState(const Variable *variable, const uint32_t *counts, const double *weights,
                  int32_t numSamples, Grouping *grouping);

/* The running sums of a constant weight vector (entry k: the weight added k times
 * from 0.0), or null when two weights differ in their bits; owned by the caller. */
double *constantWeightSums(const EngineHost *host, const double *weights, int32_t numSamples);

/* I_w(X;V) in bits of a candidate X and a variable V given with its samples per
 * state (and, where their table is not dense, collected within V's groups when it
 * comes grouped), the same bits as weightedMeasure of (X, V). */
double mutualInformationWith(const TermContext *context, Workspace *workspace,
                             const Variable *candidate, const SharedVariable *other);

/* I_w(X;Y) in bits of a candidate and the class. */
double mutualInformationWithClass(const TermContext *context, Workspace *workspace,
                                  const Variable *candidate);

/* How groupedConditionalEntropy finds the cells of a condition state: with tables of
 * one entry per candidate state, or, for small states, by sorting the state's samples
 * in place (the fast path; both give the same bits). */
enum GroupPath {
    groupsCountedInTables,
    groupsSortedInPlace
};

/* H_w(X|G) in bits of a candidate X and a condition G that comes with its grouping,
 * the reduction of conditionalTerm's grouped path, by the given path. */
double groupedConditionalEntropy(const TermContext *context, Workspace *workspace,
                                 const Variable *candidate, const SharedVariable *condition,
                                 GroupPath path);

/* How a dense conditional term counts the cells of (X, Z): from the samples, or
 * added up from the cells of (X, join) (the fast path; the counts are the same, and
 * the weight sums are added in sample order either way). */
enum CoarsePath {
    coarseFromSamples,
    coarseFromFine
};

/* I_w(X;Y|Z) = H_w(X|Z) - H_w(X|Y,Z) in bits of a candidate X given condition Z,
 * where join is the class joined with Z, labelled by first appearance; both come with
 * their samples per state. */
double conditionalTerm(const TermContext *context, Workspace *workspace, const Variable *candidate,
                       const SharedVariable *condition, const SharedVariable *join);

/* conditionalTerm by the given path for its (X, Z) counts. */
double conditionalTermOn(const TermContext *context, Workspace *workspace,
                         const Variable *candidate, const SharedVariable *condition,
                         const SharedVariable *join, CoarsePath coarsePath);

/* Releases the blocks of groups, if any. */
void releasePickGroups(const EngineHost *host, PickGroups *groups);

/* The samples of pick grouped by state into groups; groups without blocks (all null)
 * get them from the host on the first call, for numSamples samples. */
void groupPickSamples(const TermContext *context, const Variable *pick, PickGroups *groups);

/* The pick of a position for its pair values: when the pair tables of a candidate of
 * largestFeature states fit densely, the pick joined with the class into withClass
 * (numSamples entries, owned by the caller); otherwise, when its states hold at most
 * pairGroupSamples samples on average, its samples grouped by state into groups
 * (owned by the caller). */
PairPick preparePairPick(const TermContext *context, const Variable *pick, int32_t largestFeature,
                         bool normalised, uint32_t *withClass, PickGroups *groups);

/* How the pair value of a pick without a dense pair table merges the pick and the
 * candidate: from their labels, or from the pick's groups, each pair found within
 * its group (the fast path; both give the same labels, hence the same bits). */
enum PairPath {
    pairsMerged,
    pairsGroupedByPick
};

/* The pair value of one candidate by the given path (pairsGroupedByPick needs the
 * pick's groups). */
double pairValueOn(const TermContext *context, Workspace *workspace, const PairPick *pick,
                   const Variable *candidate, PairPath path);

/* The pair values of numCandidates candidates (feature indices) against the class:
 * I_w(S,X;Y) in bits, the pair being the joint state of pick S and candidate X
 * labelled by first appearance, pick first; divided by H_w(S,X,Y) when the pick is
 * normalised. values gets one entry per candidate. */
void pairValues(const TermContext *context, Workspace *workspace, const PairPick *pick,
                const int32_t *candidates, int32_t numCandidates, double *values);

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_TERM_KERNELS_H */
