/*
 * The lists that hold every block of a run: whatever a list's host hands out goes back
 * to the caller once, early or with the list, every other hook reaches the caller's
 * own with the caller's context, and a whole selection on several workers leaves the
 * caller holding nothing.
 */
#include <stdint.h>
#include <stdlib.h>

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
                      withOptionalHooks ? stopRecorded : nullptr};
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
        } else {
            EXPECT_EQ(host->memoryLimit, nullptr);
            EXPECT_EQ(host->shouldStop, nullptr);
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

TEST(BlockList, SelectionsOnWorkersLeaveTheCallerHoldingNothing)
{
    const int32_t numSamples = 300;
    const int32_t numFeatures = 24;
    std::mt19937 rng(9);
    /* Wide features among narrow ones, so that the terms take the sorted and grouped
     * paths too and their buffers grow on every worker. */
    std::vector<std::vector<uint32_t>> labels(numFeatures, std::vector<uint32_t>(numSamples));
    std::vector<Variable> features(numFeatures);
    for (int32_t j = 0; j < numFeatures; j++) {
        const int32_t numStates = j % 3 == 0 ? numSamples : 4;
        for (int32_t i = 0; i < numSamples; i++) {
            labels[j][i] = i < numStates ? (uint32_t)i : (uint32_t)(rng() % numStates);
        }
        features[j] = Variable{labels[j].data(), numStates, nullptr};
    }
    std::vector<uint32_t> classLabels(numSamples);
    std::vector<double> weights(numSamples);
    for (int32_t i = 0; i < numSamples; i++) {
        classLabels[i] = i < 3 ? (uint32_t)i : (labels[1][i] + labels[2][i]) % 3;
        weights[i] = 0.5 + (double)(rng() % 100) / 50.0;
    }
    const SelectionProblem problem = {numSamples, numFeatures, features.data(),
                                      Variable{classLabels.data(), 3, nullptr}, weights.data()};
    const EngineParallel parallel = {nullptr, 3, runOnThreeWorkers, nullptr, nullptr};
    for (int32_t code = 0; code < numCriteria; code++) {
        RecordingCaller caller;
        const EngineHost host = hostOf(&caller, false);
        std::vector<int32_t> selected(8);
        std::vector<double> scores(8);
        selectFeatures(&host, &parallel, (SelectionCriterion)code, 8, &problem, selected.data(),
                       scores.data(), nullptr);
        EXPECT_TRUE(caller.held.empty())
            << "criterion " << code << ": " << caller.held.size() << " blocks left held";
        EXPECT_EQ(caller.unknownReleases, 0) << "criterion " << code;
    }
}

} // namespace
