/*
 * Gives the engine its memory, failure and stop callbacks for one call. The constructor fills
 * host_ with static functions that find the object again through context. Both allocators pass
 * their block to held, which records it in a shard guarded by a mutex; release takes it out and
 * frees it. The destructor frees what is still recorded, so blocks left by a call that ended early
 * go with the object.
 */
#include "bindings/CallBlocks.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#endif

#include "host/MachineMemory.h"

using namespace weighted_engine;

namespace weighted_bindings {

namespace {

std::string withoutFinalNewline(const std::string &message)
{
    if (!message.empty() && message.back() == '\n') return message.substr(0, message.size() - 1);
    return message;
}

/* Frees a block. A large one first gives its pages back a piece at a time: unmapping
 * hundreds of MB at once holds the process's address-space lock for a tenth of a
 * second, and every other thread that maps memory meanwhile (the next call's blocks,
 * a receive buffer) waits for it. */
void freeBlock(void *block)
{
#if defined(__linux__) && defined(__GLIBC__)
    constexpr size_t pieceBytes = (size_t)16 << 20;
    constexpr size_t largeBytes = (size_t)64 << 20;
    const size_t bytes = block != nullptr ? malloc_usable_size(block) : 0;
    if (bytes >= largeBytes) {
        const uintptr_t page = 4096;
        // Only whole pages inside the block may be dropped, so begin rounds up and end rounds
        // down: a block at 0x1010 starts at 0x2000. It happens before free, after which the pages
        // belong to the allocator.
        const uintptr_t begin = ((uintptr_t)block + page - 1) & ~(page - 1);
        const uintptr_t end = ((uintptr_t)block + bytes) & ~(page - 1);
        for (uintptr_t piece = begin; piece < end; piece += pieceBytes) {
            madvise((void *)piece, std::min((uintptr_t)pieceBytes, end - piece), MADV_DONTNEED);
        }
    }
#endif
    std::free(block);
}

} // namespace

EngineFailure::EngineFailure(const std::string &message)
    : std::runtime_error(withoutFinalNewline(message))
{
}

bool EngineFailure::outOfMemory() const
{
    return std::string(what()).rfind("Failed to allocate memory", 0) == 0;
}

CallBlocks::CallBlocks(StopQuestion askStop)
    : askStop_(askStop), caller_(std::this_thread::get_id()),
      nextQuestion_(std::chrono::steady_clock::now())
{
    host_.context = this;
    host_.allocate = &CallBlocks::allocate;
    host_.release = &CallBlocks::release;
    host_.fail = &CallBlocks::fail;
    host_.maxDenseCells = 0;
    host_.memoryLimit = &CallBlocks::memoryLimit;
    host_.shouldStop = &CallBlocks::shouldStop;
    host_.allocateUninitialised = &CallBlocks::allocateUninitialised;
}

CallBlocks::~CallBlocks()
{
    for (Shard &shard : shards_)
        for (void *block : shard.blocks) freeBlock(block);
}

CallBlocks::Shard &CallBlocks::shardOf(const void *block)
{
    /* Blocks are aligned to 16 bytes: the bits above, mixed, pick the shard. */
    const uint64_t mixed = (uint64_t)((uintptr_t)block >> 4) * 0x9E3779B97F4A7C15ull;
    return shards_[(size_t)(mixed >> 60) % numShards];
}

void *CallBlocks::held(void *block)
{
    // Stands outside the try, so that an exception from noBlock is not caught below. Both uses
    // rely on noBlock not returning.
    if (block == nullptr) noBlock();
    try {
        Shard &shard = shardOf(block);
        std::lock_guard<std::mutex> lock(shard.mutex);
        shard.blocks.insert(block);
    } catch (...) {
        std::free(block);
        noBlock();
    }
    return block;
}

void *CallBlocks::allocate(void *context, size_t count, size_t elementSize)
{
    // A zero count or size becomes 1, since calloc may answer an empty request with null, which
    // held takes for a failure.
    return static_cast<CallBlocks *>(context)->held(
        std::calloc(count == 0 ? 1 : count, elementSize == 0 ? 1 : elementSize));
}

void *CallBlocks::allocateUninitialised(void *context, size_t count, size_t elementSize)
{
    const size_t items = count == 0 ? 1 : count;
    const size_t size = elementSize == 0 ? 1 : elementSize;
    // malloc gets the finished product, so a product that would wrap has to be caught first.
    if (items > SIZE_MAX / size) static_cast<CallBlocks *>(context)->noBlock();
    return static_cast<CallBlocks *>(context)->held(std::malloc(items * size));
}

void CallBlocks::release(void *context, void *block)
{
    Shard &shard = static_cast<CallBlocks *>(context)->shardOf(block);
    {
        std::lock_guard<std::mutex> lock(shard.mutex);
        // A block not on record, null included, is ignored. The entry goes before the memory does:
        // once freed, the address could be handed to another thread and recorded anew.
        if (shard.blocks.erase(block) == 0) return;
    }
    freeBlock(block);
}

void CallBlocks::fail(void *context, const char *message)
{
    static_cast<CallBlocks *>(context)->failed(message);
}

uint64_t CallBlocks::memoryLimit(void *) { return availableMemoryBytes(); }

int CallBlocks::shouldStop(void *context)
{
    CallBlocks *call = static_cast<CallBlocks *>(context);
    if (call->stopped_.load(std::memory_order_relaxed)) return 1;
    // Just the thread that built the object asks, so nextQuestion_ needs no lock; other threads
    // learn of a stop through stopped_.
    if (call->askStop_ == nullptr || std::this_thread::get_id() != call->caller_) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (now < call->nextQuestion_) return 0;
    call->nextQuestion_ = now + stopQuestionInterval;
    if (!call->askStop_()) return 0;
    call->stopped_.store(true, std::memory_order_relaxed);
    return 1;
}

} // namespace weighted_bindings
