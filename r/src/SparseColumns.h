/*
 * The columns of a sparse dgCMatrix from R, read in place from its slots and prepared
 * for the engine as sparse variables (engine/SparseVariables.h): each column from its
 * stored entries alone, binned by the engine's sparse bins (zero counting once for
 * every row not stored) or read by the floor rule, and kept as its listed rows, or
 * expanded into dense labels where the engine's rule (keepsSparse) says so. No dense
 * copy of a column or of the matrix is made for a column kept sparse: memory grows with
 * the stored entries. Every block comes from the call's host.
 */
#ifndef WEIGHTEDINFO_R_SPARSE_COLUMNS_H
#define WEIGHTEDINFO_R_SPARSE_COLUMNS_H

#include <cstdint>

#include "CallHost.h"
#include "ColumnBlocks.h"
#include "bindings/WorkerPool.h"
#include "engine/Binning.h"
#include "engine/Variables.h"

namespace weightedinfo_r {

/* The slots of a dgCMatrix of numSamples rows and numFeatures columns (the R side has
 * checked that starts, numFeatures + 1 of them, ascend from 0 to the number of stored
 * entries): column j stores values[e] in 0-based row rows[e] for e from starts[j] to
 * starts[j + 1] - 1, and 0 in every other row; how its values become states (binned
 * false: the floor rule). */
struct SparseSource {
    int32_t numSamples = 0;
    int32_t numFeatures = 0;
    const int *starts = nullptr;
    const int *rows = nullptr;
    const double *values = nullptr;
    bool binned = false;
    BinRule rule = {binAuto, 10};
};

/* One prepared variable per column of source, prepared on threads a block of columns
 * at a time (the engine's stop hook asked between blocks); the variables and their
 * blocks stay with call, which frees them. Throws MalformedColumn, RefusedValue (a NaN
 * stored value, or an infinite one in a binned column) or ColumnFailure for the first
 * column, in column order, that has one, whatever the number of threads, and
 * EngineFailure (stopped) on an interrupt. */
const Variable *prepareSparseFeatures(CallHost &call, WorkerPool &threads,
                                      const SparseSource &source);

/* The states of the stored entries of source under its bins into states (one per
 * stored entry, owned by the caller): a binned column's bin less the bin of zero, so
 * that the rows not stored keep state 0, and a column the rule keeps with its values as
 * they are. Throws as prepareSparseFeatures does. */
void sparseStates(CallHost &call, const SparseSource &source, double *states);

} // namespace weightedinfo_r

#endif /* WEIGHTEDINFO_R_SPARSE_COLUMNS_H */
