/*
 * Bins of continuous columns: the cut points that turn a column of finite doubles into
 * a few states, learnt from the column itself (every sample counting once), and the
 * labels they give. A value's bin is the number of cuts at or below it.
 *
 * The rules, for a column of n values of which D are distinct:
 * - "auto" keeps a column of whole numbers with D <= max(numBins, sqrt(n)) for the
 *   floor rule (no cuts), and treats every other column as "quantile" does;
 * - with any strategy, a column with D <= numBins gets one cut at each distinct value
 *   but the smallest;
 * - "quantile" puts each cut just below a distinct value, so that equal values share a
 *   bin: for target i * n / numBins (i = 1 .. numBins - 1) it takes, of the two counts
 *   of samples below a distinct value that lie nearest the target from below and from
 *   above, the nearer (the lower on a tie), and cuts at the distinct value above it;
 * - "uniform" cuts at low + (high - low) * (i / numBins), low and high the column's
 *   extremes.
 * Cuts are sorted and distinct; a cut at zero is +0.0.
 */
#ifndef WEIGHTED_ENGINE_BINNING_H
#define WEIGHTED_ENGINE_BINNING_H

#include <stddef.h>
#include <stdint.h>

#include "engine/EngineHost.h"
#include "engine/Scratch.h"
#include "engine/Variables.h"

namespace weighted_engine {

enum BinStrategy : int32_t {
    binAuto = 0,
    binQuantile = 1,
    binUniform = 2
};

struct BinRule {
    BinStrategy strategy;
    /* The most bins a column gets, 2 or more. */
    int32_t numBins;
};

/* What learnBins found for one column. */
struct ColumnBins {
    /* Cuts written, or keptColumn when the column keeps its values for the floor rule. */
    int32_t numCuts;
    /* NaN and infinite values: how many, the row of the first, and whether it is NaN.
     * When there are any, nothing else is learnt (numCuts is 0). */
    int32_t numNonFinite;
    int32_t firstNonFinite;
    bool firstIsNaN;
};

inline constexpr int32_t keptColumn = -1;

/* Scratch of one worker for learnBins, reused from column to column and released with
 * releaseBinScratch. */
struct BinScratch {
    Scratch values;
    Scratch table;
};

void releaseBinScratch(const EngineHost *host, BinScratch *scratch);

/* The bins of numSamples values under rule: the cuts (at most rule.numBins - 1 of them)
 * into cuts, owned by the caller. Selects order statistics without sorting the column
 * where it can; the same cuts as learnBinsPlain, bit for bit. */
ColumnBins learnBins(const EngineHost *host, BinScratch *scratch, const double *values,
                     int32_t numSamples, BinRule rule, double *cuts);

/* learnBins by sorting a copy of the column and walking its distinct values: the plain
 * version the other is checked against, and its way for wide rules. */
ColumnBins learnBinsPlain(const EngineHost *host, BinScratch *scratch, const double *values,
                          int32_t numSamples, BinRule rule, double *cuts);

/* learnBins of a sparse column of numSamples values whose numStored stored values are
 * stored (any order), zero counting once for every row not stored: the same cuts as
 * learnBinsPlain gives on the dense column, bit for bit, in time and scratch of the
 * stored values (without sorting them where the zeros hold every quantile target).
 * NaN and infinite values are reported with their position among the stored ones. */
ColumnBins learnSparseBins(const EngineHost *host, BinScratch *scratch, const double *stored,
                           int32_t numStored, int32_t numSamples, BinRule rule, double *cuts);

/* Whether "auto" keeps a column of whole numbers with numDistinct distinct values among
 * numSamples for the floor rule: numDistinct <= max(numBins, sqrt(numSamples)). */
bool autoKeepsWholeNumbers(int64_t numDistinct, int32_t numSamples, int32_t numBins);

/* The NaN and infinite values of numSamples values, as learnBins reports them (numCuts
 * keptColumn). */
ColumnBins findNonFinite(const double *values, int32_t numSamples);

/* The bin number of each of numSamples values (the number of the numCuts sorted cuts
 * at or below it) into binNumbers[i * stride], owned by the caller. */
void binNumbersOf(const double *values, int32_t numSamples, const double *cuts, int32_t numCuts,
                  int32_t *binNumbers, ptrdiff_t stride);

/* The bins of numStored stored values of a sparse column less the bin of zero (so that
 * the rows not stored keep state 0) into states, owned by the caller; cuts as for
 * binNumbersOf. */
void sparseBinNumbersOf(const double *stored, int32_t numStored, const double *cuts,
                        int32_t numCuts, int32_t *states);

/* The prepared variable of numSamples values cut at numCuts sorted cuts: compact labels
 * of their bins, as bytes in narrowLabels when there are at most maxNarrowStates bins
 * and narrowLabels is not null, else 32-bit in labels (both owned by the caller;
 * scratch as for compactLabels). */
Variable prepareBinnedColumn(const EngineHost *host, Scratch *scratch, const double *values,
                             int32_t numSamples, const double *cuts, int32_t numCuts,
                             uint32_t *labels, uint8_t *narrowLabels);

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_BINNING_H */
