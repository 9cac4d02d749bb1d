/*
 * The engine's measures against the reference's, bit for bit, on seeded random data:
 * every measure of flags 1 to 5 over state counts from 1 to 1,000, sample counts from
 * 0 to 100,000, weights of every kind, duplicate and constant columns. Each case runs
 * twice, once with the dense tables and once with every table forced onto the sorted
 * path. Variables far beyond the reference's tables are checked against the naive
 * map-based measures, themselves checked against the reference here; and the scores
 * of every feature in one call against the single measures.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "EngineTestSupport.h"
#include "emulated_host/EmulatedHost.h"
#include "gateways/HostEngine.h"

namespace {

using coretest::inCleanCall;
using namespace enginetest;

// numStates is an upper bound on the distinct floors of x and y: makeColumn leaves some states
// out, and a short column reaches fewer still.
struct MeasureCase {
    int numSamples;
    int numStates;
};

// Twelve cases by six weight kinds give 72 data sets, each checked for five measures under two
// budgets: 720 comparisons. The reference runs once per data set and measure, before the budget
// loop, so both table paths must match the same value.
TEST(EngineMeasures, SameBitsAsTheReference)
{
    // Row {0, 1} passes empty vectors, and a single state makes every floor 0, so the column is
    // constant. At {2000, 1000} only about two samples fall on a state.
    const MeasureCase cases[] = {{0, 1},       {1, 1},      {5, 2},      {100, 1},
                                 {100, 2},     {100, 10},   {300, 255},  {300, 256},
                                 {2000, 1000}, {20000, 10}, {100000, 3}, {100000, 256}};
    // One generator runs through all the cases, so adding, dropping or reordering a row changes
    // the data of the rows after it.
    std::mt19937 rng(20261222);
    for (const MeasureCase &c : cases) {
        for (WeightKind weightKind : allWeights) {
            std::vector<double> x = makeColumn(rng, c.numSamples, c.numStates, 1.0);
            std::vector<double> y = makeColumn(rng, c.numSamples, c.numStates, 1.0);
            // z gets half the states. One state would halve to 0, which makeColumn cannot take,
            // hence the lower bound of 1.
            std::vector<double> z =
                makeColumn(rng, c.numSamples, std::max(1, c.numStates / 2), 1.0);
            std::vector<double> w = makeWeights(rng, c.numSamples, weightKind);
            for (MeasureKind kind : allMeasures) {
                double expected = inCleanCall([&] { return referenceMeasure(kind, x, y, z, w); });
                for (int64_t budget : {defaultBudget, sortedOnly}) {
                    EngineHost host = hostWithDenseBudget(budget);
                    double actual = inCleanCall([&] {
                        return weightedMeasureOfSamples(&host, kind, x.data(), y.data(), z.data(),
                                                        w.data(), c.numSamples);
                    });
                    // Weights with NaN or infinities can turn both results into NaN, which counts
                    // as a match here.
                    EXPECT_TRUE(sameBits(actual, expected))
                        << "measure " << kind << ", n " << c.numSamples << ", states "
                        << c.numStates << ", weights " << nameOf(weightKind) << ", budget "
                        << budget << ": " << bitsText(actual) << " instead of "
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
    // Each row gives the x, y and z of one round by pointer, so both calls read the very same
    // vectors. The first row uses one variable in all three places, and the third measures a
    // constant, as 4.5 floors to 4 for every sample.
    const std::vector<double> *pairs[][3] = {
        {&x, &x, &x}, {&x, &constant, &x}, {&constant, &x, &constant}, {&x, &x, &constant}};
    for (auto &variables : pairs) {
        for (MeasureKind kind : allMeasures) {
            double expected = inCleanCall([&] {
                return referenceMeasure(kind, *variables[0], *variables[1], *variables[2], w);
            });
            double actual = inCleanCall([&] {
                return weightedMeasureOfSamples(hostEngine(), kind, variables[0]->data(),
                                                variables[1]->data(), variables[2]->data(),
                                                w.data(), n);
            });
            EXPECT_TRUE(sameBits(actual, expected)) << "measure " << kind;
        }
    }
}

// Ties the naive measures to the reference on sizes the reference can handle, so that the wide
// cases below can take their expected values from them. A failure here puts those expected values
// in doubt as well.
TEST(EngineMeasures, NaiveMapVersionAgreesWithTheReference)
{
    std::mt19937 rng(99);
    // Three states are too few for makeColumn to fold any. Of 40, the states 3, 10, 17, 24, 31 and
    // 38 become 0, which leaves 34.
    for (int numStates : {1, 3, 40}) {
        const int n = 400;
        std::vector<double> x = makeColumn(rng, n, numStates, 1.0);
        std::vector<double> y = makeColumn(rng, n, numStates, 1.0);
        std::vector<double> z = makeColumn(rng, n, numStates, 1.0);
        std::vector<double> w = makeWeights(rng, n, WeightKind::random);
        for (MeasureKind kind : allMeasures) {
            double expected = inCleanCall([&] { return referenceMeasure(kind, x, y, z, w); });
            EXPECT_TRUE(sameBits(naiveMeasure(kind, x, y, z, w), expected)) << "measure " << kind;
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
    // With 50 states spread by 1000003, floors can run from -16000048 to 33000099 yet take at most
    // 43 values. With 100000 states, a pair of variables has up to about 10^10 combinations, more
    // than 32 bits can number. The two samples of the last row have floors of 0 or 24576.
    const WideCase cases[] = {
        {100000, 100000, 1.0}, {20000, 5000, 1.0}, {3000, 50, 1000003.0}, {2, 2, 24576.0}};
    for (const WideCase &c : cases) {
        std::vector<double> x = makeColumn(rng, c.numSamples, c.numStates, c.spread);
        std::vector<double> y = makeColumn(rng, c.numSamples, c.numStates, c.spread);
        std::vector<double> z = makeColumn(rng, c.numSamples, c.numStates, c.spread);
        std::vector<double> w = makeWeights(rng, c.numSamples, WeightKind::random);
        for (MeasureKind kind : allMeasures) {
            double expected = naiveMeasure(kind, x, y, z, w);
            for (int64_t budget : {defaultBudget, sortedOnly}) {
                EngineHost host = hostWithDenseBudget(budget);
                double actual = inCleanCall([&] {
                    return weightedMeasureOfSamples(&host, kind, x.data(), y.data(), z.data(),
                                                    w.data(), c.numSamples);
                });
                EXPECT_TRUE(sameBits(actual, expected))
                    << "measure " << kind << ", n " << c.numSamples << ", states " << c.numStates
                    << ", spread " << c.spread << ", budget " << budget;
            }
        }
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
    // The other 69,999 floors lie between -3 and 6, so only the last sample is out of range, and
    // work already done on the rest must not show in the result.
    x[n - 1] = 1e6;
    for (MeasureKind kind : allMeasures) {
        double expected = inCleanCall([&] { return referenceMeasure(kind, x, y, y, w); });
        double actual = inCleanCall([&] {
            return weightedMeasureOfSamples(hostEngine(), kind, x.data(), y.data(), y.data(),
                                            w.data(), n);
        });
        EXPECT_TRUE(sameBits(actual, expected)) << "measure " << kind;
    }
    // Overwrites the 1e6, so the NaN is the only value of x that is not finite. Entropy is enough
    // to show the refusal, as it depends on just x and w.
    x[n - 1] = std::numeric_limits<double>::quiet_NaN();
    // The whole text is compared, its final newline included, so a change to the engine's wording
    // has to be made here too.
    EXPECT_EQ(coretest::abortMessage([&] {
                  weightedMeasureOfSamples(hostEngine(), measureEntropy, x.data(), y.data(),
                                           y.data(), w.data(), n);
              }),
              "Too many states: a variable spans more than 2147483647 states (NaN or infinite "
              "values among finite "
              "ones, or values too far apart)\n");
}

/* The scores of every feature in one call, I_w(X_j;Y) and I_w(X_j;Y|Z), each the bits
 * of the single measure of that feature, for every weight kind, narrow and wide
 * features, dense and sorted tables, a condition of few states and one of so many that
 * the terms reduce groups, serially and on worker ranges. */
TEST(EngineScores, EveryFeatureScoresAsItsSingleMeasure)
{
    std::mt19937 rng(606);
    const int n = 900;
    // Over 900 samples, 4 states hold about 225 samples each, while 700 hold between one and two
    // on average.
    for (int givenStates : {4, 700}) {
        for (WeightKind weightKind : allWeights) {
            SelectionData data = makeSelectionData(rng, n, 11, 9, weightKind, 1.0);
            // Column 3 can be replaced after the labels are made, because they depend on columns 0
            // and 1, and no other column copies it: 2 copies 0 and 7 copies 5. Its 400 states
            // outnumber the 256 values of a uint8_t.
            data.columns[3] = makeColumn(rng, n, 400, 1.0);
            std::vector<double> given = makeColumn(rng, n, givenStates, 1.0);
            for (int64_t budget : {defaultBudget, sortedOnly}) {
                EngineHost host = hostWithDenseBudget(budget);
                // 0 stands for the serial run: workers is then null and the pool goes unused, as
                // runInChunks needs a chunk above 0. For a count of 11, chunk 1 makes eleven calls
                // and chunk 4 makes three, the last with 3 items.
                for (int32_t chunk : {0, 1, 4}) {
                    ThreadlessPool pool{chunk};
                    EngineParallel parallel{&pool, 3, runInChunks, nullptr, nullptr};
                    inCleanCall([&] {
                        // Thirteen columns of 900 labels: eleven features, then the classes at
                        // offset 9900 and the condition at 10800. Both vectors keep their size, so
                        // pointers into them stay valid through the scoring.
                        std::vector<uint32_t> labels((size_t)n * (data.numFeatures + 2));
                        std::vector<uint8_t> narrow((size_t)n * data.numFeatures);
                        std::vector<Variable> features;
                        Scratch scratch = {nullptr, 0};
                        for (int j = 0; j < data.numFeatures; ++j) {
                            features.push_back(prepareVariable(
                                &host, &scratch, data.columns[j].data(), n,
                                labels.data() + (size_t)j * n, narrow.data() + (size_t)j * n));
                        }
                        uint32_t *classLabels = labels.data() + (size_t)data.numFeatures * n;
                        uint32_t *givenLabels = classLabels + n;
                        // Filled by position, so the values must follow the member order of
                        // SelectionProblem. features is complete by now; a later push_back could
                        // move its storage and leave the pointer dangling.
                        SelectionProblem problem{n, data.numFeatures, features.data(),
                                                 prepareVariable(&host, &scratch,
                                                                 data.classLabels.data(), n,
                                                                 classLabels),
                                                 data.weights.data()};
                        Variable z = prepareVariable(&host, &scratch, given.data(), n, givenLabels);
                        // Comes after z, the last variable prepared with this scratch, and goes to
                        // the same host that the preparation used.
                        releaseScratch(&host, &scratch);
                        std::vector<double> scores(data.numFeatures);
                        std::vector<double> conditional(data.numFeatures);
                        const EngineParallel *workers = chunk == 0 ? nullptr : &parallel;
                        scoreFeatures(&host, workers, &problem, nullptr, scores.data());
                        scoreFeatures(&host, workers, &problem, &z, conditional.data());
                        for (int j = 0; j < data.numFeatures; ++j) {
                            const double *x = data.columns[j].data();
                            const double *y = data.classLabels.data();
                            const double *w = data.weights.data();
                            double single = weightedMeasureOfSamples(
                                &host, measureMutualInformation, x, y, y, w, n);
                            double given3 =
                                weightedMeasureOfSamples(&host, measureConditionalMutualInformation,
                                                         x, y, given.data(), w, n);
                            EXPECT_TRUE(sameBits(scores[j], single))
                                << "feature " << j << ", weights " << nameOf(weightKind)
                                << ", budget " << budget << ", chunk " << chunk;
                            EXPECT_TRUE(sameBits(conditional[j], given3))
                                << "feature " << j << " given " << givenStates
                                << " states, weights " << nameOf(weightKind) << ", budget "
                                << budget << ", chunk " << chunk;
                        }
                    });
                }
            }
        }
    }
}

} // namespace
