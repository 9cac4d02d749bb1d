/*
 * The engine's host for one call of a binding, knowing neither Python nor R:
 * zero-filled blocks from calloc (and unfilled ones from malloc), tracked so that
 * whatever the engine or the binding still holds when the call ends (normally, through
 * an exception or through a stop) is freed, the memory limit of the process, and the
 * stop question asked on the calling thread only. How a failure ends the call is each
 * binding's own (noBlock, failed).
 */
#ifndef WEIGHTED_BINDINGS_CALL_BLOCKS_H
#define WEIGHTED_BINDINGS_CALL_BLOCKS_H

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>

#include "engine/EngineHost.h"

namespace weighted_bindings {

/* The shortest time between two questions to the caller: a stop is seen this long
 * after it is asked for at the latest, once the engine polls, and the caller's runtime
 * is asked no more than this often however often the engine polls. */
inline constexpr std::chrono::milliseconds stopQuestionInterval{20};

/* A failure reported by the engine through EngineHost::fail, or a block the machine
 * could not give; what() is the engine's message without its final newline. */
class EngineFailure : public std::runtime_error {
public:
    explicit EngineFailure(const std::string &message);
    /* True for the engine's out-of-memory message. */
    bool outOfMemory() const;
};

/* Whether the caller asks the call to stop; asked on the calling thread only. */
using StopQuestion = bool (*)();

/* The blocks of one call; every hook is safe to call from several threads at once.
 * The memory limit is what the process can still get (availableMemoryBytes). With a
 * stop question, the engine's stop hook asks it on the thread that made this object,
 * at most once every stopQuestionInterval, and answers every other thread with the
 * flag that a yes sets; without one it never stops. */
class CallBlocks {
public:
    /* Frees every block still held. */
    virtual ~CallBlocks();
    CallBlocks(const CallBlocks &) = delete;
    CallBlocks &operator=(const CallBlocks &) = delete;

    /* The host record to hand to the engine; valid while this object lives. */
    const weighted_engine::EngineHost *host() const { return &host_; }

    /* A zero-filled block of count elements of type T, held until release or the end
     * of the call; ends the call through noBlock when the machine cannot give it. */
    template <typename T>
    T *blockOf(size_t count)
    {
        return static_cast<T *>(allocate(this, count, sizeof(T)));
    }
    void release(void *block) { release(this, block); }

protected:
    explicit CallBlocks(StopQuestion askStop);

private:
    /* Throws what the binding's call ends with when the C library gives no block. */
    [[noreturn]] virtual void noBlock() const = 0;
    /* Throws what the binding's call ends with for the engine's failure message. */
    [[noreturn]] virtual void failed(const char *message) const = 0;

    static void *allocate(void *context, size_t count, size_t elementSize);
    static void *allocateUninitialised(void *context, size_t count, size_t elementSize);
    /* Holds block (null: none was given) until release or the end of the call. */
    void *held(void *block);
    static void release(void *context, void *block);
    static void fail(void *context, const char *message);
    static uint64_t memoryLimit(void *context);
    static int shouldStop(void *context);

    /* The blocks held, spread by address over shards of their own lock, so that workers
     * that take and give back blocks at the same moment (at their first task) seldom
     * wait for one another. */
    struct Shard {
        std::mutex mutex;
        std::unordered_set<void *> blocks;
    };
    static constexpr size_t numShards = 16;
    Shard &shardOf(const void *block);
    std::array<Shard, numShards> shards_;
    StopQuestion askStop_;
    std::thread::id caller_;
    std::chrono::steady_clock::time_point nextQuestion_;
    std::atomic<bool> stopped_{false};
    weighted_engine::EngineHost host_;
};

} // namespace weighted_bindings

#endif /* WEIGHTED_BINDINGS_CALL_BLOCKS_H */
