/*
 * The extension module weightedinfo._engine: the engine's measures, distributions and
 * selection on numpy arrays. Arguments arrive checked by the Python layer (shapes,
 * lengths, element types, weights as contiguous doubles); this layer reads the arrays
 * in place, runs the engine without the GIL on a CallMemory host, and turns engine
 * failures into Python exceptions.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/Distributions.h"
#include "engine/Measures.h"
#include "engine/Selection.h"
#include "python/src/CallMemory.h"
#include "python/src/Columns.h"
#include "python/src/WorkerPool.h"

namespace py = pybind11;

namespace weightedinfo {

namespace {

using Weights = py::array_t<double, py::array::c_style | py::array::forcecast>;

/* Threads of one selection at most (and never more than its features). */
const int32_t maxWorkers = 256;

ValueType valueTypeOf(const py::array &array,
                      const std::string &name)
{
    char kind = array.dtype().kind();
    py::ssize_t size = array.itemsize();
    if (kind == 'b' && size == 1) return ValueType::Bool;
    if (kind == 'i' && size == 1) return ValueType::Int8;
    if (kind == 'u' && size == 1) return ValueType::UInt8;
    if (kind == 'i' && size == 2) return ValueType::Int16;
    if (kind == 'u' && size == 2) return ValueType::UInt16;
    if (kind == 'i' && size == 4) return ValueType::Int32;
    if (kind == 'u' && size == 4) return ValueType::UInt32;
    if (kind == 'i' && size == 8) return ValueType::Int64;
    if (kind == 'u' && size == 8) return ValueType::UInt64;
    if (kind == 'f' && size == 4) return ValueType::Float32;
    if (kind == 'f' && size == 8) return ValueType::Float64;
    throw py::type_error(name + ": unsupported element type " + py::str(array.dtype()).cast<std::string>());
}

/* Element stride of an aligned, native-order array along axis. */
std::ptrdiff_t elementStride(const py::array &array,
                             py::ssize_t axis,
                             const std::string &name)
{
    py::ssize_t bytes = array.strides(axis);
    if (bytes % array.itemsize() != 0 || !(array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_)) {
        throw py::value_error(name + ": the array's memory layout cannot be read in place");
    }
    return bytes / array.itemsize();
}

/* A one-dimensional array as a column. */
StridedColumn columnOf(const py::array &array,
                       const std::string &name)
{
    if (array.ndim() != 1) throw py::value_error(name + " must be one-dimensional");
    return StridedColumn{array.data(), valueTypeOf(array, name), elementStride(array, 0, name)};
}

int32_t sampleCount(py::ssize_t length,
                    const std::string &name)
{
    if (length < 1 || length > INT32_MAX) {
        throw py::value_error(name + " must hold 1 to 2147483647 samples");
    }
    return (int32_t)length;
}

void requireLength(py::ssize_t length,
                   int32_t numSamples,
                   const std::string &name)
{
    if (length != numSamples) throw py::value_error(name + " does not hold one value per sample");
}

/* Runs step, prefixing the message of an engine failure with where it happened. */
template <typename Step>
auto naming(const std::string &where,
            Step step)
{
    try {
        return step();
    } catch (const EngineFailure &failure) {
        if (failure.outOfMemory()) throw;
        throw EngineFailure(where + ": " + failure.what());
    }
}

/* Plain entropy of a prepared variable in bits: -sum of p * ln(p) over its states in
 * ascending order, p = count / numSamples, divided by ln 2 after the loop. */
double plainEntropy(const Variable &variable,
                    int32_t numSamples)
{
    std::vector<int64_t> counts((size_t)variable.numStates, 0);
    for (int32_t i = 0; i < numSamples; i++) counts[variable.labels[i]]++;
    double sum = 0.0;
    for (int64_t count : counts) {
        double p = (double)count / numSamples;
        if (p > 0) sum -= std::log(p) * p;
    }
    return sum / 0.6931471805599453;
}

/* Ends a selection with KeyboardInterrupt (or whatever a signal handler raised)
 * when a signal is pending. */
void checkSignals(void *)
{
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

double measure(int kind,
               const std::vector<py::array> &variables,
               const std::vector<std::string> &names,
               const Weights &weights)
{
    if (kind < measureEntropy || kind > measureConditionalMutualInformation) {
        throw py::value_error("unknown measure");
    }
    if (variables.empty() || variables.size() > 3 || names.size() != variables.size()) {
        throw py::value_error("one to three variables, each with a name");
    }
    int32_t numSamples = sampleCount(variables[0].size(), names[0]);
    std::vector<StridedColumn> columns;
    for (size_t v = 0; v < variables.size(); v++) {
        columns.push_back(columnOf(variables[v], names[v]));
        requireLength(variables[v].size(), numSamples, names[v]);
    }
    if (weights.ndim() != 1) throw py::value_error("weights must be one-dimensional");
    requireLength(weights.size(), numSamples, "weights");
    const double *weightData = weights.data();

    py::gil_scoped_release release;
    CallMemory memory;
    Scratch scratch = {nullptr, 0};
    std::vector<std::unique_ptr<uint32_t[]>> labels;
    std::vector<Variable> prepared;
    for (size_t v = 0; v < columns.size(); v++) {
        labels.emplace_back(new uint32_t[(size_t)numSamples]);
        prepared.push_back(naming(names[v], [&] {
            return prepareColumn(memory.host(), &scratch, columns[v], numSamples, labels.back().get());
        }));
    }
    releaseScratch(memory.host(), &scratch);
    while (prepared.size() < 3) prepared.push_back(prepared[0]);
    return weightedMeasure(memory.host(), (MeasureKind)kind, &prepared[0], &prepared[1], &prepared[2], weightData,
                           numSamples);
}

py::tuple distribution(const py::array &x,
                       const Weights &weights)
{
    int32_t numSamples = sampleCount(x.size(), "x");
    StridedColumn column = columnOf(x, "x");
    if (weights.ndim() != 1) throw py::value_error("weights must be one-dimensional");
    requireLength(weights.size(), numSamples, "weights");

    CallMemory memory;
    std::unique_ptr<uint32_t[]> labels(new uint32_t[(size_t)numSamples]);
    int32_t numStates;
    {
        py::gil_scoped_release release;
        numStates = naming("x", [&] { return discretiseColumn(memory.host(), column, numSamples, labels.get()); });
    }
    /* Two tables of doubles, asked of numpy only when the machine can hold them. */
    requireDistributionMemory(memory.host(), numStates, 2 * sizeof(double) * (uint64_t)numStates);
    py::array_t<double> probabilities(numStates);
    py::array_t<double> meanWeights(numStates);
    double *probabilityData = probabilities.mutable_data();
    double *meanWeightData = meanWeights.mutable_data();
    {
        py::gil_scoped_release release;
        weightedDistribution(memory.host(), labels.get(), numStates, weights.data(), numSamples, probabilityData,
                             meanWeightData);
    }
    return py::make_tuple(probabilities, meanWeights, numStates);
}

py::tuple jointDistribution(const py::array &x,
                            const py::array &y,
                            const Weights &weights)
{
    int32_t numSamples = sampleCount(x.size(), "x");
    StridedColumn first = columnOf(x, "x");
    StridedColumn second = columnOf(y, "y");
    requireLength(y.size(), numSamples, "y");
    if (weights.ndim() != 1) throw py::value_error("weights must be one-dimensional");
    requireLength(weights.size(), numSamples, "weights");

    CallMemory memory;
    std::unique_ptr<uint32_t[]> firstLabels(new uint32_t[(size_t)numSamples]);
    std::unique_ptr<uint32_t[]> secondLabels(new uint32_t[(size_t)numSamples]);
    int32_t numFirst, numSecond;
    {
        py::gil_scoped_release release;
        numFirst = naming("x", [&] { return discretiseColumn(memory.host(), first, numSamples, firstLabels.get()); });
        numSecond =
            naming("y", [&] { return discretiseColumn(memory.host(), second, numSamples, secondLabels.get()); });
    }
    const int64_t numJoint = jointDistributionCells(memory.host(), numFirst, numSecond);
    const int64_t numCells = numJoint + numFirst + numSecond;
    requireDistributionMemory(memory.host(), numCells, 2 * sizeof(double) * (uint64_t)numCells);
    py::array_t<double> jointProbabilities(numJoint), jointMeanWeights(numJoint);
    py::array_t<double> firstProbabilities(numFirst), firstMeanWeights(numFirst);
    py::array_t<double> secondProbabilities(numSecond), secondMeanWeights(numSecond);
    double *outputs[6] = {jointProbabilities.mutable_data(), jointMeanWeights.mutable_data(),
                          firstProbabilities.mutable_data(), firstMeanWeights.mutable_data(),
                          secondProbabilities.mutable_data(), secondMeanWeights.mutable_data()};
    int64_t lengths[6] = {numJoint, numJoint, numFirst, numFirst, numSecond, numSecond};
    for (int output = 0; output < 6; output++) std::fill(outputs[output], outputs[output] + lengths[output], 0.0);
    {
        py::gil_scoped_release release;
        weightedJointDistribution(memory.host(), firstLabels.get(), numFirst, secondLabels.get(), numSecond,
                                  weights.data(), numSamples, outputs[0], outputs[1], outputs[2], outputs[3],
                                  outputs[4], outputs[5]);
    }
    return py::make_tuple(jointProbabilities, jointMeanWeights, numJoint, firstProbabilities, firstMeanWeights,
                          numFirst, secondProbabilities, secondMeanWeights, numSecond);
}

/* Columns prepared together: in row-major input, a group of neighbouring columns
 * is gathered into a column-major buffer with one pass over its rows. */
const int32_t columnsPerGroup = 16;

/* The feature columns of a selection and where they are prepared: features of at most
 * maxNarrowStates states as bytes in one block, wider ones as 32-bit labels of their
 * own; each worker has its own buffers and scratch. */
struct PreparedFeatures {
    const EngineHost *host;
    const char *data;
    ValueType type;
    std::ptrdiff_t sampleStride;
    std::ptrdiff_t featureStride;
    int32_t numSamples;
    int32_t numFeatures;
    std::unique_ptr<uint8_t[]> narrowBlock;
    std::vector<std::unique_ptr<uint32_t[]>> wideColumns;
    std::vector<std::unique_ptr<uint32_t[]>> workerColumns;
    std::vector<std::unique_ptr<char[]>> workerGroups;
    std::vector<Scratch> workerScratch;
    std::vector<Variable> features;
};

/* True when a sample's values of neighbouring features lie closer together than a
 * feature's values of neighbouring samples: reading column by column would then
 * revisit the same memory once per column. */
bool rowMajor(const PreparedFeatures &prepared)
{
    return std::abs(prepared.featureStride) < std::abs(prepared.sampleStride);
}

void prepareFeatureGroups(void *job,
                          int32_t worker,
                          int32_t beginGroup,
                          int32_t endGroup)
{
    PreparedFeatures &prepared = *static_cast<PreparedFeatures *>(job);
    const size_t samples = (size_t)prepared.numSamples;
    const size_t bytes = valueSize(prepared.type);
    std::unique_ptr<uint32_t[]> &column = prepared.workerColumns[(size_t)worker];
    if (!column) column.reset(new uint32_t[samples]);
    for (int32_t group = beginGroup; group < endGroup; group++) {
        const int32_t first = group * columnsPerGroup;
        const int32_t count = std::min(columnsPerGroup, prepared.numFeatures - first);
        StridedColumn firstColumn{prepared.data + (std::ptrdiff_t)bytes * prepared.featureStride * first,
                                  prepared.type, prepared.sampleStride};
        std::ptrdiff_t columnStride = prepared.featureStride;
        if (rowMajor(prepared)) {
            std::unique_ptr<char[]> &buffer = prepared.workerGroups[(size_t)worker];
            if (!buffer) buffer.reset(new char[bytes * samples * (size_t)columnsPerGroup]);
            gatherColumns(firstColumn, prepared.featureStride, count, prepared.numSamples, buffer.get());
            firstColumn = StridedColumn{buffer.get(), prepared.type, 1};
            columnStride = (std::ptrdiff_t)samples;
        }
        for (int32_t c = 0; c < count; c++) {
            const int32_t j = first + c;
            StridedColumn values{static_cast<const char *>(firstColumn.data) + (std::ptrdiff_t)bytes * columnStride * c,
                                 prepared.type, firstColumn.stride};
            uint8_t *narrow = prepared.narrowBlock.get() + samples * (size_t)j;
            Variable variable = naming("X, column " + std::to_string(j), [&] {
                return prepareNarrowingColumn(prepared.host, &prepared.workerScratch[(size_t)worker], values,
                                              prepared.numSamples, column.get(), narrow);
            });
            if (variable.narrowLabels == nullptr) {
                prepared.wideColumns[(size_t)j] = std::move(column);
                variable.labels = prepared.wideColumns[(size_t)j].get();
                column.reset(new uint32_t[samples]);
            }
            prepared.features[(size_t)j] = variable;
        }
    }
}

py::tuple selectColumns(const py::array &features,
                        const py::array &classLabels,
                        int32_t k,
                        int criterion,
                        const Weights &weights,
                        int32_t numWorkers)
{
    if (features.ndim() != 2) throw py::value_error("X must be two-dimensional");
    int32_t numSamples = sampleCount(features.shape(0), "X");
    if (features.shape(1) < 1 || features.shape(1) > INT32_MAX) {
        throw py::value_error("X must hold 1 to 2147483647 features");
    }
    int32_t numFeatures = (int32_t)features.shape(1);
    if (k < 1 || k > numFeatures) throw py::value_error("k must lie between 1 and the number of features");
    if (criterion < criterionCMIM || criterion > criterionCondMI) throw py::value_error("unknown criterion");
    PreparedFeatures prepared;
    prepared.data = static_cast<const char *>(features.data());
    prepared.type = valueTypeOf(features, "X");
    prepared.sampleStride = elementStride(features, 0, "X");
    prepared.featureStride = elementStride(features, 1, "X");
    prepared.numSamples = numSamples;
    prepared.numFeatures = numFeatures;
    StridedColumn classColumn = columnOf(classLabels, "y");
    requireLength(classLabels.size(), numSamples, "y");
    if (weights.ndim() != 1) throw py::value_error("weights must be one-dimensional");
    requireLength(weights.size(), numSamples, "weights");
    py::array_t<int32_t> selected(k);
    py::array_t<double> scores(k);
    int32_t *selectedData = selected.mutable_data();
    double *scoreData = scores.mutable_data();
    std::fill(selectedData, selectedData + k, 0);
    std::fill(scoreData, scoreData + k, 0.0);

    {
        py::gil_scoped_release release;
        CallMemory memory;
        Scratch scratch = {nullptr, 0};
        std::unique_ptr<uint32_t[]> classStates(new uint32_t[(size_t)numSamples]);
        Variable classVariable = naming(
            "y", [&] { return prepareColumn(memory.host(), &scratch, classColumn, numSamples, classStates.get()); });
        releaseScratch(memory.host(), &scratch);
        if (1e-7 > plainEntropy(classVariable, numSamples)) {
            throw py::value_error("y holds one class only (its entropy is below 1e-7 bits), so every mutual "
                                  "information with it is 0 and no feature can be selected");
        }
        WorkerPool pool(std::min({numWorkers, numFeatures, maxWorkers}));
        prepared.host = memory.host();
        prepared.narrowBlock.reset(new uint8_t[(size_t)numSamples * (size_t)numFeatures]);
        prepared.wideColumns.resize((size_t)numFeatures);
        prepared.workerColumns.resize((size_t)pool.numWorkers());
        prepared.workerGroups.resize((size_t)pool.numWorkers());
        prepared.workerScratch.assign((size_t)pool.numWorkers(), Scratch{nullptr, 0});
        prepared.features.resize((size_t)numFeatures);
        pool.run((numFeatures + columnsPerGroup - 1) / columnsPerGroup, &prepareFeatureGroups, &prepared);
        for (Scratch &workerScratch : prepared.workerScratch) releaseScratch(memory.host(), &workerScratch);
        prepared.workerColumns.clear();
        prepared.workerGroups.clear();

        SelectionProblem problem;
        problem.numSamples = numSamples;
        problem.numFeatures = numFeatures;
        problem.features = prepared.features.data();
        problem.classLabels = classVariable;
        problem.weights = weights.data();
        EngineParallel parallel = pool.parallel(&checkSignals);
        selectFeatures(memory.host(), &parallel, (SelectionCriterion)criterion, k, &problem, selectedData,
                       scoreData);
    }
    return py::make_tuple(selected, scores);
}

} // namespace

} // namespace weightedinfo

PYBIND11_MODULE(_engine, module)
{
    using namespace weightedinfo;
    module.doc() = "The weighted information engine on numpy arrays; use the weightedinfo package instead.";
    py::register_exception_translator([](std::exception_ptr pending) {
        try {
            if (pending) std::rethrow_exception(pending);
        } catch (const EngineFailure &failure) {
            PyErr_SetString(failure.outOfMemory() ? PyExc_MemoryError : PyExc_ValueError, failure.what());
        }
    });
    module.def("measure", &measure, py::arg("kind"), py::arg("variables"), py::arg("names"), py::arg("weights"));
    module.def("distribution", &distribution, py::arg("x"), py::arg("weights"));
    module.def("joint_distribution", &jointDistribution, py::arg("x"), py::arg("y"), py::arg("weights"));
    module.def("select", &selectColumns, py::arg("X"), py::arg("y"), py::arg("k"), py::arg("criterion"),
               py::arg("weights"), py::arg("n_workers"));
    module.attr("MEASURE_KINDS") = py::make_tuple(
        py::make_tuple("entropy", (int)measureEntropy), py::make_tuple("joint_entropy", (int)measureJointEntropy),
        py::make_tuple("conditional_entropy", (int)measureConditionalEntropy),
        py::make_tuple("mutual_information", (int)measureMutualInformation),
        py::make_tuple("conditional_mutual_information", (int)measureConditionalMutualInformation));
    module.attr("CRITERIA") = py::make_tuple(
        py::make_tuple("cmim", (int)criterionCMIM), py::make_tuple("jmi", (int)criterionJMI),
        py::make_tuple("disr", (int)criterionDISR), py::make_tuple("condmi", (int)criterionCondMI));
}
