#include "engine/Scratch.h"

namespace weighted_engine {

void releaseScratch(const EngineHost *host, Scratch *scratch)
{
    if (scratch->block != nullptr) {
        host->release(host->context, scratch->block);
    }
    scratch->block = nullptr;
    scratch->bytes = 0;
}

} /* namespace weighted_engine */
