/*
 * Adapts the host's allocation, release, error and memory queries to the engine's callback
 * signatures; the four adapters ignore their context, which is why the table can hold null for it.
 */
#include "gateways/HostEngine.h"

#include "gateways/HostMemory.h"
#include "host/Host.h"
#include "host/MachineMemory.h"

using namespace weighted_engine;

static void *allocateOnHost(void *context, size_t count, size_t elementSize)
{
    (void)context;
    return hostCalloc(count, elementSize);
}

static void releaseOnHost(void *context, void *block)
{
    (void)context;
    mxFree(block);
}

static void failOnHost(void *context, const char *message)
{
    (void)context;
    mexErrMsgTxt(message);
}

static uint64_t availableMemory(void *context)
{
    (void)context;
    return availableMemoryBytes();
}

const EngineHost *hostEngine(void)
{
    // Filled by position, so the entries must keep the field order of EngineHost; static storage
    // keeps the returned pointer valid between calls.
    static const EngineHost hooks = {nullptr, allocateOnHost,  releaseOnHost, failOnHost,
                                     0,       availableMemory, nullptr,       nullptr};
    return &hooks;
}
