/*
 * Counting estimates: plain and weighted records of one and of two state vectors.
 * Each record is built, checked and released inside one host call, so a call that
 * ends with a block held shows a vector the free operation missed.
 */
#include <limits>

#include "CoreTestSupport.h"
#include "reference/core/ArrayOperations.h"
#include "reference/core/CalculateProbability.h"

using coretest::expectClean;
using coretest::expectSameValues;

namespace {

// A NaN is unequal to itself, so tables that hold this value go through expectSameValues and
// single elements through std::isnan; a bare EXPECT_EQ against it would fail.
const double nan = std::numeric_limits<double>::quiet_NaN();
// Kept as a quotient, since one third has no exact binary or short decimal form, while a count
// divided by the number of samples rounds in this same way.
const double third = 1.0 / 3.0;
const double twoThirds = 2.0 / 3.0;

// Labels and weights run by sample, probabilities and mean weights by state. The length of
// probabilities is also the state count the record must report.
struct WeightedCase {
    const char *name;
    std::vector<uint32_t> labels;
    std::vector<double> weights;
    std::vector<double> probabilities;
    std::vector<double> meanWeights;
};

TEST(WeightedProbability, FrequenciesAndMeanWeights)
{
    // Probabilities count samples and leave the weights out; a mean weight is the sum of a state's
    // weights over its sample count. In the first case state 2 has two of three samples and (2 +
    // 4) / 2 = 3, while state 1 has none and gets NaN. Weights 1 and -1 give 0 / 2 = 0.0, not NaN,
    // so the count decides absence and not the weight sum. No samples still make one state, with
    // both its values NaN.
    const std::vector<WeightedCase> cases = {
        {"absent state has NaN mean weight",
         {0, 2, 2},
         {1, 2, 4},
         {third, 0.0, twoThirds},
         {1.0, nan, 3.0}},
        {"weights summing to zero", {0, 0, 1}, {1, -1, 5}, {twoThirds, third}, {0.0, 5.0}},
        {"negative weights", {1, 1}, {-2, -3}, {0.0, 1.0}, {nan, -2.5}},
        {"no samples", {}, {}, {nan}, {nan}},
    };
    for (const WeightedCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t n = static_cast<int32_t>(c.labels.size());
        // A failed ASSERT_EQ returns from the lambda alone, so the loop goes on to the next case.
        // It also skips the free, so a wrong state count leaves the record's vectors held as well.
        expectClean(emulated::runCall([&] {
            WeightedProbState state =
                calculateWeightedProbability(c.labels.data(), c.weights.data(), n);
            // The vectors are bare pointers without a length, so the count has to match before as
            // many elements as the table holds are read.
            ASSERT_EQ(state.numStates, static_cast<int32_t>(c.probabilities.size()));
            expectSameValues(state.probabilityVector, c.probabilities);
            expectSameValues(state.stateWeightVector, c.meanWeights);
            freeWeightedProbState(state);
        }));
    }
}

TEST(WeightedProbability, DiscretisedSamples)
{
    // Samples are rounded down and the smallest is then taken off: 10, 12, 12 become 0, 2, 2, the
    // labels of the first case above, so the same record is expected. Rounding 12.5 up to 13 would
    // add a state.
    const double samples[] = {10, 12, 12.5};
    const double weights[] = {1, 2, 4};
    expectClean(emulated::runCall([&] {
        WeightedProbState state = discAndCalcWeightedProbability(samples, weights, 3);
        ASSERT_EQ(state.numStates, 3);
        expectSameValues(state.probabilityVector, {third, 0.0, twoThirds});
        expectSameValues(state.stateWeightVector, {1.0, nan, 3.0});
        freeWeightedProbState(state);
    }));
}

TEST(WeightedJointProbability, CellsFirstStateFastestEmptyCellsZero)
{
    // The cell of a sample is first + numFirstStates * second. The pairs (0,0), (1,0) and (1,1)
    // land in cells 0, 1 and 3, and cell 2 stays empty.
    const uint32_t first[] = {0, 1, 1};
    const uint32_t second[] = {0, 0, 1};
    const double weights[] = {1, 2, 4};
    expectClean(emulated::runCall([&] {
        WeightedJointProbState state = calculateWeightedJointProbability(first, second, weights, 3);
        ASSERT_EQ(state.numJointStates, 4);
        ASSERT_EQ(state.numFirstStates, 2);
        ASSERT_EQ(state.numSecondStates, 2);
        expectSameValues(state.jointProbabilityVector, {third, third, 0.0, third});
        expectSameValues(state.jointWeightVector, {1.0, 2.0, 0.0, 4.0});
        expectSameValues(state.firstProbabilityVector, {third, twoThirds});
        // First state 1 holds the weights 2 and 4, mean 3.0; second state 0 below holds 1 and 2,
        // mean 1.5.
        expectSameValues(state.firstWeightVector, {1.0, 3.0});
        expectSameValues(state.secondProbabilityVector, {twoThirds, third});
        expectSameValues(state.secondWeightVector, {1.5, 4.0});
        freeWeightedJointProbState(state);
    }));
}

TEST(WeightedJointProbability, NoSamplesGivesOneZeroStatePerTable)
{
    expectClean(emulated::runCall([&] {
        // With a count of 0 the null inputs must not be read. The probabilities come out as 0.0
        // here, where the single and the unweighted records give NaN.
        WeightedJointProbState state =
            calculateWeightedJointProbability(nullptr, nullptr, nullptr, 0);
        ASSERT_EQ(state.numJointStates, 1);
        ASSERT_EQ(state.numFirstStates, 1);
        ASSERT_EQ(state.numSecondStates, 1);
        for (const double *vector :
             {state.jointProbabilityVector, state.jointWeightVector, state.firstProbabilityVector,
              state.firstWeightVector, state.secondProbabilityVector, state.secondWeightVector}) {
            expectSameValues(vector, {0.0});
        }
        freeWeightedJointProbState(state);
    }));
}

/* The marginals of a joint record are the single records, but for the mean weight of an
 * absent state (0.0 in the joint record, NaN in the single one); the discretising form
 * gives the record of the discretised samples. */
TEST(WeightedJointProbability, MarginalsMatchTheSingleRecordsOnRandomData)
{
    std::mt19937 rng(20240611);
    const int n = 200;
    std::vector<uint32_t> first = coretest::randomLabels(rng, n, 9);
    std::vector<uint32_t> second = coretest::randomLabels(rng, n, 4);
    for (uint32_t &label : first) {
        // The gaps make the else branch of the comparison below run: a label 3 becomes 6, and
        // state 5 is then counted as a state without having a sample.
        label = label * 2; /* odd states absent */
    }
    const std::vector<double> weights = coretest::randomWeights(rng, n, -1.0, 3.0);
    std::vector<double> firstSamples(first.begin(), first.end());
    std::vector<double> secondSamples(second.begin(), second.end());
    for (double &sample : secondSamples) {
        // Rounding down turns label 0 into -8 and label 3 (-4.75) into -5; taking off the smallest
        // gives 0 and 3 back. This holds because a label 0 is present to be the smallest.
        sample = sample - 7.75;
    }
    expectClean(emulated::runCall([&] {
        WeightedJointProbState joint =
            calculateWeightedJointProbability(first.data(), second.data(), weights.data(), n);
        // The entries borrow their vectors from the joint record, which therefore has to stay
        // unfreed until the loop is over.
        const struct {
            const uint32_t *labels;
            const double *probabilities;
            const double *meanWeights;
            int32_t numStates;
        } marginals[] = {
            {first.data(), joint.firstProbabilityVector, joint.firstWeightVector,
             joint.numFirstStates},
            {second.data(), joint.secondProbabilityVector, joint.secondWeightVector,
             joint.numSecondStates},
        };
        for (const auto &marginal : marginals) {
            WeightedProbState single =
                calculateWeightedProbability(marginal.labels, weights.data(), n);
            ASSERT_EQ(single.numStates, marginal.numStates);
            for (int32_t s = 0; s < single.numStates; ++s) {
                // Compared without a tolerance. Sums of doubles depend on the order of adding, so
                // both functions have to add up a state's weights in ways that round alike.
                EXPECT_EQ(single.probabilityVector[s], marginal.probabilities[s]);
                // A state with even one sample has probability 1/200, so zero here means that the
                // state is absent.
                if (single.probabilityVector[s] > 0) {
                    EXPECT_EQ(single.stateWeightVector[s], marginal.meanWeights[s]);
                } else {
                    EXPECT_TRUE(std::isnan(single.stateWeightVector[s]));
                    EXPECT_EQ(marginal.meanWeights[s], 0.0);
                }
            }
            freeWeightedProbState(single);
        }

        WeightedJointProbState fromSamples = discAndCalcWeightedJointProbability(
            firstSamples.data(), secondSamples.data(), weights.data(), n);
        ASSERT_EQ(fromSamples.numJointStates, joint.numJointStates);
        for (int32_t i = 0; i < joint.numJointStates; ++i) {
            EXPECT_EQ(fromSamples.jointProbabilityVector[i], joint.jointProbabilityVector[i]);
            EXPECT_EQ(fromSamples.jointWeightVector[i], joint.jointWeightVector[i]);
        }
        freeWeightedJointProbState(fromSamples);
        freeWeightedJointProbState(joint);
    }));
}

TEST(Probability, FrequenciesWithNaNForNoSamples)
{
    // In the second case the higher label comes first in the samples, yet the vector runs by
    // state: one of four is 0, three of four are 1.
    const std::vector<std::pair<std::vector<uint32_t>, std::vector<double>>> cases = {
        {{0, 2, 2}, {third, 0.0, twoThirds}},
        {{1, 1, 1, 0}, {0.25, 0.75}},
        {{}, {nan}},
    };
    for (const auto &c : cases) {
        expectClean(emulated::runCall([&] {
            ProbabilityState state =
                calculateProbability(c.first.data(), static_cast<int32_t>(c.first.size()));
            ASSERT_EQ(state.numStates, static_cast<int32_t>(c.second.size()));
            expectSameValues(state.probabilityVector, c.second);
            freeProbabilityState(state);
        }));
    }
    // Rounding down gives 1, -1, 1 and taking off -1 gives 2, 0, 2. Cutting towards zero would
    // make -0.5 a 0 and leave two states instead of three.
    const double samples[] = {1.5, -0.5, 1.2};
    expectClean(emulated::runCall([&] {
        ProbabilityState state = discAndCalcProbability(samples, 3);
        ASSERT_EQ(state.numStates, 3);
        expectSameValues(state.probabilityVector, {third, 0.0, twoThirds});
        freeProbabilityState(state);
    }));
}

TEST(JointProbability, CellsFirstStateFastest)
{
    const uint32_t first[] = {0, 1, 1};
    const uint32_t second[] = {0, 0, 1};
    // These become -4, -3, -3 and so 0, 1, 1; the second samples become 8, 8, 9 and so 0, 0, 1.
    // Both match the label vectors above.
    const double firstSamples[] = {-3.5, -2.2, -2.9};
    const double secondSamples[] = {8, 8.9, 9};
    expectClean(emulated::runCall([&] {
        // Both records exist at once before either is checked, and the loop frees each after its
        // own checks.
        JointProbabilityState states[] = {
            calculateJointProbability(first, second, 3),
            discAndCalcJointProbability(firstSamples, secondSamples, 3)};
        for (JointProbabilityState &state : states) {
            ASSERT_EQ(state.numJointStates, 4);
            ASSERT_EQ(state.numFirstStates, 2);
            ASSERT_EQ(state.numSecondStates, 2);
            expectSameValues(state.jointProbabilityVector, {third, third, 0.0, third});
            expectSameValues(state.firstProbabilityVector, {third, twoThirds});
            expectSameValues(state.secondProbabilityVector, {twoThirds, third});
            freeJointProbabilityState(state);
        }
    }));
}

TEST(JointProbability, IdenticalVectorsOnTheDiagonalAndNaNForNoSamples)
{
    const uint32_t labels[] = {0, 2, 2, 3};
    expectClean(emulated::runCall([&] {
        JointProbabilityState state = calculateJointProbability(labels, labels, 4);
        ASSERT_EQ(state.numJointStates, 16);
        std::vector<double> expected(16, 0.0);
        expected[0] = 0.25;
        // Cell 2 + 2 * 4 = 10 takes two of the four samples. State 1 is absent but still has its
        // row and column, hence 16 cells and not 9.
        expected[2 + 2 * 4] = 0.5;
        expected[3 + 3 * 4] = 0.25;
        expectSameValues(state.jointProbabilityVector, expected);
        freeJointProbabilityState(state);

        // The labels are valid here, but a count of 0 must leave them unused.
        JointProbabilityState empty = calculateJointProbability(labels, labels, 0);
        ASSERT_EQ(empty.numJointStates, 1);
        expectSameValues(empty.jointProbabilityVector, {nan});
        expectSameValues(empty.firstProbabilityVector, {nan});
        expectSameValues(empty.secondProbabilityVector, {nan});
        freeJointProbabilityState(empty);
    }));
}

} // namespace
