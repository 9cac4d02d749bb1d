#include "bindings/CallBlocks.h"

#include <cstdlib>

#include "host/MachineMemory.h"

using namespace weighted_engine;

namespace weighted_bindings {

namespace {

std::string withoutFinalNewline(const std::string &message)
{
    if (!message.empty() && message.back() == '\n') return message.substr(0, message.size() - 1);
    return message;
}

} // namespace

EngineFailure::EngineFailure(const std::string &message)
    : std::runtime_error(withoutFinalNewline(message))
{
}

bool EngineFailure::outOfMemory() const
{
    return std::string(what()).rfind("Failed to allocate memory", 0) == 0;
}

CallBlocks::CallBlocks(StopQuestion askStop)
    : askStop_(askStop), caller_(std::this_thread::get_id()),
      nextQuestion_(std::chrono::steady_clock::now())
{
    host_.context = this;
    host_.allocate = &CallBlocks::allocate;
    host_.release = &CallBlocks::release;
    host_.fail = &CallBlocks::fail;
    host_.maxDenseCells = 0;
    host_.memoryLimit = &CallBlocks::memoryLimit;
    host_.shouldStop = &CallBlocks::shouldStop;
}

CallBlocks::~CallBlocks()
{
    for (void *block : blocks_) std::free(block);
}

void *CallBlocks::allocate(void *context, size_t count, size_t elementSize)
{
    CallBlocks *call = static_cast<CallBlocks *>(context);
    void *block = std::calloc(count == 0 ? 1 : count, elementSize == 0 ? 1 : elementSize);
    if (block == nullptr) call->noBlock();
    try {
        std::lock_guard<std::mutex> lock(call->mutex_);
        call->blocks_.insert(block);
    } catch (...) {
        std::free(block);
        call->noBlock();
    }
    return block;
}

void CallBlocks::release(void *context, void *block)
{
    CallBlocks *call = static_cast<CallBlocks *>(context);
    {
        std::lock_guard<std::mutex> lock(call->mutex_);
        if (call->blocks_.erase(block) == 0) return;
    }
    std::free(block);
}

void CallBlocks::fail(void *context, const char *message)
{
    static_cast<CallBlocks *>(context)->failed(message);
}

uint64_t CallBlocks::memoryLimit(void *) { return availableMemoryBytes(); }

int CallBlocks::shouldStop(void *context)
{
    CallBlocks *call = static_cast<CallBlocks *>(context);
    if (call->stopped_.load(std::memory_order_relaxed)) return 1;
    if (call->askStop_ == nullptr || std::this_thread::get_id() != call->caller_) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (now < call->nextQuestion_) return 0;
    call->nextQuestion_ = now + stopQuestionInterval;
    if (!call->askStop_()) return 0;
    call->stopped_.store(true, std::memory_order_relaxed);
    return 1;
}

} // namespace weighted_bindings
