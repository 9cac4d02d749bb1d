/*
 * Turns integer and double columns into engine variables, trying 8-bit labels in the store first
 * and wide labels in a worker's buffer otherwise. A parallel pass over a feature source gives each
 * worker its own buffers, so columns share only the store and the optional relevance, both
 * addressed by column number. Refused values leave as exceptions, which ColumnOutcomes records per
 * column and throws again on the calling thread. A single column and the plain bin numbers are
 * handled on the calling thread, without the store.
 */
#include "FeatureColumns.h"

#include <R_ext/Arith.h>

#include <algorithm>
#include <cmath>

namespace weightedinfo_r {

namespace {

/* The row of the first missing value of a column, or -1. */
int32_t firstMissing(const int *values, int32_t numSamples)
{
    for (int32_t i = 0; i < numSamples; i++)
        if (values[i] == NA_INTEGER) return i;
    return -1;
}

// R's NA in a double column is itself a NaN, so one test finds both; infinite values pass.
int32_t firstMissing(const double *values, int32_t numSamples)
{
    for (int32_t i = 0; i < numSamples; i++)
        if (std::isnan(values[i])) return i;
    return -1;
}

/* What each worker prepares columns with: its buffers and scratch. */
struct WorkerBuffers {
    uint32_t *labels = nullptr;
    std::vector<double> cuts;
    Scratch scratch = {nullptr, 0};
    BinScratch binScratch = {{nullptr, 0}, {nullptr, 0}};

    void release(CallHost &call)
    {
        releaseScratch(call.host(), &scratch);
        releaseBinScratch(call.host(), &binScratch);
        if (labels != nullptr) call.release(labels);
    }
};

/* The bins of the double column values under source's rule into buffers.cuts; throws
 * RefusedValue for a NaN or infinite value. */
ColumnBins binsOf(CallHost &call, WorkerBuffers &buffers, const FeatureSource &source, int32_t j,
                  const double *values)
{
    const int32_t n = source.numSamples;
    // There are never more slots than samples plus one: with numBins 10 and 4 samples, 5 slots.
    buffers.cuts.resize((size_t)std::min(source.rule.numBins, n + 1));
    const ColumnBins bins =
        learnBins(call.host(), &buffers.binScratch, values, n, source.rule, buffers.cuts.data());
    // Checked before numCuts is used, so callers only see bins of a wholly finite column. The
    // column is read densely, so the index of the value is its row.
    if (bins.numNonFinite > 0) throw RefusedValue(j, bins.firstNonFinite, bins.firstIsNaN);
    return bins;
}

} // namespace

// Reads ints when that pointer is set and doubles otherwise. Only the scratch is released here,
// since the returned variable refers to the labels.
Variable prepareOneColumn(CallHost &call, const ColumnValues &column, int32_t numSamples)
{
    Scratch scratch = {nullptr, 0};
    uint32_t *labels = call.blockOf<uint32_t>((size_t)numSamples);
    const Variable variable = column.ints != nullptr
        ? prepareStrided<int32_t>(call.host(), &scratch, column.ints, 1, numSamples, labels)
        : prepareStrided<double>(call.host(), &scratch, column.doubles, 1, numSamples, labels);
    releaseScratch(call.host(), &scratch);
    return variable;
}

namespace {

/* The variable of column j of source into the store's narrow labels or buffers.labels;
 * throws RefusedValue for a value the column may not hold. */
Variable prepareColumn(CallHost &call, WorkerBuffers &buffers, const FeatureSource &source,
                       FeatureStore &store, int32_t j)
{
    const int32_t n = source.numSamples;
    const EngineHost *host = call.host();
    uint8_t *narrow = narrowLabelsOf(&store, j);
    const int *ints = source.columns[(size_t)j].ints;
    if (ints != nullptr) {
        /* R's NA is INT32_MIN, which the window never holds: a column it takes has none. */
        const int32_t numStates = narrowStridedInWindow(ints, 1, n, narrow);
        if (numStates > 0) return Variable{nullptr, numStates, narrow};
        // The window refuses a column for an NA or for values it cannot hold; this scan tells the
        // two apart, so columns that fit never pay for it.
        const int32_t missing = firstMissing(ints, n);
        if (missing >= 0) throw RefusedValue(j, missing, true);
        return prepareNarrowing<int32_t>(host, &buffers.scratch, ints, 1, n, buffers.labels,
                                         narrow);
    }
    const double *values = source.columns[(size_t)j].doubles;
    if (source.binned) {
        const ColumnBins bins = binsOf(call, buffers, source, j, values);
        // A kept column falls through to the floor rule below without a second scan, as binsOf has
        // already refused its NaN and infinite values.
        if (bins.numCuts != keptColumn) {
            return prepareBinnedColumn(host, &buffers.scratch, values, n, buffers.cuts.data(),
                                       bins.numCuts, buffers.labels, narrow);
        }
    } else {
        const int32_t missing = firstMissing(values, n);
        if (missing >= 0) throw RefusedValue(j, missing, true);
    }
    return prepareNarrowing<double>(host, &buffers.scratch, values, 1, n, buffers.labels, narrow);
}

} // namespace

PreparedFeatures::PreparedFeatures(CallHost &call, WorkerPool &threads, const FeatureSource &source,
                                   PreparedRelevance *relevance)
{
    store_ = newFeatureStore(call.host(), source.numSamples, source.numFeatures);
    std::vector<WorkerBuffers> workers((size_t)threads.numWorkers());
    auto prepare = [&](int32_t worker, int32_t j) {
        WorkerBuffers &buffers = workers[(size_t)worker];
        // Allocated inside the task, so a failure is recorded against column j. Tested for each
        // column, because keepFeature receives the pointer's address and may change it.
        if (buffers.labels == nullptr)
            buffers.labels = call.blockOf<uint32_t>((size_t)source.numSamples);
        const Variable variable = prepareColumn(call, buffers, source, store_, j);
        keepFeature(call.host(), &store_, j, variable, &buffers.labels);
        // Must follow keepFeature, since it reads the variable from the store.
        if (relevance != nullptr)
            computePreparedRelevance(relevance, worker, j, &store_.features[j]);
    };
    prepareInBlocks(call, threads, source.numFeatures, prepare);
    // Skipped when a column throws; the blocks then stay with call, which frees them.
    for (WorkerBuffers &buffers : workers) buffers.release(call);
}

// Works column by column with one set of buffers, asking for an interrupt before each. It applies
// source.rule without looking at source.binned.
void binNumbers(CallHost &call, const FeatureSource &source,
                std::vector<std::vector<int32_t>> &states)
{
    const int32_t n = source.numSamples;
    // Drops earlier contents, so columns skipped below are left empty.
    states.assign((size_t)source.numFeatures, std::vector<int32_t>());
    WorkerBuffers buffers;
    for (int32_t j = 0; j < source.numFeatures; j++) {
        stopIfAsked(call.host());
        const double *values = source.columns[(size_t)j].doubles;
        if (values == nullptr) continue;
        const ColumnBins bins = binsOf(call, buffers, source, j, values);
        if (bins.numCuts == keptColumn) continue;
        states[(size_t)j].resize((size_t)n);
        binNumbersOf(values, n, buffers.cuts.data(), bins.numCuts, states[(size_t)j].data(), 1);
    }
    buffers.release(call);
}

} // namespace weightedinfo_r
