/*
 * The occupied cells of the joint table of two prepared variables, in the order in
 * which the core's reductions visit that table (second variable's state ascending,
 * then first variable's), each with its count and its weight sum accumulated in sample
 * order; and merges of two variables into their joint variable, labelled by order of
 * first appearance. A table small enough to hold densely is counted in place; a larger
 * one is sorted (two stable counting sorts) and a larger merge is hashed, so memory
 * stays linear in the samples.
 */
#ifndef WEIGHTED_ENGINE_JOINT_CELLS_H
#define WEIGHTED_ENGINE_JOINT_CELLS_H

#include <stdint.h>

#include "engine/EngineHost.h"
#include "engine/Scratch.h"
#include "engine/Variables.h"

/* Reused buffers of the generic routines below; one per thread. */
typedef struct CellWorkspace {
    const EngineHost *host;
    Scratch tableCounts;
    Scratch tableSums;
    Scratch order;
    Scratch sortedOrder;
    Scratch buckets;
    Scratch cellFirst;
    Scratch cellSecond;
    Scratch cellCounts;
    Scratch cellSums;
    Scratch firstCounts;
    Scratch secondCounts;
    Scratch runLabels;
} CellWorkspace;

/* The occupied cells, numCells of them, valid until the workspace is used again;
 * firstCounts and secondCounts hold the samples of every state of each variable. */
typedef struct JointCells {
    int32_t numCells;
    const uint32_t *first;
    const uint32_t *second;
    const uint32_t *counts;
    const double *sums;
    const uint32_t *firstCounts;
    const uint32_t *secondCounts;
} JointCells;

/* A workspace whose buffers come from host. */
CellWorkspace newCellWorkspace(const EngineHost *host);

/* Releases every buffer of workspace. */
void releaseCellWorkspace(CellWorkspace *workspace);

/* Largest number of cells that a table is given densely for numSamples samples. */
int64_t denseCellLimit(const EngineHost *host,
                       int32_t numSamples);

/* The occupied cells of the joint table of first and second over numSamples samples
 * with weights. */
JointCells collectJointCells(CellWorkspace *workspace,
                             const Variable *first,
                             const Variable *second,
                             const double *weights,
                             int32_t numSamples);

/* The sums over the cells, in their order, of the terms of H_w(first, second),
 * H_w(first | second) and I_w(first; second), before the division by ln 2. */
double jointEntropySum(const JointCells *cells,
                       int32_t numSamples);
double conditionalEntropySum(const JointCells *cells,
                             int32_t numSamples);
double mutualInformationSum(const JointCells *cells,
                            int32_t numSamples);

/* Labels every sample by its (first, second) pair, 0 for the pair met first, 1 for
 * the next new one, and so on, into merged (numSamples labels owned by the caller; it
 * may be either input's labels, which are read in full before it is written). Returns
 * the merged variable. */
Variable mergeByFirstAppearance(CellWorkspace *workspace,
                                const Variable *first,
                                const Variable *second,
                                int32_t numSamples,
                                uint32_t *merged);

#endif /* WEIGHTED_ENGINE_JOINT_CELLS_H */
