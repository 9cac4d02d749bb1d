/*
 * The feature columns of a call from R, read in place and prepared for the engine's
 * feature store: integer or logical columns (a data frame's, after its factors and
 * characters became codes) and double columns, given one by one or as the columns of a
 * dense matrix (a sparse dgCMatrix's are read by SparseColumns.h).
 * Integer columns are states as they are (the floor rule); a double column is binned
 * by the engine's bins (engine/Binning.h) when the call bins, and read by the floor
 * rule otherwise. Every block comes from the call's host. Columns are prepared on the
 * workers a block at a time (ColumnBlocks.h).
 */
#ifndef WEIGHTEDINFO_R_FEATURE_COLUMNS_H
#define WEIGHTEDINFO_R_FEATURE_COLUMNS_H

#include <cstdint>
#include <vector>

#include "CallHost.h"
#include "ColumnBlocks.h"
#include "bindings/WorkerPool.h"
#include "engine/Binning.h"
#include "engine/FeatureStore.h"
#include "engine/Selection.h"
#include "engine/Stopping.h"
#include "engine/Variables.h"

namespace weightedinfo_r {

using namespace weighted_engine;

/* A column of values, one per sample: ints (R integers and logicals) or doubles. */
struct ColumnValues {
    const int *ints = nullptr;
    const double *doubles = nullptr;
};

/* Where the columns are: one by one (and dense matrices, column by column); and how
 * double columns are binned (binned false: the floor rule). */
struct FeatureSource {
    int32_t numSamples = 0;
    int32_t numFeatures = 0;
    std::vector<ColumnValues> columns;
    bool binned = false;
    BinRule rule = {binAuto, 10};
};

/* The prepared variable of one column of values (a given column, not a feature of a
 * source), by the floor rule: its labels in blocks of call. */
Variable prepareOneColumn(CallHost &call, const ColumnValues &column, int32_t numSamples);

class PreparedFeatures {
public:
    /* Prepares every column of source on threads; throws RefusedValue for the first
     * column that holds a value it may not, ColumnFailure for the first whose
     * preparation failed (whatever the number of threads), and EngineFailure (stopped)
     * on an interrupt; the blocks stay with call, which frees them. With relevance (made
     * for threads' number of workers), each column's relevance is computed on the worker
     * that prepared it, right after. */
    PreparedFeatures(CallHost &call, WorkerPool &threads, const FeatureSource &source,
                     PreparedRelevance *relevance = nullptr);

    /* One prepared variable per feature, valid while call lives. */
    const Variable *variables() const { return store_.features; }

private:
    FeatureStore store_;
};

/* The bin numbers (from 0) of every double column of source that its rule bins into
 * states[j] (numSamples entries, resized here), and an empty states[j] for a column
 * kept as it is (an integer column, or a double column the rule keeps); throws as
 * PreparedFeatures does. */
void binNumbers(CallHost &call, const FeatureSource &source,
                std::vector<std::vector<int32_t>> &states);

} // namespace weightedinfo_r

#endif /* WEIGHTEDINFO_R_FEATURE_COLUMNS_H */
