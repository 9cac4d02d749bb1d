/*
 * The counting layer of the engine: the occupied cells of the joint table of two
 * prepared variables, in the order in which the core's reductions visit that table
 * (second variable's state ascending, then first variable's), each with its count and
 * its weight sum accumulated in sample order; and merges of two variables into their
 * joint variable, labelled by order of first appearance. Both read narrow (byte) and
 * wide labels as they are stored. The way of counting is chosen here, in one place: a
 * table small enough to hold densely is counted in place; a larger one is sorted (two
 * stable counting sorts); a larger merge is hashed, and a long one hashed part by part
 * so that every hash table stays in cache. Memory stays linear in the samples.
 */
#ifndef WEIGHTED_ENGINE_JOINT_CELLS_H
#define WEIGHTED_ENGINE_JOINT_CELLS_H

#include <stdint.h>

#include "engine/EngineHost.h"
#include "engine/Scratch.h"
#include "engine/Variables.h"

namespace weighted_engine {

/* Reused buffers of the routines below; one per thread. Every block of one comes from
 * host, the hooks of its list, and goes back with the list. */
struct CellWorkspace {
    BlockList *blocks;
    const EngineHost *host;
    /* Dense counting: the count and the weight sum of every cell of the table. */
    Scratch tableCounts;
    Scratch tableSums;
    /* Sorted counting: the samples in (second, first) order, the order by first
     * state on the way there, and the start of every state's run. */
    Scratch sampleOrder;
    Scratch orderByFirst;
    Scratch stateStarts;
    /* The occupied cells handed out in JointCells. */
    Scratch cellFirst;
    Scratch cellSecond;
    Scratch cellCounts;
    Scratch cellSums;
    Scratch firstCounts;
    Scratch secondCounts;
    /* Merges: the label plus one of every pair cell (dense), the pair keys and label
     * plus one of every hash slot (hashed), and the cell or slot of every label given
     * out, by which the tables are cleared. */
    Scratch pairLabels;
    Scratch hashKeys;
    Scratch hashLabels;
    Scratch labelSlots;
    /* Pair keys reordered (by part for a merge hashed part by part, with the samples
     * beside them; keys packed with their samples, in two halves, for the passes of a
     * radix sort), and where each part or digit starts. */
    Scratch orderStarts;
    Scratch orderedKeys;
    Scratch orderedSamples;
    /* The weights in the order of a radix sort's samples. */
    Scratch sortedWeights;
    /* Merges hashed part by part: the first sample of each one's pair (in part
     * order), which samples are first of their pair (one bit each), and how many first
     * samples come before every word of those bits. */
    Scratch partFirstSamples;
    Scratch firstSampleBits;
    Scratch firstSamplesBefore;
    /* Merges within groups: per second state the group it was last met in (high half)
     * and the first sample of its pair there (low half). */
    Scratch groupStamps;
    /* Joins by chunks (shareCondition): the pairs met late, each with its first
     * sample, every chunk's count and first sample of each pair, each pair's label,
     * and every chunk's samples of late pairs. */
    Scratch chunkTables;
};

static_assert(std::is_trivially_destructible_v<CellWorkspace>);

/* The occupied cells, numCells of them, valid until the workspace is used again;
 * firstCounts and secondCounts hold the samples of every state of each variable. */
struct JointCells {
    int32_t numCells;
    const uint32_t *first;
    const uint32_t *second;
    const uint32_t *counts;
    const double *sums;
    const uint32_t *firstCounts;
    const uint32_t *secondCounts;
};

static_assert(std::is_trivially_destructible_v<JointCells>);

/* A workspace whose buffers come from caller, through a list of its own. */
CellWorkspace newCellWorkspace(const EngineHost *caller);

/* Releases every block of workspace, its list's. */
void releaseCellWorkspace(CellWorkspace *workspace);

/* Largest number of cells that a table is given densely for numSamples samples. */
int64_t denseCellLimit(const EngineHost *host, int32_t numSamples);

/* The one rule by which a table is counted densely: its cells fit the host's budget
 * (denseCellLimit) and, for a term that visits its dense cells one by one, are at
 * most slack more than the samples; otherwise it is sorted, hashed or grouped. */
bool countsDensely(const EngineHost *host, int64_t cells, int32_t numSamples, int64_t slack);

/* The slack of a plain table, always dense within the budget. */
inline constexpr int64_t anySlack = INT64_MAX / 2;

/* The slack of the conditional terms (two tables, every cell visited) and of the
 * pair kernel (one table whose rows are visited by pair, the pairs of a position
 * numbered once). */
inline constexpr int64_t conditionalTermSlack = 4096;
inline constexpr int64_t pairTermSlack = 65536;

/* The occupied cells of the joint table of first and second over numSamples samples
 * with weights. */
JointCells collectJointCells(CellWorkspace *workspace, const Variable *first,
                             const Variable *second, const double *weights, int32_t numSamples);

/* The occupied cells of a dense table of numRows rows of width cells (the cell of
 * first state x in row r at r * width + x, with its count and weight sum), the rows in
 * the order rowOrder lists them (null: ascending) and each row's cells by x
 * ascending, as JointCells whose second state is the row's place in that order; at
 * most maxCells cells are occupied. Every occupied cell of the table is cleared. */
JointCells listTableCells(CellWorkspace *workspace, uint32_t *counts, double *sums, uint32_t width,
                          uint32_t numRows, const uint32_t *rowOrder, size_t maxCells);

/* The numCodes distinct values of codeOf(i) over the samples i = 0, 1, ... in order
 * of first appearance, into order; met (an entry per code, zero on entry) is left
 * zero. Stops at the sample where the last of them first appears. */
template <typename CodeOf>
void orderOfFirstAppearance(CodeOf codeOf, uint32_t numCodes, uint32_t *met, uint32_t *order)
{
    uint32_t numMet = 0;
    for (int32_t i = 0; numMet < numCodes; i++) {
        const uint32_t code = codeOf(i);
        order[numMet] = code;
        numMet += met[code] ^ 1;
        met[code] = 1;
    }
    for (uint32_t r = 0; r < numCodes; r++) {
        met[order[r]] = 0;
    }
}

/* collectJointCells where the samples of second come grouped by state (state g holds
 * order[starts[g]] to order[starts[g + 1] - 1], in sample order, their weights
 * groupedWeights[starts[g]] onwards): each group's samples are sorted by first state.
 * The same cells, counts and sums as every path of collectJointCellsOn; quick where
 * the groups are small. */
JointCells collectJointCellsWithinGroups(CellWorkspace *workspace, const Variable *first,
                                         const Variable *second, const int32_t *order,
                                         const int32_t *starts, const double *groupedWeights,
                                         int32_t numSamples);

/* The ways of collecting joint cells: a dense table, two stable counting sorts of the
 * samples by state, or a radix sort of packed (second, first) keys (for long vectors:
 * every pass scatters into few places, and the runs are read in order). */
enum CollectPath {
    collectDense,
    collectSorted,
    collectRadix
};

/* The way collectJointCells takes for numSamples samples of the given numbers of
 * states. */
CollectPath chooseCollectPath(const EngineHost *host, int32_t numFirstStates,
                              int32_t numSecondStates, int32_t numSamples);

/* collectJointCells by the given path; every path gives the same cells, counts and
 * sums (the tests force each). collectDense needs a table of numFirstStates x
 * numSecondStates cells; collectRadix counts by two counting sorts where the key and
 * the sample do not fit one 64-bit word together. */
JointCells collectJointCellsOn(CellWorkspace *workspace, CollectPath path, const Variable *first,
                               const Variable *second, const double *weights, int32_t numSamples);

/* The sums over the cells, in their order, of the terms of H_w(first, second),
 * H_w(first | second) and I_w(first; second), before the division by ln 2. */
double jointEntropySum(const JointCells *cells, int32_t numSamples);
double conditionalEntropySum(const JointCells *cells, int32_t numSamples);
double mutualInformationSum(const JointCells *cells, int32_t numSamples);

/* The ways of merging: a table of one entry per pair cell, one hash table of the pairs
 * that occur, or the samples partitioned by their pair's hash first and one small
 * hash table per part. */
enum MergePath {
    mergeDense,
    mergeHashed,
    mergePartitioned
};

/* The way mergeByFirstAppearance takes for numSamples samples of pairs of the given
 * numbers of states. */
MergePath chooseMergePath(const EngineHost *host, int32_t numFirstStates, int32_t numSecondStates,
                          int32_t numSamples);

/* Labels every sample by its (first, second) pair, 0 for the pair met first, 1 for
 * the next new one, and so on, into merged (numSamples labels owned by the caller; it
 * may be either input's wide labels, which are read in full before it is written).
 * Returns the merged variable (wide labels). */
Variable mergeByFirstAppearance(CellWorkspace *workspace, const Variable *first,
                                const Variable *second, int32_t numSamples, uint32_t *merged);

/* mergeByFirstAppearance of first and second where the samples of first come grouped
 * by state (state g holds order[starts[g]] to order[starts[g + 1] - 1], in sample
 * order; numGroups states): the pairs of a state are found within its group, through
 * a table by second state. The same labels as every path of mergeByFirstAppearance. */
Variable mergeWithinGroups(CellWorkspace *workspace, const int32_t *order, const int32_t *starts,
                           int32_t numGroups, const Variable *second, int32_t numSamples,
                           uint32_t *merged);

/* mergeByFirstAppearance by the given path; every path gives the same labels (the
 * tests force each). mergeDense needs a table of numFirstStates x numSecondStates. */
Variable mergeByFirstAppearanceOn(CellWorkspace *workspace, MergePath path, const Variable *first,
                                  const Variable *second, int32_t numSamples, uint32_t *merged);

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_JOINT_CELLS_H */
