/*
 * The engine's host for one call from R: zero-filled blocks from calloc, tracked so
 * that whatever the engine or the binding still holds when the call ends (normally,
 * through a failure or through an interrupt) is freed, and failures turned into C++
 * exceptions that the entry points hand to R as errors. The stop hook asks R for a
 * pending interrupt on the calling thread only, at most once every
 * interruptQuestionInterval, and answers worker threads with what it last learnt, so
 * no worker ever calls into R.
 */
#ifndef WEIGHTEDINFO_R_CALL_HOST_H
#define WEIGHTEDINFO_R_CALL_HOST_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>

#include "engine/EngineHost.h"

namespace weightedinfo_r {

using namespace weighted_engine;

/* How often the calling thread asks R for an interrupt at most: often enough that
 * Ctrl-C is answered at once, rarely enough that asking costs nothing. */
inline constexpr std::chrono::milliseconds interruptQuestionInterval{20};

/* A failure reported by the engine through EngineHost::fail, or a block the machine
 * could not give; what() is the engine's message without its final newline. */
class EngineFailure : public std::runtime_error {
public:
    explicit EngineFailure(const std::string &message);
};

class CallHost {
public:
    /* A host for a call made on the current thread, which alone asks R to stop. */
    CallHost();
    /* Frees every block still held. */
    ~CallHost();
    CallHost(const CallHost &) = delete;
    CallHost &operator=(const CallHost &) = delete;

    /* The record to hand to the engine; valid while this object lives. */
    const EngineHost *host() const { return &host_; }

    /* A zero-filled block of count elements of type T, held until release or the end
     * of the call; throws EngineFailure when the machine cannot give it. */
    template <typename T>
    T *blockOf(size_t count)
    {
        return static_cast<T *>(allocate(this, count, sizeof(T)));
    }
    void release(void *block) { release(this, block); }

private:
    static void *allocate(void *context, size_t count, size_t elementSize);
    static void release(void *context, void *block);
    [[noreturn]] static void fail(void *context, const char *message);
    static uint64_t memoryLimit(void *context);
    static int shouldStop(void *context);

    std::thread::id callingThread_;
    std::chrono::steady_clock::time_point nextQuestion_;
    std::atomic<bool> stopAsked_{false};
    std::mutex mutex_;
    std::unordered_set<void *> blocks_;
    EngineHost host_;
};

} // namespace weightedinfo_r

#endif /* WEIGHTEDINFO_R_CALL_HOST_H */
