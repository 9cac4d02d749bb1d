#include "bindings/WorkerPool.h"

#include <algorithm>

#include "bindings/CallBlocks.h"
#include "engine/Stopping.h"

using namespace weighted_engine;

namespace weighted_bindings {

namespace {

/* Chunks per worker: small enough to balance uneven items, large enough that
 * handing them out costs nothing next to the work. */
const int64_t chunksPerWorker = 8;

} // namespace

WorkerPool::WorkerPool(int32_t numWorkers, const EngineHost *stopHost)
    : numWorkers_(std::max<int32_t>(1, numWorkers)), stopHost_(stopHost)
{
    try {
        for (int32_t worker = 1; worker < numWorkers_; worker++) {
            threads_.emplace_back(&WorkerPool::serve, this, worker);
        }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread &thread : threads_) thread.join();
        throw;
    }
}

WorkerPool::~WorkerPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &thread : threads_) thread.join();
}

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
        busy_ = (int32_t)threads_.size();
        generation_++;
    }
    wake_.notify_all();
    work(0);
    std::exception_ptr error;
    const bool polling = stopHost_ != nullptr && stopHost_->shouldStop != nullptr;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        auto finished = [this] { return busy_ == 0; };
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
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        work(worker);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) done_.notify_one();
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
