/*
 * Threads for one call of a binding: the calling thread is worker 0 and numWorkers - 1
 * more threads wait for tasks. run() hands out the items of a task in chunks to
 * every worker and returns when all are done; an exception thrown by any worker
 * stops the handing out and is rethrown on the calling thread. The workers run engine
 * code and the binding's column preparation only, never the caller's runtime.
 *
 * A call runs many short tasks one after the other (a selection's rounds and
 * positions), and waking a sleeping thread can cost more than such a task: a worker
 * that finished a task, and the caller waiting for the others, watch for what comes
 * next for up to spinTime before they sleep.
 */
#ifndef WEIGHTED_BINDINGS_WORKER_POOL_H
#define WEIGHTED_BINDINGS_WORKER_POOL_H

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "engine/Selection.h"

namespace weighted_bindings {

class WorkerPool {
public:
    /* Starts numWorkers - 1 threads (none for 1 or less). With stopHost, the calling thread,
     * once its own share of a run is done, polls stopHost's stop hook every
     * stopQuestionInterval while it waits for the other workers (which read the flag a
     * yes sets at their next poll), and a run after which the hook says stop ends
     * through stopHost's fail. */
    explicit WorkerPool(int32_t numWorkers, const weighted_engine::EngineHost *stopHost = nullptr);
    /* Stops and joins the threads. */
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    int32_t numWorkers() const { return numWorkers_; }

    /* Calls task(job, worker, begin, end) on disjoint ranges covering [0, count),
     * one worker number per thread; rethrows the first exception a call threw. */
    void run(int32_t count, weighted_engine::EngineTask task, void *job);

    /* The engine's view of this pool; betweenPositions (may be null) is called
     * with positionContext after each position of a selection. */
    weighted_engine::EngineParallel parallel(void (*betweenPositions)(void *positionContext,
                                                                      int32_t position,
                                                                      int32_t feature,
                                                                      double score),
                                             void *positionContext);

private:
    static void runForEngine(void *context, int32_t count, weighted_engine::EngineTask task,
                             void *job);
    void serve(int32_t worker);
    void work(int32_t worker);

    int32_t numWorkers_;
    const weighted_engine::EngineHost *stopHost_;
    /* What a thread starts from: its pool and worker number. */
    struct ThreadStart {
        WorkerPool *pool;
        int32_t worker;
    };
    static void *startThread(void *start);
    /* Stops and joins the threads started. */
    void stopThreads();

    std::vector<ThreadStart> starts_;
    std::vector<pthread_t> threads_;
    /* Until a worker that watches for the next task sleeps. */
    static constexpr std::chrono::microseconds spinTime{200};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    /* Written under mutex_; read without it by a worker that watches. */
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> generation_{0};
    /* The workers still in the current task; the last one out notifies done_. */
    std::atomic<int32_t> busy_{0};
    weighted_engine::EngineTask task_ = nullptr;
    void *job_ = nullptr;
    int64_t count_ = 0;
    int64_t chunk_ = 1;
    std::atomic<int64_t> next_{0};
    std::exception_ptr error_;
};

} // namespace weighted_bindings

#endif /* WEIGHTED_BINDINGS_WORKER_POOL_H */
