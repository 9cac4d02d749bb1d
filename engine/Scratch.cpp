#include "engine/Scratch.h"

void releaseScratch(const EngineHost *host, Scratch *scratch)
{
    if (scratch->block != nullptr) {
        host->release(host->context, scratch->block);
    }
    scratch->block = nullptr;
    scratch->bytes = 0;
}
