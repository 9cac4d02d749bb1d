/*
 * The entry points of the R package: the engine's measures, distributions, selection
 * and scores on vectors that the R functions have checked and converted (factors,
 * characters and logicals as integer codes; double columns binned here by the
 * engine's bins, or read by the floor rule).
 * Each call runs on its own CallHost, and on the session's worker threads (threads of
 * its own while another call holds those), which ask the host's stop question while
 * the caller waits for them; an engine failure comes back as a failure record (its
 * message, the column or variable it concerns) that the R functions raise as a
 * classed condition, and an interrupt, which the engine answers by stopping through
 * the host's fail, ends the call through Rcpp once every C++ frame has released what
 * it held; the threads then wait for the next call.
 */
#include <Rcpp.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "CallHost.h"
#include "FeatureColumns.h"
#include "SessionWorkers.h"
#include "SparseColumns.h"
#include "engine/Distributions.h"
#include "engine/Measures.h"
#include "engine/Selection.h"
#include "host/RefusalTexts.h"

using namespace weightedinfo_r;

namespace {

/* Threads of one call at most (and never more than its features). */
const int32_t maxWorkers = 256;

/* The failure record: the message, the 1-based column (or variable) it concerns and,
 * for a missing value, its 1-based row (NA when they concern none); reason names the
 * kind of failure. */
Rcpp::List failure(const std::string &reason, const std::string &message, int where,
                   int row = NA_INTEGER)
{
    Rcpp::List record =
        Rcpp::List::create(Rcpp::Named("reason") = reason, Rcpp::Named("message") = message,
                           Rcpp::Named("where") = where, Rcpp::Named("row") = row);
    record.attr("class") = "weightedinfo_failure";
    return record;
}

/* The failure record of an engine failure with message; an interrupt (the engine
 * stopped because R asked it to) is handed to Rcpp, which lets R handle it once every
 * C++ frame of the call has released what it held. */
Rcpp::List engineFailure(const std::string &message, int where)
{
    if (message == EngineFailure(stoppedMessage).what())
        throw Rcpp::internal::InterruptedException();
    return failure("engine", message, where);
}

ColumnValues valuesOf(SEXP vector)
{
    ColumnValues column;
    if (TYPEOF(vector) == REALSXP) {
        column.doubles = REAL(vector);
    } else {
        column.ints = INTEGER(vector);
    }
    return column;
}

/* The features of a call as the R side describes them: list(kind, n, m, data, binning,
 * n_bins), kind 0 for a list of columns, 1 for a dense matrix, 2 for a dgCMatrix's
 * slots (p, i, x; checked by the R side to describe m columns); binning the engine's
 * strategy for double columns, -1 for the floor rule. */
struct FeatureInput {
    int32_t numSamples = 0;
    int32_t numFeatures = 0;
    bool sparse = false;
    FeatureSource columns;
    SparseSource matrix;
};

FeatureInput featureInput(const Rcpp::List &features)
{
    FeatureInput input;
    const int kind = Rcpp::as<int>(features["kind"]);
    input.numSamples = Rcpp::as<int>(features["n"]);
    input.numFeatures = Rcpp::as<int>(features["m"]);
    input.sparse = kind == 2;
    const int binning = Rcpp::as<int>(features["binning"]);
    const bool binned = binning >= 0;
    const BinRule rule = {(BinStrategy)std::max(binning, 0), Rcpp::as<int>(features["n_bins"])};
    SEXP data = features["data"];
    if (input.sparse) {
        const Rcpp::List slots = data;
        input.matrix = SparseSource{input.numSamples,
                                    input.numFeatures,
                                    INTEGER(slots["p"]),
                                    INTEGER(slots["i"]),
                                    REAL(slots["x"]),
                                    binned,
                                    rule};
        return input;
    }
    FeatureSource &source = input.columns;
    source.numSamples = input.numSamples;
    source.numFeatures = input.numFeatures;
    source.binned = binned;
    source.rule = rule;
    const size_t n = (size_t)source.numSamples;
    source.columns.resize((size_t)source.numFeatures);
    for (int32_t j = 0; j < source.numFeatures; j++) {
        ColumnValues &column = source.columns[(size_t)j];
        if (kind == 0) {
            column = valuesOf(VECTOR_ELT(data, j));
        } else if (TYPEOF(data) == REALSXP) {
            column.doubles = REAL(data) + n * (size_t)j;
        } else {
            column.ints = INTEGER(data) + n * (size_t)j;
        }
    }
    return input;
}

/* The prepared variables of the features of input, valid while call lives; throws as
 * PreparedFeatures and prepareSparseFeatures do. */
const Variable *preparedFeatures(CallHost &call, WorkerPool &workers, const FeatureInput &input)
{
    if (input.sparse) return prepareSparseFeatures(call, workers, input.matrix);
    return PreparedFeatures(call, workers, input.columns).variables();
}

/* The failure record of a value a column may not hold. */
Rcpp::List refusal(const RefusedValue &refused)
{
    return failure(refused.missing ? "missing" : "infinite", "", refused.column + 1,
                   refused.row + 1);
}

/* The threads of a call: as asked, but never more than the features, the cores (read
 * once: the C library reads them from a file each time) or maxWorkers. */
int32_t workersFor(int threads, int32_t numFeatures)
{
    static const int32_t cores = std::max(1, (int32_t)std::thread::hardware_concurrency());
    return std::max(1, std::min({threads, numFeatures, cores, maxWorkers}));
}

/* Runs prepare, which prepares the columns of a call and answers nullptr, or a failure
 * record to return; a refused value, a malformed column, a column's failure and an
 * engine failure become their failure records. */
template <typename Prepare>
SEXP preparationFailure(Prepare prepare)
{
    try {
        return prepare();
    } catch (const RefusedValue &refused) {
        return refusal(refused);
    } catch (const MalformedColumn &malformed) {
        return failure("malformed", "", malformed.column + 1);
    } catch (const ColumnFailure &columnFailure) {
        return engineFailure(columnFailure.what(), columnFailure.column + 1);
    } catch (const EngineFailure &caught) {
        return engineFailure(caught.what(), NA_INTEGER);
    }
}

/* The selection problem of the prepared features of input against classLabels, on
 * weights; it points into all three. */
SelectionProblem selectionProblem(const FeatureInput &input, const Variable *features,
                                  const Variable &classLabels, const Rcpp::NumericVector &weights)
{
    SelectionProblem problem;
    problem.numSamples = input.numSamples;
    problem.numFeatures = input.numFeatures;
    problem.features = features;
    problem.classLabels = classLabels;
    problem.weights = weights.begin();
    return problem;
}

/* Whether the prepared class labels hold too little information to select on. */
bool classTooPlain(CallHost &call, const Variable &labels, int32_t numSamples)
{
    return classEntropyTooLow(plainEntropy(call.host(), &labels, numSamples));
}

const char *oneClassMessage =
    "Y holds one class only (its entropy is below 1e-7 bits), so every mutual information "
    "with it is 0 and no feature can be selected";

} // namespace

// Weighted measure of kind 0 to 4 (entropy, joint entropy, conditional entropy, mutual
// information, conditional mutual information) of one to three variables, in bits;
// a failure record naming the variable (1-based) that leaves the data model.
// [[Rcpp::export(name = ".wi_measure")]]
SEXP wiMeasure(int kind, Rcpp::List variables, Rcpp::NumericVector weights)
{
    const int32_t numSamples = (int32_t)weights.size();
    CallHost call;
    std::vector<Variable> prepared;
    for (R_xlen_t v = 0; v < variables.size(); v++) {
        try {
            prepared.push_back(prepareOneColumn(call, valuesOf(variables[v]), numSamples));
        } catch (const EngineFailure &caught) {
            return engineFailure(caught.what(), (int)v + 1);
        }
    }
    while (prepared.size() < 3) prepared.push_back(prepared[0]);
    try {
        return Rcpp::wrap(weightedMeasure(call.host(), (MeasureKind)kind, &prepared[0],
                                          &prepared[1], &prepared[2], weights.begin(), numSamples));
    } catch (const EngineFailure &caught) {
        return engineFailure(caught.what(), NA_INTEGER);
    }
}

// Uncompacted labels of a variable: codes (integer, 0 to numStates - 1) taken as they
// are when numStates is given (> 0), else the floor rule; with the smallest floor.
namespace {

struct Discretised {
    uint32_t *labels;
    int32_t numStates;
    double smallest;
};

Discretised discretise(CallHost &call, SEXP vector, int numStates, int32_t numSamples)
{
    Discretised result;
    result.labels = call.blockOf<uint32_t>((size_t)numSamples);
    if (numStates > 0) {
        const int *codes = INTEGER(vector);
        for (int32_t i = 0; i < numSamples; i++) result.labels[i] = (uint32_t)codes[i];
        result.numStates = numStates;
        result.smallest = 0;
        return result;
    }
    int32_t *floors = (int32_t *)result.labels;
    int32_t smallest = 0;
    int32_t largest = 0;
    if (TYPEOF(vector) == REALSXP) {
        floorsOf(REAL(vector), 1, numSamples, floors, &smallest, &largest);
    } else {
        floorsOf(INTEGER(vector), 1, numSamples, floors, &smallest, &largest);
    }
    result.numStates =
        discretiseFloors(call.host(), floors, numSamples, smallest, largest, result.labels);
    result.smallest = smallest;
    return result;
}

} // namespace

// Weighted distribution of one variable: list(probability, mean_weight, smallest) over
// its states, absent ones included (numStates > 0: integer codes below it).
// [[Rcpp::export(name = ".wi_distribution")]]
SEXP wiDistribution(SEXP x, int numStates, Rcpp::NumericVector weights)
{
    const int32_t numSamples = (int32_t)weights.size();
    CallHost call;
    try {
        Discretised variable = discretise(call, x, numStates, numSamples);
        requireDistributionMemory(call.host(), variable.numStates,
                                  2 * sizeof(double) * (uint64_t)variable.numStates);
        Rcpp::NumericVector probabilities(variable.numStates);
        Rcpp::NumericVector meanWeights(variable.numStates);
        weightedDistribution(call.host(), variable.labels, variable.numStates, weights.begin(),
                             numSamples, probabilities.begin(), meanWeights.begin());
        return Rcpp::List::create(Rcpp::Named("probability") = probabilities,
                                  Rcpp::Named("mean_weight") = meanWeights,
                                  Rcpp::Named("smallest") = variable.smallest);
    } catch (const EngineFailure &caught) {
        return engineFailure(caught.what(), NA_INTEGER);
    }
}

// Weighted joint distribution of x and y: list(probability, mean_weight, x_smallest,
// x_states, y_smallest, y_states), cell (a, b) at b * x_states + a.
// [[Rcpp::export(name = ".wi_joint_distribution")]]
SEXP wiJointDistribution(SEXP x, int xStates, SEXP y, int yStates, Rcpp::NumericVector weights)
{
    const int32_t numSamples = (int32_t)weights.size();
    CallHost call;
    try {
        Discretised first = discretise(call, x, xStates, numSamples);
        Discretised second = discretise(call, y, yStates, numSamples);
        const int32_t numJoint =
            jointDistributionCells(call.host(), first.numStates, second.numStates);
        const int64_t numCells = (int64_t)numJoint + first.numStates + second.numStates;
        requireDistributionMemory(call.host(), numCells, 2 * sizeof(double) * (uint64_t)numCells);
        Rcpp::NumericVector probabilities(numJoint), meanWeights(numJoint);
        Rcpp::NumericVector firstProbabilities(first.numStates), firstWeights(first.numStates);
        Rcpp::NumericVector secondProbabilities(second.numStates), secondWeights(second.numStates);
        weightedJointDistribution(call.host(), first.labels, first.numStates, second.labels,
                                  second.numStates, weights.begin(), numSamples,
                                  probabilities.begin(), meanWeights.begin(),
                                  firstProbabilities.begin(), firstWeights.begin(),
                                  secondProbabilities.begin(), secondWeights.begin());
        return Rcpp::List::create(
            Rcpp::Named("probability") = probabilities, Rcpp::Named("mean_weight") = meanWeights,
            Rcpp::Named("x_smallest") = first.smallest, Rcpp::Named("x_states") = first.numStates,
            Rcpp::Named("y_smallest") = second.smallest,
            Rcpp::Named("y_states") = second.numStates);
    } catch (const EngineFailure &caught) {
        return engineFailure(caught.what(), NA_INTEGER);
    }
}

// Greedy selection of k features by criterion (the engine's code) against the class
// codes y: list(indices (0-based as the engine writes them), scores (bits), picked
// (TRUE where the position holds a pick)); a failure record naming the column whose
// preparation failed, or the one class of y.
// [[Rcpp::export(name = ".wi_select")]]
SEXP wiSelect(Rcpp::List features, Rcpp::IntegerVector y, Rcpp::NumericVector weights, int k,
              int criterion, int threads)
{
    const FeatureInput input = featureInput(features);
    const int32_t numSamples = input.numSamples;
    CallHost call;
    WorkerPool workers(sessionWorkers(), workersFor(threads, input.numFeatures), call.host());
    Variable classLabels;
    const Variable *featureVariables = nullptr;
    SEXP refused = preparationFailure([&]() -> SEXP {
        classLabels = prepareOneColumn(call, valuesOf(y), numSamples);
        if (classTooPlain(call, classLabels, numSamples))
            return failure("one_class", oneClassMessage, NA_INTEGER);
        featureVariables = preparedFeatures(call, workers, input);
        return nullptr;
    });
    if (refused != nullptr) return refused;
    SelectionProblem problem = selectionProblem(input, featureVariables, classLabels, weights);
    std::vector<int32_t> indices((size_t)k, 0);
    std::vector<double> scores((size_t)k, 0.0);
    std::unique_ptr<bool[]> picked(new bool[(size_t)k]());
    EngineParallel parallel = workers.parallel(nullptr, nullptr);
    try {
        selectFeatures(call.host(), &parallel, (SelectionCriterion)criterion, k, &problem,
                       indices.data(), scores.data(), picked.get());
    } catch (const EngineFailure &caught) {
        return engineFailure(caught.what(), NA_INTEGER);
    }
    return Rcpp::List::create(
        Rcpp::Named("indices") = Rcpp::IntegerVector(indices.begin(), indices.end()),
        Rcpp::Named("scores") = Rcpp::NumericVector(scores.begin(), scores.end()),
        Rcpp::Named("picked") = Rcpp::LogicalVector(picked.get(), picked.get() + k));
}

// I_w(X_j;y) of every feature j, or I_w(X_j;y|given) when given is not NULL, in bits;
// a failure record as .wi_select gives.
// [[Rcpp::export(name = ".wi_scores")]]
SEXP wiScores(Rcpp::List features, Rcpp::IntegerVector y, SEXP given, Rcpp::NumericVector weights,
              int threads)
{
    const FeatureInput input = featureInput(features);
    const int32_t numSamples = input.numSamples;
    CallHost call;
    WorkerPool workers(sessionWorkers(), workersFor(threads, input.numFeatures), call.host());
    Variable classLabels;
    Variable givenVariable;
    const Variable *featureVariables = nullptr;
    SEXP refused = preparationFailure([&]() -> SEXP {
        classLabels = prepareOneColumn(call, valuesOf(y), numSamples);
        if (given != R_NilValue)
            givenVariable = prepareOneColumn(call, valuesOf(given), numSamples);
        featureVariables = preparedFeatures(call, workers, input);
        return nullptr;
    });
    if (refused != nullptr) return refused;
    SelectionProblem problem = selectionProblem(input, featureVariables, classLabels, weights);
    Rcpp::NumericVector scores(input.numFeatures);
    std::vector<double> computed((size_t)input.numFeatures, 0.0);
    EngineParallel parallel = workers.parallel(nullptr, nullptr);
    try {
        scoreFeatures(call.host(), &parallel, &problem,
                      given == R_NilValue ? nullptr : &givenVariable, computed.data());
    } catch (const EngineFailure &caught) {
        return engineFailure(caught.what(), NA_INTEGER);
    }
    std::copy(computed.begin(), computed.end(), scores.begin());
    return scores;
}

// The bin numbers (from 0) of the double columns of features that its binning cuts,
// one integer vector per column, NULL for a column kept as it is; for a dgCMatrix the
// states of its stored entries (a binned column's bin less zero's bin, a kept column's
// values), one double per entry; a failure record as .wi_select gives.
// [[Rcpp::export(name = ".wi_discretize")]]
SEXP wiDiscretize(Rcpp::List features)
{
    const FeatureInput input = featureInput(features);
    CallHost call;
    if (input.sparse) {
        Rcpp::NumericVector states(input.matrix.starts[input.numFeatures]);
        SEXP refused = preparationFailure([&]() -> SEXP {
            sparseStates(call, input.matrix, states.begin());
            return nullptr;
        });
        return refused != nullptr ? refused : (SEXP)states;
    }
    std::vector<std::vector<int32_t>> states;
    SEXP refused = preparationFailure([&]() -> SEXP {
        binNumbers(call, input.columns, states);
        return nullptr;
    });
    if (refused != nullptr) return refused;
    Rcpp::List columns(input.numFeatures);
    for (int32_t j = 0; j < input.numFeatures; j++) {
        if (!states[(size_t)j].empty())
            columns[j] = Rcpp::IntegerVector(states[(size_t)j].begin(), states[(size_t)j].end());
    }
    return columns;
}
