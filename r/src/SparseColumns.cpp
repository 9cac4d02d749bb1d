#include "SparseColumns.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/SparseVariables.h"

namespace weightedinfo_r {

namespace {

/* A block of the call grown to hold at least count elements (its contents are not
 * kept). */
template <typename T>
struct GrowingBlock {
    T *data = nullptr;
    size_t room = 0;

    T *atLeast(CallHost &call, size_t count)
    {
        if (count > room) {
            if (data != nullptr) call.release(data);
            data = nullptr;
            const size_t grown = std::max(count, 2 * room);
            data = call.blockOf<T>(grown);
            room = grown;
        }
        return data;
    }
    void release(CallHost &call)
    {
        if (data != nullptr) call.release(data);
        data = nullptr;
        room = 0;
    }
};

/* What each worker reads columns with: its buffers and scratch. */
struct SparseWorker {
    GrowingBlock<uint32_t> labels;
    GrowingBlock<int32_t> states;
    GrowingBlock<double> cuts;
    Scratch scratch = {nullptr, 0};
    BinScratch binScratch = {{nullptr, 0}, {nullptr, 0}};

    void release(CallHost &call)
    {
        releaseScratch(call.host(), &scratch);
        releaseBinScratch(call.host(), &binScratch);
        labels.release(call);
        states.release(call);
        cuts.release(call);
    }
};

/* The stored entries of column j, checked: rows ascending within the matrix's rows
 * (else MalformedColumn). */
struct StoredEntries {
    int32_t begin;
    int32_t count;
    const int *rows;
    const double *values;
};

StoredEntries storedEntries(const SparseSource &source, int32_t j)
{
    const int32_t begin = source.starts[j];
    const StoredEntries entries = {begin, source.starts[j + 1] - begin, source.rows + begin,
                                   source.values + begin};
    int previous = -1;
    for (int32_t e = 0; e < entries.count; e++) {
        const int row = entries.rows[e];
        if (row <= previous || row >= source.numSamples) throw MalformedColumn(j);
        previous = row;
    }
    return entries;
}

/* The bins of column j's stored entries under source's rule into worker.cuts; throws
 * RefusedValue for a NaN or infinite value, at its row. */
ColumnBins storedBins(CallHost &call, SparseWorker &worker, const SparseSource &source, int32_t j,
                      const StoredEntries &entries)
{
    const size_t room = (size_t)std::max(1, std::min(source.rule.numBins - 1, entries.count + 1));
    const ColumnBins bins =
        learnSparseBins(call.host(), &worker.binScratch, entries.values, entries.count,
                        source.numSamples, source.rule, worker.cuts.atLeast(call, room));
    if (bins.numNonFinite > 0)
        throw RefusedValue(j, entries.rows[bins.firstNonFinite], bins.firstIsNaN);
    return bins;
}

/* Throws RefusedValue for the first NaN among the stored values (the floor rule takes
 * every other value). */
void refuseMissing(int32_t j, const StoredEntries &entries)
{
    for (int32_t e = 0; e < entries.count; e++)
        if (std::isnan(entries.values[e])) throw RefusedValue(j, entries.rows[e], true);
}

/* The blocks that the prepared columns point into: the listed rows and narrow labels of
 * column j at its stored entries' offsets, and one record and one variable per column. */
struct SparseBlocks {
    int32_t *listedRows;
    uint8_t *narrowLabels;
    SparseColumn *columns;
    Variable *variables;
};

/* The variable of column j of source, sparse (its wide labels in a block of its own) or,
 * where keepsSparse says so, expanded into dense labels in a block of its own. */
Variable prepareColumn(CallHost &call, SparseWorker &worker, const SparseSource &source,
                       const SparseBlocks &blocks, int32_t j)
{
    const int32_t n = source.numSamples;
    const StoredEntries entries = storedEntries(source, j);
    uint32_t *labels = worker.labels.atLeast(call, (size_t)entries.count + 1);
    int32_t *listedRows = blocks.listedRows + entries.begin;
    uint8_t *narrow = blocks.narrowLabels + entries.begin;
    SparseColumn *column = blocks.columns + j;
    Variable variable;
    ColumnBins bins = {keptColumn, 0, -1, false};
    if (source.binned) {
        bins = storedBins(call, worker, source, j, entries);
    } else {
        refuseMissing(j, entries);
    }
    if (bins.numCuts != keptColumn) {
        int32_t *states = worker.states.atLeast(call, (size_t)std::max(1, entries.count));
        sparseBinNumbersOf(entries.values, entries.count, worker.cuts.data, bins.numCuts, states);
        variable = prepareSparseColumn(call.host(), &worker.scratch, states, entries.rows,
                                       entries.count, n, listedRows, labels, narrow, column);
    } else {
        variable = prepareSparseColumn(call.host(), &worker.scratch, entries.values, entries.rows,
                                       entries.count, n, listedRows, labels, narrow, column);
    }
    if (!keepsSparse(column->numListed, n)) {
        const bool narrowDense = variable.numStates <= maxNarrowStates;
        return expandSparse(variable, n, narrowDense ? call.blockOf<uint8_t>((size_t)n) : nullptr,
                            narrowDense ? nullptr : call.blockOf<uint32_t>((size_t)n));
    }
    if (column->labels != nullptr) {
        uint32_t *wide = call.blockOf<uint32_t>((size_t)column->numListed + 1);
        std::memcpy(wide, column->labels, (size_t)column->numListed * sizeof(uint32_t));
        column->labels = wide;
    }
    return variable;
}

} // namespace

const Variable *prepareSparseFeatures(CallHost &call, WorkerPool &threads,
                                      const SparseSource &source)
{
    const int32_t m = source.numFeatures;
    const size_t numStored = (size_t)source.starts[m];
    const SparseBlocks blocks = {
        call.blockOf<int32_t>(numStored + 1), call.blockOf<uint8_t>(numStored + 1),
        call.blockOf<SparseColumn>((size_t)m), call.blockOf<Variable>((size_t)m)};
    std::vector<SparseWorker> workers((size_t)threads.numWorkers());
    auto prepare = [&](int32_t worker, int32_t j) {
        blocks.variables[j] = prepareColumn(call, workers[(size_t)worker], source, blocks, j);
    };
    prepareInBlocks(call, threads, m, prepare);
    for (SparseWorker &worker : workers) worker.release(call);
    return blocks.variables;
}

void sparseStates(CallHost &call, const SparseSource &source, double *states)
{
    SparseWorker worker;
    for (int32_t j = 0; j < source.numFeatures; j++) {
        stopIfAsked(call.host());
        const StoredEntries entries = storedEntries(source, j);
        const ColumnBins bins = storedBins(call, worker, source, j, entries);
        double *columnStates = states + entries.begin;
        if (bins.numCuts == keptColumn) {
            std::copy(entries.values, entries.values + entries.count, columnStates);
            continue;
        }
        int32_t *binned = worker.states.atLeast(call, (size_t)std::max(1, entries.count));
        sparseBinNumbersOf(entries.values, entries.count, worker.cuts.data, bins.numCuts, binned);
        std::copy(binned, binned + entries.count, columnStates);
    }
    worker.release(call);
}

} // namespace weightedinfo_r
