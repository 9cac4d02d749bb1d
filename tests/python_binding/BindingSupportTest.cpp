/*
 * The C++ parts of the Python binding that need no Python: the worker pool (every
 * item once, one thread per worker number at a time, a worker's exception rethrown on
 * the caller and the pool usable again; lasting threads that serve calls of any width,
 * one call at a time, and that a forked process never uses) and the per-call memory (failures as
 * exceptions, blocks left held freed with the call; the sanitizer build's leak check
 * sees any that are not; a stop asked of the caller on its own thread only, other
 * threads answered with the flag it set).
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/sysinfo.h>

#include "bindings/WorkerPool.h"
#include "engine/Stopping.h"
#include "python/src/CallMemory.h"

using namespace weighted_engine;

namespace {

using weighted_bindings::WorkerPool;
using weighted_bindings::WorkerThreads;
using weightedinfo::CallMemory;
using weightedinfo::EngineFailure;

struct Coverage {
    std::vector<std::atomic<int>> visits;
    std::vector<std::atomic<int>> busy;
    std::atomic<bool> sharedWorker{false};
    std::mutex mutex;
    std::set<std::thread::id> threads;

    Coverage(int32_t count, int32_t workers) : visits(count), busy(workers) {}
};

void countVisits(void *job, int32_t worker, int32_t begin, int32_t end)
{
    Coverage &coverage = *static_cast<Coverage *>(job);
    if (coverage.busy[worker].fetch_add(1) != 0) coverage.sharedWorker = true;
    for (int32_t i = begin; i < end; i++) coverage.visits[i]++;
    {
        std::lock_guard<std::mutex> lock(coverage.mutex);
        coverage.threads.insert(std::this_thread::get_id());
    }
    std::this_thread::yield();
    coverage.busy[worker]--;
}

TEST(WorkerPool, VisitsEveryItemOnceWithOneThreadPerWorkerNumber)
{
    const struct {
        int32_t workers;
        int32_t count;
    } cases[] = {{1, 0}, {1, 1}, {1, 1000}, {4, 1}, {4, 3}, {4, 1000}, {7, 10007}, {16, 64}};
    for (const auto &c : cases) {
        WorkerPool pool(c.workers);
        for (int round = 0; round < 3; round++) {
            Coverage coverage(c.count, c.workers);
            pool.run(c.count, &countVisits, &coverage);
            for (int32_t i = 0; i < c.count; i++) {
                ASSERT_EQ(coverage.visits[i].load(), 1)
                    << c.workers << " workers, " << c.count << " items, item " << i;
            }
            EXPECT_FALSE(coverage.sharedWorker) << c.workers << " workers, " << c.count << " items";
            EXPECT_LE(coverage.threads.size(), static_cast<size_t>(c.workers));
        }
    }
}

void failOnItemSeven(void *, int32_t, int32_t begin, int32_t end)
{
    if (begin <= 7 && 7 < end) throw std::runtime_error("item 7");
}

TEST(WorkerPool, RethrowsAWorkersExceptionAndStaysUsable)
{
    WorkerThreads lasting;
    for (bool onLasting : {false, true}) {
        for (int32_t workers : {1, 2, 8}) {
            for (int call = 0; call < 2; call++) {
                std::unique_ptr<WorkerPool> pool(onLasting ? new WorkerPool(lasting, workers)
                                                           : new WorkerPool(workers));
                EXPECT_THROW(pool->run(500, &failOnItemSeven, nullptr), std::runtime_error)
                    << workers;
                Coverage coverage(500, workers);
                pool->run(500, &countVisits, &coverage);
                for (int32_t i = 0; i < 500; i++)
                    ASSERT_EQ(coverage.visits[i].load(), 1) << workers;
            }
        }
    }
}

/* Each of count items waits until all count have begun: count workers each take one,
 * on count different threads, whose ids it keeps. */
struct Meeting {
    explicit Meeting(int32_t count) : count(count) {}
    int32_t count;
    std::atomic<int32_t> arrived{0};
    std::mutex mutex;
    std::set<std::thread::id> threads;
};

void meet(void *job, int32_t, int32_t begin, int32_t end)
{
    Meeting &meeting = *static_cast<Meeting *>(job);
    for (int32_t item = begin; item < end; item++) {
        {
            std::lock_guard<std::mutex> lock(meeting.mutex);
            meeting.threads.insert(std::this_thread::get_id());
        }
        meeting.arrived++;
        while (meeting.arrived.load() < meeting.count) std::this_thread::yield();
    }
}

/* The threads other than the caller's that met in a run of pool with every worker. */
std::set<std::thread::id> threadsOf(WorkerPool &pool)
{
    Meeting meeting(pool.numWorkers());
    pool.run(pool.numWorkers(), &meet, &meeting);
    meeting.threads.erase(std::this_thread::get_id());
    EXPECT_EQ(meeting.threads.size(), (size_t)pool.numWorkers() - 1);
    return meeting.threads;
}

TEST(WorkerThreads, ServeCallsOfAnyWidthOnTheSameThreadsGrowingWhenOneNeedsMore)
{
    WorkerThreads lasting;
    std::set<std::thread::id> every;
    for (int32_t workers : {4, 2, 8, 1, 8, 3, 6}) {
        WorkerPool pool(lasting, workers);
        ASSERT_EQ(pool.numWorkers(), workers);
        for (int round = 0; round < 3; round++) {
            Coverage coverage(1000, workers);
            pool.run(1000, &countVisits, &coverage);
            for (int32_t i = 0; i < 1000; i++) ASSERT_EQ(coverage.visits[i].load(), 1) << workers;
            EXPECT_FALSE(coverage.sharedWorker) << workers;
        }
        for (std::thread::id thread : threadsOf(pool)) every.insert(thread);
    }
    EXPECT_EQ(every.size(), 7u); // the threads of the widest call, and no more
    lasting.stop();              // joins them; the next call starts threads anew
    WorkerPool again(lasting, 3);
    EXPECT_EQ(threadsOf(again).size(), 2u);
}

TEST(WorkerThreads, ACallWhileAnotherHoldsThemRunsOnThreadsOfItsOwn)
{
    WorkerThreads lasting;
    WorkerPool holder(lasting, 3);
    const std::set<std::thread::id> held = threadsOf(holder);
    std::set<std::thread::id> own;
    {
        WorkerPool second(lasting, 3);
        own = threadsOf(second);
    }
    for (std::thread::id thread : own) EXPECT_EQ(held.count(thread), 0u);
    EXPECT_EQ(threadsOf(holder), held);
}

TEST(WorkerThreads, AForkedProcessStartsThreadsOfItsOwnAndNeverJoinsItsParents)
{
    WorkerThreads lasting;
    std::set<std::thread::id> before;
    {
        WorkerPool pool(lasting, 4);
        before = threadsOf(pool);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20); // a run waiting for the parent's threads would wait for ever
        bool right = true;
        for (int call = 0; call < 3; call++) {
            WorkerPool pool(lasting, 4);
            Coverage coverage(1000, 4);
            pool.run(1000, &countVisits, &coverage);
            for (int32_t i = 0; i < 1000; i++) right = right && coverage.visits[i].load() == 1;
            right = right && threadsOf(pool).size() == 3;
        }
        lasting.stop();
        _exit(right && !::testing::Test::HasFailure() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    WorkerPool pool(lasting, 4);
    EXPECT_EQ(threadsOf(pool), before);
}

TEST(WorkerPool, EngineViewCarriesTheWorkersAndTheHook)
{
    WorkerPool pool(3);
    static int calls = 0;
    static int32_t seen[3] = {0, 0, 0};
    int marker = 0;
    EngineParallel parallel = pool.parallel(
        [](void *context, int32_t position, int32_t feature, double score) {
            calls++;
            seen[0] = position;
            seen[1] = feature;
            seen[2] = (int32_t)score;
            *static_cast<int *>(context) = 1;
        },
        &marker);
    EXPECT_EQ(parallel.numWorkers, 3);
    Coverage coverage(50, 3);
    parallel.run(parallel.context, 50, &countVisits, &coverage);
    for (int32_t i = 0; i < 50; i++) ASSERT_EQ(coverage.visits[i].load(), 1);
    parallel.betweenPositions(parallel.positionContext, 2, 7, 3.0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(marker, 1);
    EXPECT_EQ(seen[0], 2);
    EXPECT_EQ(seen[1], 7);
    EXPECT_EQ(seen[2], 3);
}

TEST(CallMemory, BlocksAreZeroFilledAndThoseLeftHeldAreFreedWithTheCall)
{
    CallMemory memory;
    const EngineHost *host = memory.host();
    EXPECT_EQ(host->maxDenseCells, 0);
    unsigned char *kept = static_cast<unsigned char *>(host->allocate(host->context, 1000, 8));
    unsigned char *released = static_cast<unsigned char *>(host->allocate(host->context, 0, 4));
    for (int i = 0; i < 8000; i++) ASSERT_EQ(kept[i], 0);
    std::memset(kept, 1, 8000);
    host->release(host->context, released);
    host->release(host->context, released); // a block released twice is ignored
}

TEST(CallMemory, MemoryLimitIsWhatTheProcessCanGet)
{
    CallMemory memory;
    const EngineHost *host = memory.host();
    ASSERT_NE(host->memoryLimit, nullptr);
    const uint64_t limit = host->memoryLimit(host->context);
    struct sysinfo info;
    ASSERT_EQ(sysinfo(&info), 0);
    EXPECT_GT(limit, 0u);
    EXPECT_LT(limit, ((uint64_t)info.totalram + (uint64_t)info.totalswap) * info.mem_unit);
}

std::atomic<int> questionsAsked{0};
std::atomic<bool> callerSaysStop{false};

bool countedQuestion()
{
    questionsAsked++;
    return callerSaysStop.load();
}

TEST(CallMemory, StopIsAskedOnTheCallingThreadOnlyAndEndsTheCallAsCallStopped)
{
    questionsAsked = 0;
    callerSaysStop = false;
    CallMemory memory(&countedQuestion);
    const EngineHost *host = memory.host();
    ASSERT_NE(host->shouldStop, nullptr);
    void *held = host->allocate(host->context, 1000, 8);
    auto fromAWorker = [&] {
        int answer = -1;
        std::thread worker([&] { answer = host->shouldStop(host->context); });
        worker.join();
        return answer;
    };
    EXPECT_EQ(host->shouldStop(host->context), 0);
    EXPECT_EQ(questionsAsked.load(), 1);
    callerSaysStop = true;
    EXPECT_EQ(fromAWorker(), 0); // a worker never asks the caller
    EXPECT_EQ(questionsAsked.load(), 1);
    std::this_thread::sleep_for(2 * weightedinfo::stopQuestionInterval);
    EXPECT_THROW(stopIfAsked(host), weightedinfo::CallStopped);
    EXPECT_EQ(questionsAsked.load(), 2);
    EXPECT_EQ(fromAWorker(), 1); // what the caller said, as a flag
    EXPECT_EQ(questionsAsked.load(), 2);
    EXPECT_NE(held, nullptr); // freed with the call: the sanitizer build's leak check sees it

    CallMemory neverAsked;
    EXPECT_EQ(neverAsked.host()->shouldStop(neverAsked.host()->context), 0);
    EXPECT_EQ(questionsAsked.load(), 2);
}

/* Item 0 returns at once; any other item waits for the stop flag, as a long item
 * reaches its next poll, and stops there. */
void waitForTheStop(void *job, int32_t, int32_t begin, int32_t end)
{
    const EngineHost *host = static_cast<const EngineHost *>(job);
    for (int32_t item = begin; item < end; item++) {
        while (item != 0 && !host->shouldStop(host->context)) std::this_thread::yield();
        stopIfAsked(host);
    }
}

TEST(WorkerPool, TheWaitingCallerAsksTheStopQuestionForTheWorkers)
{
    callerSaysStop = true;
    WorkerThreads lasting;
    for (int repeat = 0; repeat < 20; repeat++) {
        CallMemory memory(&countedQuestion);
        std::unique_ptr<WorkerPool> pool(repeat % 2 == 0
                                             ? new WorkerPool(3, memory.host())
                                             : new WorkerPool(lasting, 3, memory.host()));
        EXPECT_THROW(pool->run(3, waitForTheStop, const_cast<EngineHost *>(memory.host())),
                     weightedinfo::CallStopped);
    }
    // The stop question is the call's: the next call on the same threads asks its own.
    CallMemory neverStops;
    WorkerPool pool(lasting, 3, neverStops.host());
    Coverage coverage(500, 3);
    pool.run(500, &countVisits, &coverage);
    for (int32_t i = 0; i < 500; i++) ASSERT_EQ(coverage.visits[i].load(), 1);
}

TEST(CallMemory, FailuresBecomeExceptions)
{
    CallMemory memory;
    const EngineHost *host = memory.host();
    host->allocate(host->context, 64, 8);
    const struct {
        const char *message;
        const char *what;
        bool outOfMemory;
    } cases[] = {
        {"Too many states: a variable spans more than 2147483647 states\n",
         "Too many states: a variable spans more than 2147483647 states", false},
        {"Failed to allocate memory\n", "Failed to allocate memory", true},
        {"no newline", "no newline", false},
    };
    for (const auto &c : cases) {
        try {
            host->fail(host->context, c.message);
            ADD_FAILURE() << "fail returned";
        } catch (const EngineFailure &failure) {
            EXPECT_STREQ(failure.what(), c.what);
            EXPECT_EQ(failure.outOfMemory(), c.outOfMemory) << c.message;
        }
    }
    EXPECT_THROW(host->allocate(host->context, SIZE_MAX / 2, 4), std::bad_alloc);
}

} // namespace
