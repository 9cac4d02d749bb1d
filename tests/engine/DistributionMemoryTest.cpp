/*
 * The memory check of the distributions: a call whose tables exceed the host's memory
 * limit ends with the out-of-memory message before anything is allocated, and one
 * that fits, to the byte, goes on.
 */
#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "engine/Distributions.h"

using namespace weighted_engine;

namespace {

/* The message with which the host was asked to end the computation. */
struct Ended {
    std::string message;
};

/* A host with a fixed memory limit that counts its allocations. */
struct LimitedHost {
    uint64_t limit;
    int allocations;
};

void *countAllocation(void *context, size_t, size_t)
{
    static_cast<LimitedHost *>(context)->allocations++;
    return nullptr;
}

void releaseNothing(void *, void *) {}

[[noreturn]] void endWith(void *, const char *message) { throw Ended{message}; }

uint64_t limitOf(void *context) { return static_cast<LimitedHost *>(context)->limit; }

/* The message requireDistributionMemory ended with, or "" when it returned. */
std::string checkMemory(const EngineHost &host, int64_t numCells, uint64_t callerBytes)
{
    try {
        requireDistributionMemory(&host, numCells, callerBytes);
    } catch (const Ended &ended) {
        return ended.message;
    }
    return "";
}

const int64_t largestTable = INT32_MAX;
const uint64_t gigabyte = 1ull << 30;

TEST(DistributionMemory, RefusedPastTheLimitBeforeAnyAllocation)
{
    struct Case {
        const char *what;
        int64_t numCells;
        uint64_t callerBytes;
        uint64_t limit;
        bool refused;
    };
    const Case cases[] = {
        {"counts and tables fill the limit exactly", 100, 600, 1000, false},
        {"one byte past the limit", 100, 601, 1000, true},
        {"the counts alone past the limit", 251, 0, 1000, true},
        {"no cells and nothing held", 0, 0, 0, false},
        {"the largest joint table with its single tables, 180 GB", 3 * largestTable,
         3 * largestTable * 3 * sizeof(double), 64 * gigabyte, true},
        {"the largest single table, 60 GB, on a machine of 64 GB", largestTable,
         largestTable * 3 * sizeof(double), 64 * gigabyte, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LimitedHost limited = {c.limit, 0};
        const EngineHost host = {&limited, countAllocation, releaseNothing, endWith,
                                 0,        limitOf,         nullptr,        nullptr};
        EXPECT_EQ(checkMemory(host, c.numCells, c.callerBytes),
                  c.refused ? "Failed to allocate memory\n" : "");
        EXPECT_EQ(limited.allocations, 0);
    }
}

TEST(DistributionMemory, HostWithoutLimitIsNeverRefused)
{
    LimitedHost limited = {0, 0};
    const EngineHost host = {&limited, countAllocation, releaseNothing, endWith,
                             0,        nullptr,         nullptr,        nullptr};
    EXPECT_EQ(checkMemory(host, 3 * largestTable, UINT64_MAX / 2), "");
}

} // namespace
