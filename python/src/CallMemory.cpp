#include "python/src/CallMemory.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "host/MachineMemory.h"
#include "host/RefusalTexts.h"

using namespace weighted_engine;

namespace weightedinfo {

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

CallMemory::CallMemory(StopQuestion askStop)
    : askStop_(askStop), caller_(std::this_thread::get_id()),
      nextQuestion_(std::chrono::steady_clock::now())
{
    host_.context = this;
    host_.allocate = &CallMemory::allocate;
    host_.release = &CallMemory::release;
    host_.fail = &CallMemory::fail;
    host_.maxDenseCells = 0;
    host_.memoryLimit = &CallMemory::memoryLimit;
    host_.shouldStop = &CallMemory::shouldStop;
}

CallMemory::~CallMemory()
{
    for (void *block : blocks_) std::free(block);
}

void *CallMemory::allocate(void *context, size_t count, size_t elementSize)
{
    CallMemory *memory = static_cast<CallMemory *>(context);
    void *block = std::calloc(count == 0 ? 1 : count, elementSize == 0 ? 1 : elementSize);
    if (block == nullptr) throw std::bad_alloc();
    try {
        std::lock_guard<std::mutex> lock(memory->mutex_);
        memory->blocks_.insert(block);
    } catch (...) {
        std::free(block);
        throw;
    }
    return block;
}

void CallMemory::release(void *context, void *block)
{
    CallMemory *memory = static_cast<CallMemory *>(context);
    {
        std::lock_guard<std::mutex> lock(memory->mutex_);
        if (memory->blocks_.erase(block) == 0) return;
    }
    std::free(block);
}

uint64_t CallMemory::memoryLimit(void *) { return availableMemoryBytes(); }

int CallMemory::shouldStop(void *context)
{
    CallMemory *memory = static_cast<CallMemory *>(context);
    if (memory->stopped_.load(std::memory_order_relaxed)) return 1;
    if (memory->askStop_ == nullptr || std::this_thread::get_id() != memory->caller_) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (now < memory->nextQuestion_) return 0;
    memory->nextQuestion_ = now + stopQuestionInterval;
    if (!memory->askStop_()) return 0;
    memory->stopped_.store(true, std::memory_order_relaxed);
    return 1;
}

void CallMemory::fail(void *, const char *message)
{
    if (std::strcmp(message, stoppedMessage) == 0) throw CallStopped();
    throw EngineFailure(message);
}

} // namespace weightedinfo
