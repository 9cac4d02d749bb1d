/*
 * The engine's selections on parallel workers: the ranges are cut differently for
 * each chunk size and handed to three workers in turn, and the answers must not move
 * by a bit, for all eight criteria and every weight kind; CMIM's parallel search
 * against its one-worker scan for one to eight workers, on threads too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestSupport.h"
#include "EngineTestSupport.h"
#include "emulated_host/EmulatedHost.h"
#include "engine/TermKernels.h"
#include "gateways/HostEngine.h"

namespace {

using coretest::inCleanCall;
using namespace enginetest;

/* Copies of the engine's selections run on parallel workers: the ranges are cut
 * differently for each worker count, and the answers must not move. */
TEST(EngineSelection, WorkerRangesDoNotChangeABit)
{
    std::mt19937 rng(31);
    SelectionData data = makeSelectionData(rng, 800, 23, 6, WeightKind::random, 1.0);
    for (SelectionCriterion criterion : allCriteria) {
        const int k = 8;
        Selected expected = referenceSelection(criterion, k, data);
        for (int32_t chunk : {1, 4, 23}) {
            ThreadlessPool pool{chunk};
            EngineParallel parallel{&pool, 3, runInChunks, nullptr, nullptr};
            expectSameSelection(preparedSelection(&parallel, criterion, k, data), expected,
                                "criterion " + std::to_string(criterion) + ", chunk "
                                    + std::to_string(chunk));
        }
    }
}

TEST(EngineSelection, WorkerRangesDoNotChangeABitOfTheNewCriteria)
{
    std::mt19937 rng(32);
    for (WeightKind weightKind : allWeights) {
        SelectionData data = makeSelectionData(rng, 700, 19, 6, weightKind, 1.0);
        for (SelectionCriterion criterion : newCriteria) {
            for (int k : {2, 7, 19}) {
                Selected expected = naiveSelection(criterion, k, data);
                for (int32_t chunk : {1, 4, 19}) {
                    ThreadlessPool pool{chunk};
                    EngineParallel parallel{&pool, 3, runInChunks, nullptr, nullptr};
                    expectSameSelection(preparedSelection(&parallel, criterion, k, data), expected,
                                        "criterion " + std::to_string(criterion) + ", weights "
                                            + nameOf(weightKind) + ", k " + std::to_string(k)
                                            + ", chunk " + std::to_string(chunk));
                }
            }
        }
    }
}

/* The position hook sees every position once, in order, with the pick and the score
 * written there (-1 for a position without a pick). */
TEST(EngineSelection, ThePositionHookReportsEveryPosition)
{
    std::mt19937 rng(33);
    SelectionData data = makeSelectionData(rng, 300, 9, 5, WeightKind::random, 1.0);
    struct Report {
        int32_t position;
        int32_t feature;
        double score;
    };
    std::vector<SelectionCriterion> criteria(allCriteria, allCriteria + 4);
    criteria.insert(criteria.end(), newCriteria, newCriteria + 4);
    for (SelectionCriterion criterion : criteria) {
        std::vector<Report> reports;
        ThreadlessPool pool{4};
        EngineParallel parallel{
            &pool, 3, runInChunks,
            [](void *context, int32_t position, int32_t feature, double score) {
                static_cast<std::vector<Report> *>(context)->push_back({position, feature, score});
            },
            &reports};
        const int k = 9;
        Selected selected = preparedSelection(&parallel, criterion, k, data);
        ASSERT_EQ(reports.size(), (size_t)k) << "criterion " << criterion;
        for (int i = 0; i < k; ++i) {
            EXPECT_EQ(reports[i].position, i);
            if (reports[i].feature != -1) {
                EXPECT_EQ(reports[i].feature, selected.features[i]) << "criterion " << criterion;
            }
            EXPECT_TRUE(sameBits(reports[i].score, selected.scores[i]))
                << "criterion " << criterion;
        }
    }
}

/* Runs a task on numWorkers threads (the caller is worker 0), each taking chunks of
 * one item from a shared counter, so that the workers' items interleave as they
 * happen to. */
struct ThreadedPool {
    int32_t numWorkers;
};

void runOnThreads(void *context, int32_t count, EngineTask task, void *job)
{
    const ThreadedPool *pool = static_cast<const ThreadedPool *>(context);
    std::atomic<int32_t> next{0};
    auto work = [&](int32_t worker) {
        for (int32_t item = next++; item < count; item = next++) {
            task(job, worker, item, item + 1);
        }
    };
    std::vector<std::thread> threads;
    for (int32_t worker = 1; worker < pool->numWorkers; worker++) {
        threads.emplace_back(work, worker);
    }
    work(0);
    for (std::thread &thread : threads) {
        thread.join();
    }
}

/* Cuts [0, count) into chunks of one item and hands them to the workers from the
 * last to the first, over and over. */
struct BackwardPool {
    int32_t numWorkers;
};

void runBackward(void *context, int32_t count, EngineTask task, void *job)
{
    const BackwardPool *pool = static_cast<const BackwardPool *>(context);
    for (int32_t item = 0; item < count; item++) {
        task(job, pool->numWorkers - 1 - item % pool->numWorkers, item, item + 1);
    }
}

struct PickedSelection {
    std::vector<int32_t> indices;
    std::vector<double> scores;
    std::vector<bool> picked;
};

/* Hooks on calloc and free, safe to call from several threads at once (the emulated
 * host's are not). */
const EngineHost *threadSafeHost()
{
    static const EngineHost hooks = {
        nullptr,
        [](void *, size_t count, size_t elementSize) {
            void *block = std::calloc(count == 0 ? 1 : count, elementSize == 0 ? 1 : elementSize);
            if (block == nullptr) std::abort();
            return block;
        },
        [](void *, void *block) { std::free(block); },
        [](void *, const char *message) {
            std::fprintf(stderr, "engine failure: %s", message);
            std::abort();
        },
        0,
        nullptr,
        nullptr};
    return &hooks;
}

/* CMIM by selectFeatures on the prepared columns of data with parallel (null: the
 * one-worker scan), odd columns as bytes, even ones as 32-bit labels. */
PickedSelection cmimOnWorkers(const EngineParallel *parallel, int k, const SelectionData &data)
{
    const EngineHost *host = threadSafeHost();
    const size_t n = (size_t)data.numSamples;
    std::vector<uint32_t> labels(n * (data.numFeatures + 1));
    std::vector<uint8_t> narrow(n * data.numFeatures);
    std::vector<Variable> features;
    Scratch scratch = {nullptr, 0};
    for (int j = 0; j < data.numFeatures; ++j) {
        features.push_back(prepareVariable(host, &scratch, data.columns[j].data(), data.numSamples,
                                           labels.data() + j * n,
                                           j % 2 == 1 ? narrow.data() + j * n : nullptr));
    }
    SelectionProblem problem;
    problem.numSamples = data.numSamples;
    problem.numFeatures = data.numFeatures;
    problem.features = features.data();
    problem.classLabels = prepareVariable(host, &scratch, data.classLabels.data(), data.numSamples,
                                          labels.data() + data.numFeatures * n);
    problem.weights = data.weights.data();
    releaseScratch(host, &scratch);
    PickedSelection result{std::vector<int32_t>(k, 7), std::vector<double>(k, 0.5),
                           std::vector<bool>(k, false)};
    std::unique_ptr<bool[]> picked(new bool[(size_t)k]());
    selectFeatures(host, parallel, criterionCMIM, k, &problem, result.indices.data(),
                   result.scores.data(), picked.get());
    result.picked.assign(picked.get(), picked.get() + k);
    return result;
}

/* Features that are noisy copies of the class, each keeping its label with its own
 * chance: all relevant and redundant with one another, so that once one is picked
 * many candidates stay open above the best of a round. */
SelectionData makeRedundantData(std::mt19937 &rng, int n, int m, WeightKind weightKind)
{
    SelectionData data;
    data.numSamples = n;
    data.numFeatures = m;
    std::uniform_int_distribution<int> classes(0, 2);
    std::uniform_int_distribution<int> noise(0, 3);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    for (int i = 0; i < n; ++i) {
        data.classLabels.push_back(classes(rng));
    }
    for (int j = 0; j < m; ++j) {
        const double keep = 0.3 + 0.6 * chance(rng);
        std::vector<double> column;
        for (int i = 0; i < n; ++i) {
            column.push_back(chance(rng) < keep ? data.classLabels[i] : noise(rng));
        }
        data.columns.push_back(column);
    }
    data.weights = makeWeights(rng, n, weightKind);
    return data;
}

/* The parallel search folds the most promising candidates ahead of the scan, round by
 * round, and ranges of them when many are open: its picks, scores and picked flags
 * are the one-worker scan's, bit for bit, for every number of workers. The data hold
 * copies of columns and constant ones (equal scores), few states at many samples
 * (many candidates open at once, so ranges), and every weight kind (negative terms,
 * NaN scores and selections that end early). */
TEST(EngineSelection, CMIMOnWorkersGivesTheScansBits)
{
    const struct {
        int numSamples;
        int numFeatures;
        int numStates;
        int k;
        bool redundant;
    } sizes[] = {{200, 30, 2, 30, false},  {600, 90, 5, 24, false}, {1500, 61, 3, 40, false},
                 {120, 150, 8, 12, false}, {400, 80, 0, 20, true},  {2000, 120, 0, 10, true},
                 {9000, 24, 6, 8, false}};
    std::mt19937 rng(34);
    for (const auto &size : sizes) {
        for (WeightKind weightKind : allWeights) {
            SelectionData data = size.redundant
                ? makeRedundantData(rng, size.numSamples, size.numFeatures, weightKind)
                : makeSelectionData(rng, size.numSamples, size.numFeatures, size.numStates,
                                    weightKind, 1.0);
            const PickedSelection scan = cmimOnWorkers(nullptr, size.k, data);
            for (int32_t numWorkers = 1; numWorkers <= 8; numWorkers++) {
                ThreadedPool threaded{numWorkers};
                BackwardPool backward{numWorkers};
                const EngineParallel runners[] = {
                    {&threaded, numWorkers, runOnThreads, nullptr, nullptr},
                    {&backward, numWorkers, runBackward, nullptr, nullptr}};
                for (const EngineParallel &parallel : runners) {
                    const PickedSelection actual = cmimOnWorkers(&parallel, size.k, data);
                    const std::string what = std::to_string(size.numSamples) + " x "
                        + std::to_string(size.numFeatures) + ", weights " + nameOf(weightKind)
                        + ", " + std::to_string(numWorkers) + " workers"
                        + (parallel.run == runOnThreads ? " on threads" : " backward");
                    for (int i = 0; i < size.k; ++i) {
                        EXPECT_EQ(actual.indices[i], scan.indices[i]) << what << ", position " << i;
                        EXPECT_TRUE(sameBits(actual.scores[i], scan.scores[i]))
                            << what << ", position " << i << ": " << bitsText(actual.scores[i])
                            << " instead of " << bitsText(scan.scores[i]);
                        EXPECT_EQ(actual.picked[i], scan.picked[i]) << what << ", position " << i;
                    }
                }
            }
        }
    }
}

/* The class joined with a condition by chunks of samples on the workers gives the
 * one pass's labels and counts, for every number of workers and both runners: pairs
 * that first appear in a late chunk, a class or condition of one state, narrow and
 * wide labels. The joins of selections with many samples and few states take it. */
TEST(EngineSelection, JoinByChunksGivesTheOnePassLabels)
{
    const struct {
        int numSamples;
        int classStates;
        int conditionStates;
    } cases[] = {{8192, 3, 10},  {20000, 3, 10}, {9001, 1, 1},
                 {30011, 7, 40}, {12000, 5, 2},  {90000, 2, 300}};
    const EngineHost *host = threadSafeHost();
    std::mt19937 rng(35);
    for (const auto &c : cases) {
        const int n = c.numSamples;
        /* The upper half of each variable's states only in the last quarter. */
        auto column = [&](int states) {
            std::vector<double> values;
            for (int i = 0; i < n; ++i) {
                const int top = i < 3 * n / 4 ? (states + 1) / 2 : states;
                values.push_back(std::uniform_int_distribution<int>(0, top - 1)(rng));
            }
            return values;
        };
        const std::vector<double> classColumn = column(c.classStates);
        const std::vector<double> conditionColumn = column(c.conditionStates);
        const std::vector<double> weights = makeWeights(rng, n, WeightKind::random);
        std::vector<uint32_t> labels(2 * (size_t)n);
        /* Byte labels where a variable has few states, but for the class of every
         * other case. */
        std::vector<uint8_t> narrow(2 * (size_t)n);
        const bool narrowClass = (&c - cases) % 2 == 0;
        Scratch scratch = {nullptr, 0};
        SelectionProblem problem{n, 0, nullptr,
                                 prepareVariable(host, &scratch, classColumn.data(), n,
                                                 labels.data(),
                                                 narrowClass ? narrow.data() : nullptr),
                                 weights.data()};
        const Variable condition = prepareVariable(host, &scratch, conditionColumn.data(), n,
                                                   labels.data() + n, narrow.data() + n);
        releaseScratch(host, &scratch);
        const TermContext context = {host, &problem, nullptr, nullptr};
        const size_t joinStates = joinStateBound(&context, condition.numStates);
        struct Join {
            std::vector<uint32_t> labels;
            std::vector<uint32_t> conditionCounts;
            std::vector<uint32_t> joinCounts;
            SharedVariable shared[2];
        };
        auto share = [&](const EngineParallel *parallel, JoinPath path) {
            Join join{std::vector<uint32_t>(n),
                      std::vector<uint32_t>(condition.numStates, 7),
                      std::vector<uint32_t>(joinStates, 7),
                      {}};
            CellWorkspace cells = newCellWorkspace(host);
            shareConditionOn(&context, parallel, path, &cells, &condition, 10, join.labels.data(),
                             join.conditionCounts.data(), join.joinCounts.data(), &join.shared[0],
                             &join.shared[1]);
            releaseCellWorkspace(&cells);
            return join;
        };
        const Join expected = share(nullptr, joinOnCaller);
        const int32_t joinStatesMet = expected.shared[1].variable.numStates;
        ASSERT_GE(joinStatesMet, c.classStates);
        for (int32_t numWorkers = 1; numWorkers <= 8; numWorkers++) {
            ThreadedPool threaded{numWorkers};
            BackwardPool backward{numWorkers};
            const EngineParallel runners[] = {
                {&threaded, numWorkers, runOnThreads, nullptr, nullptr},
                {&backward, numWorkers, runBackward, nullptr, nullptr}};
            for (const EngineParallel &parallel : runners) {
                const std::string what = std::to_string(n) + " samples, "
                    + std::to_string(c.classStates) + " x " + std::to_string(c.conditionStates)
                    + " states, " + std::to_string(numWorkers) + " workers"
                    + (parallel.run == runOnThreads ? " on threads" : " backward");
                const Join actual = share(&parallel, joinByChunks);
                ASSERT_EQ(actual.shared[1].variable.numStates, joinStatesMet) << what;
                EXPECT_EQ(actual.labels, expected.labels) << what;
                EXPECT_EQ(actual.conditionCounts, expected.conditionCounts) << what;
                EXPECT_TRUE(std::equal(expected.joinCounts.begin(),
                                       expected.joinCounts.begin() + joinStatesMet,
                                       actual.joinCounts.begin()))
                    << what;
                EXPECT_EQ(actual.shared[0].grouping == nullptr,
                          expected.shared[0].grouping == nullptr)
                    << what;
            }
        }
        if (c.numSamples == 20000) {
            ThreadedPool threaded{8};
            const EngineParallel parallel = {&threaded, 8, runOnThreads, nullptr, nullptr};
            EXPECT_EQ(chooseJoinPath(&context, &parallel, condition.numStates), joinByChunks);
            EXPECT_EQ(chooseJoinPath(&context, nullptr, condition.numStates), joinOnCaller);
        }
    }
}

} // namespace
