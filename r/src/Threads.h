/*
 * Worker threads for one call from R: the calling thread is worker 0 and
 * numWorkers - 1 std::threads wait for tasks. run() hands out the items of a task in
 * chunks and returns when all are done; an exception thrown on any worker stops the
 * handing out and is rethrown on the calling thread. Workers never touch R: they
 * run engine code and the binding's column preparation only.
 */
#ifndef WEIGHTEDINFO_R_THREADS_H
#define WEIGHTEDINFO_R_THREADS_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/Selection.h"

namespace weightedinfo_r {

using namespace weighted_engine;

class Threads {
public:
    /* Starts numWorkers - 1 threads (none for 1 or less). */
    explicit Threads(int32_t numWorkers);
    /* Stops and joins the threads. */
    ~Threads();
    Threads(const Threads &) = delete;
    Threads &operator=(const Threads &) = delete;

    int32_t numWorkers() const { return numWorkers_; }

    /* Calls task(job, worker, begin, end) on disjoint ranges covering [0, count), one
     * worker number per thread; rethrows the first exception a call threw. */
    void run(int32_t count, EngineTask task, void *job);

    /* The engine's view of these threads. */
    EngineParallel parallel();

private:
    static void runForEngine(void *context, int32_t count, EngineTask task, void *job);
    void serve(int32_t worker);
    void work(int32_t worker);

    int32_t numWorkers_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    bool stopping_ = false;
    uint64_t generation_ = 0;
    int32_t busy_ = 0;
    EngineTask task_ = nullptr;
    void *job_ = nullptr;
    int64_t count_ = 0;
    int64_t chunk_ = 1;
    std::atomic<int64_t> next_{0};
    std::exception_ptr error_;
};

} // namespace weightedinfo_r

#endif /* WEIGHTEDINFO_R_THREADS_H */
