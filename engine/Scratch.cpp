/*
 * Wraps a caller's memory hooks so that blocks taken through the wrapper are recorded and can be
 * released together. newBlockList builds a host whose context is the list itself; the hooks
 * installed there recover the list from it and call the caller's hooks with the caller's context.
 * releaseBlockList gives back what is still recorded, then the list.
 */
#include "engine/Scratch.h"

namespace weighted_engine {

void releaseScratch(const EngineHost *host, Scratch *scratch)
{
    if (scratch->block != nullptr) {
        host->release(host->context, scratch->block);
    }
    // With both fields reset, a later reserve allocates afresh and a second release does nothing.
    scratch->block = nullptr;
    scratch->bytes = 0;
}

namespace {

BlockList *listOf(void *context) { return static_cast<BlockList *>(context); }

/* The caller's allocation hook, of the kind EngineHost::allocate. */
using AllocationHook = void *(*EngineHost::*)(void *context, size_t count, size_t elementSize);

/* A block from the caller's hook, listed. */
template <AllocationHook hook>
void *allocateListed(void *context, size_t count, size_t elementSize)
{
    BlockList *list = listOf(context);
    const EngineHost *caller = list->caller;
    // The array grows before the block is taken, so a new block can be recorded at once. It comes
    // straight from the caller and is not itself listed.
    if (list->numBlocks == list->capacity) {
        const size_t capacity = list->capacity == 0 ? 64 : 2 * list->capacity;
        void **blocks =
            static_cast<void **>(caller->allocate(caller->context, capacity, sizeof(void *)));
        if (list->blocks != nullptr) {
            memcpy(blocks, list->blocks, list->numBlocks * sizeof(void *));
            caller->release(caller->context, list->blocks);
        }
        list->blocks = blocks;
        list->capacity = capacity;
    }
    void *block = (caller->*hook)(caller->context, count, elementSize);
    list->blocks[list->numBlocks++] = block;
    return block;
}

void releaseListed(void *context, void *block)
{
    BlockList *list = listOf(context);
    // Searches from the newest block back and fills the gap with the last entry, so order is not
    // kept: releasing A from A, B, C leaves C, B.
    for (size_t i = list->numBlocks; i-- > 0;) {
        if (list->blocks[i] == block) {
            list->blocks[i] = list->blocks[--list->numBlocks];
            break;
        }
    }
    list->caller->release(list->caller->context, block);
}

void failListed(void *context, const char *message)
{
    const EngineHost *caller = listOf(context)->caller;
    caller->fail(caller->context, message);
}

uint64_t memoryLimitListed(void *context)
{
    const EngineHost *caller = listOf(context)->caller;
    return caller->memoryLimit(caller->context);
}

int shouldStopListed(void *context)
{
    const EngineHost *caller = listOf(context)->caller;
    return caller->shouldStop(caller->context);
}

} /* namespace */

BlockList *newBlockList(const EngineHost *caller)
{
    BlockList *list = scratchArray<BlockList>(caller, 1);
    list->host = *caller;
    list->host.context = list;
    list->host.allocate = allocateListed<&EngineHost::allocate>;
    list->host.release = releaseListed;
    list->host.fail = failListed;
    // An optional hook the caller lacks stays null, so that tests such as the one in
    // uninitialisedArray still see it as absent.
    list->host.memoryLimit = caller->memoryLimit != nullptr ? memoryLimitListed : nullptr;
    list->host.shouldStop = caller->shouldStop != nullptr ? shouldStopListed : nullptr;
    list->host.allocateUninitialised = caller->allocateUninitialised != nullptr
        ? allocateListed<&EngineHost::allocateUninitialised>
        : nullptr;
    // Only the pointer is kept, so the caller's host must outlive the list.
    list->caller = caller;
    list->blocks = nullptr;
    list->numBlocks = 0;
    list->capacity = 0;
    return list;
}

void releaseBlockList(BlockList *list)
{
    const EngineHost *caller = list->caller;
    for (size_t i = 0; i < list->numBlocks; i++) {
        caller->release(caller->context, list->blocks[i]);
    }
    if (list->blocks != nullptr) {
        caller->release(caller->context, list->blocks);
    }
    // The list goes last because its fields are read until here.
    caller->release(caller->context, list);
}

} /* namespace weighted_engine */
