/*
 * The lists that hold every block of a run: whatever a list's host hands out goes back
 * to the caller once, early or with the list, every other hook reaches the caller's
 * own with the caller's context, a whole selection on several workers leaves the
 * caller holding nothing, and the blocks asked for without filling are written before
 * they are read.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Scratch.h"
#include "engine/Selection.h"

using namespace weighted_engine;

namespace {

/* The message with which the host was asked to end the computation. */
struct Ended {
    std::string message;
    void *context;
};

/* A caller that keeps the blocks it handed out and counts what went wrong. */
struct RecordingCaller {
    std::set<void *> held;
    int unknownReleases = 0;
    int stopQuestions = 0;
};

void *allocateRecorded(void *context, size_t count, size_t elementSize)
{
    void *block = calloc(count == 0 ? 1 : count, elementSize == 0 ? 1 : elementSize);
    static_cast<RecordingCaller *>(context)->held.insert(block);
    return block;
}

/* A block as allocateRecorded holds, full of bytes that no computation writes. */
void *allocateRecordedUnfilled(void *context, size_t count, size_t elementSize)
{
    void *block = allocateRecorded(context, count, elementSize);
    memset(block, 0xA5, (count == 0 ? 1 : count) * (elementSize == 0 ? 1 : elementSize));
    return block;
}

void releaseRecorded(void *context, void *block)
{
    RecordingCaller *caller = static_cast<RecordingCaller *>(context);
    if (caller->held.erase(block) == 0) {
        caller->unknownReleases++;
        return;
    }
    free(block);
}

[[noreturn]] void endRecorded(void *context, const char *message) { throw Ended{message, context}; }

uint64_t limitRecorded(void *) { return 12345; }

int stopRecorded(void *context)
{
    return ++static_cast<RecordingCaller *>(context)->stopQuestions == 2;
}

EngineHost hostOf(RecordingCaller *caller, bool withOptionalHooks)
{
    return EngineHost{caller,
                      allocateRecorded,
                      releaseRecorded,
                      endRecorded,
                      777,
                      withOptionalHooks ? limitRecorded : nullptr,
                      withOptionalHooks ? stopRecorded : nullptr,
                      withOptionalHooks ? allocateRecordedUnfilled : nullptr};
}

TEST(BlockList, EveryBlockGoesBackOnceEarlyOrWithTheList)
{
    RecordingCaller caller;
    const EngineHost callerHost = hostOf(&caller, true);
    BlockList *list = newBlockList(&callerHost);
    const EngineHost *host = &list->host;
    /* More blocks than the list first has room for, some released early in an order
     * unlike their taking, and a growing buffer. */
    std::mt19937 rng(5);
    std::vector<void *> blocks;
    for (int b = 0; b < 300; b++) {
        blocks.push_back(host->allocate(host->context, (size_t)b % 7, 8));
    }
    std::shuffle(blocks.begin(), blocks.end(), rng);
    for (size_t b = 0; b < blocks.size(); b += 3) {
        host->release(host->context, blocks[b]);
    }
    Scratch grown = {nullptr, 0};
    for (size_t count = 1; count < 100000; count *= 3) {
        reserve<double>(host, &grown, count);
    }
    EXPECT_GT(caller.held.size(), 200u);
    releaseBlockList(list);
    EXPECT_TRUE(caller.held.empty()) << caller.held.size() << " blocks left held";
    EXPECT_EQ(caller.unknownReleases, 0);
}

TEST(BlockList, OtherHooksReachTheCallersOwn)
{
    for (bool withOptionalHooks : {false, true}) {
        RecordingCaller caller;
        const EngineHost callerHost = hostOf(&caller, withOptionalHooks);
        BlockList *list = newBlockList(&callerHost);
        const EngineHost *host = &list->host;
        EXPECT_EQ(host->maxDenseCells, 777);
        if (withOptionalHooks) {
            ASSERT_NE(host->memoryLimit, nullptr);
            EXPECT_EQ(host->memoryLimit(host->context), 12345u);
            ASSERT_NE(host->shouldStop, nullptr);
            EXPECT_EQ(host->shouldStop(host->context), 0);
            EXPECT_EQ(host->shouldStop(host->context), 1);
            ASSERT_NE(host->allocateUninitialised, nullptr);
            const unsigned char *block = uninitialisedArray<unsigned char>(host, 5);
            EXPECT_EQ(block[4], 0xA5);
            EXPECT_EQ(caller.held.count(const_cast<unsigned char *>(block)), 1u);
        } else {
            EXPECT_EQ(host->memoryLimit, nullptr);
            EXPECT_EQ(host->shouldStop, nullptr);
            EXPECT_EQ(host->allocateUninitialised, nullptr);
            EXPECT_EQ(uninitialisedArray<unsigned char>(host, 5)[4], 0);
        }
        try {
            host->fail(host->context, "ended\n");
            ADD_FAILURE() << "fail returned";
        } catch (const Ended &ended) {
            EXPECT_EQ(ended.message, "ended\n");
            EXPECT_EQ(ended.context, &caller);
        }
        releaseBlockList(list);
        EXPECT_TRUE(caller.held.empty());
    }
}

/* Hands [0, count) to workers 0, 1, 2, 0, ... in chunks of 5, in this thread. */
void runOnThreeWorkers(void *, int32_t count, EngineTask task, void *job)
{
    int32_t worker = 0;
    for (int32_t begin = 0; begin < count; begin += 5) {
        task(job, worker, begin, begin + 5 < count ? begin + 5 : count);
        worker = (worker + 1) % 3;
    }
}

/* Features of numSamples samples, every third one wide (one state per sample) among
 * narrow ones of four states, so that the terms take the sorted and grouped paths too;
 * and classes that depend on features 1 and 2. */
struct MixedProblem {
    explicit MixedProblem(int32_t numSamples, int32_t numFeatures);
    std::vector<std::vector<uint32_t>> labels;
    std::vector<Variable> features;
    std::vector<uint32_t> classLabels;
    std::vector<double> weights;
    SelectionProblem problem;
};

MixedProblem::MixedProblem(int32_t numSamples, int32_t numFeatures)
    : labels(numFeatures, std::vector<uint32_t>(numSamples)), features(numFeatures),
      classLabels(numSamples), weights(numSamples)
{
    std::mt19937 rng(9);
    for (int32_t j = 0; j < numFeatures; j++) {
        const int32_t numStates = j % 3 == 0 ? numSamples : 4;
        for (int32_t i = 0; i < numSamples; i++) {
            labels[j][i] = i < numStates ? (uint32_t)i : (uint32_t)(rng() % numStates);
        }
        features[j] = Variable{labels[j].data(), numStates, nullptr};
    }
    for (int32_t i = 0; i < numSamples; i++) {
        classLabels[i] = i < 3 ? (uint32_t)i : (labels[1][i] + labels[2][i]) % 3;
        weights[i] = 0.5 + (double)(rng() % 100) / 50.0;
    }
    problem = SelectionProblem{numSamples, numFeatures, features.data(),
                               Variable{classLabels.data(), 3, nullptr}, weights.data()};
}

TEST(BlockList, SelectionsOnWorkersLeaveTheCallerHoldingNothing)
{
    /* Buffers grow on every worker, on the sorted and grouped paths too. */
    const MixedProblem mixed(300, 24);
    const EngineParallel parallel = {nullptr, 3, runOnThreeWorkers, nullptr, nullptr};
    for (int32_t code = 0; code < numCriteria; code++) {
        RecordingCaller caller;
        const EngineHost host = hostOf(&caller, false);
        std::vector<int32_t> selected(8);
        std::vector<double> scores(8);
        selectFeatures(&host, &parallel, (SelectionCriterion)code, 8, &mixed.problem,
                       selected.data(), scores.data(), nullptr);
        EXPECT_TRUE(caller.held.empty())
            << "criterion " << code << ": " << caller.held.size() << " blocks left held";
        EXPECT_EQ(caller.unknownReleases, 0) << "criterion " << code;
    }
}

/* Stops nothing, so that the hooks of a host may all be set for a whole selection. */
int neverStop(void *) { return 0; }

TEST(BlockList, UnfilledBlocksAreWrittenBeforeTheyAreRead)
{
    const MixedProblem mixed(300, 24);
    const int32_t numSamples = mixed.problem.numSamples;
    const int32_t numFeatures = mixed.problem.numFeatures;
    /* The same features as raw columns, for the front end that prepares them into a
     * feature store. */
    std::vector<std::vector<double>> values(numFeatures, std::vector<double>(numSamples));
    std::vector<const double *> columns(numFeatures);
    for (int32_t j = 0; j < numFeatures; j++) {
        for (int32_t i = 0; i < numSamples; i++) {
            values[j][i] = (double)mixed.labels[j][i];
        }
        columns[j] = values[j].data();
    }
    std::vector<double> classValues(mixed.classLabels.begin(), mixed.classLabels.end());
    const EngineParallel parallel = {nullptr, 3, runOnThreeWorkers, nullptr, nullptr};
    const int32_t k = 8;
    for (int32_t code = 0; code < numCriteria; code++) {
        std::vector<int32_t> picks[2];
        std::vector<double> scores[2];
        std::vector<double> columnPicks[2];
        std::vector<double> columnScores[2];
        for (int unfilled = 0; unfilled < 2; unfilled++) {
            RecordingCaller caller;
            EngineHost host = hostOf(&caller, unfilled == 1);
            host.shouldStop = neverStop;
            picks[unfilled].assign(k, 0);
            scores[unfilled].assign(k, 0.0);
            selectFeatures(&host, &parallel, (SelectionCriterion)code, k, &mixed.problem,
                           picks[unfilled].data(), scores[unfilled].data(), nullptr);
            columnPicks[unfilled].assign(k, 0.0);
            columnScores[unfilled].assign(k, 0.0);
            selectFromColumns(&host, (SelectionCriterion)code, k, numSamples, numFeatures,
                              columns.data(), classValues.data(), mixed.weights.data(),
                              columnPicks[unfilled].data(), columnScores[unfilled].data());
            EXPECT_TRUE(caller.held.empty()) << "criterion " << code;
        }
        EXPECT_EQ(picks[1], picks[0]) << "criterion " << code;
        EXPECT_EQ(columnPicks[1], columnPicks[0]) << "criterion " << code;
        for (int32_t q = 0; q < k; q++) {
            EXPECT_EQ(memcmp(&scores[1][q], &scores[0][q], sizeof(double)), 0)
                << "criterion " << code << ", position " << q;
            EXPECT_EQ(memcmp(&columnScores[1][q], &columnScores[0][q], sizeof(double)), 0)
                << "criterion " << code << ", position " << q;
        }
    }
}

} // namespace
