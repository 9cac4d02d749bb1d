#include "engine/Scratch.h"

const char tooManyStatesMessage[] =
    "Too many states: a variable spans more than 2147483647 states "
    "(NaN or infinite values among finite ones, or values too far apart)\n";

void releaseScratch(const EngineHost *host,
                    Scratch *scratch)
{
    if (scratch->block != nullptr) {
        host->release(host->context, scratch->block);
    }
    scratch->block = nullptr;
    scratch->bytes = 0;
}
