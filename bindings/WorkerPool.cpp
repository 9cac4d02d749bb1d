#include "bindings/WorkerPool.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "bindings/CallBlocks.h"
#include "engine/Stopping.h"

using namespace weighted_engine;

namespace weighted_bindings {

namespace {

/* Chunks per worker: small enough to balance uneven items, large enough that
 * handing them out costs nothing next to the work. */
const int64_t chunksPerWorker = 8;

/* The stack of a worker thread. The frames of the engine and of the column
 * preparation are small, and stacks of this size stay in the C library's cache of
 * stacks from one call to the next, which the default ones of 8 MB overflow from six
 * workers on: their mapping and unmapping then cost more than a call's short tasks. */
const size_t workerStackBytes = (size_t)2 << 20;

/* Lets the other hardware thread of the core run while this one waits. */
inline void relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

/* Whether done() turned true within spinTime of watching it; the watching thread
 * gives way to any other thread that waits for this core now and then. */
template <typename Done>
bool watchFor(Done done, std::chrono::microseconds spinTime)
{
    const auto until = std::chrono::steady_clock::now() + spinTime;
    for (;;) {
        for (int look = 0; look < 64; look++) {
            if (done()) return true;
            relax();
        }
        std::this_thread::yield();
        if (std::chrono::steady_clock::now() >= until) return done();
    }
}

} // namespace

WorkerPool::WorkerPool(int32_t numWorkers, const EngineHost *stopHost)
    : numWorkers_(std::max<int32_t>(1, numWorkers)), stopHost_(stopHost)
{
    starts_.resize((size_t)numWorkers_ - 1);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, workerStackBytes);
    for (int32_t worker = 1; worker < numWorkers_; worker++) {
        starts_[(size_t)worker - 1] = ThreadStart{this, worker};
        pthread_t thread;
        const int failure = pthread_create(&thread, &attributes, &WorkerPool::startThread,
                                           &starts_[(size_t)worker - 1]);
        if (failure != 0) {
            pthread_attr_destroy(&attributes);
            stopThreads();
            throw std::system_error(failure, std::generic_category(), "a worker thread");
        }
        threads_.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
}

void *WorkerPool::startThread(void *start)
{
    const ThreadStart *begun = static_cast<const ThreadStart *>(start);
    begun->pool->serve(begun->worker);
    return nullptr;
}

void WorkerPool::stopThreads()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (pthread_t thread : threads_) pthread_join(thread, nullptr);
    threads_.clear();
}

WorkerPool::~WorkerPool() { stopThreads(); }

void WorkerPool::run(int32_t count, EngineTask task, void *job)
{
    if (count <= 0) return;
    if (threads_.empty() || count == 1) {
        task(job, 0, 0, count);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = task;
        job_ = job;
        count_ = count;
        chunk_ = std::max<int64_t>(1, count / (numWorkers_ * chunksPerWorker));
        next_.store(0);
        error_ = nullptr;
        busy_.store((int32_t)threads_.size());
        generation_.fetch_add(1);
    }
    wake_.notify_all();
    work(0);
    std::exception_ptr error;
    const bool polling = stopHost_ != nullptr && stopHost_->shouldStop != nullptr;
    auto finished = [this] { return busy_.load() == 0; };
    watchFor(finished, spinTime);
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!polling) done_.wait(lock, finished);
        while (polling && !done_.wait_for(lock, stopQuestionInterval, finished)) {
            lock.unlock();
            stopHost_->shouldStop(stopHost_->context);
            lock.lock();
        }
        error = error_;
        error_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
    if (polling) stopIfAsked(stopHost_);
}

EngineParallel WorkerPool::parallel(void (*betweenPositions)(void *positionContext,
                                                             int32_t position, int32_t feature,
                                                             double score),
                                    void *positionContext)
{
    EngineParallel parallel;
    parallel.context = this;
    parallel.numWorkers = numWorkers_;
    parallel.run = &WorkerPool::runForEngine;
    parallel.betweenPositions = betweenPositions;
    parallel.positionContext = positionContext;
    return parallel;
}

void WorkerPool::runForEngine(void *context, int32_t count, EngineTask task, void *job)
{
    static_cast<WorkerPool *>(context)->run(count, task, job);
}

void WorkerPool::serve(int32_t worker)
{
    uint64_t seen = 0;
    auto called = [&] { return stopping_.load() || generation_.load() != seen; };
    for (;;) {
        if (!watchFor(called, spinTime)) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, called);
        }
        if (stopping_.load()) return;
        seen = generation_.load();
        work(worker);
        if (busy_.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
    }
}

void WorkerPool::work(int32_t worker)
{
    try {
        for (;;) {
            int64_t begin = next_.fetch_add(chunk_);
            if (begin >= count_) return;
            int64_t end = std::min(begin + chunk_, count_);
            task_(job_, worker, (int32_t)begin, (int32_t)end);
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) error_ = std::current_exception();
        next_.store(count_);
    }
}

} // namespace weighted_bindings
