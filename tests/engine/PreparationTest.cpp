/*
 * Preparation of variables: the floors against the floor rule, and the narrow labels
 * of one pass (bytes, doubles, wider values in a window) against the 32-bit labels of
 * the general path.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "CoreTestSupport.h"
#include "EngineTestSupport.h"
#include "emulated_host/EmulatedHost.h"
#include "gateways/HostEngine.h"

namespace {

using coretest::inCleanCall;
using namespace enginetest;

/* Preparation's floors, two at a time and one at a time, against std::floor on the
 * values where a floor is easy to get wrong: negative fractions, -0.0, the edges of
 * the 32-bit range, NaN, infinities, huge and tiny magnitudes; odd lengths leave a
 * value for the one-at-a-time tail. */
TEST(EnginePreparation, FloorsAgreeWithTheFloorRule)
{
    const double values[] = {0.0,
                             -0.0,
                             0.5,
                             -0.5,
                             -1.0,
                             2.9999999999999996,
                             -2.0000000000000004,
                             2147483647.0,
                             2147483647.9,
                             2147483648.0,
                             -2147483648.0,
                             -2147483648.5,
                             -2147483647.5,
                             1e300,
                             -1e300,
                             5e-324,
                             -5e-324,
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             123456.75,
                             -98765.25,
                             7.0};
    const int count = (int)(sizeof(values) / sizeof(values[0]));
    for (int length = 1; length <= count; length += 2) {
        std::vector<int32_t> floors(length);
        int32_t smallest = 0;
        int32_t largest = 0;
        floorsOfDoubles(values, length, floors.data(), &smallest, &largest);
        int32_t expectedSmallest = INT32_MAX;
        int32_t expectedLargest = INT32_MIN;
        for (int i = 0; i < length; ++i) {
            double floored = std::floor(values[i]);
            int32_t expected =
                floored >= -2147483648.0 && floored <= 2147483647.0 ? (int32_t)floored : INT32_MIN;
            EXPECT_EQ(floors[i], expected) << "value " << values[i];
            EXPECT_EQ(floorToState(values[i]), expected) << "value " << values[i];
            expectedSmallest = std::min(expectedSmallest, expected);
            expectedLargest = std::max(expectedLargest, expected);
        }
        EXPECT_EQ(smallest, expectedSmallest);
        EXPECT_EQ(largest, expectedLargest);
    }
}

/* Narrow labels, written in one pass while the floors stay near the first one, equal
 * the 32-bit labels of the general path, on columns at the window's edges and on
 * columns that leave it (far values, NaN first or later, the ends of the 32-bit
 * range). */
TEST(EnginePreparation, NarrowLabelsAgreeWithTheGeneralPath)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> columns = {
        {5.5},
        {3, 3, 3},
        {0, 127, -128, 5},
        {0, 127.9, -128.5},
        {0, 128, -127},
        {0, 200, 100, 300},
        {2147483647.5, 2147483600.0, 2147483647.0},
        {-2147483648.0, -2147483500.0, -2147483647.5},
        {nan, nan, nan},
        {nan, 1.0},
        {1.0, nan},
        {-0.5, -0.0, 0.5, -1.5, 2.5, 7.25, -3.75},
        {10, 12, 12, 14, 10, 18, 12, 10, 11},
    };
    for (const std::vector<double> &column : columns) {
        const int n = (int)column.size();
        std::vector<uint32_t> wide(n);
        std::vector<uint32_t> scratchLabels(n);
        std::vector<uint8_t> narrow(n);
        Scratch scratch = {nullptr, 0};
        std::string wideMessage = "";
        std::string narrowMessage = "";
        Variable general = {nullptr, 0, nullptr};
        Variable compact = {nullptr, 0, nullptr};
        emulated::CallResult generalCall = emulated::runCall([&] {
            general = prepareVariable(hostEngine(), &scratch, column.data(), n, wide.data());
        });
        releaseScratch(hostEngine(), &scratch);
        emulated::CallResult narrowCall = emulated::runCall([&] {
            compact = prepareVariable(hostEngine(), &scratch, column.data(), n,
                                      scratchLabels.data(), narrow.data());
        });
        releaseScratch(hostEngine(), &scratch);
        ASSERT_EQ(narrowCall.aborted, generalCall.aborted)
            << "column of " << n << " starting " << column[0];
        EXPECT_EQ(narrowCall.errorMessage, generalCall.errorMessage);
        if (generalCall.aborted) {
            continue;
        }
        ASSERT_EQ(compact.numStates, general.numStates) << "column starting " << column[0];
        for (int i = 0; i < n; ++i) {
            uint32_t label =
                compact.narrowLabels != nullptr ? compact.narrowLabels[i] : compact.labels[i];
            EXPECT_EQ(label, general.labels[i])
                << "column starting " << column[0] << ", sample " << i;
        }
    }
}

/* Byte labels read straight from one-byte values equal the general path's labels and
 * number of states, for each one-byte type, on seeded columns that are constant, use
 * every value, have gaps, sit at the type's ends, are strided (forwards and
 * backwards) and have lengths that leave a tail after the sixteen-byte blocks. */
template <typename Value>
void expectByteColumnsAgree(const char *typeName)
{
    struct Shape {
        const char *name;
        int32_t numSamples;
        ptrdiff_t stride;
        uint32_t distinct; /* keys drawn: first, first + 7, ..., modulo the type's states */
        int32_t first;     /* first key drawn */
    };
    const Shape shapes[] = {
        {"single", 1, 1, 1, 7},
        {"constant", 33, 1, 1, 200},
        {"constant strided", 31, 3, 1, 0},
        {"every value", 4099, 1, 256, 0},
        {"every value strided", 1037, -2, 256, 0},
        {"gaps", 1001, 1, 9, 3},
        {"gaps strided", 999, 5, 5, 40},
        {"top end", 47, 1, 2, 254},
        {"two values", 17, 1, 2, 0},
        {"odd tail", 15, 1, 4, 100},
    };
    std::mt19937 generator(2024);
    for (const Shape &shape : shapes) {
        const uint32_t states = std::is_same_v<Value, bool> ? 2 : 256;
        const ptrdiff_t step = shape.stride < 0 ? -shape.stride : shape.stride;
        const size_t stored = (size_t)(shape.numSamples * step);
        std::unique_ptr<Value[]> storage(new Value[stored]);
        const Value lowest = std::numeric_limits<Value>::min();
        for (size_t i = 0; i < stored; i++) {
            const uint32_t key =
                ((uint32_t)shape.first + (generator() % shape.distinct) * 7) % states;
            storage[i] = (Value)(floorToState(lowest) + (int32_t)key);
        }
        const Value *samples = shape.stride < 0 ? storage.get() + stored - 1 : storage.get();
        const int32_t n = shape.numSamples;
        std::vector<uint32_t> wide(n);
        std::vector<uint8_t> narrow(n);
        Scratch scratch = {nullptr, 0};
        Variable general = {nullptr, 0, nullptr};
        emulated::CallResult call = emulated::runCall([&] {
            general = prepareStrided<Value>(hostEngine(), &scratch, samples, shape.stride, n,
                                            wide.data());
        });
        releaseScratch(hostEngine(), &scratch);
        ASSERT_FALSE(call.aborted) << typeName << ", " << shape.name;
        const Variable direct = prepareByteColumn<Value>(samples, shape.stride, n, narrow.data());
        ASSERT_EQ(direct.narrowLabels, narrow.data()) << typeName << ", " << shape.name;
        EXPECT_EQ(direct.labels, nullptr) << typeName << ", " << shape.name;
        EXPECT_EQ(direct.numStates, general.numStates) << typeName << ", " << shape.name;
        EXPECT_EQ(std::vector<uint32_t>(narrow.begin(), narrow.end()), wide)
            << typeName << ", " << shape.name;
    }
}

TEST(EnginePreparation, ByteColumnsAgreeWithTheGeneralPath)
{
    expectByteColumnsAgree<uint8_t>("uint8");
    expectByteColumnsAgree<int8_t>("int8");
    expectByteColumnsAgree<bool>("bool");
}

/* Columns of wider values in a window of 256 states, and just outside one: the labels
 * and number of states of prepareNarrowing (the window first) equal the general
 * path's, and a column the general path refuses is refused the same way. Each type
 * gets seeded columns centred at its ends and in its middle, with spans of 1 to 257
 * states, strided forwards and backwards; a column whose floors include INT32_MIN (NaN,
 * R's NA, a value beyond the 32-bit range) is never taken by the window. */
template <typename Value>
void expectWindowedColumnsAgree(const char *typeName)
{
    const int64_t low =
        std::max<int64_t>((int64_t)std::numeric_limits<Value>::lowest(), (int64_t)INT32_MIN - 300);
    const int64_t high =
        (int64_t)std::min<double>((double)std::numeric_limits<Value>::max(), 2147483947.0);
    const int64_t centres[] = {low,
                               low + 130,
                               (int64_t)INT32_MIN + 128,
                               (int64_t)INT32_MIN + 129,
                               -3,
                               0,
                               1000,
                               (int64_t)INT32_MAX - 127,
                               high - 130,
                               high};
    const int32_t spans[] = {1, 2, 10, 129, 255, 256, 257};
    const ptrdiff_t strides[] = {1, 2, -1};
    std::mt19937 generator(77);
    for (int64_t centre : centres) {
        for (int32_t span : spans) {
            for (ptrdiff_t stride : strides) {
                const int32_t n = 300 + (int32_t)(generator() % 40);
                const size_t stored = (size_t)n * (size_t)(stride < 0 ? -stride : stride);
                std::vector<Value> storage(stored);
                for (Value &value : storage) {
                    const int64_t wanted = centre - span / 2 + (int64_t)(generator() % span);
                    value = (Value)std::min(high, std::max(low, wanted));
                }
                const Value *samples = stride < 0 ? storage.data() + stored - 1 : storage.data();
                std::vector<uint32_t> wide(n);
                std::vector<uint32_t> spare(n);
                std::vector<uint8_t> narrow(n);
                Scratch scratch = {nullptr, 0};
                Variable general = {nullptr, 0, nullptr};
                Variable windowed = {nullptr, 0, nullptr};
                emulated::CallResult generalCall = emulated::runCall([&] {
                    general = prepareStrided<Value>(hostEngine(), &scratch, samples, stride, n,
                                                    wide.data());
                });
                releaseScratch(hostEngine(), &scratch);
                emulated::CallResult windowedCall = emulated::runCall([&] {
                    windowed = prepareNarrowing<Value>(hostEngine(), &scratch, samples, stride, n,
                                                       spare.data(), narrow.data());
                });
                releaseScratch(hostEngine(), &scratch);
                const std::string what = std::string(typeName) + ", centre "
                    + std::to_string(centre) + ", span " + std::to_string(span) + ", stride "
                    + std::to_string(stride);
                ASSERT_EQ(windowedCall.aborted, generalCall.aborted) << what;
                EXPECT_EQ(windowedCall.errorMessage, generalCall.errorMessage) << what;
                bool holdsLowest = false;
                for (int32_t i = 0; i < n; i++) {
                    holdsLowest |= floorToState(samples[(ptrdiff_t)i * stride]) == INT32_MIN;
                }
                if (holdsLowest) {
                    std::vector<uint8_t> unused(n);
                    EXPECT_EQ(narrowStridedInWindow(samples, stride, n, unused.data()), 0) << what;
                }
                if (generalCall.aborted) {
                    continue;
                }
                ASSERT_EQ(windowed.numStates, general.numStates) << what;
                EXPECT_EQ(windowed.narrowLabels != nullptr, general.numStates <= maxNarrowStates)
                    << what;
                for (int32_t i = 0; i < n; ++i) {
                    const uint32_t label = windowed.narrowLabels != nullptr
                        ? windowed.narrowLabels[i]
                        : windowed.labels[i];
                    ASSERT_EQ(label, general.labels[i]) << what << ", sample " << i;
                }
            }
        }
    }
}

TEST(EnginePreparation, WindowedColumnsAgreeWithTheGeneralPath)
{
    expectWindowedColumnsAgree<int32_t>("int32");
    expectWindowedColumnsAgree<int64_t>("int64");
    expectWindowedColumnsAgree<int16_t>("int16");
    expectWindowedColumnsAgree<uint16_t>("uint16");
    expectWindowedColumnsAgree<uint32_t>("uint32");
    expectWindowedColumnsAgree<uint64_t>("uint64");
    expectWindowedColumnsAgree<float>("float");
    expectWindowedColumnsAgree<double>("double");
    /* R's NA is INT32_MIN: a window that starts there, or reaches it, never takes it. */
    const std::vector<std::vector<int32_t>> withLowest = {
        {INT32_MIN + 128, INT32_MIN, INT32_MIN + 5},
        {INT32_MIN + 129, INT32_MIN},
        {INT32_MIN, INT32_MIN + 1},
        {INT32_MIN},
    };
    for (const std::vector<int32_t> &column : withLowest) {
        std::vector<uint8_t> narrow(column.size());
        EXPECT_EQ(narrowStridedInWindow(column.data(), 1, (int32_t)column.size(), narrow.data()), 0)
            << "column starting " << column[0];
    }
}

} // namespace
