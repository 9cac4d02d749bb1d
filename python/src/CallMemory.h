/*
 * The engine's host for one Python call: the tracked blocks of CallBlocks, with
 * failures turned into C++ exceptions that the module hands to Python.
 */
#ifndef WEIGHTEDINFO_CALL_MEMORY_H
#define WEIGHTEDINFO_CALL_MEMORY_H

#include <exception>

#include "bindings/CallBlocks.h"

namespace weightedinfo {

using weighted_bindings::EngineFailure;
using weighted_bindings::StopQuestion;
using weighted_bindings::stopQuestionInterval;

/* The engine stopped because its caller asked it to (EngineHost::shouldStop): what
 * the caller's runtime raised when it was asked is for the front end to report. */
class CallStopped : public std::exception {
public:
    const char *what() const noexcept override { return "the call was asked to stop"; }
};

/* The blocks of one call. allocate throws std::bad_alloc when calloc fails, fail
 * throws EngineFailure, or CallStopped for a stop; askStop, if any, is the stop
 * question. */
class CallMemory : public weighted_bindings::CallBlocks {
public:
    explicit CallMemory(StopQuestion askStop = nullptr) : CallBlocks(askStop) {}

private:
    [[noreturn]] void noBlock() const override;
    [[noreturn]] void failed(const char *message) const override;
};

} // namespace weightedinfo

#endif /* WEIGHTEDINFO_CALL_MEMORY_H */
