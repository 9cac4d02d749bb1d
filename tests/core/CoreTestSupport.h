/*
 * Helpers for the core tests: run core code as one host call and check that it
 * finished cleanly, compare doubles exactly (NaN equal to NaN), and make seeded
 * random state vectors.
 */
#ifndef WEIGHTED_CORE_TEST_SUPPORT_H
#define WEIGHTED_CORE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "emulated_host/EmulatedHost.h"

namespace coretest {

/* Expects a call that ended normally, released every block it obtained and freed
 * nothing it did not obtain. */
inline void expectClean(const emulated::CallResult &call)
{
    EXPECT_FALSE(call.aborted) << call.errorMessage;
    EXPECT_EQ(call.blocksHeld, 0u) << "blocks left held";
    EXPECT_EQ(call.invalidFrees, 0u) << "invalid frees";
}

/* Runs body as one host call, expects it to finish cleanly and returns its value. */
template <typename Body>
auto inCleanCall(Body body)
{
    using Result = decltype(body());
    if constexpr (std::is_void_v<Result>) {
        expectClean(emulated::runCall(body));
    } else {
        Result value{};
        expectClean(emulated::runCall([&] { value = body(); }));
        return value;
    }
}

/* Runs body as one host call and returns the message that ended it ("" when it
 * was not ended). */
inline std::string abortMessage(const std::function<void()> &body)
{
    emulated::CallResult call = emulated::runCall(body);
    EXPECT_TRUE(call.aborted) << "the call was expected to end with an error";
    return call.errorMessage;
}

/* Equal as doubles with the same sign, or both NaN. */
inline bool sameValue(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b);
    }
    return a == b && std::signbit(a) == std::signbit(b);
}

inline void expectSameValues(const double *actual, const std::vector<double> &expected)
{
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(sameValue(actual[i], expected[i]))
            << "at " << i << ": " << actual[i] << " instead of " << expected[i];
    }
}

inline std::vector<uint32_t> randomLabels(std::mt19937 &rng, int n, uint32_t numStates)
{
    std::uniform_int_distribution<uint32_t> pick(0, numStates - 1);
    std::vector<uint32_t> labels(n);
    for (uint32_t &label : labels) {
        label = pick(rng);
    }
    return labels;
}

inline std::vector<double> randomWeights(std::mt19937 &rng, int n, double low, double high)
{
    std::uniform_real_distribution<double> pick(low, high);
    std::vector<double> weights(n);
    for (double &weight : weights) {
        weight = pick(rng);
    }
    return weights;
}

} // namespace coretest

#endif /* WEIGHTED_CORE_TEST_SUPPORT_H */
