/*
 * Carries a data set through a selector and turns anything wrong with the call itself into a
 * Google Test failure. A DataSet either goes through discretise into States and on to runSelector,
 * or straight to runFrontEnd, which takes the raw columns; both paths end in a Selection that
 * tests can compare. Buffers are sized before the emulated host call starts, and its result is
 * checked right after it. Scores that must match exactly can then be passed through bitsOf.
 */
#include "SelectionTestSupport.h"

#include <cstring>

#include <gtest/gtest.h>

#include "emulated_host/EmulatedHost.h"
#include "reference/core/ArrayOperations.h"
#include "reference/selection/WeightedCMIM.h"
#include "reference/selection/WeightedCondMI.h"
#include "reference/selection/WeightedDISR.h"
#include "reference/selection/WeightedJMI.h"

namespace selection_test {

// Rows must follow the order of SelectorId, which indexes the table. Entries in a column share one
// type, so swapped rows would still compile.
const Selector selectors[numberOfSelectors] = {
    {"CMIM", weightedCMIM, discWeightedCMIM, naive::naiveCMIM},
    {"JMI", weightedJMI, discWeightedJMI, naive::naiveJMI},
    {"DISR", weightedDISR, discWeightedDISR, naive::naiveDISR},
    {"CondMI", weightedCondMI, discWeightedCondMI, naive::naiveCondMI},
};

// Uses EXPECT checks, so one bad call reports all its problems and the test goes on.
static void expectCleanCall(const emulated::CallResult &result)
{
    EXPECT_FALSE(result.aborted) << result.errorMessage;
    EXPECT_EQ(result.blocksHeld, 0u);
    EXPECT_EQ(result.invalidFrees, 0u);
    EXPECT_EQ(result.printed, "");
}

States discretise(const DataSet &data)
{
    const int32_t numSamples = static_cast<int32_t>(data.classColumn.size());
    States states;
    // The class column sets the sample count, so each feature column needs at least that many
    // values.
    states.features.assign(data.columns.size(), std::vector<uint32_t>(data.classColumn.size()));
    states.classStates.resize(data.classColumn.size());
    expectCleanCall(emulated::runCall([&] {
        for (std::size_t j = 0; j < data.columns.size(); ++j)
            normaliseArray(data.columns[j].data(), states.features[j].data(), numSamples);
        normaliseArray(data.classColumn.data(), states.classStates.data(), numSamples);
    }));
    return states;
}

Selection runSelector(SelectorFunction selector, const States &states,
                      const std::vector<double> &weights, int32_t k, int32_t indexFill,
                      double scoreFill)
{
    std::vector<const uint32_t *> featureStates;
    for (const auto &feature : states.features) featureStates.push_back(feature.data());
    // k must not be negative here, as it becomes a vector size.
    Selection selection{std::vector<int32_t>(k, indexFill), std::vector<double>(k, scoreFill)};
    // Stays null if the call aborts before returning, so for k above 0 the pointer check fails as
    // well.
    int32_t *returned = nullptr;
    expectCleanCall(emulated::runCall([&] {
        returned = selector(k, static_cast<int32_t>(states.classStates.size()),
                            static_cast<int32_t>(featureStates.size()), featureStates.data(),
                            states.classStates.data(), weights.data(), selection.indices.data(),
                            selection.scores.data());
    }));
    EXPECT_EQ(returned, selection.indices.data());
    return selection;
}

Selection runFrontEnd(FrontEndFunction frontEnd, const DataSet &data, int32_t k, double fill)
{
    std::vector<const double *> featureColumns;
    for (const auto &column : data.columns) featureColumns.push_back(column.data());
    std::vector<double> selectedFeatures(k, fill);
    // The indices start empty because they are appended after the call, from the doubles in
    // selectedFeatures.
    Selection selection{{}, std::vector<double>(k, fill)};
    double *returned = nullptr;
    expectCleanCall(emulated::runCall([&] {
        returned = frontEnd(k, static_cast<int32_t>(data.classColumn.size()),
                            static_cast<int32_t>(featureColumns.size()), featureColumns.data(),
                            data.classColumn.data(), data.weights.data(), selectedFeatures.data(),
                            selection.scores.data());
    }));
    EXPECT_EQ(returned, selectedFeatures.data());
    for (double selected : selectedFeatures) {
        // The round trip catches fractions: 2.0 becomes 2 and matches, 2.5 becomes 2 and fails.
        // Unwritten positions pass through it too, so fill has to be a whole number within int32_t
        // range.
        const int32_t index = static_cast<int32_t>(selected);
        EXPECT_EQ(static_cast<double>(index), selected);
        selection.indices.push_back(index);
    }
    return selection;
}

std::vector<uint64_t> bitsOf(const std::vector<double> &values)
{
    std::vector<uint64_t> bits(values.size());
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes. Copying bytes keeps 0.0 and -0.0 apart and lets identical NaNs compare equal.
    if (!values.empty()) std::memcpy(bits.data(), values.data(), values.size() * sizeof(double));
    return bits;
}

} // namespace selection_test
