#include "python/src/CallMemory.h"

#include <cstdlib>
#include <new>

#include "host/MachineMemory.h"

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

CallMemory::CallMemory()
{
    host_.context = this;
    host_.allocate = &CallMemory::allocate;
    host_.release = &CallMemory::release;
    host_.fail = &CallMemory::fail;
    host_.maxDenseCells = 0;
    host_.memoryLimit = &CallMemory::memoryLimit;
    host_.shouldStop = nullptr;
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

void CallMemory::fail(void *, const char *message) { throw EngineFailure(message); }

} // namespace weightedinfo
