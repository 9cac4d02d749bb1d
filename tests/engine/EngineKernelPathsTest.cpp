/*
 * The engine's vector and fast kernels against their plain one-value-at-a-time
 * versions on seeded data, each path forced in turn: the same bytes, the same counts
 * and the same bits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "emulated_host/EmulatedHost.h"
#include "engine/JointCells.h"
#include "engine/TermKernels.h"
#include "engine/Variables.h"
#include "gateways/HostEngine.h"

using namespace weighted_engine;

namespace {

const VectorPath vectorPaths[] = {vectorPlain, vectorSse2, vectorAvx2};

/* windowOffsets of column on every path this processor runs against the plain loop:
 * the same verdict, and where the column lies in the window the same offsets and the
 * same lowest and highest offset. */
template <typename Sample>
void expectSameOffsetsOnEveryPath(const std::vector<Sample> &column, int32_t windowStart,
                                  const std::string &label)
{
    const int32_t n = (int32_t)column.size();
    std::vector<uint8_t> expected(n);
    int32_t expectedLow = 0;
    int32_t expectedHigh = 0;
    const bool expectedInside = windowOffsetsPlain(column.data(), n, windowStart, expected.data(),
                                                   &expectedLow, &expectedHigh);
    for (VectorPath path : vectorPaths) {
        if (path > widestVectorPath()) {
            continue;
        }
        std::vector<uint8_t> offsets(n);
        int32_t low = 0;
        int32_t high = 0;
        const bool isInside =
            windowOffsets(column.data(), n, windowStart, offsets.data(), &low, &high, path);
        const std::string what = label + ", path " + std::to_string(path);
        ASSERT_EQ(isInside, expectedInside) << what;
        if (isInside) {
            EXPECT_EQ(offsets, expected) << what;
            EXPECT_EQ(low, expectedLow) << what;
            EXPECT_EQ(high, expectedHigh) << what;
        }
    }
}

/* Columns of every length up to past a few vector blocks, with values inside a window
 * of 256 states and, in some, one value that leaves it (below, above, NaN, infinite,
 * beyond the 32-bit range) at every kind of position: in a vector block, in the tail. */
TEST(EngineKernelPaths, WindowOffsetsAgreeOnEveryPath)
{
    if (widestVectorPath() < vectorAvx2) {
        GTEST_LOG_(INFO) << "this processor runs no AVX2; its path is not checked";
    }
    std::mt19937 rng(20261224);
    const double outsiders[] = {-1.0,
                                256.0,
                                std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -1e300,
                                4294967296.5};
    for (int n = 1; n <= 70; ++n) {
        for (int variant = 0; variant <= 6; ++variant) {
            const int32_t windowStart = (int32_t)(rng() % 2001) - 1000;
            std::uniform_real_distribution<double> inside(0.0, 255.999);
            std::vector<double> column(n);
            for (double &value : column) {
                value = windowStart + inside(rng);
            }
            if (variant > 0) {
                column[rng() % n] = windowStart + outsiders[variant - 1];
            }
            expectSameOffsetsOnEveryPath(column, windowStart,
                                         "n " + std::to_string(n) + ", variant "
                                             + std::to_string(variant));
        }
    }
}

/* The same for 32-bit integers, whose outsiders lie just below and above the window,
 * far away, and at the ends of the 32-bit range, in the vector blocks and the tail. */
TEST(EngineKernelPaths, IntegerWindowOffsetsAgreeOnEveryPath)
{
    std::mt19937 rng(20261225);
    const int64_t outsiders[] = {-1, 256, 65536, -70000, INT32_MIN, INT32_MAX};
    for (int n = 1; n <= 100; ++n) {
        for (int variant = 0; variant <= 6; ++variant) {
            const int32_t windowStart = (int32_t)(rng() % 2001) - 1000;
            std::vector<int32_t> column(n);
            for (int32_t &value : column) {
                value = windowStart + (int32_t)(rng() % 256);
            }
            if (variant > 0) {
                const int64_t outsider = outsiders[variant - 1];
                column[rng() % n] = outsider == INT32_MIN || outsider == INT32_MAX
                    ? (int32_t)outsider
                    : (int32_t)(windowStart + outsider);
            }
            const std::string label =
                "n " + std::to_string(n) + ", variant " + std::to_string(variant);
            std::vector<uint8_t> offsets(n);
            int32_t low = 0;
            int32_t high = 0;
            ASSERT_EQ(
                windowOffsetsPlain(column.data(), n, windowStart, offsets.data(), &low, &high),
                variant == 0)
                << label;
            expectSameOffsetsOnEveryPath(column, windowStart, label);
        }
    }
}

/* Labels of n samples with numStates states, every state present when n allows,
 * drawn so that some pairs repeat and most are new at high cardinality. */
std::vector<uint32_t> drawLabels(std::mt19937 &rng, int n, int numStates)
{
    std::uniform_int_distribution<int> state(0, numStates - 1);
    std::vector<uint32_t> labels(n);
    for (int i = 0; i < n; ++i) {
        labels[i] = i < numStates ? (uint32_t)(numStates - 1 - i) : (uint32_t)state(rng);
    }
    std::shuffle(labels.begin(), labels.end(), rng);
    return labels;
}

/* Every merge path (dense table, one hash table, hash tables part by part) against a
 * naive ordered map, on narrow and wide labels, lengths on both sides of one part and
 * of many, and few to nearly all pairs distinct; the output may overwrite an input. */
TEST(EngineKernelPaths, EveryMergePathNumbersPairsByFirstAppearance)
{
    struct MergeCase {
        int numSamples;
        int firstStates;
        int secondStates;
    };
    const MergeCase cases[] = {
        {1, 1, 1},         {7, 3, 2},         {1000, 256, 40}, {5000, 2, 3},
        {20000, 150, 200}, {70000, 256, 256}, {70000, 3, 5},   {100000, 60000, 90000}};
    std::mt19937 rng(61);
    for (const MergeCase &c : cases) {
        std::vector<uint32_t> a = drawLabels(rng, c.numSamples, c.firstStates);
        std::vector<uint32_t> b = drawLabels(rng, c.numSamples, c.secondStates);
        std::vector<uint32_t> expected;
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> met;
        for (int i = 0; i < c.numSamples; ++i) {
            expected.push_back(
                met.emplace(std::make_pair(a[i], b[i]), (uint32_t)met.size()).first->second);
        }
        std::vector<uint8_t> narrowA(a.begin(), a.end());
        for (bool narrowFirst : {false, true}) {
            if (narrowFirst && c.firstStates > maxNarrowStates) {
                continue;
            }
            for (MergePath path : {mergeDense, mergeHashed, mergePartitioned}) {
                if (path == mergeDense && (int64_t)c.firstStates * c.secondStates > 100000000) {
                    continue;
                }
                std::vector<uint32_t> merged = b;
                Variable first = {narrowFirst ? nullptr : a.data(), c.firstStates,
                                  narrowFirst ? narrowA.data() : nullptr};
                Variable second = {merged.data(), c.secondStates, nullptr};
                Variable result = {nullptr, 0, nullptr};
                emulated::CallResult call = emulated::runCall([&] {
                    CellWorkspace workspace = newCellWorkspace(hostEngine());
                    result = mergeByFirstAppearanceOn(&workspace, path, &first, &second,
                                                      c.numSamples, merged.data());
                    releaseCellWorkspace(&workspace);
                });
                const std::string what = "n " + std::to_string(c.numSamples) + ", states "
                    + std::to_string(c.firstStates) + " x " + std::to_string(c.secondStates)
                    + ", path " + std::to_string(path) + (narrowFirst ? ", narrow" : "");
                ASSERT_FALSE(call.aborted) << what;
                EXPECT_EQ(call.blocksHeld, 0u) << what;
                EXPECT_EQ(result.numStates, (int32_t)met.size()) << what;
                EXPECT_EQ(merged, expected) << what;
            }
        }
    }
}

/* Counting round four tables gives the counts of one table, for narrow and wide
 * labels, lengths that leave a tail of one to three samples, and tables of one cell
 * (every sample in it, the longest run of one cell) to many. */
TEST(EngineKernelPaths, CountingRoundFourTablesGivesTheCountsOfOne)
{
    std::mt19937 rng(3);
    for (int n : {0, 1, 3, 4, 5, 1003, 20000}) {
        for (int width : {1, 10, 256}) {
            for (int height : {1, 3, 16}) {
                std::vector<uint32_t> first = drawLabels(rng, n, width);
                std::vector<uint8_t> narrowFirst(first.begin(), first.end());
                std::vector<uint32_t> second = drawLabels(rng, n, height);
                const size_t cells = (size_t)width * height;
                std::vector<uint32_t> plain(cells, 0);
                countCells(first.data(), second.data(), (uint32_t)width, n, plain.data(), cells,
                           nullptr);
                std::vector<uint32_t> spare(3 * cells, 0);
                std::vector<uint32_t> wide(cells, 0);
                countCells(first.data(), second.data(), (uint32_t)width, n, wide.data(), cells,
                           spare.data());
                EXPECT_EQ(wide, plain) << "n " << n << ", cells " << cells;
                EXPECT_EQ(spare, std::vector<uint32_t>(3 * cells, 0)) << "spare tables left dirty";
                std::vector<uint32_t> narrow(cells, 0);
                countCells(narrowFirst.data(), second.data(), (uint32_t)width, n, narrow.data(),
                           cells, spare.data());
                EXPECT_EQ(narrow, plain) << "narrow, n " << n << ", cells " << cells;
                std::vector<uint8_t> narrowSecond(second.begin(), second.end());
                std::vector<uint32_t> bothNarrow(cells, 0);
                countCells(narrowFirst.data(), narrowSecond.data(), (uint32_t)width, n,
                           bothNarrow.data(), cells, spare.data());
                EXPECT_EQ(bothNarrow, plain) << "both narrow, n " << n << ", cells " << cells;
            }
        }
    }
}

/* The grouped conditional entropy finds the cells of small condition states by
 * sorting their samples in place, and the same bits come out as with tables of one
 * entry per candidate state: conditions of mostly small states and of large ones,
 * candidates of few and many states, weights random, constant, with NaN and
 * infinities. */
TEST(EngineKernelPaths, SmallConditionStatesSortedInPlaceGiveTheTablesBits)
{
    std::mt19937 rng(12);
    const int n = 6000;
    for (int conditionStates : {40, 2000, 5000}) {
        for (int candidateStates : {50, 300, 5000}) {
            for (int weightKind = 0; weightKind < 3; ++weightKind) {
                std::vector<uint32_t> x = drawLabels(rng, n, candidateStates);
                std::vector<uint32_t> z = drawLabels(rng, n, conditionStates);
                std::uniform_real_distribution<double> unit(-0.5, 2.0);
                std::vector<double> weights(n, 1.0);
                if (weightKind > 0) {
                    for (double &weight : weights) {
                        weight = unit(rng);
                    }
                }
                if (weightKind == 2) {
                    weights[n / 3] = std::numeric_limits<double>::infinity();
                    weights[n / 2] = std::numeric_limits<double>::quiet_NaN();
                }
                double results[2] = {0.0, 0.0};
                emulated::CallResult call = emulated::runCall([&] {
                    const EngineHost *host = hostEngine();
                    Variable candidate = {x.data(), candidateStates, nullptr};
                    Variable condition = {z.data(), conditionStates, nullptr};
                    std::vector<Variable> features = {candidate};
                    std::vector<uint32_t> classLabels(n, 0);
                    SelectionProblem problem = {
                        n, 1, features.data(), {classLabels.data(), 1, nullptr}, weights.data()};
                    uint32_t classCount = (uint32_t)n;
                    double *sums = constantWeightSums(host, weights.data(), n);
                    TermContext context = {host, &problem, &classCount, sums};
                    std::vector<uint32_t> counts(conditionStates);
                    countStates(&condition, n, counts.data());
                    std::vector<int32_t> order(n), starts(n + 1), shared(n);
                    std::vector<double> groupedWeights(n);
                    Grouping grouping = {
                        order.data(), starts.data(), groupedWeights.data(), shared.data(), 0, true};
                    groupByState(&condition, counts.data(), weights.data(), n, &grouping);
                    SharedVariable given = {condition, counts.data(), &grouping};
                    Workspace workspace = newWorkspace(host, n);
                    results[0] = groupedConditionalEntropy(&context, &workspace, &candidate, &given,
                                                           groupsCountedInTables);
                    results[1] = groupedConditionalEntropy(&context, &workspace, &candidate, &given,
                                                           groupsSortedInPlace);
                    releaseWorkspace(&workspace);
                    if (sums != nullptr) {
                        host->release(host->context, sums);
                    }
                });
                ASSERT_FALSE(call.aborted) << call.errorMessage;
                uint64_t bits[2];
                std::memcpy(&bits[0], &results[0], sizeof(double));
                std::memcpy(&bits[1], &results[1], sizeof(double));
                EXPECT_TRUE(bits[0] == bits[1]
                            || (std::isnan(results[0]) && std::isnan(results[1])))
                    << "condition " << conditionStates << ", candidate " << candidateStates
                    << ", weights " << weightKind << ": " << results[1] << " instead of "
                    << results[0];
            }
        }
    }
}

/* A dense conditional term adds up the counts of the cells of (X, Z) from those of
 * (X, join) instead of counting them (the weight sums, but for constant weights, still
 * added in sample order): the same bits, on narrow and wide labels, constant and
 * random weights, with the last join state appearing early and late. */
TEST(EngineKernelPaths, ConditionCellsAddedUpFromJoinCellsGiveTheCountedBits)
{
    std::mt19937 rng(21);
    for (int n : {2, 50, 3000}) {
        for (int conditionStates : {1, 4, 40}) {
            for (double weight : {1.0, 0.3, -1.0}) {
                std::vector<uint32_t> x = drawLabels(rng, n, 7);
                std::vector<uint8_t> narrowX(x.begin(), x.end());
                std::vector<uint32_t> z = drawLabels(rng, n, std::min(n, conditionStates));
                std::vector<uint8_t> narrowZ(z.begin(), z.end());
                std::vector<uint32_t> y = drawLabels(rng, n, std::min(n, 3));
                /* -1: random weights. */
                std::vector<double> weights(n, weight);
                std::uniform_real_distribution<double> randomWeight(0.1, 2.0);
                for (double &w : weights) {
                    w = weight == -1.0 ? randomWeight(rng) : w;
                }
                double results[2] = {0.0, 0.0};
                emulated::CallResult call = emulated::runCall([&] {
                    const EngineHost *host = hostEngine();
                    Variable candidate = {nullptr, 7, narrowX.data()};
                    Variable condition = {nullptr, std::min(n, conditionStates), narrowZ.data()};
                    Variable classLabels = {y.data(), std::min(n, 3), nullptr};
                    std::vector<Variable> features = {candidate};
                    SelectionProblem problem = {n, 1, features.data(), classLabels, weights.data()};
                    std::vector<uint32_t> classCounts(3), conditionCounts(n), joinCounts(n),
                        joinLabels(n);
                    countStates(&classLabels, n, classCounts.data());
                    double *sums = constantWeightSums(host, weights.data(), n);
                    TermContext context = {host, &problem, classCounts.data(), sums};
                    Workspace workspace = newWorkspace(host, n);
                    Variable join = mergeByFirstAppearance(&workspace.cells, &classLabels,
                                                           &condition, n, joinLabels.data());
                    countStates(&condition, n, conditionCounts.data());
                    countStates(&join, n, joinCounts.data());
                    SharedVariable given = {condition, conditionCounts.data(), nullptr};
                    SharedVariable joined = {join, joinCounts.data(), nullptr};
                    results[0] = conditionalTermOn(&context, &workspace, &candidate, &given,
                                                   &joined, coarseFromSamples);
                    results[1] = conditionalTermOn(&context, &workspace, &candidate, &given,
                                                   &joined, coarseFromFine);
                    releaseWorkspace(&workspace);
                    if (sums != nullptr) host->release(host->context, sums);
                });
                ASSERT_FALSE(call.aborted) << call.errorMessage;
                EXPECT_EQ(std::memcmp(&results[0], &results[1], sizeof(double)), 0)
                    << "n " << n << ", condition " << conditionStates << ", weight " << weight
                    << ": " << results[1] << " instead of " << results[0];
            }
        }
    }
}

/* A pair value from the pick's groups (each pair counted within its group, the cells
 * visited by first sample) against the merge of pick and candidate: the same bits for
 * JMI and DISR, on narrow and wide candidates, constant and random weights (with NaN
 * and infinities), few to nearly all pairs distinct, one class to many. */
TEST(EngineKernelPaths, PairValuesGroupedByPickGiveTheMergedBits)
{
    struct PairCase {
        int numSamples;
        int pickStates;
        int candidateStates;
        int classStates;
    };
    const PairCase cases[] = {{1, 1, 1, 1},         {40, 3, 5, 2},          {3000, 200, 250, 3},
                              {3000, 2900, 256, 7}, {20000, 5000, 4000, 3}, {20000, 20000, 3, 1},
                              {5000, 50, 100, 16}};
    std::mt19937 rng(58);
    for (const PairCase &c : cases) {
        std::vector<uint32_t> s = drawLabels(rng, c.numSamples, c.pickStates);
        std::vector<uint32_t> x = drawLabels(rng, c.numSamples, c.candidateStates);
        std::vector<uint8_t> narrowX(x.begin(), x.end());
        std::vector<uint32_t> y = drawLabels(rng, c.numSamples, c.classStates);
        for (int weightKind = 0; weightKind < 3; ++weightKind) {
            std::uniform_real_distribution<double> unit(-0.5, 2.0);
            std::vector<double> weights(c.numSamples, 0.7);
            if (weightKind > 0) {
                for (double &weight : weights) {
                    weight = unit(rng);
                }
            }
            if (weightKind == 2 && c.numSamples > 2) {
                weights[c.numSamples / 3] = std::numeric_limits<double>::infinity();
                weights[c.numSamples / 2] = std::numeric_limits<double>::quiet_NaN();
            }
            for (bool narrow : {false, true}) {
                if (narrow && c.candidateStates > maxNarrowStates) {
                    continue;
                }
                for (bool normalised : {false, true}) {
                    double results[2] = {0.0, 0.0};
                    emulated::CallResult call = emulated::runCall([&] {
                        const EngineHost *host = hostEngine();
                        Variable pick = {s.data(), c.pickStates, nullptr};
                        Variable candidate = {narrow ? nullptr : x.data(), c.candidateStates,
                                              narrow ? narrowX.data() : nullptr};
                        Variable classLabels = {y.data(), c.classStates, nullptr};
                        std::vector<Variable> features = {candidate};
                        SelectionProblem problem = {c.numSamples, 1, features.data(), classLabels,
                                                    weights.data()};
                        std::vector<uint32_t> classCounts(c.classStates);
                        countStates(&classLabels, c.numSamples, classCounts.data());
                        double *sums = constantWeightSums(host, weights.data(), c.numSamples);
                        TermContext context = {host, &problem, classCounts.data(), sums};
                        PickGroups groups = {nullptr, nullptr};
                        groupPickSamples(&context, &pick, &groups);
                        PairPick pairPick = {&pick, nullptr, normalised, &groups};
                        Workspace workspace = newWorkspace(host, c.numSamples);
                        results[0] =
                            pairValueOn(&context, &workspace, &pairPick, &candidate, pairsMerged);
                        /* Twice, so that the second finds its tables as the first left them. */
                        results[1] = pairValueOn(&context, &workspace, &pairPick, &candidate,
                                                 pairsGroupedByPick);
                        results[1] = pairValueOn(&context, &workspace, &pairPick, &candidate,
                                                 pairsGroupedByPick);
                        releaseWorkspace(&workspace);
                        releasePickGroups(host, &groups);
                        if (sums != nullptr) {
                            host->release(host->context, sums);
                        }
                    });
                    ASSERT_FALSE(call.aborted) << call.errorMessage;
                    EXPECT_EQ(std::memcmp(&results[0], &results[1], sizeof(double)), 0)
                        << "n " << c.numSamples << ", states " << c.pickStates << " x "
                        << c.candidateStates << ", classes " << c.classStates << ", weights "
                        << weightKind << (narrow ? ", narrow" : "")
                        << (normalised ? ", normalised" : "") << ": " << results[1]
                        << " instead of " << results[0];
                }
            }
        }
    }
}

/* Every way of collecting joint cells (a dense table, two counting sorts, a radix
 * sort of packed keys, each group of second's samples sorted) lists the same cells in
 * the same order with the same counts and weight sums, bit for bit, on narrow and wide
 * labels, keys of one to several digits, weights random and with NaN and infinities. */
TEST(EngineKernelPaths, EveryCollectPathListsTheSameCells)
{
    struct CollectCase {
        int numSamples;
        int firstStates;
        int secondStates;
    };
    const CollectCase cases[] = {{1, 1, 1},          {9, 2, 3},          {3000, 256, 3},
                                 {3000, 2048, 2049}, {20000, 3000, 700}, {70000, 256, 9000},
                                 {70000, 1, 1}};
    std::mt19937 rng(44);
    for (const CollectCase &c : cases) {
        std::vector<uint32_t> a = drawLabels(rng, c.numSamples, c.firstStates);
        std::vector<uint8_t> narrowA(a.begin(), a.end());
        std::vector<uint32_t> b = drawLabels(rng, c.numSamples, c.secondStates);
        std::uniform_real_distribution<double> unit(-1.0, 2.0);
        std::vector<double> weights(c.numSamples);
        for (double &weight : weights) {
            weight = unit(rng);
        }
        weights[c.numSamples / 2] = std::numeric_limits<double>::quiet_NaN();
        if (c.numSamples > 2) {
            weights[1] = std::numeric_limits<double>::infinity();
        }
        struct Listed {
            std::vector<uint32_t> first, second, counts, firstCounts, secondCounts;
            std::vector<uint64_t> sumBits;
        };
        /* The samples grouped by second state, for the collection within groups. */
        std::vector<int32_t> order(c.numSamples), starts(c.secondStates + 1, 0);
        std::vector<double> groupedWeights(c.numSamples);
        for (int i = 0; i < c.numSamples; ++i) {
            starts[b[i] + 1]++;
        }
        for (int g = 0; g < c.secondStates; ++g) {
            starts[g + 1] += starts[g];
        }
        std::vector<int32_t> filled(starts.begin(), starts.end() - 1);
        for (int i = 0; i < c.numSamples; ++i) {
            groupedWeights[filled[b[i]]] = weights[i];
            order[filled[b[i]]++] = i;
        }
        auto collect = [&](CollectPath path, bool narrow, bool withinGroups) {
            Listed listed;
            emulated::CallResult call = emulated::runCall([&] {
                CellWorkspace workspace = newCellWorkspace(hostEngine());
                Variable first = {narrow ? nullptr : a.data(), c.firstStates,
                                  narrow ? narrowA.data() : nullptr};
                Variable second = {b.data(), c.secondStates, nullptr};
                JointCells cells = withinGroups
                    ? collectJointCellsWithinGroups(&workspace, &first, &second, order.data(),
                                                    starts.data(), groupedWeights.data(),
                                                    c.numSamples)
                    : collectJointCellsOn(&workspace, path, &first, &second, weights.data(),
                                          c.numSamples);
                listed.first.assign(cells.first, cells.first + cells.numCells);
                listed.second.assign(cells.second, cells.second + cells.numCells);
                listed.counts.assign(cells.counts, cells.counts + cells.numCells);
                listed.firstCounts.assign(cells.firstCounts, cells.firstCounts + c.firstStates);
                listed.secondCounts.assign(cells.secondCounts, cells.secondCounts + c.secondStates);
                for (int32_t cell = 0; cell < cells.numCells; ++cell) {
                    uint64_t bits;
                    std::memcpy(&bits, &cells.sums[cell], sizeof bits);
                    listed.sumBits.push_back(bits);
                }
                releaseCellWorkspace(&workspace);
            });
            EXPECT_FALSE(call.aborted) << call.errorMessage;
            EXPECT_EQ(call.blocksHeld, 0u);
            return listed;
        };
        const Listed expected = collect(collectDense, false, false);
        for (int path = collectDense; path <= collectRadix + 1; ++path) {
            for (bool narrow : {false, true}) {
                if (narrow && c.firstStates > maxNarrowStates) {
                    continue;
                }
                /* One past the paths of collectJointCellsOn: within the groups of second. */
                const bool withinGroups = path > collectRadix;
                const Listed actual =
                    collect(withinGroups ? collectDense : (CollectPath)path, narrow, withinGroups);
                const std::string what = "n " + std::to_string(c.numSamples) + ", states "
                    + std::to_string(c.firstStates) + " x " + std::to_string(c.secondStates)
                    + ", path " + std::to_string(path) + (narrow ? ", narrow" : "");
                EXPECT_EQ(actual.first, expected.first) << what;
                EXPECT_EQ(actual.second, expected.second) << what;
                EXPECT_EQ(actual.counts, expected.counts) << what;
                EXPECT_EQ(actual.sumBits, expected.sumBits) << what;
                EXPECT_EQ(actual.firstCounts, expected.firstCounts) << what;
                EXPECT_EQ(actual.secondCounts, expected.secondCounts) << what;
            }
        }
    }
}

} // namespace
