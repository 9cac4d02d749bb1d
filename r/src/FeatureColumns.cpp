#include "FeatureColumns.h"

#include <Rcpp.h>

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

} // namespace

int32_t binOf(const double *cuts, int32_t numCuts, double value)
{
    return (int32_t)(std::upper_bound(cuts, cuts + numCuts, value) - cuts);
}

/* What each worker prepares columns with: its buffers and scratch. */
struct WorkerBuffers {
    uint32_t *labels = nullptr;
    int32_t *states = nullptr;
    double *dense = nullptr;
    Scratch scratch = {nullptr, 0};
};

/* The variable of values (numSamples of them): as bytes in narrow when it has at most
 * maxNarrowStates states and narrow is not null, else as 32-bit labels in
 * buffers.labels. */
static Variable prepareValues(CallHost &call, WorkerBuffers &buffers, const ColumnValues &column,
                              const double *doubles, int32_t numSamples, uint8_t *narrow)
{
    const EngineHost *host = call.host();
    const int *ints = column.ints;
    if (doubles != nullptr && column.cuts != nullptr) {
        if (buffers.states == nullptr) buffers.states = call.blockOf<int32_t>((size_t)numSamples);
        for (int32_t i = 0; i < numSamples; i++)
            buffers.states[i] = binOf(column.cuts, column.numCuts, doubles[i]);
        ints = buffers.states;
    }
    if (ints == nullptr) {
        return prepareNarrowing<double>(host, &buffers.scratch, doubles, 1, numSamples,
                                        buffers.labels, narrow);
    }
    return prepareNarrowing<int32_t>(host, &buffers.scratch, ints, 1, numSamples, buffers.labels,
                                     narrow);
}

Variable prepareOneColumn(CallHost &call, const ColumnValues &column, int32_t numSamples)
{
    WorkerBuffers buffers;
    buffers.labels = call.blockOf<uint32_t>((size_t)numSamples);
    Variable variable = prepareValues(call, buffers, column, column.doubles, numSamples, nullptr);
    releaseScratch(call.host(), &buffers.scratch);
    return variable;
}

struct PreparationJob {
    CallHost *call;
    const FeatureSource *source;
    FeatureStore *store;
    std::vector<WorkerBuffers> workers;
    int32_t first;
    /* Per column: the row of its first missing value (-1: none), and the message of
     * the failure of its preparation (empty: none); the first column of a block
     * with either ends the call, whatever the number of workers. */
    std::vector<int32_t> missingRows;
    std::vector<std::string> failures;

    static void prepareColumns(void *job, int32_t worker, int32_t begin, int32_t end);
};

void PreparationJob::prepareColumns(void *job, int32_t worker, int32_t begin, int32_t end)
{
    PreparationJob &self = *static_cast<PreparationJob *>(job);
    const FeatureSource &source = *self.source;
    const int32_t n = source.numSamples;
    WorkerBuffers &buffers = self.workers[(size_t)worker];
    if (buffers.labels == nullptr) buffers.labels = self.call->blockOf<uint32_t>((size_t)n);
    for (int32_t offset = begin; offset < end; offset++) {
        const int32_t j = self.first + offset;
        const ColumnValues &column = source.columns[(size_t)j];
        const double *doubles = column.doubles;
        if (source.sparse) {
            if (buffers.dense == nullptr) buffers.dense = self.call->blockOf<double>((size_t)n);
            std::fill(buffers.dense, buffers.dense + n, 0.0);
            for (int entry = source.starts[j]; entry < source.starts[j + 1]; entry++)
                buffers.dense[source.rows[entry]] = source.values[entry];
            doubles = buffers.dense;
        }
        const int32_t missing =
            doubles != nullptr ? firstMissing(doubles, n) : firstMissing(column.ints, n);
        if (missing >= 0) {
            self.missingRows[(size_t)j] = missing;
            continue;
        }
        try {
            Variable variable = prepareValues(*self.call, buffers, column, doubles, n,
                                              narrowLabelsOf(self.store, j));
            keepFeature(self.call->host(), self.store, j, variable, &buffers.labels);
        } catch (const EngineFailure &failure) {
            self.failures[(size_t)j] = failure.what();
        }
    }
}

PreparedFeatures::PreparedFeatures(CallHost &call, Threads &threads, const FeatureSource &source)
{
    const int32_t m = source.numFeatures;
    store_ = newFeatureStore(call.host(), source.numSamples, m);
    PreparationJob job;
    job.call = &call;
    job.source = &source;
    job.store = &store_;
    job.workers.resize((size_t)threads.numWorkers());
    job.missingRows.assign((size_t)m, -1);
    job.failures.resize((size_t)m);
    const int32_t perBlock = columnsPerWorkerBlock * threads.numWorkers();
    for (int32_t first = 0; first < m; first += perBlock) {
        stopIfAsked(call.host());
        job.first = first;
        const int32_t count = std::min(perBlock, m - first);
        threads.run(count, &PreparationJob::prepareColumns, &job);
        for (int32_t j = first; j < first + count; j++) {
            if (job.missingRows[(size_t)j] >= 0) throw MissingValue(j, job.missingRows[(size_t)j]);
            if (!job.failures[(size_t)j].empty()) throw ColumnFailure(j, job.failures[(size_t)j]);
        }
    }
    for (WorkerBuffers &buffers : job.workers) {
        releaseScratch(call.host(), &buffers.scratch);
        if (buffers.labels != nullptr) call.release(buffers.labels);
        if (buffers.states != nullptr) call.release(buffers.states);
        if (buffers.dense != nullptr) call.release(buffers.dense);
    }
}

} // namespace weightedinfo_r
