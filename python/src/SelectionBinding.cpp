#include "python/src/SelectionBinding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bindings/WorkerPool.h"
#include "engine/Measures.h"
#include "engine/Selection.h"
#include "python/src/ArrayInput.h"
#include "python/src/BinningBinding.h"
#include "python/src/CallMemory.h"
#include "python/src/Interrupts.h"
#include "python/src/PreparedFeatures.h"

using namespace weighted_engine;
using weighted_bindings::WorkerThreads;

namespace weightedinfo {

namespace {

/* Threads of one call at most (and never more than its features). */
const int32_t maxWorkers = 256;

/* The refusal of class labels whose plain entropy is below the engine's bound. */
ArgumentRefusal oneClassRefusal()
{
    const std::string reason =
        "y holds one class only (its entropy is below 1e-7 bits), so every mutual "
        "information with it is 0 and no feature can be selected";
    return ArgumentRefusal(ArgumentRefusal::Kind::oneClass, "y", -1, reason, reason);
}

/* Prepared labels of one variable and the labels' storage. */
struct PreparedVariable {
    std::unique_ptr<uint32_t[]> labels;
    Variable variable;
};

/* Prepares column (numSamples values) as 32-bit labels, naming name in a failure;
 * called without the GIL. */
PreparedVariable prepareVariableColumn(const EngineHost *host, const StridedColumn &column,
                                       int32_t numSamples, const std::string &name)
{
    PreparedVariable prepared;
    prepared.labels.reset(new uint32_t[(size_t)numSamples]);
    Scratch scratch = {nullptr, 0};
    prepared.variable = naming(name, -1, [&] {
        return prepareColumn(host, &scratch, column, numSamples, prepared.labels.get());
    });
    releaseScratch(host, &scratch);
    return prepared;
}

SelectionCriterion criterionOf(int criterion)
{
    if (criterion < 0 || criterion >= numCriteria) throw py::value_error("unknown criterion");
    return (SelectionCriterion)criterion;
}

int32_t workersFor(int32_t numWorkers, int32_t numFeatures)
{
    return std::max(1, std::min({numWorkers, numFeatures, maxWorkers}));
}

/* A selection problem ready for the engine and what it reads: the prepared class
 * labels (and condition, when given), the workers that prepared the features, and the
 * prepared features. problem points into the others, so it stays valid as the whole
 * moves. */
struct PreparedProblem {
    PreparedVariable classVariable;
    PreparedVariable givenVariable;
    std::unique_ptr<WorkerPool> pool;
    std::unique_ptr<PreparedFeatures> features;
    SelectionProblem problem;
};

/* How prepareProblem comes by the features: prepares them (reading byte columns of an
 * input array in place when the array outlives the problem), or takes those of a fit. */
struct FeatureSource {
    const PreparedFeatures *given = nullptr;
    bool readInPlace = false;
};

/* Prepares y, then the condition given (when not null), then the features of input (or
 * takes those of source) on
 * numWorkers workers (column j named "X, column firstFeature + j" in a failure), under
 * weights (kept by the caller while the problem lives); memory from host. With
 * oneClassRefused, a y whose plain entropy is below the engine's floor is refused
 * before the features are read. The GIL is held on entry and on return. */
PreparedProblem prepareProblem(const EngineHost *host, const FeatureInput &input,
                               const StridedColumn &classColumn, const StridedColumn *given,
                               const double *weights, int32_t numWorkers, int32_t firstFeature,
                               bool oneClassRefused, FeatureSource source = FeatureSource())
{
    PreparedProblem prepared;
    {
        py::gil_scoped_release release;
        prepared.classVariable = prepareVariableColumn(host, classColumn, input.numSamples, "y");
        if (oneClassRefused
            && classEntropyTooLow(
                plainEntropy(host, &prepared.classVariable.variable, input.numSamples))) {
            throw oneClassRefusal();
        }
        if (given != nullptr)
            prepared.givenVariable = prepareVariableColumn(host, *given, input.numSamples, "given");
        prepared.pool.reset(new WorkerPool(numWorkers, host));
    }
    if (source.given == nullptr) {
        prepared.features.reset(new PreparedFeatures(input, host, *prepared.pool, firstFeature,
                                                     nullptr, source.readInPlace));
    }
    prepared.problem.numSamples = input.numSamples;
    prepared.problem.numFeatures = input.numFeatures;
    prepared.problem.features =
        (source.given != nullptr ? source.given : prepared.features.get())->variables();
    prepared.problem.classLabels = prepared.classVariable.variable;
    prepared.problem.weights = weights;
    return prepared;
}

/* The progress callback of a selection (None for none). */
struct Progress {
    py::object callback;
};

/* After each position: a pending signal ends the selection with KeyboardInterrupt
 * (or whatever a signal handler raised), then the progress callback, if any, is
 * called with (position, feature, score); an exception it raises ends the selection. */
void afterPosition(void *context, int32_t position, int32_t feature, double score)
{
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    const Progress *progress = static_cast<const Progress *>(context);
    if (!progress->callback.is_none()) progress->callback(position, feature, score);
}

py::tuple selectColumns(const py::object &features, const py::array &classLabels, int32_t k,
                        int criterion, const Weights &weights, int32_t numWorkers,
                        const py::object &progress)
{
    const PreparedColumns *fitted = preparedColumnsOf(features);
    FeatureInput input = fitted != nullptr ? fitted->input() : featureInput(features);
    /* input holds X for the call, so its byte columns may be read in place. */
    const FeatureSource source{fitted != nullptr ? &fitted->features() : nullptr, true};
    const int32_t numSamples = input.numSamples;
    const int32_t numFeatures = input.numFeatures;
    if (k < 1 || k > numFeatures)
        throw py::value_error("k must lie between 1 and the number of features");
    const SelectionCriterion code = criterionOf(criterion);
    StridedColumn classColumn = columnOf(classLabels, "y");
    requireLength(classLabels.size(), numSamples, "y");
    requireWeights(weights, numSamples);
    if (!progress.is_none() && !PyCallable_Check(progress.ptr()))
        throw py::type_error("progress must be callable");
    py::array_t<int32_t> selected(k);
    py::array_t<double> scores(k);
    py::array_t<bool> picked(k);
    int32_t *selectedData = selected.mutable_data();
    double *scoreData = scores.mutable_data();
    bool *pickedData = picked.mutable_data();
    std::fill(selectedData, selectedData + k, 0);
    std::fill(scoreData, scoreData + k, 0.0);
    std::fill(pickedData, pickedData + k, false);

    CallMemory memory(&pythonSignalRaised);
    PreparedProblem prepared =
        prepareProblem(memory.host(), input, classColumn, nullptr, weights.data(),
                       workersFor(numWorkers, numFeatures), 0, true, source);
    Progress hook{progress};
    {
        py::gil_scoped_release release;
        EngineParallel parallel = prepared.pool->parallel(&afterPosition, &hook);
        selectFeatures(memory.host(), &parallel, code, k, &prepared.problem, selectedData,
                       scoreData, pickedData);
    }
    return py::make_tuple(selected, scores, picked);
}

py::array_t<double> featureScores(const py::object &features, const py::array &classLabels,
                                  const py::object &given, const Weights &weights,
                                  int32_t numWorkers)
{
    const PreparedColumns *fitted = preparedColumnsOf(features);
    FeatureInput input = fitted != nullptr ? fitted->input() : featureInput(features);
    const FeatureSource source{fitted != nullptr ? &fitted->features() : nullptr, true};
    const int32_t numSamples = input.numSamples;
    StridedColumn classColumn = columnOf(classLabels, "y");
    requireLength(classLabels.size(), numSamples, "y");
    py::array givenArray;
    StridedColumn givenColumn{nullptr, ValueType::Float64, 1};
    if (!given.is_none()) {
        givenArray = py::reinterpret_borrow<py::array>(py::array::ensure(given));
        if (!givenArray) throw py::type_error("given must be an array");
        givenColumn = columnOf(givenArray, "given");
        requireLength(givenArray.size(), numSamples, "given");
    }
    requireWeights(weights, numSamples);
    py::array_t<double> scores(input.numFeatures);
    double *scoreData = scores.mutable_data();

    CallMemory memory(&pythonSignalRaised);
    PreparedProblem prepared =
        prepareProblem(memory.host(), input, classColumn, given.is_none() ? nullptr : &givenColumn,
                       weights.data(), workersFor(numWorkers, input.numFeatures), 0, false, source);
    {
        py::gil_scoped_release release;
        EngineParallel parallel = prepared.pool->parallel(nullptr, nullptr);
        scoreFeatures(memory.host(), &parallel, &prepared.problem,
                      given.is_none() ? nullptr : &prepared.givenVariable.variable, scoreData);
    }
    return scores;
}

double classEntropy(const py::array &classLabels)
{
    const int32_t numSamples = sampleCount(classLabels.size(), "y");
    StridedColumn classColumn = columnOf(classLabels, "y");
    CallMemory memory(&pythonSignalRaised);
    py::gil_scoped_release release;
    PreparedVariable classVariable =
        prepareVariableColumn(memory.host(), classColumn, numSamples, "y");
    return plainEntropy(memory.host(), &classVariable.variable, numSamples);
}

/* The features first_feature .. first_feature + n - 1 of a selection, held apart:
 * their prepared labels, the class, the weights, and the engine's block state. Calls
 * on one block are serialised; the GIL is released while the engine runs. */
class SelectionBlockObject {
public:
    SelectionBlockObject(const py::object &features, int32_t firstFeature,
                         const py::array &classLabels, const Weights &weights, int criterion,
                         int32_t k, int32_t numWorkers)
        : memory_(new CallMemory())
    {
        FeatureInput input = featureInput(features);
        if (firstFeature < 0 || (int64_t)firstFeature + input.numFeatures > INT32_MAX) {
            throw py::value_error(
                "first_feature must be 0 or more, and the block's last feature below 2^31 - 1");
        }
        if (k < 1) throw py::value_error("k must be 1 or more");
        criterion_ = criterionOf(criterion);
        firstFeature_ = firstFeature;
        numSamples_ = input.numSamples;
        numFeatures_ = input.numFeatures;
        StridedColumn classColumn = columnOf(classLabels, "y");
        requireLength(classLabels.size(), numSamples_, "y");
        requireWeights(weights, numSamples_);
        weights_ = weights;
        numWorkers_ = workersFor(numWorkers, numFeatures_);
        prepared_ = prepareProblem(memory_->host(), input, classColumn, nullptr, weights_.data(),
                                   numWorkers_, firstFeature, true);
        py::gil_scoped_release release;
        EngineParallel parallel = prepared_.pool->parallel(nullptr, nullptr);
        block_ = newSelectionBlock(memory_->host(), &parallel, criterion_, k, &prepared_.problem,
                                   firstFeature);
        /* Each later call runs on the block's own threads. */
        prepared_.pool.reset();
    }

    /* The block's memory (its prepared labels above all) is given back without the GIL. */
    ~SelectionBlockObject()
    {
        py::gil_scoped_release release;
        if (block_ != nullptr && !failed_) releaseSelectionBlock(block_);
        prepared_.features.reset();
        prepared_.classVariable.labels.reset();
        memory_.reset();
    }

    py::tuple best()
    {
        SelectionCandidate best;
        run([&](const EngineParallel *parallel) { best = bestOfBlock(block_, parallel); });
        return py::make_tuple(best.score, best.feature);
    }

    int32_t foldAhead()
    {
        int32_t terms = 0;
        run([&](const EngineParallel *parallel) { terms = foldAheadInBlock(block_, parallel); });
        return terms;
    }

    py::tuple labels(int32_t feature) const
    {
        if (feature < firstFeature_ || (int64_t)feature >= (int64_t)firstFeature_ + numFeatures_) {
            throw py::value_error("feature " + std::to_string(feature)
                                  + " is not one of this block's");
        }
        return prepared_.features->labelsOf(feature - firstFeature_);
    }

    void addPick(const py::object &labels, int32_t numStates, int32_t feature)
    {
        if (feature == -1) {
            run([&](const EngineParallel *parallel) {
                addPickToBlock(block_, parallel, nullptr, -1);
            });
            return;
        }
        if (feature < 0) throw py::value_error("feature must be a feature index or -1");
        Variable pick = pickOf(labels, numStates);
        run([&](const EngineParallel *parallel) {
            addPickToBlock(block_, parallel, &pick, feature);
        });
    }

private:
    /* The labels of a pick as a variable; the array is kept for the block's life. */
    Variable pickOf(const py::object &labels, int32_t numStates)
    {
        py::array array = py::reinterpret_borrow<py::array>(py::array::ensure(labels));
        if (!array || array.ndim() != 1 || array.size() != numSamples_) {
            throw py::value_error("labels must be one label per sample");
        }
        /* By kind and size: an equal dtype that came through pickle is another object. */
        const bool unsignedLabels = array.dtype().kind() == 'u';
        const bool narrow = unsignedLabels && array.itemsize() == 1;
        if (!narrow && !(unsignedLabels && array.itemsize() == 4)) {
            throw py::type_error("labels must be uint8 or uint32, as labels() gives them");
        }
        if (numStates < 1 || (narrow && numStates > maxNarrowStates)) {
            throw py::value_error("num_states does not fit the labels");
        }
        Variable pick = {nullptr, numStates, nullptr};
        const size_t samples = (size_t)numSamples_;
        py::array kept;
        if (narrow) {
            py::array_t<uint8_t, py::array::c_style | py::array::forcecast> source(array);
            py::array_t<uint8_t> copy((py::ssize_t)samples);
            std::copy(source.data(), source.data() + samples, copy.mutable_data());
            if (*std::max_element(copy.data(), copy.data() + samples) >= numStates) {
                throw py::value_error("labels must lie below num_states");
            }
            pick.narrowLabels = copy.data();
            kept = copy;
        } else {
            py::array_t<uint32_t, py::array::c_style | py::array::forcecast> source(array);
            py::array_t<uint32_t> copy((py::ssize_t)samples);
            std::copy(source.data(), source.data() + samples, copy.mutable_data());
            if (*std::max_element(copy.data(), copy.data() + samples) >= (uint32_t)numStates) {
                throw py::value_error("labels must lie below num_states");
            }
            pick.labels = copy.data();
            kept = copy;
        }
        keptPicks_.push_back(kept);
        return pick;
    }

    /* Runs step on the block's workers without the GIL; a failure leaves the block
     * unusable. */
    template <typename Step>
    void run(Step step)
    {
        if (failed_) throw py::value_error("this block failed in an earlier call and cannot go on");
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            WorkerPool pool(threads_, numWorkers_);
            EngineParallel parallel = pool.parallel(nullptr, nullptr);
            step(&parallel);
        } catch (...) {
            failed_ = true;
            throw;
        }
    }

    std::unique_ptr<CallMemory> memory_;
    SelectionCriterion criterion_ = criterionCMIM;
    int32_t firstFeature_ = 0;
    int32_t numSamples_ = 0;
    int32_t numFeatures_ = 0;
    int32_t numWorkers_ = 1;
    Weights weights_;
    PreparedProblem prepared_;
    SelectionBlock *block_ = nullptr;
    bool failed_ = false;
    std::mutex mutex_;
    /* The threads of the block's calls, started at the first call that needs them. */
    WorkerThreads threads_;
    std::vector<py::array> keptPicks_;
};

py::tuple reduceBest(const std::vector<std::pair<double, int32_t>> &candidates)
{
    SelectionCandidate best = {-1, -INFINITY};
    for (const auto &candidate : candidates)
        offerCandidate(&best, candidate.second, candidate.first);
    return py::make_tuple(best.score, best.feature);
}

py::tuple decide(int criterion, int32_t position, double score, int32_t feature)
{
    PositionOutcome outcome =
        decidePosition(criterionOf(criterion), position, SelectionCandidate{feature, score});
    return py::make_tuple(outcome.index, outcome.score, outcome.pick, outcome.ends,
                          outcome.laterIndex, outcome.picked);
}

} // namespace

void defineSelection(py::module_ &module)
{
    module.def("select", &selectColumns, py::arg("X"), py::arg("y"), py::arg("k"),
               py::arg("criterion"), py::arg("weights"), py::arg("n_workers"),
               py::arg("progress") = py::none());
    module.def("feature_scores", &featureScores, py::arg("X"), py::arg("y"), py::arg("given"),
               py::arg("weights"), py::arg("n_workers"));
    module.def("class_entropy", &classEntropy, py::arg("y"));
    py::class_<SelectionBlockObject>(module, "SelectionBlock")
        .def(py::init<const py::object &, int32_t, const py::array &, const Weights &, int, int32_t,
                      int32_t>(),
             py::arg("X_block"), py::arg("first_feature"), py::arg("y"), py::arg("weights"),
             py::arg("criterion"), py::arg("k"), py::arg("n_workers"))
        .def("best", &SelectionBlockObject::best)
        .def("fold_ahead", &SelectionBlockObject::foldAhead)
        .def("labels", &SelectionBlockObject::labels, py::arg("feature"))
        .def("add_pick", &SelectionBlockObject::addPick, py::arg("labels"), py::arg("num_states"),
             py::arg("feature"));
    module.def("reduce_best", &reduceBest, py::arg("candidates"));
    module.def("decide_position", &decide, py::arg("criterion"), py::arg("position"),
               py::arg("score"), py::arg("feature"));
    module.attr("CRITERIA") = py::make_tuple(
        py::make_tuple("cmim", (int)criterionCMIM), py::make_tuple("jmi", (int)criterionJMI),
        py::make_tuple("disr", (int)criterionDISR), py::make_tuple("condmi", (int)criterionCondMI),
        py::make_tuple("mim", (int)criterionMIM), py::make_tuple("mrmr", (int)criterionMRMR),
        py::make_tuple("jmim", (int)criterionJMIM), py::make_tuple("njmim", (int)criterionNJMIM));
}

} // namespace weightedinfo
