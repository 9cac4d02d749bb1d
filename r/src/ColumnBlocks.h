/*
 * Columns prepared on the workers a block at a time, and what the preparation of each
 * came to: a value the column may not hold, row numbers out of order, or the engine's
 * failure. The first column, in column order, with any of them ends the call, whatever
 * the number of workers; between blocks the engine's stop hook is asked whether R has
 * an interrupt pending.
 */
#ifndef WEIGHTEDINFO_R_COLUMN_BLOCKS_H
#define WEIGHTEDINFO_R_COLUMN_BLOCKS_H

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "CallHost.h"
#include "bindings/WorkerPool.h"
#include "engine/Stopping.h"

namespace weightedinfo_r {

using weighted_bindings::WorkerPool;

/* An engine failure while column `column` (0-based) was prepared. */
class ColumnFailure : public std::runtime_error {
public:
    ColumnFailure(int32_t column, const std::string &message)
        : std::runtime_error(message), column(column)
    {
    }
    int32_t column;
};

/* A value that a column may not hold, found before the column is prepared: R's NA
 * (or NaN in a double column), or, in a double column that is binned, an infinite
 * value; in column `column` at row `row` (both 0-based). */
class RefusedValue : public std::runtime_error {
public:
    RefusedValue(int32_t column, int32_t row, bool missing)
        : std::runtime_error(missing ? "missing value" : "infinite value"), column(column),
          row(row), missing(missing)
    {
    }
    int32_t column;
    int32_t row;
    bool missing;
};

/* A column (0-based) of a sparse matrix whose row numbers do not ascend within the
 * rows of the matrix. */
class MalformedColumn : public std::runtime_error {
public:
    explicit MalformedColumn(int32_t column)
        : std::runtime_error("row numbers out of order"), column(column)
    {
    }
    int32_t column;
};

/* Columns prepared between two looks for an interrupt, per worker. */
inline constexpr int32_t columnsPerWorkerBlock = 64;

/* What the preparation of each of a call's columns threw, kept by the workers (each
 * column by one of them). */
class ColumnOutcomes {
public:
    explicit ColumnOutcomes(int32_t numColumns)
        : refusedRows_((size_t)numColumns, -1), refusedMissing_((size_t)numColumns, 0),
          malformed_((size_t)numColumns, 0), failures_((size_t)numColumns)
    {
    }

    /* Runs prepare() for column j, keeping what it throws. */
    template <typename Prepare>
    void run(int32_t j, Prepare prepare)
    {
        try {
            prepare();
        } catch (const RefusedValue &refused) {
            refusedRows_[(size_t)j] = refused.row;
            refusedMissing_[(size_t)j] = refused.missing;
        } catch (const MalformedColumn &) {
            malformed_[(size_t)j] = 1;
        } catch (const weighted_bindings::EngineFailure &failure) {
            failures_[(size_t)j] = failure.what();
        }
    }

    /* Throws again what the first column of [begin, end) that threw threw (an engine
     * failure as ColumnFailure). */
    void throwFirst(int32_t begin, int32_t end) const
    {
        for (int32_t j = begin; j < end; j++) {
            if (malformed_[(size_t)j]) throw MalformedColumn(j);
            if (refusedRows_[(size_t)j] >= 0)
                throw RefusedValue(j, refusedRows_[(size_t)j], refusedMissing_[(size_t)j]);
            if (!failures_[(size_t)j].empty()) throw ColumnFailure(j, failures_[(size_t)j]);
        }
    }

private:
    std::vector<int32_t> refusedRows_;
    std::vector<char> refusedMissing_;
    std::vector<char> malformed_;
    std::vector<std::string> failures_;
};

/* Calls prepareColumn(worker, j) for every column j below numColumns on threads, in
 * blocks of columnsPerWorkerBlock columns per worker, asking the engine's stop hook
 * before each block; throws what the first column of a block that threw threw (see
 * ColumnOutcomes), and EngineFailure (stopped) on an interrupt. */
template <typename PrepareColumn>
void prepareInBlocks(CallHost &call, WorkerPool &threads, int32_t numColumns,
                     PrepareColumn &prepareColumn)
{
    struct Block {
        PrepareColumn *prepareColumn;
        ColumnOutcomes *outcomes;
        int32_t first;
    };
    ColumnOutcomes outcomes(numColumns);
    Block block = {&prepareColumn, &outcomes, 0};
    auto task = [](void *job, int32_t worker, int32_t begin, int32_t end) {
        Block &self = *static_cast<Block *>(job);
        for (int32_t offset = begin; offset < end; offset++) {
            const int32_t j = self.first + offset;
            self.outcomes->run(j, [&] { (*self.prepareColumn)(worker, j); });
        }
    };
    const int32_t perBlock = columnsPerWorkerBlock * threads.numWorkers();
    for (int32_t first = 0; first < numColumns; first += perBlock) {
        weighted_engine::stopIfAsked(call.host());
        block.first = first;
        const int32_t count = std::min(perBlock, numColumns - first);
        threads.run(count, task, &block);
        outcomes.throwFirst(first, first + count);
    }
}

} // namespace weightedinfo_r

#endif /* WEIGHTEDINFO_R_COLUMN_BLOCKS_H */
