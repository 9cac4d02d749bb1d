/*
 * Threads for the calls of a binding. WorkerThreads are the threads themselves: they
 * start when a call first needs them (more when a later call needs more), serve any
 * number of calls, one at a time, and wait between calls. WorkerPool is one call's
 * view of them: the calling thread is worker 0 and numWorkers - 1 of the threads
 * more; run() hands out the items of a task in chunks to every worker and returns when
 * all are done; an exception thrown by any worker stops the handing out and is
 * rethrown on the calling thread. The workers run engine code and the binding's column
 * preparation only, never the caller's runtime, and every signal is blocked on them.
 *
 * A call runs many short tasks one after the other (a selection's rounds and
 * positions), and waking a sleeping thread can cost more than such a task: a worker
 * that finished a task, and the caller waiting for the others, watch for what comes
 * next for up to spinTime before they sleep.
 */
#ifndef WEIGHTED_BINDINGS_WORKER_POOL_H
#define WEIGHTED_BINDINGS_WORKER_POOL_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "engine/Selection.h"

namespace weighted_bindings {

/* Threads that serve call after call; one call at a time holds them (see WorkerPool).
 * In a process forked from the one that started them they do not exist: there they
 * are forgotten, never joined, and new ones start when a call needs them. */
class WorkerThreads {
public:
    WorkerThreads() = default;
    /* Stops and joins the threads. */
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads &) = delete;
    WorkerThreads &operator=(const WorkerThreads &) = delete;

    /* Stops and joins the threads of this process, which a later call starts anew; not
     * while a call runs on them. */
    void stop();

private:
    friend class WorkerPool;
    /* The threads, and what they and the caller share; its own block, so that a forked
     * process can leave its parent's behind. */
    struct Crew;

    /* Takes the threads for one call; false when another call holds them. */
    bool claim();
    void unclaim();
    /* Starts threads until numWorkers - 1 wait; throws std::system_error when one
     * cannot start (those started stay). */
    void grow(int32_t numWorkers);
    /* Runs task on workers 0 .. numWorkers - 1 (grown to), as WorkerPool::run. */
    void run(int32_t numWorkers, int32_t count, weighted_engine::EngineTask task, void *job,
             const weighted_engine::EngineHost *stopHost);
    /* The crew of this process (null before the first thread starts). */
    Crew *crew();

    std::atomic<bool> claimed_{false};
    Crew *crew_ = nullptr;
    pid_t crewProcess_ = 0;
};

/* The workers of one call. */
class WorkerPool {
public:
    /* Workers on threads of their own, started now and joined at the end of the call
     * (none for numWorkers 1 or less; 65,535 workers at most). With stopHost, the
     * calling thread, once its own share of a run is done, polls stopHost's stop hook
     * every stopQuestionInterval while it waits for the other workers (which read the
     * flag a yes sets at their next poll), and a run after which the hook says stop
     * ends through stopHost's fail. */
    explicit WorkerPool(int32_t numWorkers, const weighted_engine::EngineHost *stopHost = nullptr);
    /* Workers on lasting's threads (starting those it lacks), held until this pool
     * ends; on threads of their own, as above, while another call holds lasting's. */
    WorkerPool(WorkerThreads &lasting, int32_t numWorkers,
               const weighted_engine::EngineHost *stopHost = nullptr);
    /* Gives lasting's threads back, or stops and joins its own. */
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

    int32_t numWorkers_;
    const weighted_engine::EngineHost *stopHost_;
    WorkerThreads own_;
    WorkerThreads *threads_;
};

} // namespace weighted_bindings

#endif /* WEIGHTED_BINDINGS_WORKER_POOL_H */
