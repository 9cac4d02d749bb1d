/*
 * The extension module weightedinfo._engine: the engine's measures and distributions
 * here, its selection in SelectionBinding.cpp, on numpy arrays. Arguments arrive
 * checked by the Python layer (shapes, lengths, element types, weights as contiguous
 * doubles); this layer reads the arrays in place, runs the engine without the GIL on a
 * CallMemory host, and turns engine failures into Python exceptions.
 */
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Distributions.h"
#include "engine/Measures.h"
#include "python/src/ArrayInput.h"
#include "python/src/BinningBinding.h"
#include "python/src/CallMemory.h"
#include "python/src/Columns.h"
#include "python/src/Interrupts.h"
#include "python/src/SelectionBinding.h"

using namespace weighted_engine;

namespace py = pybind11;

namespace weightedinfo {

namespace {

// Checks the arguments with the GIL held, then turns each variable into labels and hands the
// engine three pointers whatever the measure: missing places are filled with the first variable,
// so the entropy of x is called with x, x, x.
double measure(int kind, const std::vector<py::array> &variables,
               const std::vector<std::string> &names, const Weights &weights)
{
    // Relies on the measure constants being consecutive, from entropy to conditional mutual
    // information; a kind added outside that range needs this check widened.
    if (kind < measureEntropy || kind > measureConditionalMutualInformation) {
        throw py::value_error("unknown measure");
    }
    if (variables.empty() || variables.size() > 3 || names.size() != variables.size()) {
        throw py::value_error("one to three variables, each with a name");
    }
    // The first variable sets the sample count that the others and the weights must match.
    int32_t numSamples = sampleCount(variables[0].size(), names[0]);
    std::vector<StridedColumn> columns;
    for (size_t v = 0; v < variables.size(); v++) {
        columns.push_back(columnOf(variables[v], names[v]));
        requireLength(variables[v].size(), numSamples, names[v]);
    }
    if (weights.ndim() != 1) throw py::value_error("weights must be one-dimensional");
    requireLength(weights.size(), numSamples, "weights");
    const double *weightData = weights.data();

    // Stays released to the end of the function, as the result is a plain double;
    // pythonSignalRaised takes the GIL itself when the host asks it.
    py::gil_scoped_release release;
    CallMemory memory(&pythonSignalRaised);
    Scratch scratch = {nullptr, 0};
    // Owns the label buffers that the prepared variables point at, so it has to live until the
    // measure is computed; growing the vector moves the pointers, not the buffers.
    std::vector<std::unique_ptr<uint32_t[]>> labels;
    std::vector<Variable> prepared;
    for (size_t v = 0; v < columns.size(); v++) {
        labels.emplace_back(new uint32_t[(size_t)numSamples]);
        prepared.push_back(naming(names[v], -1, [&] {
            return prepareColumn(memory.host(), &scratch, columns[v], numSamples,
                                 labels.back().get());
        }));
    }
    // The one scratch serves the columns in turn and is not passed to the measure.
    releaseScratch(memory.host(), &scratch);
    while (prepared.size() < 3) prepared.push_back(prepared[0]);
    return weightedMeasure(memory.host(), (MeasureKind)kind, &prepared[0], &prepared[1],
                           &prepared[2], weightData, numSamples);
}

// Works in two steps, since the size of the result is known only after labelling. Labels are not
// compacted: values 2.5, 4.1 and 4.9 have floors 2, 4 and 4, hence labels 0, 2 and 2 and a span of
// 3, and entry 1 of both tables has no sample.
py::tuple distribution(const py::array &x, const Weights &weights)
{
    int32_t numSamples = sampleCount(x.size(), "x");
    StridedColumn column = columnOf(x, "x");
    if (weights.ndim() != 1) throw py::value_error("weights must be one-dimensional");
    requireLength(weights.size(), numSamples, "weights");

    CallMemory memory(&pythonSignalRaised);
    std::unique_ptr<uint32_t[]> labels(new uint32_t[(size_t)numSamples]);
    int32_t numStates;
    {
        // This block ends before the numpy arrays are created, because creating them needs the
        // GIL.
        py::gil_scoped_release release;
        numStates = naming("x", -1, [&] {
            return discretiseColumn(memory.host(), column, numSamples, labels.get());
        });
    }
    /* Two tables of doubles, asked of numpy only when the machine can hold them. */
    requireDistributionMemory(memory.host(), numStates, 2 * sizeof(double) * (uint64_t)numStates);
    py::array_t<double> probabilities(numStates);
    py::array_t<double> meanWeights(numStates);
    // Raw pointers, so that the engine can fill the arrays while the GIL is released.
    double *probabilityData = probabilities.mutable_data();
    double *meanWeightData = meanWeights.mutable_data();
    {
        py::gil_scoped_release release;
        weightedDistribution(memory.host(), labels.get(), numStates, weights.data(), numSamples,
                             probabilityData, meanWeightData);
    }
    return py::make_tuple(probabilities, meanWeights, numStates);
}

// Follows the two steps of distribution for a pair: label both columns, then size and fill six
// tables. The tuple holds probabilities, mean weights and count for the joint table, then for x,
// then for y.
py::tuple jointDistribution(const py::array &x, const py::array &y, const Weights &weights)
{
    int32_t numSamples = sampleCount(x.size(), "x");
    StridedColumn first = columnOf(x, "x");
    StridedColumn second = columnOf(y, "y");
    requireLength(y.size(), numSamples, "y");
    if (weights.ndim() != 1) throw py::value_error("weights must be one-dimensional");
    requireLength(weights.size(), numSamples, "weights");

    CallMemory memory(&pythonSignalRaised);
    std::unique_ptr<uint32_t[]> firstLabels(new uint32_t[(size_t)numSamples]);
    std::unique_ptr<uint32_t[]> secondLabels(new uint32_t[(size_t)numSamples]);
    int32_t numFirst, numSecond;
    {
        py::gil_scoped_release release;
        numFirst = naming("x", -1, [&] {
            return discretiseColumn(memory.host(), first, numSamples, firstLabels.get());
        });
        numSecond = naming("y", -1, [&] {
            return discretiseColumn(memory.host(), second, numSamples, secondLabels.get());
        });
    }
    const int64_t numJoint = jointDistributionCells(memory.host(), numFirst, numSecond);
    // Joint cells plus both marginals. With 12 joint cells, 3 states of x and 4 of y there are 19
    // cells, and two doubles for each make 304 bytes to ask for.
    const int64_t numCells = numJoint + numFirst + numSecond;
    requireDistributionMemory(memory.host(), numCells, 2 * sizeof(double) * (uint64_t)numCells);
    py::array_t<double> jointProbabilities(numJoint), jointMeanWeights(numJoint);
    py::array_t<double> firstProbabilities(numFirst), firstMeanWeights(numFirst);
    py::array_t<double> secondProbabilities(numSecond), secondMeanWeights(numSecond);
    // Collected with the GIL held, in the order in which the engine call below takes them.
    double *outputs[6] = {jointProbabilities.mutable_data(),  jointMeanWeights.mutable_data(),
                          firstProbabilities.mutable_data(),  firstMeanWeights.mutable_data(),
                          secondProbabilities.mutable_data(), secondMeanWeights.mutable_data()};
    {
        py::gil_scoped_release release;
        weightedJointDistribution(memory.host(), firstLabels.get(), numFirst, secondLabels.get(),
                                  numSecond, weights.data(), numSamples, outputs[0], outputs[1],
                                  outputs[2], outputs[3], outputs[4], outputs[5]);
    }
    return py::make_tuple(jointProbabilities, jointMeanWeights, numJoint, firstProbabilities,
                          firstMeanWeights, numFirst, secondProbabilities, secondMeanWeights,
                          numSecond);
}

/* The number of states the engine's preparation finds in x: its distinct floors. */
int32_t stateCount(const py::array &x)
{
    const int32_t numSamples = sampleCount(x.size(), "x");
    StridedColumn column = columnOf(x, "x");
    CallMemory memory;
    std::unique_ptr<uint32_t[]> labels(new uint32_t[(size_t)numSamples]);
    // Only an int leaves the function, so the GIL can stay released until the end.
    py::gil_scoped_release release;
    Scratch scratch = {nullptr, 0};
    const Variable variable = naming("x", -1, [&] {
        return prepareColumn(memory.host(), &scratch, column, numSamples, labels.get());
    });
    releaseScratch(memory.host(), &scratch);
    return variable.numStates;
}

} // namespace

} // namespace weightedinfo

PYBIND11_MODULE(_engine, module)
{
    using namespace weightedinfo;
    module.doc() =
        "The weighted information engine on numpy arrays; use the weightedinfo package instead.";
    defineRefusals(module);
    // pybind11 tries the newest translator first and passes on what one throws or does not catch.
    // The value_error and ArgumentRefusal thrown here therefore reach translators registered
    // earlier, so whatever handles ArgumentRefusal must be registered before this one.
    py::register_exception_translator([](std::exception_ptr pending) {
        try {
            // Rethrowing a null exception_ptr is undefined.
            if (pending) std::rethrow_exception(pending);
        } catch (const EngineFailure &failure) {
            if (!failure.outOfMemory()) throw py::value_error(failure.what());
            throw ArgumentRefusal(ArgumentRefusal::Kind::outOfMemory, "", -1, failure.what(),
                                  failure.what());
        } catch (const CallStopped &) {
            // Unwinding has taken the GIL back by now, as raiseStopped requires.
            raiseStopped();
        }
    });
    module.def("measure", &measure, py::arg("kind"), py::arg("variables"), py::arg("names"),
               py::arg("weights"));
    module.def("distribution", &distribution, py::arg("x"), py::arg("weights"));
    module.def("state_count", &stateCount, py::arg("x"));
    module.def("joint_distribution", &jointDistribution, py::arg("x"), py::arg("y"),
               py::arg("weights"));
    defineSelection(module);
    defineBinning(module);
    // Pairs each name with the number that measure expects as kind, so that Python code can look
    // the numbers up.
    module.attr("MEASURE_KINDS") = py::make_tuple(
        py::make_tuple("entropy", (int)measureEntropy),
        py::make_tuple("joint_entropy", (int)measureJointEntropy),
        py::make_tuple("conditional_entropy", (int)measureConditionalEntropy),
        py::make_tuple("mutual_information", (int)measureMutualInformation),
        py::make_tuple("conditional_mutual_information", (int)measureConditionalMutualInformation));
}
