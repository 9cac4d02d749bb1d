/*
 * Bins numeric columns for Python, dense or compressed-column, and defines the module's entry
 * points for it. For dense input, binNumbers splits the columns into groups that a worker pool
 * handles in BinNumberJob::binGroups, which learns each column's cuts and then writes its bin
 * numbers into one shared matrix. PreparedColumns instead hands the same rule and keep flags to
 * PreparedFeatures and holds on to the result. Sparse input takes two calls: sparseBins learns the
 * cuts, and sparseBinNumbers applies the ranges it returned. Python objects are handled with the
 * interpreter lock held, which is released only while pools start and binGroups runs.
 */
#include "python/src/BinningBinding.h"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Stopping.h"
#include "python/src/ArrayInput.h"
#include "python/src/CallMemory.h"
#include "python/src/Interrupts.h"

using namespace weighted_engine;

namespace weightedinfo {

namespace {

/* Rows binned at a time across a group of columns. */
const int32_t rowsPerBlock = 512;

// Checks the strategy number before the cast to BinStrategy, so that only numbers from binAuto to
// binUniform become one. Two bins is the least accepted, so numBins - 1, the most cuts a column
// can have, is at least 1.
BinRule ruleOf(int strategy, int32_t numBins)
{
    if (strategy < binAuto || strategy > binUniform) {
        throw py::value_error("unknown binning strategy");
    }
    if (numBins < 2) throw py::value_error("n_bins must be at least 2");
    return BinRule{(BinStrategy)strategy, numBins};
}

int32_t workerCount(int32_t numWorkers, int32_t numFeatures)
{
    // One worker per group of columns is the most that can be busy, so the request is cut to the
    // group count, rounded up, and to 256. With 16 columns to a group, 40 features make (40 + 15)
    // / 16 = 3 groups, and 8 requested workers become 3. No features, or a request of zero or
    // less, still gives 1.
    return std::max(
        1, std::min({numWorkers, (numFeatures + columnsPerGroup - 1) / columnsPerGroup, 256}));
}

/* The bin numbers of the columns of one array, written into a C-order int32 matrix of
 * all the columns. */
struct BinNumberJob {
    const EngineHost *host;
    // The array being binned now: the whole input, or one block of a column source. It is replaced
    // between runs of the pool, as are the keep flags.
    ColumnLayout layout;
    int32_t numSamples;
    int32_t numColumns;
    BinRule rule;
    // Indexed from the start of the current array, unlike columns, which is indexed by column of
    // the whole matrix.
    const std::vector<uint8_t> *keep;
    std::vector<ColumnBinning> *columns;
    int32_t *binNumbers;
    // This and the next two vectors hold one entry per worker, so workers never share a buffer.
    std::vector<BinningBuffers> workerBuffers;
    std::vector<std::vector<char>> workerGroups;
    std::vector<std::vector<const double *>> workerValues;

    static void binGroups(void *job, int32_t worker, int32_t beginGroup, int32_t endGroup);
};

// Static, with the job passed as a void pointer, so that it can be handed to the pool as a plain
// function. Groups do not overlap, so two groups never write the same entry of columns or the same
// matrix column.
void BinNumberJob::binGroups(void *context, int32_t worker, int32_t beginGroup, int32_t endGroup)
{
    BinNumberJob &job = *static_cast<BinNumberJob *>(context);
    const size_t bytes = valueSize(job.layout.type);
    const size_t samples = (size_t)job.numSamples;
    BinningBuffers &buffers = job.workerBuffers[(size_t)worker];
    for (int32_t group = beginGroup; group < endGroup; group++) {
        const int32_t offset = group * columnsPerGroup;
        const int32_t count = std::min(columnsPerGroup, job.layout.count - offset);
        // Strides count values while data is addressed in bytes, hence the factor bytes. With
        // 4-byte values, a feature stride of 1 and an offset of 16, the group starts 64 bytes in.
        StridedColumn firstColumn{job.layout.data
                                      + (std::ptrdiff_t)bytes * job.layout.featureStride * offset,
                                  job.layout.type, job.layout.sampleStride};
        std::ptrdiff_t columnStride = job.layout.featureStride;
        // In a row-major array the values of one column lie far apart, so the whole group is
        // copied out in one pass. From here on the copy stands in for the array: stride 1 within a
        // column, and numSamples values from one column to the next.
        if (job.layout.rowMajor()) {
            std::vector<char> &buffer = job.workerGroups[(size_t)worker];
            // Sized for a full group even when count is smaller, so the size stays the same for
            // all groups of an array.
            buffer.resize(bytes * samples * (size_t)columnsPerGroup);
            gatherColumns(firstColumn, job.layout.featureStride, count, job.numSamples,
                          buffer.data());
            firstColumn = StridedColumn{buffer.data(), job.layout.type, 1};
            columnStride = (std::ptrdiff_t)samples;
        }
        std::vector<const double *> &groupValues = job.workerValues[(size_t)worker];
        // Clears the pointers of the previous group, whose buffer may have been overwritten. Null
        // marks a column that the block loop below must not bin.
        groupValues.assign((size_t)count, nullptr);
        for (int32_t c = 0; c < count; c++) {
            // Asked once per column, so a stop request waits for at most about one column's work
            // in each worker.
            stopIfAsked(job.host);
            const int32_t j = job.layout.first + offset + c;
            StridedColumn values{static_cast<const char *>(firstColumn.data)
                                     + (std::ptrdiff_t)bytes * columnStride * c,
                                 job.layout.type, firstColumn.stride};
            ColumnBinning &binning = (*job.columns)[(size_t)j];
            // Null label pointers mean that only the bins are learnt here; no variable is
            // prepared.
            binAndPrepareColumn(job.host, buffers, values, job.numSamples, job.rule,
                                (*job.keep)[(size_t)(offset + c)] != 0, binning, nullptr, nullptr);
            // Kept columns get their zeros in the block loop below. A refused or inexact column
            // has no usable cuts, so no bin numbers are written for it.
            if (binning.bins.numCuts == keptColumn || stopsBinning(binning)) continue;
            // These values stay in place until the group is done, in the array or in the worker's
            // group buffer, so their binning can wait for the block loop. Converted columns cannot
            // wait, since the next column reuses buffers.doubles.
            if (job.layout.type == ValueType::Float64 && values.stride == 1) {
                groupValues[(size_t)c] = static_cast<const double *>(values.data);
                continue;
            }
            // doublesOf gives null only for inexact columns, which were skipped above. Writing
            // starts at column j of the first row and steps numColumns entries, one matrix row,
            // per sample.
            binNumbersOf(doublesOf(values, job.numSamples, buffers.doubles), job.numSamples,
                         binning.cuts.data(), binning.bins.numCuts, job.binNumbers + j,
                         job.numColumns);
        }
        /* Contiguous doubles are binned a block of rows at a time across the group, so
         * that each row's bins of the group are written together; kept columns read 0. */
        for (int32_t begin = 0; begin < job.numSamples; begin += rowsPerBlock) {
            // The last block may be shorter: 1200 rows are binned as 512, 512 and 176.
            const int32_t rows = std::min(rowsPerBlock, job.numSamples - begin);
            for (int32_t c = 0; c < count; c++) {
                const int32_t j = job.layout.first + offset + c;
                const ColumnBinning &binning = (*job.columns)[(size_t)j];
                // The product is taken in size_t because it can exceed int32: row 100000 of a
                // matrix with 50000 columns starts at entry 5000000000.
                int32_t *target = job.binNumbers + (size_t)begin * (size_t)job.numColumns + j;
                if (groupValues[(size_t)c] != nullptr) {
                    binNumbersOf(groupValues[(size_t)c] + begin, rows, binning.cuts.data(),
                                 binning.bins.numCuts, target, job.numColumns);
                } else if (binning.bins.numCuts == keptColumn) {
                    // The zeros must be written out, as the new NumPy array does not start out
                    // cleared.
                    for (int32_t i = 0; i < rows; i++) target[(size_t)i * job.numColumns] = 0;
                }
            }
        }
    }
}

// Copies the cuts into new arrays that Python owns. A column that was binned but has no cuts gives
// an empty array, which differs from the None of a kept column.
py::list edgesOf(const std::vector<ColumnBinning> &columns)
{
    py::list edges;
    for (const ColumnBinning &column : columns) {
        if (column.bins.numCuts == keptColumn) {
            edges.append(py::none());
            continue;
        }
        py::array_t<double> cuts((py::ssize_t)column.cuts.size());
        std::copy(column.cuts.begin(), column.cuts.end(), cuts.mutable_data());
        edges.append(cuts);
    }
    return edges;
}

/* (column, count, row, is_nan) of the first refused column, or None. */
py::object refusalOf(const std::vector<ColumnBinning> &columns, int32_t stoppedAt)
{
    if (stoppedAt < 0) return py::none();
    const ColumnBins &bins = columns[(size_t)stoppedAt].bins;
    // The column stopped the binning for being inexact, which inexactOf reports instead.
    if (bins.numNonFinite == 0) return py::none();
    return py::make_tuple(stoppedAt, bins.numNonFinite, bins.firstNonFinite, bins.firstIsNaN);
}

// The counterpart of refusalOf for the same stoppedAt: the column's number when its integers were
// too large for doubles, else None.
py::object inexactOf(const std::vector<ColumnBinning> &columns, int32_t stoppedAt)
{
    if (stoppedAt < 0 || !columns[(size_t)stoppedAt].inexact) return py::none();
    return py::int_(stoppedAt);
}

/* (bin numbers, edges, refusal, inexact column) of the columns of X: the bin numbers
 * as a C-order int32 matrix in which kept columns read 0. */
py::tuple binNumbers(const py::object &X, int strategy, int32_t numBins, const py::object &keep,
                     int32_t numWorkers)
{
    // A bad strategy or bin count is rejected before the input is read or the matrix allocated.
    const BinRule rule = ruleOf(strategy, numBins);
    FeatureInput input = featureInput(X);
    py::array_t<int32_t> binNumbers(
        {(py::ssize_t)input.numSamples, (py::ssize_t)input.numFeatures});
    std::vector<ColumnBinning> columns((size_t)input.numFeatures);
    std::vector<uint8_t> kept;
    CallMemory memory(&pythonSignalRaised);
    BinNumberJob job;
    job.host = memory.host();
    job.numSamples = input.numSamples;
    job.numColumns = input.numFeatures;
    job.rule = rule;
    job.keep = &kept;
    job.columns = &columns;
    job.binNumbers = binNumbers.mutable_data();
    std::unique_ptr<WorkerPool> pool;
    {
        py::gil_scoped_release release;
        pool.reset(new WorkerPool(workerCount(numWorkers, input.numFeatures)));
    }
    // Sized from the pool itself, since binGroups indexes these by the worker number that the pool
    // passes.
    job.workerBuffers.resize((size_t)pool->numWorkers());
    job.workerGroups.resize((size_t)pool->numWorkers());
    job.workerValues.resize((size_t)pool->numWorkers());
    /* Bins the columns of array as first .. ; false once a column of them is refused. */
    auto binArray = [&](const py::array &array, int32_t first) {
        job.layout = columnLayoutOf(array, first);
        keptColumns(keep, first, job.layout.count, kept);
        {
            py::gil_scoped_release release;
            pool->run((job.layout.count + columnsPerGroup - 1) / columnsPerGroup,
                      &BinNumberJob::binGroups, &job);
        }
        return firstStoppingColumn(columns, first, first + job.layout.count) < 0;
    };
    try {
        if (input.source.is_none()) {
            binArray(input.array, 0);
        } else {
            // A whole number of groups for each worker, so that only the last block can end in a
            // partial group.
            const int32_t perBlock = columnsPerGroup * sourceGroupsPerWorker * pool->numWorkers();
            for (int32_t begin = 0; begin < input.numFeatures; begin += perBlock) {
                const int32_t end = std::min(input.numFeatures, begin + perBlock);
                py::array block = sourceColumnBlock(input.source, begin, end, input.numSamples);
                // Later columns are not requested from the source once one stops the binning.
                // Their entries keep the defaults of ColumnBinning, so edgesOf gives None for
                // them.
                if (!binArray(block, begin)) break;
            }
        }
    } catch (...) {
        for (BinningBuffers &buffers : job.workerBuffers) buffers.release(memory.host());
        throw;
    }
    for (BinningBuffers &buffers : job.workerBuffers) buffers.release(memory.host());
    // Scans the whole matrix again, so the column reported is the lowest-numbered one, whichever
    // worker finished first.
    const int32_t stoppedAt = firstStoppingColumn(columns, 0, input.numFeatures);
    return py::make_tuple(binNumbers, edgesOf(columns), refusalOf(columns, stoppedAt),
                          inexactOf(columns, stoppedAt));
}

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using IndexArray = py::array_t<int64_t, py::array::c_style | py::array::forcecast>;

/* indptr as the column pointers of a compressed-column matrix of numStored stored
 * entries: numColumns + 1 ascending offsets from 0 to numStored, each column's count
 * within int32. */
void checkColumnPointers(const IndexArray &indptr, py::ssize_t numStored)
{
    const int64_t *offsets = indptr.data();
    const py::ssize_t size = indptr.size();
    // The shape and size tests come first, because offsets[0] and offsets[size - 1] exist only
    // when size is at least 1.
    if (indptr.ndim() != 1 || size < 1 || offsets[0] != 0 || offsets[size - 1] != numStored) {
        throw py::value_error("indptr must run from 0 to the number of stored values");
    }
    for (py::ssize_t j = 0; j + 1 < size; j++) {
        // Offsets start at 0 and have ascended up to j, so the difference is taken between
        // non-negative numbers and cannot overflow. Together with the end points this puts each
        // offset between 0 and numStored.
        if (offsets[j + 1] < offsets[j] || offsets[j + 1] - offsets[j] > INT32_MAX) {
            throw py::value_error("indptr must ascend, by at most 2147483647 a column");
        }
    }
}

/* (kept, cuts, starts, ends) of the columns of a compressed-column matrix of numSamples
 * rows (stored values data, column pointers indptr), zero counted once for every row not
 * stored: whether each column keeps its values, and the cuts of the others one column
 * after another (column j's from starts[j] to ends[j]). */
py::tuple sparseBins(const DoubleArray &data, const IndexArray &indptr, int32_t numSamples,
                     int strategy, int32_t numBins)
{
    const BinRule rule = ruleOf(strategy, numBins);
    checkColumnPointers(indptr, data.size());
    const py::ssize_t numColumns = indptr.size() - 1;
    const int64_t *offsets = indptr.data();
    const double *values = data.data();
    py::array_t<bool> kept(numColumns);
    py::array_t<int64_t> starts(numColumns);
    py::array_t<int64_t> ends(numColumns);
    bool *keptOf = kept.mutable_data();
    int64_t *startOf = starts.mutable_data();
    int64_t *endOf = ends.mutable_data();
    std::vector<double> cuts;
    std::vector<double> columnCuts;
    /* The scratch blocks go with memory, on every way out. */
    CallMemory memory(&pythonSignalRaised);
    BinScratch scratch = {{nullptr, 0}, {nullptr, 0}};
    for (py::ssize_t j = 0; j < numColumns; j++) {
        // The cast loses nothing, as checkColumnPointers limits a column to INT32_MAX stored
        // values.
        const int32_t numStored = (int32_t)(offsets[j + 1] - offsets[j]);
        // The rows not stored count as zeros, and their number, numSamples - numStored, must not
        // be negative.
        if (numStored > numSamples) throw py::value_error("a column stores more values than rows");
        /* Cuts are at most numBins - 1, and fewer than the distinct values. */
        const size_t room = std::min<size_t>((size_t)numBins - 1, (size_t)numStored + 1);
        // The buffer only grows and is reused from column to column. With 10 bins and 3 stored
        // values, room is min(9, 4) = 4: three values and the zero.
        if (columnCuts.size() < room) columnCuts.resize(room);
        const ColumnBins bins = learnSparseBins(memory.host(), &scratch, values + offsets[j],
                                                numStored, numSamples, rule, columnCuts.data());
        if (bins.numNonFinite > 0) {
            throw py::value_error("column " + std::to_string(j) + " holds NaN or infinite values");
        }
        keptOf[j] = bins.numCuts == keptColumn;
        // A kept column adds no cuts, so its range is empty. Columns with 3 cuts, kept, and 2 cuts
        // give starts 0, 3, 3 and ends 3, 3, 5.
        startOf[j] = (int64_t)cuts.size();
        if (!keptOf[j])
            cuts.insert(cuts.end(), columnCuts.begin(), columnCuts.begin() + bins.numCuts);
        endOf[j] = (int64_t)cuts.size();
    }
    py::array_t<double> allCuts((py::ssize_t)cuts.size());
    std::copy(cuts.begin(), cuts.end(), allCuts.mutable_data());
    return py::make_tuple(kept, allCuts, starts, ends);
}

/* The states of the stored values of a compressed-column matrix under the bins that
 * sparseBins gives (kept, cuts, starts, ends), each binned column's less the state of
 * zero, as int32; 0 for the stored values of kept columns. */
py::array_t<int32_t> sparseBinNumbers(const DoubleArray &data, const IndexArray &indptr,
                                      const py::array_t<bool, py::array::c_style> &kept,
                                      const DoubleArray &cuts, const IndexArray &starts,
                                      const IndexArray &ends)
{
    // The arrays come back from Python as separate arguments, so pointers and ranges are checked
    // here before they are used as offsets.
    checkColumnPointers(indptr, data.size());
    const py::ssize_t numColumns = indptr.size() - 1;
    if (kept.size() != numColumns || starts.size() != numColumns || ends.size() != numColumns) {
        throw py::value_error("kept, starts and ends must hold one value a column");
    }
    const int64_t *offsets = indptr.data();
    const int64_t *startOf = starts.data();
    const int64_t *endOf = ends.data();
    for (py::ssize_t j = 0; j < numColumns; j++) {
        // The tests run in this order so that the last subtraction sees 0 <= start <= end; it
        // keeps the cut count within the int32 passed below.
        if (startOf[j] < 0 || endOf[j] < startOf[j] || endOf[j] > cuts.size()
            || endOf[j] - startOf[j] > INT32_MAX) {
            throw py::value_error("starts and ends must mark ranges of the cuts");
        }
    }
    py::array_t<int32_t> states(data.size());
    int32_t *stateOf = states.mutable_data();
    for (py::ssize_t j = 0; j < numColumns; j++) {
        const int32_t numStored = (int32_t)(offsets[j + 1] - offsets[j]);
        if (kept.data()[j]) {
            std::fill(stateOf + offsets[j], stateOf + offsets[j + 1], 0);
            continue;
        }
        // States are relative to zero's, so they can be negative: with cuts -1 and 2, a stored -3
        // gives -1, a stored 0 gives 0 and a stored 5 gives 1. Rows not stored can then be taken
        // as 0.
        sparseBinNumbersOf(data.data() + offsets[j], numStored, cuts.data() + startOf[j],
                           (int32_t)(endOf[j] - startOf[j]), stateOf + offsets[j]);
    }
    return states;
}

} // namespace

// The rule, the keep flags and the input must be set before PreparedFeatures is built, since it
// reads them and records the columns' bins and the stopping column in binning_.
PreparedColumns::PreparedColumns(const py::object &X, int strategy, int32_t numBins,
                                 const py::object &keep, int32_t numWorkers)
{
    binning_.rule = ruleOf(strategy, numBins);
    binning_.keep = keep;
    input_ = featureInput(X);
    // Owned by the object, not local as in binNumbers, because the prepared features use its
    // blocks after the constructor returns. It is declared before prepared_, so it is destroyed
    // after it.
    memory_.reset(new CallMemory(&pythonSignalRaised));
    std::unique_ptr<WorkerPool> pool;
    {
        py::gil_scoped_release release;
        pool.reset(new WorkerPool(workerCount(numWorkers, input_.numFeatures)));
    }
    /* The prepared features may read columns of the array in place: input_ keeps it. */
    prepared_.reset(new PreparedFeatures(input_, memory_->host(), *pool, 0, &binning_, true));
    // Drops the reference to the column source once its columns have been prepared; input_ still
    // gives the shape.
    input_.source = py::none();
}

py::list PreparedColumns::binEdges() const { return edgesOf(binning_.columns); }

py::object PreparedColumns::refusal() const
{
    return refusalOf(binning_.columns, binning_.stoppedAt);
}

py::object PreparedColumns::inexactColumn() const
{
    return inexactOf(binning_.columns, binning_.stoppedAt);
}

// The pointer is borrowed from X and is valid only while the caller keeps X alive.
const PreparedColumns *preparedColumnsOf(const py::object &X)
{
    if (!py::isinstance<PreparedColumns>(X)) return nullptr;
    return &X.cast<const PreparedColumns &>();
}

void defineBinning(py::module_ &module)
{
    py::class_<PreparedColumns>(module, "PreparedColumns")
        .def(py::init<const py::object &, int, int32_t, const py::object &, int32_t>(),
             py::arg("X"), py::arg("strategy"), py::arg("n_bins"), py::arg("keep"),
             py::arg("n_workers"))
        .def_property_readonly("shape",
                               [](const PreparedColumns &prepared) {
                                   return py::make_tuple(prepared.input().numSamples,
                                                         prepared.input().numFeatures);
                               })
        .def("bin_edges", &PreparedColumns::binEdges)
        .def(
            "labels",
            [](const PreparedColumns &prepared, int32_t feature) {
                // labelsOf is reached only with an index from 0 to numFeatures - 1; negative
                // indices do not count from the end as they would in Python.
                if (feature < 0 || feature >= prepared.input().numFeatures) {
                    throw py::value_error("feature " + std::to_string(feature)
                                          + " is not a column");
                }
                return prepared.features().labelsOf(feature);
            },
            py::arg("feature"))
        .def_property_readonly("refusal", &PreparedColumns::refusal)
        .def_property_readonly("inexact_column", &PreparedColumns::inexactColumn);
    module.def("bin_numbers", &binNumbers, py::arg("X"), py::arg("strategy"), py::arg("n_bins"),
               py::arg("keep"), py::arg("n_workers"));
    module.def("sparse_bins", &sparseBins, py::arg("data"), py::arg("indptr"),
               py::arg("num_samples"), py::arg("strategy"), py::arg("n_bins"));
    module.def("sparse_bin_numbers", &sparseBinNumbers, py::arg("data"), py::arg("indptr"),
               py::arg("kept"), py::arg("cuts"), py::arg("starts"), py::arg("ends"));
    // Pairs each strategy name with the number that ruleOf accepts, so that Python code can look
    // the numbers up rather than repeat them.
    module.attr("BIN_STRATEGIES") = py::make_tuple(py::make_tuple("auto", (int)binAuto),
                                                   py::make_tuple("quantile", (int)binQuantile),
                                                   py::make_tuple("uniform", (int)binUniform));
}

} // namespace weightedinfo
