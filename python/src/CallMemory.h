/*
 * The engine's host for one Python call: zero-filled blocks from calloc, tracked so
 * that whatever the engine still holds when the call ends (normally or through an
 * exception) is freed, and failures turned into C++ exceptions that the module
 * hands to Python.
 */
#ifndef WEIGHTEDINFO_CALL_MEMORY_H
#define WEIGHTEDINFO_CALL_MEMORY_H

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>

#include "engine/EngineHost.h"

namespace weightedinfo {

/* The shortest time between two questions to the caller: a stop is seen this long
 * after it is asked for at the latest, once the engine polls, and the caller's runtime
 * is asked no more than this often however often the engine polls. */
inline constexpr std::chrono::milliseconds stopQuestionInterval{20};

/* A failure reported by the engine through EngineHost::fail; what() is its message
 * without the final newline. */
class EngineFailure : public std::runtime_error {
public:
    explicit EngineFailure(const std::string &message);
    /* True for the engine's out-of-memory message. */
    bool outOfMemory() const;
};

/* The engine stopped because its caller asked it to (EngineHost::shouldStop): what
 * the caller's runtime raised when it was asked is for the front end to report. */
class CallStopped : public std::exception {
public:
    const char *what() const noexcept override { return "the call was asked to stop"; }
};

/* Whether the caller asks the call to stop; asked on the calling thread only. */
using StopQuestion = bool (*)();

/* The blocks of one call. allocate throws std::bad_alloc when calloc fails, fail
 * throws EngineFailure, or CallStopped for a stop; all are safe to call from several
 * threads at once. The memory limit is what the process can still get
 * (availableMemoryBytes). With a stop question, the engine's stop hook asks it on the
 * thread that made this object, at most once every stopQuestionInterval, and answers
 * every other thread with the flag that a yes sets; without one it never stops. */
class CallMemory {
public:
    explicit CallMemory(StopQuestion askStop = nullptr);
    ~CallMemory();
    CallMemory(const CallMemory &) = delete;
    CallMemory &operator=(const CallMemory &) = delete;

    /* The host record to hand to the engine; valid while this object lives. */
    const weighted_engine::EngineHost *host() const { return &host_; }

private:
    static void *allocate(void *context, size_t count, size_t elementSize);
    static void release(void *context, void *block);
    [[noreturn]] static void fail(void *context, const char *message);
    static uint64_t memoryLimit(void *context);
    static int shouldStop(void *context);

    std::mutex mutex_;
    std::unordered_set<void *> blocks_;
    StopQuestion askStop_;
    std::thread::id caller_;
    std::chrono::steady_clock::time_point nextQuestion_;
    std::atomic<bool> stopped_{false};
    weighted_engine::EngineHost host_;
};

} // namespace weightedinfo

#endif /* WEIGHTEDINFO_CALL_MEMORY_H */
