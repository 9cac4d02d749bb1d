/*
 * Calls outside the selectors' preconditions (no pick wanted, no samples, no
 * features): native selectors and front-ends alike write nothing, obtain nothing
 * and return their output argument.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "SelectionTestSupport.h"
#include "emulated_host/EmulatedHost.h"

namespace selection_test {
namespace {

struct OutOfContract {
    const char *name;
    int32_t k;
    int32_t numSamples;
    int32_t numFeatures;
};

// Each row breaks exactly one precondition and keeps the other two arguments valid, so no other
// check can hide a missing one.
const OutOfContract outOfContract[] = {
    {"k of 0", 0, 4, 2},
    {"negative k", -3, 4, 2},
    {"no samples", 1, 0, 2},
    {"no features", 1, 4, 0},
};

TEST(SelectorContract, OutsideThePreconditionsNothingIsWrittenOrHeld)
{
    // The buffers really hold four samples and two features, whatever counts a row passes. Both
    // features share one column, as their values do not matter here.
    const std::vector<double> column = {0, 1, 1, 0};
    const std::vector<uint32_t> states = {0, 1, 1, 0};
    const double *featureColumns[] = {column.data(), column.data()};
    const uint32_t *featureStates[] = {states.data(), states.data()};
    const std::vector<double> weights(4, 1.0);
    for (const OutOfContract &call : outOfContract) {
        for (const Selector &selector : selectors) {
            SCOPED_TRACE(std::string(call.name) + ", " + selector.name);
            // The fill of -7 differs from the -1 and 0 that selectors write for missing picks, so
            // even a write of "no selection" shows up.
            std::vector<int32_t> indices(2, -7);
            std::vector<double> selected(2, -7.0);
            std::vector<double> scores(2, -7.0);
            // Native selector and front-end run inside one host call, so the counts checked below
            // cover both.
            const emulated::CallResult result = emulated::runCall([&] {
                EXPECT_EQ(selector.native(call.k, call.numSamples, call.numFeatures, featureStates,
                                          states.data(), weights.data(), indices.data(),
                                          scores.data()),
                          indices.data());
                EXPECT_EQ(selector.frontEnd(call.k, call.numSamples, call.numFeatures,
                                            featureColumns, column.data(), weights.data(),
                                            selected.data(), scores.data()),
                          selected.data());
            });
            EXPECT_FALSE(result.aborted) << result.errorMessage;
            EXPECT_EQ(result.blocksHeld, 0u);
            // Stricter than no blocks held, which a call that allocates and then frees would also
            // meet. The count belongs to the latest host call, so it has to be read before another
            // one starts.
            EXPECT_EQ(emulated::allocationsInLastCall(), 0u);
            EXPECT_EQ(indices, std::vector<int32_t>(2, -7));
            EXPECT_EQ(selected, std::vector<double>(2, -7.0));
            EXPECT_EQ(scores, std::vector<double>(2, -7.0));
        }
    }
}

} // namespace
} // namespace selection_test
