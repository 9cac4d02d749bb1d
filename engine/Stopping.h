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

/* Calls body(begin, end) on consecutive blocks of at most itemsPerStopPoll items that
 * cover [0, count) in order, polling the stop hook before each: the loop that body
 * holds runs in the same order as over the whole range at once. */
template <typename Body>
void inStoppableBlocks(const EngineHost *host, int64_t count, Body body)
{
    for (int64_t begin = 0; begin < count; begin += itemsPerStopPoll) {
        stopIfAsked(host);
        body(begin, count - begin < itemsPerStopPoll ? count : begin + itemsPerStopPoll);
    }
}

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_STOPPING_H */
