/*
 * Turns the columns of X into the engine's variables, from a numpy array, a sparse matrix or a
 * source that hands out blocks of columns. featureInput checks the shape and records which of the
 * three it is; the PreparedFeatures constructor then walks the columns and fills the store, and
 * labelsOf copies one variable back out. Dense columns reach the workers as a FeatureChunk, which
 * is reused from block to block, so it may change only between pool runs. Python objects are
 * handled with the GIL held, and the GIL is released around the pool runs for dense columns.
 */
#include "python/src/PreparedFeatures.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/Stopping.h"
#include "python/src/ArrayInput.h"

using namespace weighted_engine;

namespace weightedinfo {

namespace {

/* A contiguous column of bytes that are compact labels already becomes a variable that
 * reads them in place (no copy, no fresh memory); false for any other column. */
bool usedInPlace(const StridedColumn &values, int32_t numSamples, Variable *variable)
{
    // The variable below takes just a pointer to the bytes, so they must lie side by side.
    if ((values.type != ValueType::UInt8 && values.type != ValueType::Bool) || values.stride != 1) {
        return false;
    }
    const uint8_t *bytes = static_cast<const uint8_t *>(values.data);
    const int32_t numStates = compactByteStates(bytes, numSamples);
    // No states means that the bytes are not compact labels, and the caller then prepares the
    // column the usual way.
    if (numStates == 0) return false;
    *variable = Variable{nullptr, numStates, bytes};
    return true;
}

int32_t featureCount(py::ssize_t count)
{
    if (count < 1 || count > INT32_MAX)
        throw py::value_error("X must hold 1 to 2147483647 features");
    return (int32_t)count;
}

} // namespace

// Fills flags with one entry for each column of the range, 0 for all when keep is None. For first
// 16 and count 16 a callable is asked keep(16, 32) and anything else is sliced as keep[16:32].
// Needs the GIL.
void keptColumns(const py::object &keep, int32_t first, int32_t count, std::vector<uint8_t> &flags)
{
    flags.assign((size_t)count, 0);
    if (keep.is_none()) return;
    py::object chosen = PyCallable_Check(keep.ptr())
        ? keep(first, first + count)
        : py::object(keep[py::slice(first, first + count, 1)]);
    py::array_t<bool, py::array::c_style | py::array::forcecast> flagArray(chosen);
    // Slicing a list that is too short gives a shorter list without an error, so the length is
    // checked here.
    if (flagArray.ndim() != 1 || flagArray.size() != count) {
        throw py::value_error("keep must give one flag per column");
    }
    for (int32_t c = 0; c < count; c++) flags[(size_t)c] = flagArray.data()[c] ? 1 : 0;
}

/* Columns first .. first + count - 1 of the whole input, laid out as an array with
 * the given element strides, and where their prepared labels go. */
struct FeatureChunk {
    PreparedFeatures *prepared;
    const EngineHost *host;
    ColumnLayout layout;
    int32_t firstFeature;
    /* Each worker's column of 32-bit labels, a block from host. */
    std::vector<uint32_t *> workerColumns;
    /* Each worker's buffer of gathered columns and its size in bytes: blocks of a
     * column source may differ in element type, so its size follows the block's. */
    std::vector<std::unique_ptr<char[]>> workerGroups;
    std::vector<size_t> workerGroupBytes;
    std::vector<Scratch> workerScratch;
    FeatureBinning *binning;
    std::vector<BinningBuffers> workerBinning;
    /* Per column of the chunk: kept as it is (binning only). */
    std::vector<uint8_t> keep;
    /* Whether the chunk is the caller's array, which outlives the prepared features, so
     * that its columns may be read in place. */
    bool inPlace;
    /* Columns per item of work: a group that a row-major chunk gathers, or one. */
    int32_t groupColumns;

    static void prepareGroups(void *job, int32_t worker, int32_t beginGroup, int32_t endGroup);
};

/* Rows of a round of row-major columns gathered into one column-major buffer shared by
 * the workers (each item a block of rows), so that the gathered memory of a call does
 * not grow with its workers' number of groups. */
struct RoundGather {
    StridedColumn first;
    std::ptrdiff_t columnStride;
    int32_t count;
    int32_t numSamples;
    char *buffer;

    // 10000 samples make three items, of 4096, 4096 and 1808 rows.
    static constexpr int32_t rowsPerItem = 4096;

    // Copies blocks of rows into the shared buffer. Items cover separate rows, so workers write to
    // separate parts of each column and need no lock.
    static void gatherRows(void *job, int32_t, int32_t beginItem, int32_t endItem)
    {
        RoundGather &round = *static_cast<RoundGather *>(job);
        const size_t bytes = valueSize(round.first.type);
        for (int32_t item = beginItem; item < endItem; item++) {
            const int32_t begin = item * rowsPerItem;
            const int32_t rows = std::min(rowsPerItem, round.numSamples - begin);
            StridedColumn first{static_cast<const char *>(round.first.data)
                                    + (std::ptrdiff_t)bytes * round.first.stride * begin,
                                round.first.type, round.first.stride};
            // Column c of the round starts at value c * numSamples of the buffer, and this item
            // writes its rows from begin on.
            gatherColumnRows(first, round.columnStride, round.count, rows,
                             round.buffer + bytes * (size_t)begin, (size_t)round.numSamples);
        }
    }
};

// Runs on a pool worker for the groups beginGroup up to but not including endGroup. Each group is
// gathered if the layout is row-major, then each column is used in place or prepared and handed to
// the store under its number j. Scratch memory is indexed by worker and results by column, so
// workers do not share what they write.
void FeatureChunk::prepareGroups(void *job, int32_t worker, int32_t beginGroup, int32_t endGroup)
{
    FeatureChunk &chunk = *static_cast<FeatureChunk *>(job);
    PreparedFeatures &prepared = *chunk.prepared;
    const int32_t numSamples = prepared.store_.numSamples;
    const size_t samples = (size_t)numSamples;
    const size_t bytes = valueSize(chunk.layout.type);
    // A reference to the worker's slot, because keepFeature is given its address:
    // releaseWorkerBlocks later frees whatever the slot then holds.
    uint32_t *&column = chunk.workerColumns[(size_t)worker];
    // Taken on first use, so a worker that gets no group needs no block; the slot is kept for
    // later chunks.
    if (column == nullptr) column = scratchArray<uint32_t>(chunk.host, samples);
    for (int32_t group = beginGroup; group < endGroup; group++) {
        const int32_t offset = group * chunk.groupColumns;
        const int32_t count = std::min(chunk.groupColumns, chunk.layout.count - offset);
        StridedColumn firstColumn{chunk.layout.data
                                      + (std::ptrdiff_t)bytes * chunk.layout.featureStride * offset,
                                  chunk.layout.type, chunk.layout.sampleStride};
        std::ptrdiff_t columnStride = chunk.layout.featureStride;
        if (chunk.layout.rowMajor()) {
            std::unique_ptr<char[]> &buffer = chunk.workerGroups[(size_t)worker];
            size_t &bufferBytes = chunk.workerGroupBytes[(size_t)worker];
            // Sized for a full group even when this one is shorter, so the buffer grows again only
            // for a wider element type: 1000 doubles per column need 8 * 1000 * 16 = 128000 bytes.
            const size_t needed = bytes * samples * (size_t)columnsPerGroup;
            if (bufferBytes < needed) {
                buffer.reset(new char[needed]);
                bufferBytes = needed;
            }
            gatherColumns(firstColumn, chunk.layout.featureStride, count, numSamples, buffer.get());
            firstColumn = StridedColumn{buffer.get(), chunk.layout.type, 1};
            columnStride = (std::ptrdiff_t)samples;
        }
        for (int32_t c = 0; c < count; c++) {
            stopIfAsked(chunk.host);
            // j counts columns of the whole input, offset + c those of the chunk; the store and
            // binning->columns use the first, keep the second.
            const int32_t j = chunk.layout.first + offset + c;
            StridedColumn values{static_cast<const char *>(firstColumn.data)
                                     + (std::ptrdiff_t)bytes * columnStride * c,
                                 chunk.layout.type, firstColumn.stride};
            const bool kept = chunk.binning == nullptr || chunk.keep[(size_t)(offset + c)] != 0
                || keptWithoutLooking(chunk.binning->rule, values.type, numSamples);
            // A row-major column sits in the worker's buffer, which the next group overwrites, so
            // it cannot be referred to after this loop.
            if (chunk.inPlace && !chunk.layout.rowMajor() && kept
                && usedInPlace(values, numSamples, &prepared.store_.features[j])) {
                if (chunk.binning != nullptr) chunk.binning->columns[(size_t)j] = ColumnBinning();
                continue;
            }
            Variable variable = naming("X", (int64_t)chunk.firstFeature + j, [&] {
                if (chunk.binning != nullptr) {
                    return binAndPrepareColumn(chunk.host, chunk.workerBinning[(size_t)worker],
                                               values, numSamples, chunk.binning->rule,
                                               chunk.keep[(size_t)(offset + c)] != 0,
                                               chunk.binning->columns[(size_t)j], column,
                                               narrowLabelsOf(&prepared.store_, j));
                }
                return prepareNarrowingColumn(chunk.host, &chunk.workerScratch[(size_t)worker],
                                              values, numSamples, column,
                                              narrowLabelsOf(&prepared.store_, j));
            });
            /* A refused column is left empty: its preparation stops. */
            if (variable.labels == nullptr && variable.narrowLabels == nullptr) continue;
            keepFeature(chunk.host, &prepared.store_, j, variable, &column);
        }
    }
}

// Decides what X is and checks it before any column is read. Sparse input is recognised first; an
// object with column_block that is not an array is a column source; anything else must be an array
// or convert to one. Of a column source only the shape is read here, and its blocks are fetched
// during preparation.
FeatureInput featureInput(const py::object &X)
{
    FeatureInput input;
    if (isSparseInput(X)) {
        py::tuple shape = py::tuple(X.attr("shape"));
        if (shape.size() != 2) throw py::value_error("X must be two-dimensional");
        input.numSamples = sampleCount(shape[0].cast<py::ssize_t>(), "X");
        input.numFeatures = featureCount(shape[1].cast<py::ssize_t>());
        input.sparse = sparseInput(X, input.numFeatures);
        return input;
    }
    const bool columnSource = !py::isinstance<py::array>(X) && py::hasattr(X, "column_block");
    if (!columnSource) {
        py::object array = py::isinstance<py::array>(X) ? X : py::object(py::array::ensure(X));
        if (!array) {
            PyErr_Clear();
            throw py::type_error(
                "X must be a numpy array or a column source (shape and column_block)");
        }
        input.array = py::reinterpret_borrow<py::array>(array);
        if (input.array.ndim() != 2) throw py::value_error("X must be two-dimensional");
        input.numSamples = sampleCount(input.array.shape(0), "X");
        input.numFeatures = featureCount(input.array.shape(1));
        // The results are dropped: the calls are made for their checks, ahead of any allocation
        // for the labels.
        valueTypeOf(input.array, "X");
        elementStride(input.array, 0, "X");
        elementStride(input.array, 1, "X");
        return input;
    }
    if (!py::hasattr(X, "shape")) throw py::type_error("X: a column source must have a shape");
    py::tuple shape = py::tuple(X.attr("shape"));
    if (shape.size() != 2) throw py::value_error("X must be two-dimensional");
    input.source = X;
    input.numSamples = sampleCount(shape[0].cast<py::ssize_t>(), "X");
    input.numFeatures = featureCount(shape[1].cast<py::ssize_t>());
    return input;
}

// Fills either sparse_ or store_, never both. A sparse matrix goes to SparseFeatures; an array is
// one chunk; a column source is fetched block by block, and each block is a chunk. With binning,
// the columns' results go to binning->columns, and a stopping column ends the fetching of blocks.
// host is kept for the destructor and has to outlive this object.
PreparedFeatures::PreparedFeatures(const FeatureInput &input, const EngineHost *host,
                                   WorkerPool &pool, int32_t firstFeature, FeatureBinning *binning,
                                   bool readInPlace)
    : host_(host)
{
    if (input.sparse) {
        /* A sparse matrix comes binned already: its bins are learnt from its stored
         * entries (weightedinfo._sparse_bins). */
        if (binning != nullptr)
            throw py::value_error("X: a sparse matrix is binned before it is prepared");
        store_ = FeatureStore{};
        sparse_.reset(new SparseFeatures(*input.sparse, input.numSamples, host, pool, firstFeature,
                                         sparseVariables_));
        return;
    }
    const size_t samples = (size_t)input.numSamples;
    const size_t workers = (size_t)pool.numWorkers();
    FeatureChunk chunk;
    chunk.prepared = this;
    chunk.host = host;
    chunk.firstFeature = firstFeature;
    chunk.workerColumns.assign(workers, nullptr);
    chunk.workerGroups.resize(workers);
    chunk.workerGroupBytes.assign(workers, 0);
    chunk.workerScratch.assign(workers, Scratch{nullptr, 0});
    chunk.binning = binning;
    chunk.inPlace = false;
    chunk.groupColumns = columnsPerGroup;
    chunk.workerBinning.resize(binning != nullptr ? workers : 0);
    if (binning != nullptr) binning->columns.assign((size_t)input.numFeatures, ColumnBinning());
    /* Prepares the chunk's columns (its layout set) on the pool. */
    auto prepareLaidOut = [&] {
        py::gil_scoped_release release;
        // Rounded up, so 40 columns in groups of 16 give 3 items.
        pool.run((chunk.layout.count + chunk.groupColumns - 1) / chunk.groupColumns,
                 &FeatureChunk::prepareGroups, &chunk);
    };
    /* A row-major array with several workers is gathered a round of columns at a time
     * into one shared buffer, whose columns the workers then prepare one by one. */
    auto prepareRounds = [&](const ColumnLayout &whole) {
        const size_t bytes = valueSize(whole.type);
        const int32_t count = whole.count;
        // At least one column per worker, so that a full round has an item for each of them: with
        // 4 workers a round takes 16 columns, with 24 it takes 24.
        const int32_t perRound = std::max(columnsPerGroup, pool.numWorkers());
        std::vector<char> shared(bytes * samples * (size_t)std::min(perRound, count));
        const bool inPlace = chunk.inPlace;
        // The shared buffer is overwritten by the next round, so its columns must not be referred
        // to in place.
        chunk.inPlace = false;
        for (int32_t begin = 0; begin < count; begin += perRound) {
            const int32_t roundCount = std::min(perRound, count - begin);
            RoundGather round{{whole.data + (std::ptrdiff_t)bytes * whole.featureStride * begin,
                               whole.type, whole.sampleStride},
                              whole.featureStride,
                              roundCount,
                              input.numSamples,
                              shared.data()};
            {
                py::gil_scoped_release release;
                pool.run((input.numSamples + RoundGather::rowsPerItem - 1)
                             / RoundGather::rowsPerItem,
                         &RoundGather::gatherRows, &round);
            }
            /* The round's columns, one after another in the shared buffer. */
            const std::ptrdiff_t gatheredColumnStride = (std::ptrdiff_t)samples;
            // This layout is column-major, so prepareGroups does not gather again, and first moves
            // along with the round so that j stays the number in the whole input.
            chunk.layout = ColumnLayout{shared.data(),        whole.type,          1,
                                        gatheredColumnStride, whole.first + begin, roundCount};
            chunk.groupColumns = 1;
            if (binning != nullptr)
                keptColumns(binning->keep, chunk.layout.first, roundCount, chunk.keep);
            prepareLaidOut();
        }
        chunk.inPlace = inPlace;
    };
    /* Prepares the columns of array as first .. ; false when binning stopped there. */
    auto prepareChunk = [&](const py::array &array, int32_t first) {
        chunk.layout = columnLayoutOf(array, first);
        chunk.groupColumns = columnsPerGroup;
        if (chunk.layout.rowMajor() && pool.numWorkers() > 1) {
            // prepareRounds overwrites chunk.layout; the copy is put back because the search for a
            // stopping column needs the whole range.
            const ColumnLayout whole = chunk.layout;
            prepareRounds(whole);
            chunk.layout = whole;
        } else {
            if (binning != nullptr)
                keptColumns(binning->keep, first, chunk.layout.count, chunk.keep);
            prepareLaidOut();
        }
        if (binning == nullptr) return true;
        const int32_t stopped =
            firstStoppingColumn(binning->columns, first, first + chunk.layout.count);
        if (stopped < 0) return true;
        binning->stoppedAt = stopped;
        return false;
    };
    /* The blocks that only the preparation uses. */
    auto releaseWorkerBlocks = [&] {
        for (BinningBuffers &buffers : chunk.workerBinning) buffers.release(host);
        for (Scratch &scratch : chunk.workerScratch) releaseScratch(host, &scratch);
        for (uint32_t *column : chunk.workerColumns)
            if (column != nullptr) host->release(host->context, column);
    };
    {
        py::gil_scoped_release release;
        store_ = newFeatureStore(host, input.numSamples, input.numFeatures);
    }
    try {
        if (input.source.is_none()) {
            // Only the input array may be read in place; blocks of a column source last just for
            // their turn of the loop.
            chunk.inPlace = readInPlace;
            prepareChunk(input.array, 0);
        } else {
            const int32_t perBlock = columnsPerGroup * sourceGroupsPerWorker * pool.numWorkers();
            for (int32_t begin = 0, end = 0; begin < input.numFeatures; begin = end) {
                // The next block starts at the returned end, so it must lie beyond begin for the
                // loop to advance.
                end = sourceBlockEnd(input.source, begin,
                                     std::min(input.numFeatures, begin + perBlock),
                                     input.numFeatures);
                py::array block = sourceColumnBlock(input.source, begin, end, input.numSamples);
                if (!prepareChunk(block, begin)) break;
            }
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the store is released here too.
        releaseWorkerBlocks();
        releaseFeatureStore(host, &store_);
        throw;
    }
    releaseWorkerBlocks();
}

PreparedFeatures::~PreparedFeatures()
{
    if (!sparse_) releaseFeatureStore(host_, &store_);
}

// Returns a copy of feature j's labels and its number of states; j must be a valid column number,
// as it is not checked here. Labels are uint8 when the variable has byte labels, otherwise uint32,
// and a sparse variable is first expanded to one label per sample.
py::tuple PreparedFeatures::labelsOf(int32_t j) const
{
    Variable variable = variables()[j];
    const size_t samples = (size_t)(sparse_ ? sparse_->numSamples() : store_.numSamples);
    // Declared outside the branch because an expanded variable's labels lie in one of them until
    // the copy is made.
    std::unique_ptr<uint8_t[]> expandedNarrow;
    std::unique_ptr<uint32_t[]> expandedWide;
    if (isSparse(variable)) {
        const bool narrow = variable.numStates <= maxNarrowStates;
        if (narrow) expandedNarrow.reset(new uint8_t[samples]);
        else expandedWide.reset(new uint32_t[samples]);
        variable =
            expandSparse(variable, (int32_t)samples, expandedNarrow.get(), expandedWide.get());
    }
    if (variable.narrowLabels != nullptr) {
        py::array_t<uint8_t> labels((py::ssize_t)samples);
        std::copy(variable.narrowLabels, variable.narrowLabels + samples, labels.mutable_data());
        return py::make_tuple(labels, variable.numStates);
    }
    py::array_t<uint32_t> labels((py::ssize_t)samples);
    std::copy(variable.labels, variable.labels + samples, labels.mutable_data());
    return py::make_tuple(labels, variable.numStates);
}

} // namespace weightedinfo
