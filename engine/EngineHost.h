/*
 * How the engine reaches whoever calls it: every block of scratch memory and every
 * failure goes through one of these records, so the same engine serves the MEX
 * gateways (memory from the host, failures through the host's error operation) and
 * other front ends with their own allocator and error path.
 *
 * The engine's rule of ownership follows from the three hosts:
 * - every block the engine holds comes from allocate and goes back through release (a
 *   run keeps its blocks in one list and releases them together, Scratch.h);
 * - no type in the engine's state has a destructor, and the engine holds no memory of
 *   its own (no std::vector, no new): its state types say so with static_assert;
 * - the engine never throws and never catches; a call that cannot go on ends through
 *   fail, which does not return.
 * Each host ends a failed call its own way, from inside the engine, and reclaims the
 * call's blocks itself: the MEX gateways' fail calls mexErrMsgTxt, which on the
 * emulated MATLAB host throws the host's own exception, caught where the call began,
 * after which the host frees every block it handed out, and in Octave raises an Octave
 * error that unwinds to the interpreter, which frees the call's blocks; the Python
 * binding's fail throws a C++ exception (from a worker thread too, carried back by its
 * pool), and the call's record of blocks frees whatever is still held. The engine's
 * own release code does not run on any of these paths, and a MEX host need not unwind
 * the engine's frames at all (mexErrMsgTxt only promises not to return): memory that
 * only a destructor gives back would be lost, while a host block is reclaimed however
 * the call ends. An exception of the engine's own would cross a MEX entry point, which
 * no host promises to catch.
 */
#ifndef WEIGHTED_ENGINE_HOST_H
#define WEIGHTED_ENGINE_HOST_H

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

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
    /* Bytes of memory that the process can still get (what the machine has available,
     * within the limits of the process and its control group), or null for no limit.
     * Read before the tables whose size follows the span of the states rather than the
     * number of samples (the distributions) are allocated: a host that overcommits
     * memory grants any request and fails only when the table is written, so a call
     * that cannot fit must end before it asks. Safe to call concurrently. */
    uint64_t (*memoryLimit)(void *context);
    /* Whether the caller asks the computation to stop (an interrupt), or null for never.
     * The engine asks between blocks of samples or columns and between positions of a
     * selection (stopIfAsked, engine/Stopping.h), from any of its threads: a front end
     * that may ask its own runtime only on the calling thread asks it there and answers
     * other threads with what it last learnt (a flag), never calling into its runtime from
     * them. A nonzero answer ends the computation through fail with stoppedMessage
     * (host/RefusalTexts.h), exactly as a failure ends it: the engine holds nothing that
     * fail's way of ending does not reclaim, so every block is released on every path,
     * and the front end, seeing that message, reports the stop its own way. */
    int (*shouldStop)(void *context);
    /* A block as allocate gives, except that its contents are left as they are, or null
     * for none (allocate then serves). The engine asks for it only for large blocks
     * whose every element it writes before reading, where filling them would be work
     * done on the calling thread for nothing. */
    void *(*allocateUninitialised)(void *context, size_t count, size_t elementSize);
};

static_assert(std::is_trivially_destructible_v<EngineHost>);

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_HOST_H */
