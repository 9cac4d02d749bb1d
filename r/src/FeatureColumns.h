/*
 * The feature columns of a call from R, read in place and prepared for the engine's
 * feature store:
 * integer or logical columns (a data frame's, after its factors and characters became
 * codes) and double columns, given one by one, as the columns of a dense matrix or as
 * the columns of a sparse dgCMatrix, each expanded into a worker's buffer of one
 * column when it is prepared (never one dense copy of the matrix). A double column with
 * cut points gets as its state the number of cuts at or below each value; without, the
 * floor rule. Every block comes from the call's host. Columns are prepared on the
 * workers a block at a time, and between blocks the engine's stop hook is asked
 * whether R has an interrupt pending.
 */
#ifndef WEIGHTEDINFO_R_FEATURE_COLUMNS_H
#define WEIGHTEDINFO_R_FEATURE_COLUMNS_H

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "CallHost.h"
#include "Threads.h"
#include "engine/FeatureStore.h"
#include "engine/Stopping.h"
#include "engine/Variables.h"

namespace weightedinfo_r {

using namespace weighted_engine;

/* A column of values, one per sample: ints (R integers and logicals) or doubles, and
 * the sorted cut points that bin a double column (none: the floor rule). */
struct ColumnValues {
    const int *ints = nullptr;
    const double *doubles = nullptr;
    const double *cuts = nullptr;
    int32_t numCuts = 0;
};

/* Where the columns are: one by one (and dense matrices, column by column), or a
 * sparse matrix in compressed-column form (0-based row numbers rows[starts[j]] to
 * rows[starts[j + 1] - 1] with their values, zero elsewhere). */
struct FeatureSource {
    int32_t numSamples = 0;
    int32_t numFeatures = 0;
    std::vector<ColumnValues> columns;
    const int *starts = nullptr;
    const int *rows = nullptr;
    const double *values = nullptr;
    bool sparse = false;
};

/* An engine failure while column `column` (0-based) was prepared. */
class ColumnFailure : public std::runtime_error {
public:
    ColumnFailure(int32_t column, const std::string &message)
        : std::runtime_error(message), column(column)
    {
    }
    int32_t column;
};

/* A missing value (R's NA, or NaN in a double column) in column `column` at row
 * `row` (both 0-based), found before the column is prepared. */
class MissingValue : public std::runtime_error {
public:
    MissingValue(int32_t column, int32_t row)
        : std::runtime_error("missing value"), column(column), row(row)
    {
    }
    int32_t column;
    int32_t row;
};

/* The state of a value under cuts: how many of the numCuts sorted cuts lie at or
 * below it. */
int32_t binOf(const double *cuts, int32_t numCuts, double value);

/* The prepared variable of one column of values (a given column, not a feature of a
 * source): its labels in blocks of call. */
Variable prepareOneColumn(CallHost &call, const ColumnValues &column, int32_t numSamples);

class PreparedFeatures {
public:
    /* Prepares every column of source on threads; throws MissingValue for the first
     * column that holds NA, ColumnFailure for the first whose preparation failed
     * (whatever the number of threads), and EngineFailure (stopped) on an interrupt
     * between blocks of columns; the blocks stay with call, which frees them. */
    PreparedFeatures(CallHost &call, Threads &threads, const FeatureSource &source);

    /* One prepared variable per feature, valid while call lives. */
    const Variable *variables() const { return store_.features; }

private:
    FeatureStore store_;
};

} // namespace weightedinfo_r

#endif /* WEIGHTEDINFO_R_FEATURE_COLUMNS_H */
