/*
 * Shares the items of one task between the calling thread and a set of waiting workers. run
 * publishes the task fields under mutex_ and raises generation_, which releases the serve loops;
 * run and serve then both draw chunks through work from the shared counter next_. The worker that
 * brings busy_ to zero wakes run, which rethrows the first stored exception. The fields hold a
 * single task, so calls of run on one object must not overlap.
 */
#include "Threads.h"

#include <algorithm>

namespace weightedinfo_r {

namespace {

/* Chunks per worker: small enough to balance uneven items, large enough that handing
 * them out costs nothing next to the work. */
const int64_t chunksPerWorker = 8;

} // namespace

Threads::Threads(int32_t numWorkers) : numWorkers_(std::max<int32_t>(1, numWorkers))
{
    try {
        for (int32_t worker = 1; worker < numWorkers_; worker++)
            threads_.emplace_back(&Threads::serve, this, worker);
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread terminates the process, so the threads already started are joined here.
        for (std::thread &thread : threads_) thread.join();
        throw;
    }
}

Threads::~Threads()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &thread : threads_) thread.join();
}

void Threads::run(int32_t count, EngineTask task, void *job)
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
        // 1000 items on 4 workers give chunks of 1000 / 32 = 31; fewer than 32 items would give 0,
        // hence the floor of 1.
        chunk_ = std::max<int64_t>(1, count / (numWorkers_ * chunksPerWorker));
        next_.store(0);
        error_ = nullptr;
        busy_ = (int32_t)threads_.size();
        generation_++;
    }
    wake_.notify_all();
    work(0);
    std::exception_ptr error;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits for the workers as well as the items: until busy_ is 0 a worker may still read
        // job_ or next_.
        done_.wait(lock, [this] { return busy_ == 0; });
        error = error_;
        error_ = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

EngineParallel Threads::parallel()
{
    EngineParallel parallel;
    parallel.context = this;
    parallel.numWorkers = numWorkers_;
    parallel.run = &Threads::runForEngine;
    parallel.betweenPositions = nullptr;
    parallel.positionContext = nullptr;
    return parallel;
}

void Threads::runForEngine(void *context, int32_t count, EngineTask task, void *job)
{
    static_cast<Threads *>(context)->run(count, task, job);
}

void Threads::serve(int32_t worker)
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

void Threads::work(int32_t worker)
{
    try {
        for (;;) {
            const int64_t begin = next_.fetch_add(chunk_);
            if (begin >= count_) return;
            const int64_t end = std::min(begin + chunk_, count_);
            task_(job_, worker, (int32_t)begin, (int32_t)end);
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) error_ = std::current_exception();
        // Puts the counter at the end, so later draws find nothing; chunks already drawn still run
        // to their end.
        next_.store(count_);
    }
}

} // namespace weightedinfo_r
