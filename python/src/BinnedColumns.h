/*
 * Columns binned while they are prepared: any numeric column, read in place or
 * converted to doubles, gets its bins learnt by the engine and is turned straight into
 * the engine's labels (or keeps its values for the floor rule).
 */
#ifndef WEIGHTEDINFO_BINNED_COLUMNS_H
#define WEIGHTEDINFO_BINNED_COLUMNS_H

#include <cstdint>
#include <vector>

#include "engine/Binning.h"
#include "engine/EngineHost.h"
#include "engine/Scratch.h"
#include "engine/Variables.h"
#include "python/src/Columns.h"

namespace weightedinfo {

using weighted_engine::BinRule;
using weighted_engine::BinScratch;
using weighted_engine::ColumnBins;
using weighted_engine::EngineHost;
using weighted_engine::keptColumn;
using weighted_engine::Scratch;
using weighted_engine::Variable;

/* One worker's buffers for binning columns of numSamples values, reused from column to
 * column; the scratch blocks come from host and are released by release(). */
struct BinningBuffers {
    std::vector<double> doubles;
    std::vector<double> cuts;
    BinScratch binScratch = {{nullptr, 0}, {nullptr, 0}};
    Scratch scratch = {nullptr, 0};

    void release(const EngineHost *host);
};

/* What binning found for one column: its bins (numCuts keptColumn for a column kept for
 * the floor rule, numNonFinite above 0 for a refused one), its cuts, and whether its
 * values were 64-bit integers beyond 2^53, which doubles do not hold exactly (nothing
 * is learnt then). */
struct ColumnBinning {
    ColumnBins bins = {keptColumn, 0, -1, false};
    std::vector<double> cuts;
    bool inexact = false;
};

/* True when column ends a binning: it holds NaN or infinite values, or values that
 * doubles do not hold exactly. */
inline bool stopsBinning(const ColumnBinning &column)
{
    return column.bins.numNonFinite > 0 || column.inexact;
}

/* The first of columns begin .. end - 1 that ends a binning, or -1 for none. */
inline int32_t firstStoppingColumn(const std::vector<ColumnBinning> &columns, int32_t begin,
                                   int32_t end)
{
    for (int32_t j = begin; j < end; j++)
        if (stopsBinning(columns[(size_t)j])) return j;
    return -1;
}

/* Values of column as contiguous doubles: the column itself when it is already one,
 * else a copy in buffer (numSamples values). Null when a 64-bit integer lies beyond
 * 2^53. */
const double *doublesOf(const StridedColumn &column, int32_t numSamples,
                        std::vector<double> &buffer);

/* True when a column of type keeps its values under rule whatever they are: a column of
 * bytes under "auto" when max(numBins, sqrt(numSamples)) reaches 256 states. */
bool keptWithoutLooking(BinRule rule, ValueType type, int32_t numSamples);

/* The bins of column under rule (kept when keep), written to binning; with labels and
 * narrowLabels (as for prepareNarrowingColumn) also the prepared variable, which is
 * otherwise left empty. A refused or inexact column is not prepared. */
Variable binAndPrepareColumn(const EngineHost *host, BinningBuffers &buffers,
                             const StridedColumn &column, int32_t numSamples, BinRule rule,
                             bool keep, ColumnBinning &binning, uint32_t *labels,
                             uint8_t *narrowLabels);

} // namespace weightedinfo

#endif /* WEIGHTEDINFO_BINNED_COLUMNS_H */
