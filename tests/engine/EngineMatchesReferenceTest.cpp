/*
 * The engine against the core's reference routines, bit for bit, on seeded random
 * data: every measure of flags 1 to 5 and every selector, over state counts from 1 to
 * 1,000, sample counts from 0 to 100,000, weights of every kind (ones, random, zero,
 * negative, with NaN and infinities), duplicate and constant columns, k = 1 and
 * k = numFeatures. Each case runs twice in the engine, once with its dense tables and
 * once with every table forced onto the sorted path, so both paths answer for
 * themselves. Variables far beyond the reference's tables are checked against a naive
 * map-based version of the measures, itself checked against the reference here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "CoreTestSupport.h"
#include "emulated_host/EmulatedHost.h"
#include "engine/Measures.h"
#include "engine/Selection.h"
#include "gateways/HostEngine.h"
#include "reference/core/ArrayOperations.h"
#include "reference/core/WeightedEntropy.h"
#include "reference/core/WeightedMutualInformation.h"
#include "reference/selection/SelectionFrontEnd.h"
#include "reference/selection/WeightedCMIM.h"
#include "reference/selection/WeightedCondMI.h"
#include "reference/selection/WeightedDISR.h"
#include "reference/selection/WeightedJMI.h"

namespace {

using coretest::inCleanCall;

enum class WeightKind {
    ones,
    random,
    zeros,
    negative,
    withNaN,
    withInfinity
};

const char *nameOf(WeightKind kind)
{
    switch (kind) {
    case WeightKind::ones:
        return "ones";
    case WeightKind::random:
        return "random";
    case WeightKind::zeros:
        return "zeros";
    case WeightKind::negative:
        return "negative";
    case WeightKind::withNaN:
        return "withNaN";
    case WeightKind::withInfinity:
        return "withInfinity";
    }
    return "";
}

std::vector<double> makeWeights(std::mt19937 &rng, int n, WeightKind kind)
{
    std::uniform_real_distribution<double> unit(0.0, 2.0);
    std::vector<double> weights(n, 1.0);
    for (double &weight : weights) {
        switch (kind) {
        case WeightKind::ones:
            break;
        case WeightKind::zeros:
            weight = 0.0;
            break;
        case WeightKind::negative:
            weight = unit(rng) - 1.2;
            break;
        default:
            weight = unit(rng);
        }
    }
    if (n > 0 && kind == WeightKind::withNaN) {
        weights[n / 2] = std::numeric_limits<double>::quiet_NaN();
    }
    if (n > 0 && kind == WeightKind::withInfinity) {
        weights[n / 3] = std::numeric_limits<double>::infinity();
        weights[n - 1] = -std::numeric_limits<double>::infinity();
    }
    return weights;
}

/* A column of n raw values with numStates states: integers plus a fraction, shifted
 * below zero, some states left out, and values spread apart by spread. */
std::vector<double> makeColumn(std::mt19937 &rng, int n, int numStates, double spread)
{
    std::uniform_int_distribution<int> state(0, numStates - 1);
    std::uniform_real_distribution<double> fraction(0.0, 0.999);
    std::vector<double> column(n);
    for (double &value : column) {
        int s = state(rng);
        if (numStates > 4 && s % 7 == 3) {
            s = 0;
        }
        value = (s - numStates / 3) * spread + fraction(rng);
    }
    return column;
}

bool sameBits(double a, double b)
{
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y || (std::isnan(a) && std::isnan(b));
}

std::string bitsText(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

/* The hooks of the gateways, and the same with every table on the sorted path. */
EngineHost hostWithDenseBudget(int64_t maxDenseCells)
{
    EngineHost host = *hostEngine();
    host.maxDenseCells = maxDenseCells;
    return host;
}

const int64_t defaultBudget = 0;
const int64_t sortedOnly = 1;

double referenceMeasure(MeasureKind kind, const std::vector<double> &x, const std::vector<double> &y,
                        const std::vector<double> &z, const std::vector<double> &w)
{
    const int n = (int)x.size();
    switch (kind) {
    case measureEntropy:
        return discAndCalcWeightedEntropy(x.data(), w.data(), n);
    case measureJointEntropy:
        return discAndCalcWeightedJointEntropy(x.data(), y.data(), w.data(), n);
    case measureConditionalEntropy:
        return discAndCalcWeightedConditionalEntropy(x.data(), y.data(), w.data(), n);
    case measureMutualInformation:
        return discAndCalcWeightedMutualInformation(x.data(), y.data(), w.data(), n);
    case measureConditionalMutualInformation:
        return discAndCalcWeightedConditionalMutualInformation(x.data(), y.data(), z.data(), w.data(), n);
    }
    return 0.0;
}

const MeasureKind allMeasures[] = {measureEntropy, measureJointEntropy, measureConditionalEntropy,
                                   measureMutualInformation, measureConditionalMutualInformation};

const WeightKind allWeights[] = {WeightKind::ones, WeightKind::random, WeightKind::zeros,
                                 WeightKind::negative, WeightKind::withNaN, WeightKind::withInfinity};

struct MeasureCase {
    int numSamples;
    int numStates;
};

TEST(EngineMeasures, SameBitsAsTheReference)
{
    const MeasureCase cases[] = {{0, 1}, {1, 1}, {5, 2}, {100, 1}, {100, 2}, {100, 10}, {300, 255}, {300, 256}, {2000, 1000}, {20000, 10}, {100000, 3}, {100000, 256}};
    std::mt19937 rng(20261222);
    for (const MeasureCase &c : cases) {
        for (WeightKind weightKind : allWeights) {
            std::vector<double> x = makeColumn(rng, c.numSamples, c.numStates, 1.0);
            std::vector<double> y = makeColumn(rng, c.numSamples, c.numStates, 1.0);
            std::vector<double> z = makeColumn(rng, c.numSamples, std::max(1, c.numStates / 2), 1.0);
            std::vector<double> w = makeWeights(rng, c.numSamples, weightKind);
            for (MeasureKind kind : allMeasures) {
                double expected = inCleanCall([&] { return referenceMeasure(kind, x, y, z, w); });
                for (int64_t budget : {defaultBudget, sortedOnly}) {
                    EngineHost host = hostWithDenseBudget(budget);
                    double actual = inCleanCall([&] {
                        return weightedMeasureOfSamples(&host, kind, x.data(), y.data(), z.data(), w.data(),
                                                        c.numSamples);
                    });
                    EXPECT_TRUE(sameBits(actual, expected))
                        << "measure " << kind << ", n " << c.numSamples << ", states " << c.numStates << ", weights "
                        << nameOf(weightKind) << ", budget " << budget << ": " << bitsText(actual) << " instead of "
                        << bitsText(expected);
                }
            }
        }
    }
}

TEST(EngineMeasures, DuplicateAndConstantVariables)
{
    std::mt19937 rng(7);
    const int n = 500;
    std::vector<double> x = makeColumn(rng, n, 10, 1.0);
    std::vector<double> constant(n, 4.5);
    std::vector<double> w = makeWeights(rng, n, WeightKind::random);
    const std::vector<double> *pairs[][3] = {{&x, &x, &x}, {&x, &constant, &x}, {&constant, &x, &constant}, {&x, &x, &constant}};
    for (auto &variables : pairs) {
        for (MeasureKind kind : allMeasures) {
            double expected =
                inCleanCall([&] { return referenceMeasure(kind, *variables[0], *variables[1], *variables[2], w); });
            double actual = inCleanCall([&] {
                return weightedMeasureOfSamples(hostEngine(), kind, variables[0]->data(), variables[1]->data(),
                                                variables[2]->data(), w.data(), n);
            });
            EXPECT_TRUE(sameBits(actual, expected)) << "measure " << kind;
        }
    }
}

/* Naive measures over ordered maps, written from the definitions with the reference's
 * cell order: joint cells by second state, then first; merged states by first
 * appearance. */
namespace naive {

std::vector<int64_t> floors(const std::vector<double> &samples)
{
    std::vector<int64_t> result;
    for (double value : samples) {
        result.push_back((int64_t)std::floor(value));
    }
    return result;
}

struct Cell {
    int64_t count = 0;
    double sum = 0.0;
};

std::map<std::pair<int64_t, int64_t>, Cell> joint(const std::vector<int64_t> &a, const std::vector<int64_t> &b,
                                                  const std::vector<double> &w)
{
    std::map<std::pair<int64_t, int64_t>, Cell> cells;
    for (size_t i = 0; i < a.size(); ++i) {
        Cell &cell = cells[{b[i], a[i]}];
        cell.count++;
        cell.sum = cell.sum + w[i];
    }
    return cells;
}

std::map<int64_t, int64_t> counts(const std::vector<int64_t> &a)
{
    std::map<int64_t, int64_t> result;
    for (int64_t value : a) {
        result[value]++;
    }
    return result;
}

std::vector<int64_t> merge(const std::vector<int64_t> &a, const std::vector<int64_t> &b)
{
    std::map<std::pair<int64_t, int64_t>, int64_t> labels;
    std::vector<int64_t> merged;
    for (size_t i = 0; i < a.size(); ++i) {
        auto found = labels.emplace(std::make_pair(a[i], b[i]), (int64_t)labels.size() + 1);
        merged.push_back(found.first->second);
    }
    return merged;
}

double conditionalEntropy(const std::vector<int64_t> &a, const std::vector<int64_t> &b, const std::vector<double> &w)
{
    const double n = (double)a.size();
    std::map<int64_t, int64_t> second = counts(b);
    double sum = 0.0;
    for (const auto &entry : joint(a, b, w)) {
        double p = (double)entry.second.count / n;
        double q = (double)second[entry.first.first] / n;
        double t = p * (entry.second.sum / (double)entry.second.count);
        sum -= std::log(p / q) * t;
    }
    return sum / 0.6931471805599453;
}

double measure(MeasureKind kind, const std::vector<double> &xs, const std::vector<double> &ys,
               const std::vector<double> &zs, const std::vector<double> &w)
{
    std::vector<int64_t> x = floors(xs);
    std::vector<int64_t> y = floors(ys);
    std::vector<int64_t> z = floors(zs);
    const double n = (double)x.size();
    double sum = 0.0;
    switch (kind) {
    case measureEntropy:
        for (const auto &entry : joint(x, std::vector<int64_t>(x.size(), 0), w)) {
            double p = (double)entry.second.count / n;
            sum -= std::log(p) * (p * (entry.second.sum / (double)entry.second.count));
        }
        return sum / 0.6931471805599453;
    case measureJointEntropy:
        for (const auto &entry : joint(x, y, w)) {
            double p = (double)entry.second.count / n;
            sum -= std::log(p) * (p * (entry.second.sum / (double)entry.second.count));
        }
        return sum / 0.6931471805599453;
    case measureConditionalEntropy:
        return conditionalEntropy(x, y, w);
    case measureMutualInformation: {
        std::map<int64_t, int64_t> first = counts(x);
        std::map<int64_t, int64_t> second = counts(y);
        for (const auto &entry : joint(x, y, w)) {
            double p = (double)entry.second.count / n;
            double px = (double)first[entry.first.second] / n;
            double py = (double)second[entry.first.first] / n;
            double t = p * (entry.second.sum / (double)entry.second.count);
            sum += std::log((p / px) / py) * t;
        }
        return sum / 0.6931471805599453;
    }
    case measureConditionalMutualInformation:
        return conditionalEntropy(x, z, w) - conditionalEntropy(x, merge(y, z), w);
    }
    return 0.0;
}

} // namespace naive

TEST(EngineMeasures, NaiveMapVersionAgreesWithTheReference)
{
    std::mt19937 rng(99);
    for (int numStates : {1, 3, 40}) {
        const int n = 400;
        std::vector<double> x = makeColumn(rng, n, numStates, 1.0);
        std::vector<double> y = makeColumn(rng, n, numStates, 1.0);
        std::vector<double> z = makeColumn(rng, n, numStates, 1.0);
        std::vector<double> w = makeWeights(rng, n, WeightKind::random);
        for (MeasureKind kind : allMeasures) {
            double expected = inCleanCall([&] { return referenceMeasure(kind, x, y, z, w); });
            EXPECT_TRUE(sameBits(naive::measure(kind, x, y, z, w), expected)) << "measure " << kind;
        }
    }
}

TEST(EngineMeasures, HighCardinalityAndWideSpansAnswerAsExactIndexingWould)
{
    std::mt19937 rng(5);
    struct WideCase {
        int numSamples;
        int numStates;
        double spread;
    };
    const WideCase cases[] = {{100000, 100000, 1.0}, {20000, 5000, 1.0}, {3000, 50, 1000003.0}, {2, 2, 24576.0}};
    for (const WideCase &c : cases) {
        std::vector<double> x = makeColumn(rng, c.numSamples, c.numStates, c.spread);
        std::vector<double> y = makeColumn(rng, c.numSamples, c.numStates, c.spread);
        std::vector<double> z = makeColumn(rng, c.numSamples, c.numStates, c.spread);
        std::vector<double> w = makeWeights(rng, c.numSamples, WeightKind::random);
        for (MeasureKind kind : allMeasures) {
            double expected = naive::measure(kind, x, y, z, w);
            for (int64_t budget : {defaultBudget, sortedOnly}) {
                EngineHost host = hostWithDenseBudget(budget);
                double actual = inCleanCall([&] {
                    return weightedMeasureOfSamples(&host, kind, x.data(), y.data(), z.data(), w.data(),
                                                    c.numSamples);
                });
                EXPECT_TRUE(sameBits(actual, expected))
                    << "measure " << kind << ", n " << c.numSamples << ", states " << c.numStates << ", spread "
                    << c.spread << ", budget " << budget;
            }
        }
    }
}

/* ---- selectors ---- */

const SelectionCriterion allCriteria[] = {criterionCMIM, criterionJMI, criterionDISR, criterionCondMI};

ColumnSelector referenceFrontEnd(SelectionCriterion criterion)
{
    switch (criterion) {
    case criterionCMIM:
        return discWeightedCMIM;
    case criterionJMI:
        return discWeightedJMI;
    case criterionDISR:
        return discWeightedDISR;
    case criterionCondMI:
        return discWeightedCondMI;
    default:
        return nullptr;
    }
}

struct SelectionData {
    int numSamples;
    int numFeatures;
    std::vector<std::vector<double>> columns;
    std::vector<double> classLabels;
    std::vector<double> weights;
    std::vector<const double *> columnPointers() const
    {
        std::vector<const double *> pointers;
        for (const std::vector<double> &column : columns) {
            pointers.push_back(column.data());
        }
        return pointers;
    }
};

/* Random features with a few copies of earlier columns and a constant one, and class
 * labels that depend on the first features. */
SelectionData makeSelectionData(std::mt19937 &rng, int n, int m, int numStates, WeightKind weightKind,
                                double spread)
{
    SelectionData data;
    data.numSamples = n;
    data.numFeatures = m;
    for (int j = 0; j < m; ++j) {
        if (j >= 2 && j % 5 == 2) {
            data.columns.push_back(data.columns[j - 2]);
        } else if (j % 7 == 6) {
            data.columns.push_back(std::vector<double>(n, 3.25));
        } else {
            data.columns.push_back(makeColumn(rng, n, numStates, spread));
        }
    }
    std::uniform_int_distribution<int> noise(0, 4);
    for (int i = 0; i < n; ++i) {
        double signal = std::floor(data.columns[0][i]) + (m > 1 ? std::floor(data.columns[1][i]) : 0.0);
        data.classLabels.push_back(noise(rng) == 0 ? (double)noise(rng) : std::fmod(std::fabs(signal), 3.0));
    }
    data.weights = makeWeights(rng, n, weightKind);
    return data;
}

struct Selected {
    std::vector<double> features;
    std::vector<double> scores;
};

Selected referenceSelection(SelectionCriterion criterion, int k, const SelectionData &data)
{
    Selected result{std::vector<double>(k, 0.0), std::vector<double>(k, 0.0)};
    std::vector<const double *> columns = data.columnPointers();
    inCleanCall([&] {
        referenceFrontEnd(criterion)(k, data.numSamples, data.numFeatures, columns.data(), data.classLabels.data(),
                                     data.weights.data(), result.features.data(), result.scores.data());
    });
    return result;
}

Selected engineSelection(const EngineHost *host, SelectionCriterion criterion, int k, const SelectionData &data)
{
    Selected result{std::vector<double>(k, 0.0), std::vector<double>(k, 0.0)};
    std::vector<const double *> columns = data.columnPointers();
    inCleanCall([&] {
        selectFromColumns(host, criterion, k, data.numSamples, data.numFeatures, columns.data(),
                          data.classLabels.data(), data.weights.data(), result.features.data(),
                          result.scores.data());
    });
    return result;
}

void expectSameSelection(const Selected &actual, const Selected &expected, const std::string &what)
{
    ASSERT_EQ(actual.features.size(), expected.features.size());
    for (size_t i = 0; i < expected.features.size(); ++i) {
        EXPECT_TRUE(sameBits(actual.features[i], expected.features[i]))
            << what << ", position " << i << ": feature " << actual.features[i] << " instead of "
            << expected.features[i];
        EXPECT_TRUE(sameBits(actual.scores[i], expected.scores[i]))
            << what << ", position " << i << ": score " << bitsText(actual.scores[i]) << " instead of "
            << bitsText(expected.scores[i]);
    }
}

struct SelectionCase {
    int numSamples;
    int numFeatures;
    int numStates;
    double spread;
};

TEST(EngineSelection, SameBitsAsTheReferenceSelectors)
{
    const SelectionCase cases[] = {{1, 3, 2, 1.0}, {40, 1, 10, 1.0}, {60, 8, 2, 1.0}, {300, 12, 10, 1.0}, {500, 6, 255, 1.0}, {200, 9, 256, 1.0}, {2000, 10, 10, 1.0}, {400, 7, 10, 100003.0}, {3000, 5, 1000, 1.0}, {20000, 4, 300, 1.0}};
    std::mt19937 rng(424242);
    for (const SelectionCase &c : cases) {
        for (WeightKind weightKind : allWeights) {
            /* Values spread far apart keep the order of their states, so the reference
             * answers for them on the same draws unspread (its tables could not hold
             * the spread ones). */
            std::mt19937 sameDraws = rng;
            SelectionData data = makeSelectionData(rng, c.numSamples, c.numFeatures, c.numStates, weightKind, c.spread);
            SelectionData unspread =
                makeSelectionData(sameDraws, c.numSamples, c.numFeatures, c.numStates, weightKind, 1.0);
            for (SelectionCriterion criterion : allCriteria) {
                for (int k : {1, std::min(3, c.numFeatures), c.numFeatures}) {
                    Selected expected = referenceSelection(criterion, k, unspread);
                    for (int64_t budget : {defaultBudget, sortedOnly}) {
                        EngineHost host = hostWithDenseBudget(budget);
                        std::string what = "criterion " + std::to_string(criterion) + ", n " + std::to_string(c.numSamples) + ", m " + std::to_string(c.numFeatures) + ", states " + std::to_string(c.numStates) + ", weights " + nameOf(weightKind) + ", k " + std::to_string(k) + ", budget " + std::to_string(budget);
                        expectSameSelection(engineSelection(&host, criterion, k, data), expected, what);
                    }
                }
            }
        }
    }
}

/* Copies of the engine's selections run on parallel workers: the ranges are cut
 * differently for each worker count, and the answers must not move. */
struct ThreadlessPool {
    int32_t chunk;
};

void runInChunks(void *context, int32_t count, EngineTask task, void *job)
{
    const ThreadlessPool *pool = static_cast<const ThreadlessPool *>(context);
    int32_t worker = 0;
    for (int32_t begin = 0; begin < count; begin += pool->chunk) {
        task(job, worker, begin, std::min(count, begin + pool->chunk));
        worker = (worker + 1) % 3;
    }
}

TEST(EngineSelection, WorkerRangesDoNotChangeABit)
{
    std::mt19937 rng(31);
    SelectionData data = makeSelectionData(rng, 800, 23, 6, WeightKind::random, 1.0);
    std::vector<const double *> columns = data.columnPointers();
    for (SelectionCriterion criterion : allCriteria) {
        const int k = 8;
        Selected expected = referenceSelection(criterion, k, data);
        for (int32_t chunk : {1, 4, 23}) {
            ThreadlessPool pool{chunk};
            EngineParallel parallel{&pool, 3, runInChunks, nullptr, nullptr};
            Selected actual{std::vector<double>(k, 0.0), std::vector<double>(k, 0.0)};
            inCleanCall([&] {
                std::vector<uint32_t> labels((size_t)data.numSamples * (data.numFeatures + 1));
                std::vector<Variable> features;
                Scratch scratch = {nullptr, 0};
                for (int j = 0; j < data.numFeatures; ++j) {
                    features.push_back(prepareVariable(hostEngine(), &scratch, columns[j], data.numSamples,
                                                       labels.data() + (size_t)j * data.numSamples));
                }
                SelectionProblem problem;
                problem.numSamples = data.numSamples;
                problem.numFeatures = data.numFeatures;
                problem.features = features.data();
                problem.classLabels =
                    prepareVariable(hostEngine(), &scratch, data.classLabels.data(), data.numSamples,
                                    labels.data() + (size_t)data.numFeatures * data.numSamples);
                problem.weights = data.weights.data();
                releaseScratch(hostEngine(), &scratch);
                std::vector<int32_t> picks(k, 0);
                selectFeatures(hostEngine(), &parallel, criterion, k, &problem, picks.data(), actual.scores.data());
                for (int i = 0; i < k; ++i) {
                    actual.features[i] = picks[i];
                }
            });
            expectSameSelection(actual, expected, "criterion " + std::to_string(criterion) + ", chunk " + std::to_string(chunk));
        }
    }
}

TEST(EngineSelection, HostRequestsDoNotGrowWithKOrFeatures)
{
    std::mt19937 rng(11);
    SelectionData small = makeSelectionData(rng, 500, 6, 10, WeightKind::random, 1.0);
    SelectionData large = makeSelectionData(rng, 500, 60, 10, WeightKind::random, 1.0);
    for (SelectionCriterion criterion : allCriteria) {
        engineSelection(hostEngine(), criterion, 2, small);
        size_t fewRequests = emulated::allocationsInLastCall();
        engineSelection(hostEngine(), criterion, 40, large);
        size_t manyPositions = emulated::allocationsInLastCall();
        /* 40 positions over 60 features are 2,400 terms: a request per term, or per
         * position, would show far beyond these bounds; reused buffers grow by
         * doubling, a few times at most. */
        EXPECT_LE(fewRequests, 48u) << "criterion " << criterion;
        EXPECT_LE(manyPositions, 56u) << "criterion " << criterion << ": a per-term or per-position "
                                      << "allocation is back";
    }
}

} // namespace

namespace {

/* Preparation's floors, two at a time and one at a time, against std::floor on the
 * values where a floor is easy to get wrong: negative fractions, -0.0, the edges of
 * the 32-bit range, NaN, infinities, huge and tiny magnitudes; odd lengths leave a
 * value for the one-at-a-time tail. */
TEST(EnginePreparation, FloorsAgreeWithTheFloorRule)
{
    const double values[] = {0.0, -0.0, 0.5, -0.5, -1.0, 2.9999999999999996,
                             -2.0000000000000004, 2147483647.0, 2147483647.9, 2147483648.0, -2147483648.0,
                             -2147483648.5, -2147483647.5, 1e300, -1e300, 5e-324, -5e-324,
                             std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), 123456.75, -98765.25, 7.0};
    const int count = (int)(sizeof(values) / sizeof(values[0]));
    for (int length = 1; length <= count; length += 2) {
        std::vector<int32_t> floors(length);
        int32_t smallest = 0;
        int32_t largest = 0;
        floorsOfDoubles(values, length, floors.data(), &smallest, &largest);
        int32_t expectedSmallest = INT32_MAX;
        int32_t expectedLargest = INT32_MIN;
        for (int i = 0; i < length; ++i) {
            double floored = std::floor(values[i]);
            int32_t expected = floored >= -2147483648.0 && floored <= 2147483647.0 ? (int32_t)floored : INT32_MIN;
            EXPECT_EQ(floors[i], expected) << "value " << values[i];
            EXPECT_EQ(floorToState(values[i]), expected) << "value " << values[i];
            expectedSmallest = std::min(expectedSmallest, expected);
            expectedLargest = std::max(expectedLargest, expected);
        }
        EXPECT_EQ(smallest, expectedSmallest);
        EXPECT_EQ(largest, expectedLargest);
    }
}

/* Long vectors take the one-pass path of the measures; a floor that leaves its window
 * part-way through hands the measure to the prepared path, which refuses a NaN next
 * to ordinary values as the reference does. */
TEST(EngineMeasures, OnePassGivesUpWhereAFloorLeavesItsWindow)
{
    std::mt19937 rng(17);
    const int n = 70000;
    std::vector<double> x = makeColumn(rng, n, 10, 1.0);
    std::vector<double> y = makeColumn(rng, n, 10, 1.0);
    std::vector<double> w = makeWeights(rng, n, WeightKind::random);
    x[n - 1] = 1e6;
    for (MeasureKind kind : allMeasures) {
        double expected = inCleanCall([&] { return referenceMeasure(kind, x, y, y, w); });
        double actual = inCleanCall(
            [&] { return weightedMeasureOfSamples(hostEngine(), kind, x.data(), y.data(), y.data(), w.data(), n); });
        EXPECT_TRUE(sameBits(actual, expected)) << "measure " << kind;
    }
    x[n - 1] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(coretest::abortMessage([&] {
                  weightedMeasureOfSamples(hostEngine(), measureEntropy, x.data(), y.data(), y.data(), w.data(), n);
              }),
              "Too many states: a variable spans more than 2147483647 states (NaN or infinite values among finite "
              "ones, or values too far apart)\n");
}

} // namespace

namespace {

/* Naive selectors written straight from each criterion over the naive measures, for
 * features of so many states that the reference's tables could not hold their pairs:
 * every term computed afresh at every position, merged variables built by first
 * appearance. */
namespace naive {

std::vector<double> asSamples(const std::vector<int64_t> &labels)
{
    return std::vector<double>(labels.begin(), labels.end());
}

double pairValue(SelectionCriterion criterion, const std::vector<double> &selected,
                 const std::vector<double> &candidate, const std::vector<double> &classLabels,
                 const std::vector<double> &w)
{
    std::vector<double> pair = asSamples(merge(floors(selected), floors(candidate)));
    double information = measure(measureMutualInformation, pair, classLabels, classLabels, w);
    if (criterion == criterionJMI) {
        return information;
    }
    return information / measure(measureJointEntropy, pair, classLabels, classLabels, w);
}

Selected select(SelectionCriterion criterion, int k, const SelectionData &data)
{
    const int m = data.numFeatures;
    Selected result{std::vector<double>(k, 0.0), std::vector<double>(k, 0.0)};
    std::vector<bool> selectedFlag(m, false);
    std::vector<double> firstPass(m);
    const std::vector<double> &y = data.classLabels;
    const std::vector<double> &w = data.weights;
    int best = -1;
    double bestScore = criterion == criterionCMIM ? 0.0 : -1.0;
    for (int j = 0; j < m; ++j) {
        firstPass[j] = measure(measureMutualInformation, data.columns[j], y, y, w);
        if (firstPass[j] > bestScore) {
            best = j;
            bestScore = firstPass[j];
        }
    }
    if (best == -1 && criterion != criterionCMIM) {
        std::fill(result.features.begin(), result.features.end(), -1.0);
        return result;
    }
    result.features[0] = best;
    result.scores[0] = bestScore;
    if (best == -1) {
        return result;
    }
    selectedFlag[best] = true;
    std::vector<double> condition = data.columns[best];
    for (int i = 1; i < k; ++i) {
        best = criterion == criterionJMI || criterion == criterionDISR ? 0 : -1;
        bestScore = 0.0;
        for (int j = 0; j < m; ++j) {
            if (selectedFlag[j]) {
                continue;
            }
            double score = 0.0;
            if (criterion == criterionCMIM) {
                score = firstPass[j];
                for (int p = 0; p < i; ++p) {
                    double term = measure(measureConditionalMutualInformation, data.columns[j], y,
                                          data.columns[(int)result.features[p]], w);
                    if (score > term) {
                        score = term;
                    }
                }
            } else if (criterion == criterionCondMI) {
                score = measure(measureConditionalMutualInformation, data.columns[j], y, condition, w);
            } else {
                for (int p = 0; p < i; ++p) {
                    score += pairValue(criterion, data.columns[(int)result.features[p]], data.columns[j], y, w);
                }
            }
            if (score > bestScore) {
                best = j;
                bestScore = score;
            }
        }
        if (best == -1) {
            if (criterion == criterionCondMI) {
                std::fill(result.features.begin() + i, result.features.end(), -1.0);
            }
            return result;
        }
        result.features[i] = best;
        result.scores[i] = bestScore;
        selectedFlag[best] = true;
        if (criterion == criterionCondMI) {
            condition = asSamples(merge(floors(data.columns[best]), floors(condition)));
        }
    }
    return result;
}

} // namespace naive

TEST(EngineSelection, NaiveSelectorsAgreeWithTheReference)
{
    std::mt19937 rng(8);
    SelectionData data = makeSelectionData(rng, 300, 6, 12, WeightKind::random, 1.0);
    for (SelectionCriterion criterion : allCriteria) {
        expectSameSelection(naive::select(criterion, 6, data), referenceSelection(criterion, 6, data),
                            "naive criterion " + std::to_string(criterion));
    }
}

/* Features of up to 100,000 states among 20,000 samples: every pair table and merge
 * is far beyond a dense table, and the engine's sorted, hashed and grouped paths answer
 * as the naive selectors do. */
TEST(EngineSelection, HighCardinalitySelectionsAnswerAsExactIndexingWould)
{
    std::mt19937 rng(77);
    for (int numStates : {3000, 100000}) {
        for (WeightKind weightKind : {WeightKind::ones, WeightKind::random}) {
            SelectionData data = makeSelectionData(rng, 20000, 5, numStates, weightKind, 1.0);
            for (SelectionCriterion criterion : allCriteria) {
                Selected expected = naive::select(criterion, 5, data);
                expectSameSelection(engineSelection(hostEngine(), criterion, 5, data), expected,
                                    "criterion " + std::to_string(criterion) + ", states " + std::to_string(numStates) + ", weights " + nameOf(weightKind));
            }
        }
    }
}

} // namespace

namespace {

/* Narrow labels, written in one pass while the floors stay near the first one, equal
 * the 32-bit labels of the general path, on columns at the window's edges and on
 * columns that leave it (far values, NaN first or later, the ends of the 32-bit
 * range). */
TEST(EnginePreparation, NarrowLabelsAgreeWithTheGeneralPath)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> columns = {
        {5.5},
        {3, 3, 3},
        {0, 127, -128, 5},
        {0, 127.9, -128.5},
        {0, 128, -127},
        {0, 200, 100, 300},
        {2147483647.5, 2147483600.0, 2147483647.0},
        {-2147483648.0, -2147483500.0, -2147483647.5},
        {nan, nan, nan},
        {nan, 1.0},
        {1.0, nan},
        {-0.5, -0.0, 0.5, -1.5, 2.5, 7.25, -3.75},
        {10, 12, 12, 14, 10, 18, 12, 10, 11},
    };
    for (const std::vector<double> &column : columns) {
        const int n = (int)column.size();
        std::vector<uint32_t> wide(n);
        std::vector<uint32_t> scratchLabels(n);
        std::vector<uint8_t> narrow(n);
        Scratch scratch = {nullptr, 0};
        std::string wideMessage = "";
        std::string narrowMessage = "";
        Variable general = {nullptr, 0, nullptr};
        Variable compact = {nullptr, 0, nullptr};
        emulated::CallResult generalCall = emulated::runCall(
            [&] { general = prepareVariable(hostEngine(), &scratch, column.data(), n, wide.data()); });
        releaseScratch(hostEngine(), &scratch);
        emulated::CallResult narrowCall = emulated::runCall([&] {
            compact = prepareVariable(hostEngine(), &scratch, column.data(), n, scratchLabels.data(), narrow.data());
        });
        releaseScratch(hostEngine(), &scratch);
        ASSERT_EQ(narrowCall.aborted, generalCall.aborted) << "column of " << n << " starting " << column[0];
        EXPECT_EQ(narrowCall.errorMessage, generalCall.errorMessage);
        if (generalCall.aborted) {
            continue;
        }
        ASSERT_EQ(compact.numStates, general.numStates) << "column starting " << column[0];
        for (int i = 0; i < n; ++i) {
            uint32_t label = compact.narrowLabels != nullptr ? compact.narrowLabels[i] : compact.labels[i];
            EXPECT_EQ(label, general.labels[i]) << "column starting " << column[0] << ", sample " << i;
        }
    }
}

} // namespace
