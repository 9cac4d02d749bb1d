/*
 * The engine's host for one Python call: zero-filled blocks from calloc, tracked so
 * that whatever the engine still holds when the call ends (normally or through an
 * exception) is freed, and failures turned into C++ exceptions that the module
 * hands to Python.
 */
#ifndef WEIGHTEDINFO_CALL_MEMORY_H
#define WEIGHTEDINFO_CALL_MEMORY_H

#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "engine/EngineHost.h"

namespace weightedinfo {

/* A failure reported by the engine through EngineHost::fail; what() is its message
 * without the final newline. */
class EngineFailure : public std::runtime_error {
public:
    explicit EngineFailure(const std::string &message);
    /* True for the engine's out-of-memory message. */
    bool outOfMemory() const;
};

/* The blocks of one call. allocate throws std::bad_alloc when calloc fails, fail
 * throws EngineFailure; both are safe to call from several threads at once. The
 * memory limit is what the process can still get (availableMemoryBytes). */
class CallMemory {
public:
    CallMemory();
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

    std::mutex mutex_;
    std::unordered_set<void *> blocks_;
    weighted_engine::EngineHost host_;
};

} // namespace weightedinfo

#endif /* WEIGHTEDINFO_CALL_MEMORY_H */
