/*
 * The engine's hooks served by the MEX host: every block comes from hostCalloc, so
 * a request the host cannot meet ends the call with "Failed to allocate memory\n" and
 * the host reclaims what the engine still holds; failures end the call through
 * mexErrMsgTxt; the memory limit is what the process can still get (availableMemoryBytes).
 */
#ifndef WEIGHTED_HOST_ENGINE_H
#define WEIGHTED_HOST_ENGINE_H

#include "engine/EngineHost.h"

/* The hooks, valid for the life of the library. */
const weighted_engine::EngineHost *hostEngine(void);

#endif /* WEIGHTED_HOST_ENGINE_H */
