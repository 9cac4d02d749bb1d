/*
 * Turns engine failures into C++ exceptions, telling a requested stop from an error by comparing
 * the message text.
 */
#include "python/src/CallMemory.h"

#include <cstring>
#include <new>

#include "host/RefusalTexts.h"

namespace weightedinfo {

void CallMemory::noBlock() const { throw std::bad_alloc(); }

void CallMemory::failed(const char *message) const
{
    if (std::strcmp(message, stoppedMessage) == 0) throw CallStopped();
    throw EngineFailure(message);
}

} // namespace weightedinfo
