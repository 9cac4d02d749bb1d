/*
 * The engine's polling of its caller's stop hook (EngineHost::shouldStop): one call at
 * each point where a long loop may end, between blocks of samples or columns.
 */
#ifndef WEIGHTED_ENGINE_STOPPING_H
#define WEIGHTED_ENGINE_STOPPING_H

#include "engine/EngineHost.h"
#include "host/RefusalTexts.h"

namespace weighted_engine {

/* Items (samples, states) between two polls in a loop over them: a block passed in
 * well under a millisecond, so that a stop is answered promptly and polling costs
 * nothing. */
inline constexpr int64_t itemsPerStopPoll = 1 << 16;

/* Ends the computation through host->fail with stoppedMessage when the host asks to
 * stop; returns otherwise (at once when the host has no stop hook). Safe on any of the
 * engine's threads. */
inline void stopIfAsked(const EngineHost *host)
{
    if (host->shouldStop != nullptr && host->shouldStop(host->context) != 0) {
        host->fail(host->context, stoppedMessage);
    }
}

/* The end of the block of a loop over count items that begins at begin: at most
 * itemsPerStopPoll items on. A long loop runs block by block, polling between blocks
 * (stopIfAsked) and keeping its order of operations:
 *     for (int64_t begin = 0, end = 0; begin < count; begin = end) {
 *         stopIfAsked(host);
 *         end = stopBlockEnd(begin, count);
 *         for (int64_t i = begin; i < end; i++) ...
 *     } */
inline int64_t stopBlockEnd(int64_t begin, int64_t count)
{
    return count - begin < itemsPerStopPoll ? count : begin + itemsPerStopPoll;
}

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_STOPPING_H */
