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

/* Calls check(parallel, what) for numWorkers workers on real threads and on the
 * backward runner; what names the workers and the runner. */
template <typename Check>
void onBothRunners(int32_t numWorkers, Check check)
{
    ThreadedPool threaded{numWorkers};
    BackwardPool backward{numWorkers};
    const std::string workers = std::to_string(numWorkers) + " workers";
    check(EngineParallel{&threaded, numWorkers, runOnThreads, nullptr, nullptr},
          workers + " on threads");
    check(EngineParallel{&backward, numWorkers, runBackward, nullptr, nullptr},
          workers + " backward");
}

struct PickedSelection {
    std::vector<int32_t> indices;
    std::vector<double> scores;
    std::vector<bool> picked;
};

/* The picks, scores (bit for bit) and picked flags of actual are expected's at every
 * position; what names the case. */
void expectSamePicks(const PickedSelection &actual, const PickedSelection &expected,
                     const std::string &what)
{
    ASSERT_EQ(actual.indices.size(), expected.indices.size()) << what;
    for (size_t i = 0; i < expected.indices.size(); ++i) {
        EXPECT_EQ(actual.indices[i], expected.indices[i]) << what << ", position " << i;
        EXPECT_TRUE(sameBits(actual.scores[i], expected.scores[i]))
            << what << ", position " << i << ": " << bitsText(actual.scores[i]) << " instead of "
            << bitsText(expected.scores[i]);
        EXPECT_EQ(actual.picked[i], expected.picked[i]) << what << ", position " << i;
    }
}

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
        nullptr,
        nullptr};
    return &hooks;
}

/* What a selection on workers reads: the prepared columns of data, odd columns as
 * bytes, even ones as 32-bit labels, and the class labels. */
struct PreparedData {
    std::vector<uint32_t> labels;
    std::vector<uint8_t> narrow;
    std::vector<Variable> features;
    SelectionProblem problem;
};

/* The prepared column j of data into prepared. */
void prepareColumnOf(const EngineHost *host, Scratch *scratch, const SelectionData &data,
                     PreparedData &prepared, int j)
{
    const size_t n = (size_t)data.numSamples;
    prepared.features[j] = prepareVariable(host, scratch, data.columns[j].data(), data.numSamples,
                                           prepared.labels.data() + j * n,
                                           j % 2 == 1 ? prepared.narrow.data() + j * n : nullptr);
}

/* selectFeatures by criterion on the prepared columns of data with parallel (null: one
 * worker); with fused, each column prepared on a worker of parallel that computes its
 * relevance right after, and the selection adopting that relevance
 * (selectPreparedFeatures). */
/* The problem of data in prepared with its class labels prepared (its columns left to
 * prepareColumnOf). */
void prepareProblemOf(const EngineHost *host, Scratch *scratch, const SelectionData &data,
                      PreparedData &prepared)
{
    const size_t n = (size_t)data.numSamples;
    prepared.labels.resize(n * (data.numFeatures + 1));
    prepared.narrow.resize(n * data.numFeatures);
    prepared.features.resize((size_t)data.numFeatures);
    SelectionProblem &problem = prepared.problem;
    problem.numSamples = data.numSamples;
    problem.numFeatures = data.numFeatures;
    problem.features = prepared.features.data();
    problem.classLabels = prepareVariable(host, scratch, data.classLabels.data(), data.numSamples,
                                          prepared.labels.data() + data.numFeatures * n);
    problem.weights = data.weights.data();
}

/* The problem of data in prepared with every column prepared. */
void prepareAllOf(const EngineHost *host, const SelectionData &data, PreparedData &prepared)
{
    Scratch scratch = {nullptr, 0};
    prepareProblemOf(host, &scratch, data, prepared);
    for (int j = 0; j < data.numFeatures; ++j) prepareColumnOf(host, &scratch, data, prepared, j);
    releaseScratch(host, &scratch);
}

PickedSelection selectOnWorkers(const EngineParallel *parallel, SelectionCriterion criterion, int k,
                                const SelectionData &data, bool fused)
{
    const EngineHost *host = threadSafeHost();
    PreparedData prepared;
    Scratch scratch = {nullptr, 0};
    prepareProblemOf(host, &scratch, data, prepared);
    SelectionProblem &problem = prepared.problem;
    PreparedRelevance *relevance = nullptr;
    if (fused) {
        const int32_t numWorkers = parallel != nullptr ? parallel->numWorkers : 1;
        relevance = newPreparedRelevance(host, data.numSamples, data.numFeatures,
                                         &problem.classLabels, problem.weights, numWorkers);
        struct PrepareJob {
            const EngineHost *host;
            const SelectionData *data;
            PreparedData *prepared;
            PreparedRelevance *relevance;
        } job = {host, &data, &prepared, relevance};
        EngineTask task = [](void *opaque, int32_t worker, int32_t begin, int32_t end) {
            PrepareJob *self = static_cast<PrepareJob *>(opaque);
            Scratch columnScratch = {nullptr, 0};
            for (int32_t j = begin; j < end; j++) {
                prepareColumnOf(self->host, &columnScratch, *self->data, *self->prepared, j);
                computePreparedRelevance(self->relevance, worker, j, &self->prepared->features[j]);
            }
            releaseScratch(self->host, &columnScratch);
        };
        if (parallel != nullptr) {
            parallel->run(parallel->context, data.numFeatures, task, &job);
        } else {
            task(&job, 0, 0, data.numFeatures);
        }
    } else {
        for (int j = 0; j < data.numFeatures; ++j) {
            prepareColumnOf(host, &scratch, data, prepared, j);
        }
    }
    releaseScratch(host, &scratch);
    PickedSelection result{std::vector<int32_t>(k, 7), std::vector<double>(k, 0.5),
                           std::vector<bool>(k, false)};
    std::unique_ptr<bool[]> picked(new bool[(size_t)k]());
    selectPreparedFeatures(host, parallel, criterion, k, &problem, relevance, result.indices.data(),
                           result.scores.data(), picked.get());
    result.picked.assign(picked.get(), picked.get() + k);
    return result;
}

/* CMIM by selectFeatures on the prepared columns of data with parallel (null: the
 * one-worker scan). */
PickedSelection cmimOnWorkers(const EngineParallel *parallel, int k, const SelectionData &data)
{
    return selectOnWorkers(parallel, criterionCMIM, k, data, false);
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
                onBothRunners(
                    numWorkers, [&](const EngineParallel &parallel, const std::string &runner) {
                        const PickedSelection actual = cmimOnWorkers(&parallel, size.k, data);
                        const std::string what = std::to_string(size.numSamples) + " x "
                            + std::to_string(size.numFeatures) + ", weights " + nameOf(weightKind)
                            + ", " + runner;
                        expectSamePicks(actual, scan, what);
                    });
            }
        }
    }
}

/* CMIM in blocks of features (first columns bounds), each block folding ahead
 * between its calls: after every best (and, with alsoBeforeBest, after every pick)
 * as many rounds as foldRounds (-1: until none is left); the total rounds that folded
 * terms into *folded. */
PickedSelection cmimInBlocksFoldingAhead(const EngineParallel *parallel, int k,
                                         const SelectionData &data, const std::vector<int> &bounds,
                                         int foldRounds, bool alsoBeforeBest, int64_t *folded)
{
    const EngineHost *host = threadSafeHost();
    PreparedData prepared;
    prepareAllOf(host, data, prepared);
    std::vector<SelectionProblem> problems;
    std::vector<SelectionBlock *> blocks;
    for (size_t b = 0; b + 1 < bounds.size(); ++b) {
        problems.push_back(prepared.problem);
        problems.back().numFeatures = bounds[b + 1] - bounds[b];
        problems.back().features = prepared.features.data() + bounds[b];
    }
    for (size_t b = 0; b < problems.size(); ++b) {
        blocks.push_back(
            newSelectionBlock(host, parallel, criterionCMIM, k, &problems[b], bounds[b]));
    }
    auto foldAhead = [&] {
        for (SelectionBlock *block : blocks) {
            for (int round = 0; foldRounds == -1 || round < foldRounds; ++round) {
                if (foldAheadInBlock(block, parallel) == 0) break;
                ++*folded;
            }
        }
    };
    PickedSelection result{std::vector<int32_t>(k, 7), std::vector<double>(k, 0.5),
                           std::vector<bool>(k, false)};
    for (int position = 0; position < k; ++position) {
        SelectionCandidate winner = {-1, -std::numeric_limits<double>::infinity()};
        for (SelectionBlock *block : blocks) {
            const SelectionCandidate best = bestOfBlock(block, parallel);
            offerCandidate(&winner, best.feature, best.score);
        }
        foldAhead();
        const PositionOutcome outcome = decidePosition(criterionCMIM, position, winner);
        result.indices[position] = outcome.index;
        result.scores[position] = outcome.score;
        result.picked[position] = outcome.picked;
        if (outcome.ends) {
            for (int later = position + 1; later < k; ++later) {
                result.indices[later] = outcome.laterIndex;
                result.scores[later] = 0.0;
            }
            break;
        }
        for (SelectionBlock *block : blocks) {
            addPickToBlock(block, parallel, &prepared.features[outcome.pick], outcome.pick);
        }
        if (alsoBeforeBest) foldAhead();
    }
    for (SelectionBlock *block : blocks) releaseSelectionBlock(block);
    return result;
}

/* Folding ahead between a block's calls changes none of its answers: CMIM in one
 * block and in three, folding ahead one round, three, or until nothing is left, after
 * each best and also after each pick, on one worker and on several (threads and
 * backward), gives the picks, scores and picked flags of one selection, bit for bit;
 * rounds do fold terms, and a criterion that is not lazy folds none. */
TEST(EngineSelection, FoldingAheadLeavesTheBlocksBits)
{
    std::mt19937 rng(36);
    std::vector<SelectionData> datasets;
    for (WeightKind weightKind : allWeights) {
        datasets.push_back(makeSelectionData(rng, 700, 40, 5, weightKind, 1.0));
        datasets.push_back(makeRedundantData(rng, 900, 50, weightKind));
    }
    const struct {
        int foldRounds;
        bool alsoBeforeBest;
    } patterns[] = {{1, false}, {3, false}, {-1, false}, {1, true}, {-1, true}};
    const int k = 16;
    int64_t folded = 0;
    for (const SelectionData &data : datasets) {
        const PickedSelection expected = cmimOnWorkers(nullptr, k, data);
        for (const std::vector<int> &bounds : {std::vector<int>{0, data.numFeatures},
                                               std::vector<int>{0, 11, 12, data.numFeatures}}) {
            for (const auto &pattern : patterns) {
                auto check = [&](const EngineParallel *parallel, const std::string &runner) {
                    const PickedSelection actual =
                        cmimInBlocksFoldingAhead(parallel, k, data, bounds, pattern.foldRounds,
                                                 pattern.alsoBeforeBest, &folded);
                    const std::string what = std::to_string(bounds.size() - 1) + " blocks, "
                        + std::to_string(pattern.foldRounds) + " rounds"
                        + (pattern.alsoBeforeBest ? " also before the best, " : ", ") + runner;
                    expectSamePicks(actual, expected, what);
                };
                check(nullptr, "one worker");
                onBothRunners(3, [&](const EngineParallel &parallel, const std::string &runner) {
                    check(&parallel, runner);
                });
            }
        }
    }
    EXPECT_GT(folded, 0);

    const SelectionData &data = datasets.front();
    const EngineHost *host = threadSafeHost();
    PreparedData prepared;
    prepareAllOf(host, data, prepared);
    SelectionBlock *block = newSelectionBlock(host, nullptr, criterionJMI, 5, &prepared.problem, 0);
    for (int position = 0; position < 4; ++position) {
        const SelectionCandidate best = bestOfBlock(block, nullptr);
        EXPECT_EQ(foldAheadInBlock(block, nullptr), 0) << "JMI, position " << position;
        addPickToBlock(block, nullptr, &prepared.features[best.feature], best.feature);
    }
    releaseSelectionBlock(block);
}

/* The relevance computed column by column on the workers that prepared the columns,
 * and adopted by the selection, gives the bits of the selection's own pass: picks,
 * scores and picked flags, for criteria of every family, equal and random weights,
 * one worker and several, on threads and backward. */
TEST(EngineSelection, AdoptedRelevanceGivesThePassBits)
{
    const struct {
        int numSamples;
        int numFeatures;
        int numStates;
        int k;
    } sizes[] = {{300, 40, 4, 12}, {2500, 70, 10, 20}, {90, 9, 3, 9}};
    const SelectionCriterion criteria[] = {criterionCMIM, criterionJMI, criterionMRMR,
                                           criterionJMIM, criterionCondMI};
    std::mt19937 rng(35);
    for (const auto &size : sizes) {
        for (WeightKind weightKind : {WeightKind::ones, WeightKind::random}) {
            const SelectionData data = makeSelectionData(rng, size.numSamples, size.numFeatures,
                                                         size.numStates, weightKind, 1.0);
            for (SelectionCriterion criterion : criteria) {
                const PickedSelection plain =
                    selectOnWorkers(nullptr, criterion, size.k, data, false);
                for (int32_t numWorkers : {1, 3, 8}) {
                    onBothRunners(numWorkers,
                                  [&](const EngineParallel &parallel, const std::string &runner) {
                                      const PickedSelection fused =
                                          selectOnWorkers(&parallel, criterion, size.k, data, true);
                                      const std::string what = std::to_string(size.numSamples)
                                          + " x " + std::to_string(size.numFeatures) + ", weights "
                                          + nameOf(weightKind) + ", criterion "
                                          + std::to_string(criterion) + ", " + runner;
                                      EXPECT_EQ(fused.indices, plain.indices) << what;
                                      EXPECT_EQ(fused.picked, plain.picked) << what;
                                      for (int i = 0; i < size.k; ++i) {
                                          EXPECT_TRUE(sameBits(fused.scores[i], plain.scores[i]))
                                              << what << ", position " << i << ": "
                                              << bitsText(fused.scores[i]) << " instead of "
                                              << bitsText(plain.scores[i]);
                                      }
                                  });
                }
            }
        }
    }
}

/* A relevance no selection adopts (the preparation failed, or there is nothing to
 * select) gives back every block, whichever workers computed features before. */
TEST(EngineSelection, AnUnadoptedRelevanceGivesItsBlocksBack)
{
    std::mt19937 rng(36);
    const SelectionData data = makeSelectionData(rng, 200, 6, 4, WeightKind::random, 1.0);
    const size_t n = (size_t)data.numSamples;
    for (int32_t computed : {0, 1, 6}) {
        inCleanCall([&] {
            std::vector<uint32_t> labels(n * 2);
            Scratch scratch = {nullptr, 0};
            const Variable classLabels = prepareVariable(
                hostEngine(), &scratch, data.classLabels.data(), data.numSamples, labels.data());
            PreparedRelevance *relevance =
                newPreparedRelevance(hostEngine(), data.numSamples, data.numFeatures, &classLabels,
                                     data.weights.data(), 4);
            for (int32_t j = 0; j < computed; j++) {
                const Variable feature =
                    prepareVariable(hostEngine(), &scratch, data.columns[j].data(), data.numSamples,
                                    labels.data() + n);
                computePreparedRelevance(relevance, 3 - j % 2, j, &feature);
            }
            releaseScratch(hostEngine(), &scratch);
            if (computed == 6) {
                SelectionProblem empty = {0, data.numFeatures, nullptr, classLabels,
                                          data.weights.data()};
                selectPreparedFeatures(hostEngine(), nullptr, criterionCMIM, 3, &empty, relevance,
                                       nullptr, nullptr, nullptr);
            } else {
                releasePreparedRelevance(relevance);
            }
        });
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
            onBothRunners(numWorkers,
                          [&](const EngineParallel &parallel, const std::string &runner) {
                              const std::string what = std::to_string(n) + " samples, "
                                  + std::to_string(c.classStates) + " x "
                                  + std::to_string(c.conditionStates) + " states, " + runner;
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
                          });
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
