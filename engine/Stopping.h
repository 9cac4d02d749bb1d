/*
 * The engine's polling of its caller's stop hook (EngineHost::shouldStop): one call at
 * each point where a long loop may end, between blocks of samples or columns.
 */
#ifndef WEIGHTED_ENGINE_STOPPING_H
#define WEIGHTED_ENGINE_STOPPING_H

#include "engine/EngineHost.h"
#include "host/RefusalTexts.h"

namespace weighted_engine {

/* Samples between two polls in a loop over samples: a block counted in well under a
 * millisecond, so that a stop is answered promptly and polling costs nothing. */
inline constexpr int32_t samplesPerStopPoll = 1 << 16;

/* Ends the computation through host->fail with stoppedMessage when the host asks to
 * stop; returns otherwise (at once when the host has no stop hook). Safe on any of the
 * engine's threads. */
inline void stopIfAsked(const EngineHost *host)
{
    if (host->shouldStop != nullptr && host->shouldStop(host->context) != 0) {
        host->fail(host->context, stoppedMessage);
    }
}

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_STOPPING_H */
