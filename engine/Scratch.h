/*
 * Scratch memory of the engine: typed blocks from the host, growable buffers that a
 * workspace keeps for the whole call and reuses from term to term, and the lists that
 * hold every block of a run so that it ends by releasing them together.
 */
#ifndef WEIGHTED_ENGINE_SCRATCH_H
#define WEIGHTED_ENGINE_SCRATCH_H

#include <stddef.h>
#include <string.h>

#include "engine/EngineHost.h"

namespace weighted_engine {

/* Zero-filled block of count elements of type T from host, owned by the caller
 * (release through host). */
template <typename T>
T *scratchArray(const EngineHost *host, size_t count)
{
    return static_cast<T *>(host->allocate(host->context, count == 0 ? 1 : count, sizeof(T)));
}

/* A block of count elements of type T from host as scratchArray gives, whose contents
 * are not filled when the host can leave them (allocateUninitialised): for blocks whose
 * every element is written before it is read. Owned by the caller. */
template <typename T>
T *uninitialisedArray(const EngineHost *host, size_t count)
{
    if (host->allocateUninitialised == nullptr) {
        return scratchArray<T>(host, count);
    }
    return static_cast<T *>(
        host->allocateUninitialised(host->context, count == 0 ? 1 : count, sizeof(T)));
}

/* A block that grows on demand. Tables kept in one stay all zero between uses: a
 * grown block comes zero-filled, and every user clears the cells it touched. */
struct Scratch {
    void *block;
    size_t bytes;
};

static_assert(std::is_trivially_destructible_v<Scratch>);

/* Room for count elements of type T in scratch, growing it (contents then zero) when
 * it is smaller; the block stays owned by scratch. */
template <typename T>
T *reserve(const EngineHost *host, Scratch *scratch, size_t count)
{
    size_t bytes = (count == 0 ? 1 : count) * sizeof(T);
    if (bytes > scratch->bytes) {
        if (scratch->block != nullptr) {
            host->release(host->context, scratch->block);
        }
        scratch->block = nullptr;
        scratch->bytes = 0;
        size_t grown = 2 * bytes;
        scratch->block = host->allocate(host->context, grown, 1);
        scratch->bytes = grown;
    }
    return static_cast<T *>(scratch->block);
}

/* As reserve, but a grown block keeps the first kept elements of the old one. */
template <typename T>
T *reserveKeeping(const EngineHost *host, Scratch *scratch, size_t count, size_t kept)
{
    size_t bytes = (count == 0 ? 1 : count) * sizeof(T);
    if (bytes > scratch->bytes) {
        size_t grown = 2 * bytes;
        void *block = host->allocate(host->context, grown, 1);
        if (scratch->block != nullptr) {
            memcpy(block, scratch->block, kept * sizeof(T));
            host->release(host->context, scratch->block);
        }
        scratch->block = block;
        scratch->bytes = grown;
    }
    return static_cast<T *>(scratch->block);
}

/* Releases the block of scratch, if any. */
void releaseScratch(const EngineHost *host, Scratch *scratch);

/* Every block that code given host takes, so that it ends by releasing them together
 * (releaseBlockList) instead of each owner listing its own. host is the caller's hooks
 * with allocate and release recorded in the list (every other hook passed through to
 * the caller's, with the caller's context): blocks come from the caller and may go
 * back one by one before the end (a buffer that grows). A list is used by one thread
 * at a time; a run keeps one and one more per worker. */
struct BlockList {
    EngineHost host;
    const EngineHost *caller;
    void **blocks;
    size_t numBlocks;
    size_t capacity;
};

static_assert(std::is_trivially_destructible_v<BlockList>);

/* A list whose blocks come from caller; the list itself is a block of caller's, owned
 * by the caller of newBlockList until releaseBlockList. */
BlockList *newBlockList(const EngineHost *caller);

/* Releases every block in list and then list. */
void releaseBlockList(BlockList *list);

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_SCRATCH_H */
