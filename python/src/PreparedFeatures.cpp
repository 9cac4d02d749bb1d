#include "python/src/PreparedFeatures.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "python/src/ArrayInput.h"

using namespace weighted_engine;

namespace weightedinfo {

namespace {

/* Columns prepared together: in row-major input, a group of neighbouring columns is
 * gathered into a column-major buffer with one pass over its rows. */
const int32_t columnsPerGroup = 16;

/* Groups of a column source read per worker at a time. */
const int32_t sourceGroupsPerWorker = 4;

int32_t featureCount(py::ssize_t count)
{
    if (count < 1 || count > INT32_MAX)
        throw py::value_error("X must hold 1 to 2147483647 features");
    return (int32_t)count;
}

} // namespace

/* Columns first .. first + count - 1 of the whole input, laid out as an array with
 * the given element strides, and where their prepared labels go. */
struct FeatureChunk {
    PreparedFeatures *prepared;
    const EngineHost *host;
    const char *data;
    ValueType type;
    std::ptrdiff_t sampleStride;
    std::ptrdiff_t featureStride;
    int32_t first;
    int32_t count;
    int32_t firstFeature;
    std::vector<std::unique_ptr<uint32_t[]>> workerColumns;
    std::vector<std::unique_ptr<char[]>> workerGroups;
    std::vector<Scratch> workerScratch;

    /* True when a sample's values of neighbouring features lie closer together than
     * a feature's values of neighbouring samples: reading column by column would
     * then revisit the same memory once per column. */
    bool rowMajor() const { return std::abs(featureStride) < std::abs(sampleStride); }

    static void prepareGroups(void *job, int32_t worker, int32_t beginGroup, int32_t endGroup);
};

void FeatureChunk::prepareGroups(void *job, int32_t worker, int32_t beginGroup, int32_t endGroup)
{
    FeatureChunk &chunk = *static_cast<FeatureChunk *>(job);
    PreparedFeatures &prepared = *chunk.prepared;
    const size_t samples = (size_t)prepared.numSamples_;
    const size_t bytes = valueSize(chunk.type);
    std::unique_ptr<uint32_t[]> &column = chunk.workerColumns[(size_t)worker];
    if (!column) column.reset(new uint32_t[samples]);
    for (int32_t group = beginGroup; group < endGroup; group++) {
        const int32_t offset = group * columnsPerGroup;
        const int32_t count = std::min(columnsPerGroup, chunk.count - offset);
        StridedColumn firstColumn{chunk.data + (std::ptrdiff_t)bytes * chunk.featureStride * offset,
                                  chunk.type, chunk.sampleStride};
        std::ptrdiff_t columnStride = chunk.featureStride;
        if (chunk.rowMajor()) {
            std::unique_ptr<char[]> &buffer = chunk.workerGroups[(size_t)worker];
            if (!buffer) buffer.reset(new char[bytes * samples * (size_t)columnsPerGroup]);
            gatherColumns(firstColumn, chunk.featureStride, count, prepared.numSamples_,
                          buffer.get());
            firstColumn = StridedColumn{buffer.get(), chunk.type, 1};
            columnStride = (std::ptrdiff_t)samples;
        }
        for (int32_t c = 0; c < count; c++) {
            const int32_t j = chunk.first + offset + c;
            StridedColumn values{static_cast<const char *>(firstColumn.data)
                                     + (std::ptrdiff_t)bytes * columnStride * c,
                                 chunk.type, firstColumn.stride};
            uint8_t *narrow = prepared.narrowBlock_.get() + samples * (size_t)j;
            Variable variable =
                naming("X, column " + std::to_string((int64_t)chunk.firstFeature + j), [&] {
                    return prepareNarrowingColumn(chunk.host, &chunk.workerScratch[(size_t)worker],
                                                  values, prepared.numSamples_, column.get(),
                                                  narrow);
                });
            if (variable.narrowLabels == nullptr) {
                prepared.wideColumns_[(size_t)j] = std::move(column);
                variable.labels = prepared.wideColumns_[(size_t)j].get();
                column.reset(new uint32_t[samples]);
            }
            prepared.features_[(size_t)j] = variable;
        }
    }
}

FeatureInput featureInput(const py::object &X)
{
    FeatureInput input;
    if (isSparseInput(X)) {
        py::tuple shape = py::tuple(X.attr("shape"));
        if (shape.size() != 2) throw py::value_error("X must be two-dimensional");
        input.numSamples = sampleCount(shape[0].cast<py::ssize_t>(), "X");
        input.numFeatures = featureCount(shape[1].cast<py::ssize_t>());
        input.sparse.reset(new SparseInput(sparseInput(X, input.numFeatures)));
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

PreparedFeatures::PreparedFeatures(const FeatureInput &input, const EngineHost *host,
                                   WorkerPool &pool, int32_t firstFeature)
    : numSamples_(input.numSamples)
{
    if (input.sparse) {
        sparse_.reset(
            new SparseFeatures(*input.sparse, numSamples_, host, pool, firstFeature, features_));
        return;
    }
    const size_t samples = (size_t)input.numSamples;
    const size_t workers = (size_t)pool.numWorkers();
    FeatureChunk chunk;
    chunk.prepared = this;
    chunk.host = host;
    chunk.firstFeature = firstFeature;
    chunk.workerColumns.resize(workers);
    chunk.workerGroups.resize(workers);
    chunk.workerScratch.assign(workers, Scratch{nullptr, 0});
    auto prepareChunk = [&](const py::array &array, int32_t first) {
        chunk.data = static_cast<const char *>(array.data());
        chunk.type = valueTypeOf(array, "X");
        chunk.sampleStride = elementStride(array, 0, "X");
        chunk.featureStride = elementStride(array, 1, "X");
        chunk.first = first;
        chunk.count = (int32_t)array.shape(1);
        py::gil_scoped_release release;
        pool.run((chunk.count + columnsPerGroup - 1) / columnsPerGroup,
                 &FeatureChunk::prepareGroups, &chunk);
    };
    try {
        {
            py::gil_scoped_release release;
            narrowBlock_.reset(new uint8_t[samples * (size_t)input.numFeatures]);
            wideColumns_.resize((size_t)input.numFeatures);
            features_.resize((size_t)input.numFeatures);
        }
        if (input.source.is_none()) {
            prepareChunk(input.array, 0);
        } else {
            const int32_t perBlock = columnsPerGroup * sourceGroupsPerWorker * pool.numWorkers();
            for (int32_t begin = 0; begin < input.numFeatures; begin += perBlock) {
                const int32_t end = std::min(input.numFeatures, begin + perBlock);
                py::object returned = input.source.attr("column_block")(begin, end);
                if (!py::isinstance<py::array>(returned)) {
                    throw py::type_error("X: column_block must return a numpy array");
                }
                py::array block = py::reinterpret_borrow<py::array>(returned);
                if (block.ndim() != 2 || block.shape(0) != input.numSamples
                    || block.shape(1) != end - begin) {
                    throw py::value_error(
                        "X: column_block(" + std::to_string(begin) + ", " + std::to_string(end)
                        + ") must return an array of shape (" + std::to_string(input.numSamples)
                        + ", " + std::to_string(end - begin) + ")");
                }
                prepareChunk(block, begin);
            }
        }
    } catch (...) {
        for (Scratch &scratch : chunk.workerScratch) releaseScratch(host, &scratch);
        throw;
    }
    for (Scratch &scratch : chunk.workerScratch) releaseScratch(host, &scratch);
}

py::tuple PreparedFeatures::labelsOf(int32_t j) const
{
    Variable variable = features_[(size_t)j];
    const size_t samples = (size_t)numSamples_;
    std::unique_ptr<uint8_t[]> expandedNarrow;
    std::unique_ptr<uint32_t[]> expandedWide;
    if (isSparse(variable)) {
        const bool narrow = variable.numStates <= maxNarrowStates;
        if (narrow) expandedNarrow.reset(new uint8_t[samples]);
        else expandedWide.reset(new uint32_t[samples]);
        variable = expandSparse(variable, numSamples_, expandedNarrow.get(), expandedWide.get());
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
