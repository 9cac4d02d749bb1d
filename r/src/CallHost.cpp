#include "CallHost.h"

#define R_NO_REMAP
#include <R_ext/Boolean.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include <cstdlib>

#include "host/MachineMemory.h"
#include "host/RefusalTexts.h"

namespace weightedinfo_r {

namespace {

std::string withoutFinalNewline(const std::string &message)
{
    if (!message.empty() && message.back() == '\n') return message.substr(0, message.size() - 1);
    return message;
}

/* Lets R handle a pending interrupt; R_ToplevelExec keeps its jump out of C++ frames. */
void checkInterrupt(void *) { R_CheckUserInterrupt(); }

} // namespace

EngineFailure::EngineFailure(const std::string &message)
    : std::runtime_error(withoutFinalNewline(message))
{
}

CallHost::CallHost()
    : callingThread_(std::this_thread::get_id()), nextQuestion_(std::chrono::steady_clock::now())
{
    host_.context = this;
    host_.allocate = &CallHost::allocate;
    host_.release = &CallHost::release;
    host_.fail = &CallHost::fail;
    host_.maxDenseCells = 0;
    host_.memoryLimit = &CallHost::memoryLimit;
    host_.shouldStop = &CallHost::shouldStop;
}

CallHost::~CallHost()
{
    for (void *block : blocks_) std::free(block);
}

void *CallHost::allocate(void *context, size_t count, size_t elementSize)
{
    CallHost *call = static_cast<CallHost *>(context);
    void *block = std::calloc(count == 0 ? 1 : count, elementSize == 0 ? 1 : elementSize);
    if (block == nullptr) throw EngineFailure(failedAllocationMessage);
    try {
        std::lock_guard<std::mutex> lock(call->mutex_);
        call->blocks_.insert(block);
    } catch (...) {
        std::free(block);
        throw EngineFailure(failedAllocationMessage);
    }
    return block;
}

void CallHost::release(void *context, void *block)
{
    CallHost *call = static_cast<CallHost *>(context);
    {
        std::lock_guard<std::mutex> lock(call->mutex_);
        if (call->blocks_.erase(block) == 0) return;
    }
    std::free(block);
}

void CallHost::fail(void *, const char *message) { throw EngineFailure(message); }

uint64_t CallHost::memoryLimit(void *) { return availableMemoryBytes(); }

int CallHost::shouldStop(void *context)
{
    CallHost *call = static_cast<CallHost *>(context);
    if (call->stopAsked_.load(std::memory_order_relaxed)) return 1;
    if (std::this_thread::get_id() != call->callingThread_) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (now < call->nextQuestion_) return 0;
    call->nextQuestion_ = now + interruptQuestionInterval;
    if (R_ToplevelExec(checkInterrupt, nullptr) != FALSE) return 0;
    call->stopAsked_.store(true, std::memory_order_relaxed);
    return 1;
}

} // namespace weightedinfo_r
