/*
 * How the engine reaches whoever calls it: every block of scratch memory and every
 * failure goes through one of these records, so the same engine serves the MEX
 * gateways (memory from the host, failures through the host's error operation) and
 * other front ends with their own allocator and error path.
 */
#ifndef WEIGHTED_ENGINE_HOST_H
#define WEIGHTED_ENGINE_HOST_H

#include <stddef.h>
#include <stdint.h>

namespace weighted_engine {

struct EngineHost {
    /* Passed unchanged to the operations below. */
    void *context;
    /* Zero-filled block of count elements of elementSize bytes, owned by the engine
     * until it hands it to release. Never null: a request that cannot be met must
     * end the computation (it does not return). Called from worker threads too when
     * candidates are scored in parallel, so it must be safe to call concurrently. */
    void *(*allocate)(void *context, size_t count, size_t elementSize);
    /* Releases a block from allocate. */
    void (*release)(void *context, void *block);
    /* Ends the computation with message (text ending in a newline); does not return.
     * Blocks the engine holds at that moment are the front end's to reclaim. */
    void (*fail)(void *context, const char *message);
    /* Largest joint table, in cells, counted densely; larger ones are sorted. 0 gives
     * the default, four times the number of samples plus 65,536; results never depend on
     * it (a front end may trade memory for speed, and the tests force each path). */
    int64_t maxDenseCells;
    /* Bytes of memory that the machine holds at most (its physical memory and swap, as
     * the system reports them), or null for no limit. Read before the tables whose size
     * follows the span of the states rather than the number of samples (the
     * distributions) are allocated: a host that overcommits memory grants any request
     * and fails only when the table is written, so a call that cannot fit must end
     * before it asks. Safe to call concurrently. */
    uint64_t (*memoryLimit)(void *context);
};

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_HOST_H */
