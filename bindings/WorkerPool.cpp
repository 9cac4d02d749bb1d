#include "bindings/WorkerPool.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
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
 * stacks from one pool of a call to the next, which the default ones of 8 MB overflow
 * from six workers on: their mapping and unmapping then cost more than a call's short
 * tasks. */
const size_t workerStackBytes = (size_t)2 << 20;

/* Until a worker that watches for the next task sleeps. */
constexpr std::chrono::microseconds spinTime{200};

/* A task's word: its generation above workerBits, its number of workers below. */
constexpr int workerBits = 16;
constexpr uint64_t workerMask = ((uint64_t)1 << workerBits) - 1;

/* The workers of a pool: as asked, from 1 to as many as a task's word holds. */
int32_t workersOf(int32_t asked) { return std::clamp<int32_t>(asked, 1, (int32_t)workerMask); }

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
bool watchFor(Done done)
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

struct WorkerThreads::Crew {
    /* One thread: its worker number, the generation of the last task before it started,
     * and what wakes it when it sleeps. */
    struct Thread {
        Thread(Crew *crew, int32_t worker, uint64_t seen) : crew(crew), worker(worker), seen(seen)
        {
        }
        Crew *crew;
        int32_t worker;
        uint64_t seen;
        std::condition_variable wake;
        pthread_t handle{};
    };

    static void *start(void *thread);
    void serve(Thread &self);
    void work(int32_t worker);
    void run(int32_t numWorkers, int32_t count, EngineTask task, void *job,
             const EngineHost *stopHost);
    void stopAll();

    std::mutex mutex;
    /* Worker w's thread at w - 1; grown by the caller between tasks only. */
    std::deque<Thread> threads;
    std::condition_variable done;
    /* The generation of the current task; written by the caller under mutex. */
    uint64_t generation = 0;
    /* The current task's word (see workerBits), written under mutex; read without it by
     * a worker that watches. */
    std::atomic<uint64_t> task{0};
    std::atomic<bool> stopping{false};
    /* The workers still in the current task; the last one out notifies done. */
    std::atomic<int32_t> busy{0};
    EngineTask function = nullptr;
    void *job = nullptr;
    int64_t count = 0;
    int64_t chunk = 1;
    std::atomic<int64_t> next{0};
    std::exception_ptr error;
};

void *WorkerThreads::Crew::start(void *thread)
{
    Thread &self = *static_cast<Thread *>(thread);
    self.crew->serve(self);
    return nullptr;
}

void WorkerThreads::Crew::serve(Thread &self)
{
    uint64_t seen = self.seen;
    uint64_t current = 0;
    auto called = [&] {
        if (stopping.load()) return true;
        current = task.load();
        return (current >> workerBits) != seen && self.worker < (int32_t)(current & workerMask);
    };
    for (;;) {
        if (!watchFor(called)) {
            std::unique_lock<std::mutex> lock(mutex);
            self.wake.wait(lock, called);
        }
        if (stopping.load()) return;
        seen = current >> workerBits;
        work(self.worker);
        if (busy.fetch_sub(1) == 1) {
            std::lock_guard<std::mutex> lock(mutex);
            done.notify_one();
        }
    }
}

void WorkerThreads::Crew::work(int32_t worker)
{
    try {
        for (;;) {
            int64_t begin = next.fetch_add(chunk);
            if (begin >= count) return;
            int64_t end = std::min(begin + chunk, count);
            function(job, worker, (int32_t)begin, (int32_t)end);
        }
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!error) error = std::current_exception();
        next.store(count);
    }
}

void WorkerThreads::Crew::run(int32_t numWorkers, int32_t taskCount, EngineTask taskFunction,
                              void *taskJob, const EngineHost *stopHost)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        function = taskFunction;
        job = taskJob;
        count = taskCount;
        chunk = std::max<int64_t>(1, taskCount / (numWorkers * chunksPerWorker));
        next.store(0);
        error = nullptr;
        busy.store(numWorkers - 1);
        generation++;
        task.store(generation << workerBits | (uint64_t)numWorkers);
    }
    for (int32_t worker = 1; worker < numWorkers; worker++)
        threads[(size_t)worker - 1].wake.notify_one();
    work(0);
    std::exception_ptr failure;
    const bool polling = stopHost != nullptr && stopHost->shouldStop != nullptr;
    auto finished = [this] { return busy.load() == 0; };
    watchFor(finished);
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!polling) done.wait(lock, finished);
        while (polling && !done.wait_for(lock, stopQuestionInterval, finished)) {
            lock.unlock();
            stopHost->shouldStop(stopHost->context);
            lock.lock();
        }
        failure = error;
        error = nullptr;
    }
    if (failure) std::rethrow_exception(failure);
    if (polling) stopIfAsked(stopHost);
}

void WorkerThreads::Crew::stopAll()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    for (Thread &thread : threads) thread.wake.notify_one();
    for (Thread &thread : threads) pthread_join(thread.handle, nullptr);
}

WorkerThreads::~WorkerThreads() { stop(); }

WorkerThreads::Crew *WorkerThreads::crew()
{
    /* A forked process has none of its parent's threads, and their lock and wakers may
     * have been left mid-use: the crew is left behind as it is. */
    if (crew_ != nullptr && crewProcess_ != getpid()) crew_ = nullptr;
    return crew_;
}

void WorkerThreads::stop()
{
    Crew *threads = crew();
    if (threads == nullptr) return;
    threads->stopAll();
    delete threads;
    crew_ = nullptr;
}

bool WorkerThreads::claim() { return !claimed_.exchange(true); }

void WorkerThreads::unclaim() { claimed_.store(false); }

void WorkerThreads::grow(int32_t numWorkers)
{
    if (numWorkers <= 1) return;
    Crew *threads = crew();
    if (threads == nullptr) {
        threads = new Crew;
        crew_ = threads;
        crewProcess_ = getpid();
    }
    if ((int32_t)threads->threads.size() >= numWorkers - 1) return;
    /* The new threads take the signal mask of this one while they start: none of the
     * caller's runtime's signals goes to them. */
    sigset_t every;
    sigset_t previous;
    sigfillset(&every);
    pthread_sigmask(SIG_SETMASK, &every, &previous);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, workerStackBytes);
    int failure = 0;
    while (failure == 0 && (int32_t)threads->threads.size() < numWorkers - 1) {
        Crew::Thread &thread = threads->threads.emplace_back(
            threads, (int32_t)threads->threads.size() + 1, threads->generation);
        failure = pthread_create(&thread.handle, &attributes, &Crew::start, &thread);
        if (failure != 0) threads->threads.pop_back();
    }
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (failure != 0) throw std::system_error(failure, std::generic_category(), "a worker thread");
}

void WorkerThreads::run(int32_t numWorkers, int32_t count, EngineTask task, void *job,
                        const EngineHost *stopHost)
{
    if (count <= 0) return;
    if (numWorkers <= 1 || count == 1) {
        task(job, 0, 0, count);
        return;
    }
    crew_->run(numWorkers, count, task, job, stopHost);
}

WorkerPool::WorkerPool(int32_t numWorkers, const EngineHost *stopHost)
    : numWorkers_(workersOf(numWorkers)), stopHost_(stopHost), threads_(&own_)
{
    own_.grow(numWorkers_);
}

WorkerPool::WorkerPool(WorkerThreads &lasting, int32_t numWorkers, const EngineHost *stopHost)
    : numWorkers_(workersOf(numWorkers)), stopHost_(stopHost),
      threads_(numWorkers_ > 1 && lasting.claim() ? &lasting : &own_)
{
    try {
        threads_->grow(numWorkers_);
    } catch (...) {
        if (threads_ != &own_) threads_->unclaim();
        throw;
    }
}

WorkerPool::~WorkerPool()
{
    if (threads_ != &own_) threads_->unclaim();
}

void WorkerPool::run(int32_t count, EngineTask task, void *job)
{
    threads_->run(numWorkers_, count, task, job, stopHost_);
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

} // namespace weighted_bindings
