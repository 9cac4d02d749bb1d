// The engine against the reference routines in one run: time, nanoseconds per
// (candidate, sample, position), peak host memory, and the ratio of the two paths,
// printed as Markdown tables. Every call runs as one emulated host call, the way
// the MEX files run.
//
//   weighted_engine_speed selection [SAMPLES FEATURES [REFERENCE [CRITERION]]]
//   weighted_engine_speed sweep [STATES [CRITERION]]
//   weighted_engine_speed measures [SAMPLES]
//   weighted_engine_speed measures-sweep [SAMPLES]
//   weighted_engine_speed tiny [BUILD_FOLDER]
//   weighted_engine_speed scores [SAMPLES FEATURES]
//
// REFERENCE is 1 (default) to time the reference path too, 0 to skip it. CRITERION
// names one criterion (CMIM, JMI, DISR, CondMI, MIM, mRMR, JMIM, NJMIM); the last
// four have no reference path.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchData.h"
#include "emulated_host/EmulatedHost.h"
#include "engine/Measures.h"
#include "engine/Scratch.h"
#include "engine/Selection.h"
#include "engine/Variables.h"
#include "gateways/HostEngine.h"
#include "reference/core/WeightedEntropy.h"
#include "reference/core/WeightedMutualInformation.h"
#include "reference/selection/SelectionFrontEnd.h"
#include "reference/selection/WeightedCMIM.h"
#include "reference/selection/WeightedCondMI.h"
#include "reference/selection/WeightedDISR.h"
#include "reference/selection/WeightedJMI.h"

using namespace weighted_engine;

namespace {

// What timeCall hands back: seconds is the minimum over the runs, while peakBytes, aborted and
// message come from the last run made.
struct Timing {
    double seconds;
    std::size_t peakBytes;
    bool aborted;
    std::string message;
};

/* Fastest of repeats runs of body as one host call each (the least disturbed by
 * whatever else the machine runs). */
Timing timeCall(const std::function<void()> &body, int repeats)
{
    // Keeps one time per run, sorts them and returns the smallest: runs of 0.31, 0.29 and 0.30 s
    // give 0.29. repeats must be at least 1, because front() needs an element. The clock is read
    // around runCall, so the emulated host's own work for a call is part of the time.
    std::vector<double> times;
    emulated::CallResult result;
    for (int r = 0; r < repeats; ++r) {
        auto start = std::chrono::steady_clock::now();
        result = emulated::runCall(body);
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // An aborted run ends the series. Its time is already in the list, so there is an element
        // to return, and result still holds its error message.
        if (result.aborted) {
            break;
        }
    }
    std::sort(times.begin(), times.end());
    return Timing{times.front(), result.peakBytesHeld, result.aborted, result.errorMessage};
}

/* True when WEIGHTS=ones asks for every weight 1 instead of random weights. */
bool unitWeights()
{
    // getenv gives null when the variable is not set, and a std::string cannot be built from null,
    // so that test comes first. Any value other than exactly "ones" leaves the random weights on.
    const char *kind = std::getenv("WEIGHTS");
    return kind != nullptr && std::string(kind) == "ones";
}

/* Features with values 0..numStates-1, three classes that depend on two features, and
 * random positive weights; seeded. */
struct DataSet : BenchData {
    // One generator feeds everything in a fixed order: first all feature cells, column by column,
    // then the label and weight of each sample. A draw added or moved changes all data after it,
    // so times from before and after such a change are no longer of the same data.
    DataSet(int samples, int featureCount, int numStates) : BenchData(samples, featureCount)
    {
        std::mt19937 generator(20261222u);
        std::uniform_int_distribution<int> state(0, numStates - 1);
        std::uniform_real_distribution<double> weight(0.5, 2.0);
        for (std::size_t cell = 0; cell < features.size(); ++cell) {
            features[cell] = state(generator);
        }
        std::uniform_int_distribution<int> noise(0, 3);
        for (int i = 0; i < samples; ++i) {
            // features is column-major, so features[i] is sample i of column 0 and
            // features[samples + i] the same sample of column 1. With a single feature there is no
            // second column to read, and the signal is column 0 alone.
            int signal = static_cast<int>(features[i])
                + (featureCount > 1 ? static_cast<int>(features[samples + i]) : 0);
            // About three labels in four follow the signal: values 7 and 4 sum to 11, which gives
            // class 2. The others are random, and there noise 0..3 taken modulo 3 makes class 0
            // twice as likely as 1 or 2.
            classLabels[i] = noise(generator) == 0 ? noise(generator) % 3 : signal % 3;
            // With unit weights nothing is drawn here, so the generator stands elsewhere for the
            // next sample. The features are the same in both modes, since they were drawn before,
            // but labels after the first sample can differ.
            weights[i] = unitWeights() ? 1.0 : weight(generator);
        }
    }
};

// One row of the criteria table: the name matched on the command line and printed, the engine's
// criterion, and the reference routine, or null where there is none to compare with.
struct Criterion {
    const char *name;
    SelectionCriterion criterion;
    ColumnSelector reference;
};

// The order here is the row order of the selection table and the column order of the sweep. Both
// take their length from the array, so a new entry appears in each without further changes.
const Criterion criteria[] = {{"CMIM", criterionCMIM, discWeightedCMIM},
                              {"JMI", criterionJMI, discWeightedJMI},
                              {"DISR", criterionDISR, discWeightedDISR},
                              {"CondMI", criterionCondMI, discWeightedCondMI},
                              {"MIM", criterionMIM, nullptr},
                              {"mRMR", criterionMRMR, nullptr},
                              {"JMIM", criterionJMIM, nullptr},
                              {"NJMIM", criterionNJMIM, nullptr}};

// Fewer repeats as the work grows. 5000 x 100 with k = 20 is 1e7 cells and runs 5 times; 20000 x
// 500 with k = 20 is exactly 2e8, not below the first limit, and runs 3 times.
int repeatsFor(double cells) { return cells < 2e8 ? 5 : cells < 2e9 ? 3 : 1; }

std::string megabytes(std::size_t bytes)
{
    // Decimal megabytes, not units of 2^20: 2,500,000 bytes print as 2.5 MB.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    return text;
}

// Times each criterion on one shared data set, first through the engine and then, if asked and
// available, through the reference. An empty only runs all criteria; a name that matches none
// leaves just the heading. The data and the result vectors are made outside the timed bodies.
void selectionTable(int numSamples, int numFeatures, int numStates, int k, bool withReference,
                    const std::string &only = "")
{
    DataSet data(numSamples, numFeatures, numStates);
    std::printf("\n%d x %d, states 0..%d, 3 classes, k = %d, %s\n\n", numSamples, numFeatures,
                numStates - 1, k, unitWeights() ? "every weight 1" : "random weights");
    std::printf(
        "| criterion | engine | ns per (candidate, sample, position) | peak memory | reference | "
        "reference peak | engine speed-up | same answer |\n|---|---|---|---|---|---|---|---|\n");
    // The cast comes first so that the product is formed in double and cannot overflow int. It
    // counts all numFeatures as candidates at each of the k positions, so the nanoseconds per cell
    // are an average over that full count.
    const double cells = static_cast<double>(k) * numFeatures * numSamples;
    for (const Criterion &c : criteria) {
        if (!only.empty() && only != c.name) {
            continue;
        }
        std::vector<double> selected(k), scores(k), referenceSelected(k), referenceScores(k);
        Timing engine = timeCall(
            [&] {
                // Each repeat starts from zeroed scores, not from what the run before left there.
                // The reference body below does the same, so the two paths begin alike and both
                // times include the fill.
                std::fill(scores.begin(), scores.end(), 0.0);
                selectFromColumns(hostEngine(), c.criterion, k, numSamples, numFeatures,
                                  data.columns.data(), data.classLabels.data(), data.weights.data(),
                                  selected.data(), scores.data());
            },
            repeatsFor(cells));
        // Prints the first half of the row without a newline; one of the two branches below must
        // finish it, or the table breaks.
        std::printf("| %s | %.4f s | %.2f | %s |", c.name, engine.seconds,
                    engine.seconds * 1e9 / cells, megabytes(engine.peakBytes).c_str());
        if (withReference && c.reference != nullptr) {
            Timing reference = timeCall(
                [&] {
                    // The reference gets two repeats fewer than the engine, but at least one: 5
                    // becomes 3, 3 becomes 1, and 1 stays 1.
                    std::fill(referenceScores.begin(), referenceScores.end(), 0.0);
                    c.reference(k, numSamples, numFeatures, data.columns.data(),
                                data.classLabels.data(), data.weights.data(),
                                referenceSelected.data(), referenceScores.data());
                },
                std::max(1, repeatsFor(cells) - 2));
            // The selections are compared by value, the scores bit for bit. A difference in the
            // last digit, or 0.0 against -0.0, therefore counts as a different answer.
            bool same = selected == referenceSelected
                && std::memcmp(scores.data(), referenceScores.data(), sizeof(double) * k) == 0;
            std::printf(" %.4f s | %s | %.1fx | %s |\n", reference.seconds,
                        megabytes(reference.peakBytes).c_str(), reference.seconds / engine.seconds,
                        same ? "yes" : "NO");
        } else {
            std::printf(" | | | |\n");
        }
        std::fflush(stdout);
    }
}

// Runs the engine alone at each number of states, one table row per S. onlyStates 0 means all of
// them, and an S that is not in the list below prints the heading without rows. An empty
// onlyCriterion means all criteria.
void cardinalitySweep(int onlyStates, const std::string &onlyCriterion)
{
    const int numSamples = 1000000;
    const int numFeatures = 10;
    const int k = 3;
    std::printf("\nCardinality sweep: %d samples, %d features with S states each, 3 classes, k = "
                "%d, engine\n\n",
                numSamples, numFeatures, k);
    std::printf("| S |");
    for (const Criterion &c : criteria) {
        std::printf(" %s |", c.name);
    }
    std::printf(" peak memory (largest) |\n|---|");
    // The <= is deliberate arithmetic: one separator per criterion plus one for the memory column.
    // The separator of the S column was already written with the heading, so 8 criteria give 10
    // columns in all.
    for (size_t c = 0; c <= sizeof criteria / sizeof criteria[0]; ++c) {
        std::printf("---|");
    }
    std::printf("\n");
    // With 1,000,000 samples, S = 10 leaves about 100,000 samples per state and S = 100000 only
    // about 10, so the sweep goes from crowded states to sparse ones at a constant sample count.
    for (int numStates : {10, 100, 1000, 10000, 100000}) {
        if (onlyStates != 0 && numStates != onlyStates) {
            continue;
        }
        DataSet data(numSamples, numFeatures, numStates);
        std::printf("| %d |", numStates);
        std::size_t peak = 0;
        for (const Criterion &c : criteria) {
            if (!onlyCriterion.empty() && onlyCriterion != c.name) {
                // A skipped criterion still needs its empty cell, or the later times would slide
                // under the wrong headings.
                std::printf(" |");
                continue;
            }
            std::vector<double> selected(k), scores(k);
            Timing engine = timeCall(
                [&] {
                    selectFromColumns(hostEngine(), c.criterion, k, numSamples, numFeatures,
                                      data.columns.data(), data.classLabels.data(),
                                      data.weights.data(), selected.data(), scores.data());
                },
                3);
            // The row has one memory cell, so it shows the largest peak among the criteria run at
            // this S.
            peak = std::max(peak, engine.peakBytes);
            std::printf(" %.3f s |", engine.seconds);
            std::fflush(stdout);
        }
        std::printf(" %s |\n", megabytes(peak).c_str());
    }
}

void measuresTable(int numSamples)
{
    // Three columns are enough for the widest measure, flag 5, which takes x, y and z; the smaller
    // flags use the first one or two. The pointers below stay valid while data lives, as its
    // vectors are not resized.
    DataSet data(numSamples, 3, 10);
    std::printf("\nMeasures (WeightedNivoraMex flags 1 to 5), %d samples, states 0..9\n\n",
                numSamples);
    std::printf("| flag | engine | reference | speed-up | reading the inputs once | engine / read "
                "| same answer "
                "|\n|---|---|---|---|---|---|---|\n");
    const double *x = data.columns[0];
    const double *y = data.columns[1];
    const double *z = data.columns[2];
    const double *w = data.weights.data();
    const int n = numSamples;
    // One measure in both forms. numInputs counts the arrays read, weights included, so flag 1 has
    // 2 (w and x) and flag 5 has 4.
    struct Flag {
        int flag;
        MeasureKind kind;
        int numInputs;
        std::function<double()> reference;
    };
    // The lambdas capture the local pointers and n by reference, so the table must not outlive
    // this function.
    const Flag flags[] = {
        {1, measureEntropy, 2, [&] { return discAndCalcWeightedEntropy(x, w, n); }},
        {2, measureJointEntropy, 3, [&] { return discAndCalcWeightedJointEntropy(x, y, w, n); }},
        {3, measureConditionalEntropy, 3,
         [&] { return discAndCalcWeightedConditionalEntropy(x, y, w, n); }},
        {4, measureMutualInformation, 3,
         [&] { return discAndCalcWeightedMutualInformation(x, y, w, n); }},
        {5, measureConditionalMutualInformation, 4,
         [&] { return discAndCalcWeightedConditionalMutualInformation(x, y, z, w, n); }},
    };
    for (const Flag &f : flags) {
        // Both values are set inside the timed bodies and keep the result of the last repeat,
        // which the final column compares bit for bit.
        double engineValue = 0.0;
        double referenceValue = 0.0;
        Timing engine = timeCall(
            [&] { engineValue = weightedMeasureOfSamples(hostEngine(), f.kind, x, y, z, w, n); },
            5);
        Timing reference = timeCall([&] { referenceValue = f.reference(); }, 3);
        // The weights come first so that the leading numInputs entries are exactly the arrays a
        // flag needs: 3 gives w, x and y.
        const double *inputs[] = {w, x, y, z};
        // Writing the sum to a volatile keeps the compiler from dropping the reading loops, whose
        // result is otherwise not needed.
        volatile double sink = 0.0;
        Timing read = timeCall(
            [&] {
                // Four separate totals keep each addition from waiting for the one just before it,
                // so the loop measures reading more than a chain of sums. Up to three samples at
                // the end are left out: n = 10 reads 0 to 7.
                double totals[4] = {0.0, 0.0, 0.0, 0.0};
                for (int v = 0; v < f.numInputs; ++v) {
                    for (int i = 0; i + 3 < n; i += 4) {
                        totals[0] += inputs[v][i];
                        totals[1] += inputs[v][i + 1];
                        totals[2] += inputs[v][i + 2];
                        totals[3] += inputs[v][i + 3];
                    }
                }
                sink = totals[0] + totals[1] + totals[2] + totals[3];
            },
            5);
        (void)sink;
        // The speed-up is reference time over engine time, so 2.0 s against 0.5 s prints 4.0x. The
        // engine / read column says how many plain passes over the same inputs the measure costs.
        std::printf("| %d | %.4f s | %.4f s | %.1fx | %.4f s | %.2f | %s |\n", f.flag,
                    engine.seconds, reference.seconds, reference.seconds / engine.seconds,
                    read.seconds, engine.seconds / read.seconds,
                    std::memcmp(&engineValue, &referenceValue, sizeof(double)) == 0 ? "yes" : "NO");
        std::fflush(stdout);
    }
}

/* Flags 1 to 5 on numSamples samples of three variables of S states each, S from 10
 * to 100,000: the engine alone (the reference's tables of S x S cells and more
 * would not fit at the top). */
void measuresSweep(int numSamples)
{
    std::printf(
        "\nMeasures (flags 1 to 5) by number of states: %d samples, three variables of S states "
        "each, "
        "engine\n\n| S | flag 1 | flag 2 | flag 3 | flag 4 | flag 5 | peak memory (largest) |\n"
        "|---|---|---|---|---|---|---|\n",
        numSamples);
    // Must stay in the order of flags 1 to 5, because the column headings above are fixed text.
    const MeasureKind kinds[] = {measureEntropy, measureJointEntropy, measureConditionalEntropy,
                                 measureMutualInformation, measureConditionalMutualInformation};
    for (int numStates : {10, 100, 1000, 10000, 100000}) {
        DataSet data(numSamples, 3, numStates);
        std::printf("| %d |", numStates);
        std::size_t peak = 0;
        for (MeasureKind kind : kinds) {
            double value = 0.0;
            Timing engine = timeCall(
                [&] {
                    value = weightedMeasureOfSamples(hostEngine(), kind, data.columns[0],
                                                     data.columns[1], data.columns[2],
                                                     data.weights.data(), numSamples);
                },
                3);
            peak = std::max(peak, engine.peakBytes);
            std::printf(" %.4f s |", engine.seconds);
            std::fflush(stdout);
        }
        std::printf(" %s |\n", megabytes(peak).c_str());
    }
}

/* The calls that tables spanning every state made slow and large, through the MEX
 * files of buildFolder as a host runs them. */
void tinyCalls(const std::string &buildFolder)
{
    emulated::MexFile nivora(buildFolder + "/WeightedNivoraMex.mexa64");
    emulated::MexFile talvex(buildFolder + "/WeightedTalvexMex.mexa64");
    std::printf("\nCalls on values far apart, through the MEX files\n\n| call | time | peak memory "
                "| answer "
                "|\n|---|---|---|---|\n");
    // Times a single call, without repeats, and prints it with its answer. what is used just
    // during the call, so a temporary string's c_str() will do as long as the string outlives it.
    auto report = [](const char *what, const std::function<emulated::CallResult()> &call) {
        auto start = std::chrono::steady_clock::now();
        emulated::CallResult result = call();
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string answer = result.aborted ? result.errorMessage : "";
        for (const emulated::ArrayPtr &output : result.outputs) {
            // Small outputs only, so that a long array cannot flood the table cell; the selections
            // of 3 features below still fit. %.17g has enough digits to tell any two different
            // doubles apart.
            if (output != nullptr && emulated::numberOfElements(output.get()) <= 4) {
                for (double value : emulated::values(output.get())) {
                    char text[32];
                    std::snprintf(text, sizeof text, "%.17g ", value);
                    answer += text;
                }
            }
        }
        std::printf("| %s | %.3f ms | %.1f kB | %s|\n", what, seconds * 1e3,
                    result.peakBytesHeld / 1e3, answer.c_str());
        std::fflush(stdout);
    };
    emulated::ArrayPtr two = emulated::makeColumn({1.0, 1.0});
    // Two samples whose values span 0..24576. A table with a cell for every pair of states in that
    // span would need 24,577 x 24,577 cells, about 604 million.
    emulated::ArrayPtr farApart = emulated::makeColumn({0.0, 24576.0});
    emulated::ArrayPtr veryFarApart = emulated::makeColumn({0.0, 134217728.0});
    emulated::ArrayPtr flag1 = emulated::makeColumn({1.0});
    emulated::ArrayPtr flag4 = emulated::makeColumn({4.0});
    report("`WeightedNivoraMex(4, [1;1], [0;24576], [0;24576])`", [&] {
        return nivora.call(1, {flag4.get(), two.get(), farApart.get(), farApart.get()});
    });
    report("`WeightedNivoraMex(1, [1;1], [0;2^27])`", [&] {
        return nivora.call(1, {flag1.get(), two.get(), veryFarApart.get()});
    });
    /* 100,000 samples, 10 features, feature 0 with a value of its own for every sample. */
    DataSet data(100000, 10, 10);
    // Column 0 fills the first numSamples cells, so this overwrites it alone. It must come before
    // makeMatrix below, which is given the changed values; the class labels were drawn earlier and
    // still follow the old column.
    for (int i = 0; i < data.numSamples; ++i) {
        data.features[i] = i;
    }
    emulated::ArrayPtr features = emulated::makeMatrix(100000, 10, data.features);
    emulated::ArrayPtr classLabels = emulated::makeColumn(data.classLabels);
    emulated::ArrayPtr weights = emulated::makeColumn(data.weights);
    emulated::ArrayPtr k = emulated::makeColumn({3.0});
    for (double flag : {3.0, 10.0}) {
        emulated::ArrayPtr flagInput = emulated::makeColumn({flag});
        std::string what = std::string("`WeightedTalvexMex(") + (flag == 3.0 ? "3" : "10")
            + ", 3, w, F, c)`, F 100,000 by 10, column 1 all distinct";
        report(what.c_str(), [&] {
            return talvex.call(
                2, {flagInput.get(), k.get(), weights.get(), features.get(), classLabels.get()});
        });
    }
}

/* The scores of every feature, I_w(X_j;Y) and I_w(X_j;Y|X_0), from raw columns
 * (preparation included, as a binding runs them), beside MIM's selection of k = 1 on
 * the same columns (its preparation and first pass). */
void scoresTable(int numSamples, int numFeatures)
{
    DataSet data(numSamples, numFeatures, 10);
    std::printf("\nScores of every feature, %d x %d, states 0..9, 3 classes, %s, engine\n\n| call "
                "| time | ns per "
                "(feature, sample) | peak memory |\n|---|---|---|---|\n",
                numSamples, numFeatures, unitWeights() ? "every weight 1" : "random weights");
    const double cells = static_cast<double>(numFeatures) * numSamples;
    std::vector<double> scores(numFeatures);
    // Prepares each column, builds the selection problem by hand and scores all features once,
    // conditioned on feature 0 when given is true. The preparation sits inside the body, so it is
    // part of the time.
    auto scoresOf = [&](bool given) {
        const EngineHost *host = hostEngine();
        const std::size_t samples = static_cast<std::size_t>(numSamples);
        uint8_t *narrow = scratchArray<uint8_t>(host, samples * numFeatures);
        // One slot per feature for labels that get no narrow form, and a last one for the class.
        // The outer vector is never resized, so pointers into its slots stay valid.
        std::vector<std::vector<uint32_t>> wide(numFeatures + 1);
        std::vector<Variable> features(numFeatures);
        Scratch scratch = {nullptr, 0};
        std::vector<uint32_t> column(samples);
        for (int j = 0; j < numFeatures; ++j) {
            features[j] = prepareVariable(host, &scratch, data.columns[j], numSamples,
                                          column.data(), narrow + j * samples);
            // Without narrow labels the feature's labels are in column, which the next feature
            // overwrites. They are copied to the feature's own slot and the pointer is moved
            // there; otherwise several features would end up sharing the last one's labels.
            if (features[j].narrowLabels == nullptr) {
                wide[j] = column;
                features[j].labels = wide[j].data();
            }
        }
        wide[numFeatures].resize(samples);
        SelectionProblem problem;
        problem.numSamples = numSamples;
        problem.numFeatures = numFeatures;
        problem.features = features.data();
        problem.classLabels = prepareVariable(host, &scratch, data.classLabels.data(), numSamples,
                                              wide[numFeatures].data());
        problem.weights = data.weights.data();
        // One scratch serves all the preparations, so it can go only after the class labels are
        // done. It is given back before the scoring starts.
        releaseScratch(host, &scratch);
        scoreFeatures(host, nullptr, &problem, given ? &features[0] : nullptr, scores.data());
        // Released last, because narrow was handed out as label storage to the features that
        // scoreFeatures has just read.
        host->release(host->context, narrow);
    };
    Timing information = timeCall([&] { scoresOf(false); }, 5);
    Timing conditional = timeCall([&] { scoresOf(true); }, 5);
    std::vector<double> selected(1), selectedScores(1);
    Timing mim = timeCall(
        [&] {
            selectFromColumns(hostEngine(), criterionMIM, 1, numSamples, numFeatures,
                              data.columns.data(), data.classLabels.data(), data.weights.data(),
                              selected.data(), selectedScores.data());
        },
        5);
    const Timing *timings[] = {&information, &conditional, &mim};
    const char *names[] = {"I_w(X_j;Y) of every feature", "I_w(X_j;Y|X_0) of every feature",
                           "MIM, k = 1"};
    for (int t = 0; t < 3; ++t) {
        // All three rows share the divisor features x samples. That suits MIM too, since k = 1
        // makes its count of positions 1: 0.01 s at 20000 x 500 prints as 1.00 ns.
        std::printf("| %s | %.4f s | %.2f | %s |\n", names[t], timings[t]->seconds,
                    timings[t]->seconds * 1e9 / cells, megabytes(timings[t]->peakBytes).c_str());
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::string what = argc > 1 ? argv[1] : "selection";
    if (what == "selection") {
        // Both SAMPLES and FEATURES are needed to leave the two default tables; one alone is
        // ignored. The states (10) and k (20) are the same in either case.
        if (argc > 3) {
            selectionTable(std::atoi(argv[2]), std::atoi(argv[3]), 10, 20,
                           argc <= 4 || std::atoi(argv[4]) != 0, argc > 5 ? argv[5] : "");
        } else {
            selectionTable(5000, 100, 10, 20, true);
            selectionTable(20000, 500, 10, 20, true);
        }
    } else if (what == "sweep") {
        // 0 stands for every number of states, so "sweep 0 JMI" times one criterion over the whole
        // range. atoi also gives 0 for text that is not a number.
        cardinalitySweep(argc > 2 ? std::atoi(argv[2]) : 0, argc > 3 ? argv[3] : "");
    } else if (what == "measures-sweep") {
        measuresSweep(argc > 2 ? std::atoi(argv[2]) : 1000000);
    } else if (what == "tiny") {
        tinyCalls(argc > 2 ? argv[2] : "build");
    } else if (what == "scores") {
        scoresTable(argc > 3 ? std::atoi(argv[2]) : 20000, argc > 3 ? std::atoi(argv[3]) : 500);
    } else if (what == "measures") {
        measuresTable(argc > 2 ? std::atoi(argv[2]) : 10000000);
    } else {
        std::fprintf(stderr,
                     "usage: %s selection [SAMPLES FEATURES [REFERENCE [CRITERION]]] | sweep "
                     "[STATES [CRITERION]] | "
                     "measures [SAMPLES] | measures-sweep [SAMPLES] | tiny [BUILD_FOLDER] | scores "
                     "[SAMPLES FEATURES]\n",
                     argv[0]);
        return 2;
    }
    return 0;
}
