/*
 * Turns a compressed-column matrix into engine variables column by column, reading its arrays in
 * place instead of building a dense block. isSparseInput recognises the object, sparseInput checks
 * that its three arrays fit together, and the constructor relies on those checks without repeating
 * them. It then hands blocks of columns to the worker pool, where prepareColumns checks the row
 * indices, prepares the column and expands it to dense labels if keepsSparse declines it. The
 * variables written to features point into the SparseFeatures object, so it must outlive them.
 */
#include "python/src/SparseFeatures.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "python/src/ArrayInput.h"

using namespace weighted_engine;

namespace weightedinfo {

namespace {

/* Columns a worker takes at a time. */
const int32_t columnsPerTask = 64;

/* A one-dimensional contiguous array of integers as 64-bit values at i. */
struct IndexArray {
    // Borrowed from the array, which must stay alive while this view is used.
    const void *data;
    bool wide;
    int64_t operator[](int64_t i) const
    {
        // Unsigned 32-bit values are read as signed too, so one of 2^31 or more turns negative and
        // is then refused by the indptr order check or the row check.
        return wide ? static_cast<const int64_t *>(data)[i]
                    : (int64_t) static_cast<const int32_t *>(data)[i];
    }
};

IndexArray indexArray(const py::array &array, const char *name)
{
    const char kind = array.dtype().kind();
    if (array.ndim() != 1 || (kind != 'i' && kind != 'u')
        || (array.itemsize() != 4 && array.itemsize() != 8)
        || !(array.flags() & py::array::c_style)) {
        throw py::value_error(std::string("X: the sparse matrix's ") + name
                              + " must be a contiguous array of 32- or 64-bit integers");
    }
    if (kind == 'u' && array.itemsize() == 8) {
        throw py::value_error(std::string("X: the sparse matrix's ") + name
                              + " must be signed or 32-bit");
    }
    return IndexArray{array.data(), array.itemsize() == 8};
}

/* prepareSparseColumn of values of the given element type. */
Variable prepareStored(const EngineHost *host, Scratch *scratch, ValueType type, const void *values,
                       int32_t *rows, int32_t numStored, int32_t numSamples, uint32_t *labels,
                       uint8_t *narrowLabels, SparseColumn *column)
{
    // The generic lambda fixes the element type at compile time. rows is passed twice, so both
    // arguments name the same slice of the store's row array.
    auto prepare = [&](const auto *typed) {
        return prepareSparseColumn(host, scratch, typed, rows, numStored, numSamples, rows, labels,
                                   narrowLabels, column);
    };
    switch (type) {
    case ValueType::Bool: return prepare(static_cast<const bool *>(values));
    case ValueType::Int8: return prepare(static_cast<const int8_t *>(values));
    case ValueType::UInt8: return prepare(static_cast<const uint8_t *>(values));
    case ValueType::Int16: return prepare(static_cast<const int16_t *>(values));
    case ValueType::UInt16: return prepare(static_cast<const uint16_t *>(values));
    case ValueType::Int32: return prepare(static_cast<const int32_t *>(values));
    case ValueType::UInt32: return prepare(static_cast<const uint32_t *>(values));
    case ValueType::Int64: return prepare(static_cast<const int64_t *>(values));
    case ValueType::UInt64: return prepare(static_cast<const uint64_t *>(values));
    case ValueType::Float32: return prepare(static_cast<const float *>(values));
    case ValueType::Float64: break;
    }
    return prepare(static_cast<const double *>(values));
}

} // namespace

bool isSparseInput(const py::object &X)
{
    // NumPy arrays are ruled out first; a compressed-row matrix also has indptr, so its format
    // string has to decide.
    if (py::isinstance<py::array>(X) || !py::hasattr(X, "format") || !py::hasattr(X, "indptr")) {
        return false;
    }
    py::object format = X.attr("format");
    return py::isinstance<py::str>(format) && format.cast<std::string>() == "csc";
}

SparseInput sparseInput(const py::object &X, int32_t numFeatures)
{
    SparseInput input;
    // ensure gives an empty handle rather than throwing when conversion fails, which the test
    // below turns into a TypeError.
    input.indptr = py::reinterpret_borrow<py::array>(py::array::ensure(X.attr("indptr")));
    input.indices = py::reinterpret_borrow<py::array>(py::array::ensure(X.attr("indices")));
    input.data = py::reinterpret_borrow<py::array>(py::array::ensure(X.attr("data")));
    if (!input.indptr || !input.indices || !input.data) {
        throw py::type_error("X: a sparse matrix's indptr, indices and data must be arrays");
    }
    const IndexArray indptr = indexArray(input.indptr, "indptr");
    // Called for its checks alone; the view is dropped.
    indexArray(input.indices, "indices");
    valueTypeOf(input.data, "X");
    // The length of indptr is tested before its first and last elements are read, so a short array
    // is refused without reading past its end. With 3 features, indptr 0 2 2 5 describes columns
    // of 2, 0 and 3 entries and needs indices and data of length 5.
    if (input.data.ndim() != 1 || !(input.data.flags() & py::array::c_style)
        || input.indptr.size() != (py::ssize_t)numFeatures + 1 || indptr[0] != 0
        || indptr[numFeatures] != input.indices.size() || input.indices.size() != input.data.size()
        || !(input.data.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_)) {
        throw py::value_error("X: the sparse matrix's indptr, indices and data do not agree");
    }
    // With the ends fixed at 0 and the entry count, a sequence that never decreases keeps each
    // column's slice inside the arrays and apart from the others, which lets workers write their
    // slices without locks.
    for (int32_t j = 0; j < numFeatures; j++) {
        if (indptr[j + 1] < indptr[j]) {
            throw py::value_error("X: the sparse matrix's indptr must not decrease");
        }
    }
    return input;
}

/* Columns first .. first + count - 1 to prepare, and the workers' buffers. */
struct SparseChunk {
    SparseFeatures *store;
    const EngineHost *host;
    IndexArray indptr;
    IndexArray indices;
    const char *data;
    ValueType type;
    // Bytes per stored value, used to step through data before its element type is restored.
    size_t valueBytes;
    int32_t numSamples;
    int32_t numFeatures;
    // Used in error messages only, to number columns in the caller's whole matrix.
    int32_t firstFeature;
    std::vector<Variable> *features;
    // Label buffers, their capacities in elements and the scratch are indexed by worker number, so
    // no two workers share one.
    std::vector<std::unique_ptr<uint32_t[]>> workerLabels;
    std::vector<size_t> workerRoom;
    std::vector<Scratch> workerScratch;

    static void prepareColumns(void *job, int32_t worker, int32_t beginTask, int32_t endTask);
};

void SparseChunk::prepareColumns(void *job, int32_t worker, int32_t beginTask, int32_t endTask)
{
    SparseChunk &chunk = *static_cast<SparseChunk *>(job);
    SparseFeatures &store = *chunk.store;
    const int32_t numSamples = chunk.numSamples;
    // The last task may be partial: 130 columns make 3 tasks, and the third covers columns 128 and
    // 129 because the end is cut from 192 to 130.
    const int32_t end = std::min(chunk.numFeatures, endTask * columnsPerTask);
    for (int32_t j = beginTask * columnsPerTask; j < end; j++) {
        const int64_t begin = chunk.indptr[j];
        const int32_t numStored = (int32_t)(chunk.indptr[j + 1] - begin);
        int32_t *rows = store.rows_.get() + begin;
        // Starting at -1 lets row 0 pass while a negative first index fails; a repeated row fails
        // as well, since the order must be strict.
        int64_t previous = -1;
        for (int32_t e = 0; e < numStored; e++) {
            const int64_t row = chunk.indices[begin + e];
            if (row <= previous || row >= numSamples) {
                // Thrown without the GIL, which is fine because this exception is a plain C++
                // object until pybind11 translates it.
                throw py::value_error("X, column " + std::to_string((int64_t)chunk.firstFeature + j)
                                      + ": the sparse matrix's row indices must be ascending "
                                        "within each column and below the number of samples");
            }
            rows[e] = (int32_t)row;
            previous = row;
        }
        size_t &room = chunk.workerRoom[(size_t)worker];
        std::unique_ptr<uint32_t[]> &labels = chunk.workerLabels[(size_t)worker];
        // Growing to twice the need spares later reallocations: a column of 100 entries gets room
        // for 202, which a following one of 150 reuses.
        if (room < (size_t)numStored + 1) {
            room = 2 * ((size_t)numStored + 1);
            labels.reset(new uint32_t[room]);
        }
        SparseColumn &column = store.columns_[(size_t)j];
        Variable variable = naming("X", (int64_t)chunk.firstFeature + j, [&] {
            return prepareStored(chunk.host, &chunk.workerScratch[(size_t)worker], chunk.type,
                                 chunk.data + (size_t)begin * chunk.valueBytes, rows, numStored,
                                 numSamples, labels.get(), store.narrowLabels_.get() + begin,
                                 &column);
        });
        // Wide labels lie in the worker's buffer, which its next column overwrites, so they are
        // copied into storage the object owns. Narrow labels were written straight into the
        // object's own array and need no copy.
        if (column.labels != nullptr) {
            uint32_t *wide = new uint32_t[(size_t)column.numListed + 1];
            std::memcpy(wide, column.labels, (size_t)column.numListed * sizeof(uint32_t));
            store.wideLabels_[(size_t)j].reset(wide);
            column.labels = wide;
        }
        if (!keepsSparse(column.numListed, numSamples)) {
            const bool narrow = variable.numStates <= maxNarrowStates;
            uint8_t *bytes = narrow ? new uint8_t[(size_t)numSamples] : nullptr;
            uint32_t *wide = narrow ? nullptr : new uint32_t[(size_t)numSamples];
            // Expansion must come before the resets below, since replacing wideLabels_ frees the
            // copy that the sparse column still reads from. Exactly one of bytes and wide is
            // non-null, chosen by the number of states.
            variable = expandSparse(variable, numSamples, bytes, wide);
            store.denseLabels_[(size_t)j].reset(bytes);
            store.wideLabels_[(size_t)j].reset(wide);
        }
        (*chunk.features)[(size_t)j] = variable;
    }
}

SparseFeatures::SparseFeatures(const SparseInput &input, int32_t numSamples, const EngineHost *host,
                               WorkerPool &pool, int32_t firstFeature,
                               std::vector<Variable> &features)
    : numSamples_(numSamples)
{
    const int32_t numFeatures = (int32_t)(input.indptr.size() - 1);
    const size_t numStored = (size_t)input.indices.size();
    const size_t workers = (size_t)pool.numWorkers();
    SparseChunk chunk{this,
                      host,
                      indexArray(input.indptr, "indptr"),
                      indexArray(input.indices, "indices"),
                      static_cast<const char *>(input.data.data()),
                      valueTypeOf(input.data, "X"),
                      (size_t)input.data.itemsize(),
                      numSamples,
                      numFeatures,
                      firstFeature,
                      &features,
                      {},
                      {},
                      {}};
    chunk.workerLabels.resize(workers);
    chunk.workerRoom.assign(workers, 0);
    chunk.workerScratch.assign(workers, Scratch{nullptr, 0});
    try {
        py::gil_scoped_release release;
        rows_.reset(new int32_t[numStored + 1]);
        narrowLabels_.reset(new uint8_t[numStored + 1]);
        // Sized before the pool starts, so elements keep their addresses while workers fill them
        // and variables can go on pointing to them.
        columns_.resize((size_t)numFeatures);
        wideLabels_.resize((size_t)numFeatures);
        denseLabels_.resize((size_t)numFeatures);
        features.resize((size_t)numFeatures);
        // Rounds up so that a remainder of columns gets its own task; no columns give 0 tasks.
        pool.run((numFeatures + columnsPerTask - 1) / columnsPerTask, &SparseChunk::prepareColumns,
                 &chunk);
    } catch (...) {
        // The GIL is held again here, as release was destroyed while the exception left the try
        // block. Scratch is freed on this path and on the normal one below.
        for (Scratch &scratch : chunk.workerScratch) releaseScratch(host, &scratch);
        throw;
    }
    for (Scratch &scratch : chunk.workerScratch) releaseScratch(host, &scratch);
}

} // namespace weightedinfo
