#include "FeatureColumns.h"

#include <R_ext/Arith.h>

#include <algorithm>
#include <cmath>

namespace weightedinfo_r {

namespace {

/* Columns prepared between two looks for an interrupt, per worker. */
const int32_t columnsPerWorkerBlock = 64;

/* The row of the first missing value of a column, or -1. */
int32_t firstMissing(const int *values, int32_t numSamples)
{
    for (int32_t i = 0; i < numSamples; i++)
        if (values[i] == NA_INTEGER) return i;
    return -1;
}

int32_t firstMissing(const double *values, int32_t numSamples)
{
    for (int32_t i = 0; i < numSamples; i++)
        if (std::isnan(values[i])) return i;
    return -1;
}

/* What each worker prepares columns with: its buffers and scratch. */
struct WorkerBuffers {
    uint32_t *labels = nullptr;
    double *dense = nullptr;
    std::vector<double> cuts;
    Scratch scratch = {nullptr, 0};
    BinScratch binScratch = {{nullptr, 0}, {nullptr, 0}};

    void release(CallHost &call)
    {
        releaseScratch(call.host(), &scratch);
        releaseBinScratch(call.host(), &binScratch);
        if (labels != nullptr) call.release(labels);
        if (dense != nullptr) call.release(dense);
    }
};

/* The values of column j of source, a sparse column expanded into buffers.dense. */
const double *doublesOf(CallHost &call, WorkerBuffers &buffers, const FeatureSource &source,
                        int32_t j)
{
    if (!source.sparse) return source.columns[(size_t)j].doubles;
    const int32_t n = source.numSamples;
    if (buffers.dense == nullptr) buffers.dense = call.blockOf<double>((size_t)n);
    std::fill(buffers.dense, buffers.dense + n, 0.0);
    for (int entry = source.starts[j]; entry < source.starts[j + 1]; entry++)
        buffers.dense[source.rows[entry]] = source.values[entry];
    return buffers.dense;
}

/* The bins of the double column values under source's rule into buffers.cuts; throws
 * RefusedValue for a NaN or infinite value. */
ColumnBins binsOf(CallHost &call, WorkerBuffers &buffers, const FeatureSource &source, int32_t j,
                  const double *values)
{
    const int32_t n = source.numSamples;
    buffers.cuts.resize((size_t)std::min(source.rule.numBins, n + 1));
    const ColumnBins bins =
        learnBins(call.host(), &buffers.binScratch, values, n, source.rule, buffers.cuts.data());
    if (bins.numNonFinite > 0) throw RefusedValue(j, bins.firstNonFinite, bins.firstIsNaN);
    return bins;
}

} // namespace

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

struct PreparationJob {
    CallHost *call;
    const FeatureSource *source;
    FeatureStore *store;
    std::vector<WorkerBuffers> workers;
    int32_t first;
    /* Per column: the row of its first refused value (-1: none) and whether it is
     * missing, and the message of the failure of its preparation (empty: none); the
     * first column of a block with either ends the call, whatever the number of
     * workers. */
    std::vector<int32_t> refusedRows;
    std::vector<char> refusedMissing;
    std::vector<std::string> failures;

    static void prepareColumns(void *job, int32_t worker, int32_t begin, int32_t end);
    /* The variable of column j into the store's narrow labels or buffers.labels. */
    Variable prepare(WorkerBuffers &buffers, int32_t j);
};

Variable PreparationJob::prepare(WorkerBuffers &buffers, int32_t j)
{
    const FeatureSource &src = *source;
    const int32_t n = src.numSamples;
    const EngineHost *host = call->host();
    uint8_t *narrow = narrowLabelsOf(store, j);
    const int *ints = src.sparse ? nullptr : src.columns[(size_t)j].ints;
    if (ints != nullptr) {
        /* R's NA is INT32_MIN, which the window never holds: a column it takes has none. */
        const int32_t numStates = narrowStridedInWindow(ints, 1, n, narrow);
        if (numStates > 0) return Variable{nullptr, numStates, narrow};
        const int32_t missing = firstMissing(ints, n);
        if (missing >= 0) throw RefusedValue(j, missing, true);
        return prepareNarrowing<int32_t>(host, &buffers.scratch, ints, 1, n, buffers.labels,
                                         narrow);
    }
    const double *values = doublesOf(*call, buffers, src, j);
    if (src.binned) {
        const ColumnBins bins = binsOf(*call, buffers, src, j, values);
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

void PreparationJob::prepareColumns(void *job, int32_t worker, int32_t begin, int32_t end)
{
    PreparationJob &self = *static_cast<PreparationJob *>(job);
    WorkerBuffers &buffers = self.workers[(size_t)worker];
    if (buffers.labels == nullptr)
        buffers.labels = self.call->blockOf<uint32_t>((size_t)self.source->numSamples);
    for (int32_t offset = begin; offset < end; offset++) {
        const int32_t j = self.first + offset;
        try {
            const Variable variable = self.prepare(buffers, j);
            keepFeature(self.call->host(), self.store, j, variable, &buffers.labels);
        } catch (const RefusedValue &refused) {
            self.refusedRows[(size_t)j] = refused.row;
            self.refusedMissing[(size_t)j] = refused.missing;
        } catch (const EngineFailure &failure) {
            self.failures[(size_t)j] = failure.what();
        }
    }
}

PreparedFeatures::PreparedFeatures(CallHost &call, WorkerPool &threads, const FeatureSource &source)
{
    const int32_t m = source.numFeatures;
    store_ = newFeatureStore(call.host(), source.numSamples, m);
    PreparationJob job;
    job.call = &call;
    job.source = &source;
    job.store = &store_;
    job.workers.resize((size_t)threads.numWorkers());
    job.refusedRows.assign((size_t)m, -1);
    job.refusedMissing.assign((size_t)m, 0);
    job.failures.resize((size_t)m);
    const int32_t perBlock = columnsPerWorkerBlock * threads.numWorkers();
    for (int32_t first = 0; first < m; first += perBlock) {
        stopIfAsked(call.host());
        job.first = first;
        const int32_t count = std::min(perBlock, m - first);
        threads.run(count, &PreparationJob::prepareColumns, &job);
        for (int32_t j = first; j < first + count; j++) {
            if (job.refusedRows[(size_t)j] >= 0)
                throw RefusedValue(j, job.refusedRows[(size_t)j], job.refusedMissing[(size_t)j]);
            if (!job.failures[(size_t)j].empty()) throw ColumnFailure(j, job.failures[(size_t)j]);
        }
    }
    for (WorkerBuffers &buffers : job.workers) buffers.release(call);
}

void binNumbers(CallHost &call, const FeatureSource &source,
                std::vector<std::vector<int32_t>> &states)
{
    const int32_t n = source.numSamples;
    states.assign((size_t)source.numFeatures, std::vector<int32_t>());
    WorkerBuffers buffers;
    for (int32_t j = 0; j < source.numFeatures; j++) {
        stopIfAsked(call.host());
        if (!source.sparse && source.columns[(size_t)j].ints != nullptr) continue;
        const double *values = doublesOf(call, buffers, source, j);
        const ColumnBins bins = binsOf(call, buffers, source, j, values);
        if (bins.numCuts == keptColumn) continue;
        states[(size_t)j].resize((size_t)n);
        binNumbersOf(values, n, buffers.cuts.data(), bins.numCuts, states[(size_t)j].data(), 1);
    }
    buffers.release(call);
}

} // namespace weightedinfo_r
