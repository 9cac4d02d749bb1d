/*
 * The native selectors (lazy CMIM, cached JMI and DISR, in-place CondMI) against the
 * naive references on seeded random data: indices and scores must agree bit for bit,
 * the front-ends must hand back exactly what the selectors chose on the discretised
 * columns, and repeated calls must give identical results.
 */
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "SelectionTestSupport.h"

namespace selection_test {
namespace {

// Sample weight patterns for randomDataSet: ones and equal are both constant, 1.0 and 2.5, while
// the other three draw a weight per sample.
enum class WeightKind {
    ones,
    equal,
    positive,
    withZeros,
    withNegatives
};

// Rows are initialised by position, so field order matters. Feature, class and state counts must
// be at least 1, because labels are drawn from 0 to count - 1.
struct Shape {
    int32_t numSamples;
    int32_t numFeatures;
    int32_t k;
    int32_t featureStates; /* labels drawn from 0 .. featureStates-1 */
    int32_t classStates;
    int32_t duplicates;  /* columns overwritten by copies of other columns */
    int32_t labelStride; /* 2 leaves absent states between present ones */
    WeightKind weights;
};

// Every row keeps k <= numFeatures; where the two are equal, as in {8, 4, 4, ...}, the selector is
// asked for as many picks as there are columns.
const Shape shapes[] = {
    {1, 3, 2, 2, 2, 0, 1, WeightKind::ones},
    {8, 4, 4, 2, 2, 1, 1, WeightKind::ones},
    {12, 5, 3, 6, 5, 0, 2, WeightKind::withNegatives},
    {20, 6, 6, 3, 2, 2, 1, WeightKind::positive},
    {25, 12, 12, 5, 4, 0, 1, WeightKind::equal},
    {30, 10, 5, 4, 3, 3, 2, WeightKind::withZeros},
    {40, 8, 8, 2, 3, 2, 1, WeightKind::withNegatives},
    {60, 15, 7, 3, 2, 4, 1, WeightKind::positive},
    {50, 20, 20, 2, 2, 5, 1, WeightKind::positive},
};

// One generator feeds features, duplicates, classes and weights in that order, so an extra or
// moved draw changes all data after it. The standard leaves distribution output to the library, so
// values may differ between platforms; the test holds no expected constants and doesn't depend on
// them.
DataSet randomDataSet(const Shape &shape, unsigned seed)
{
    std::mt19937 generator(seed);
    auto label = [&](int32_t states) {
        return std::uniform_int_distribution<int32_t>(0, states - 1)(generator);
    };
    // Values are fractional and start below zero: with stride 2, labels 0, 1, 2 become -2.75,
    // -0.75, 1.25.
    auto sample = [&](int32_t states) { return shape.labelStride * label(states) + 0.25 - 3.0; };
    DataSet data;
    data.columns.assign(shape.numFeatures, std::vector<double>(shape.numSamples));
    for (auto &column : data.columns)
        for (double &value : column) value = sample(shape.featureStates);
    // Both columns are drawn independently and may coincide, so duplicates is an upper limit on
    // the copies made. Identical columns invite tied scores, which brings tie-breaking into the
    // comparison.
    for (int32_t d = 0; d < shape.duplicates; ++d)
        data.columns[label(shape.numFeatures)] = data.columns[label(shape.numFeatures)];
    for (int32_t i = 0; i < shape.numSamples; ++i)
        data.classColumn.push_back(sample(shape.classStates));
    std::uniform_real_distribution<double> positive(0.1, 3.0);
    std::uniform_real_distribution<double> signedWeight(-1.0, 2.0);
    for (int32_t i = 0; i < shape.numSamples; ++i) {
        switch (shape.weights) {
        case WeightKind::ones: data.weights.push_back(1.0); break;
        case WeightKind::equal: data.weights.push_back(2.5); break;
        case WeightKind::positive: data.weights.push_back(positive(generator)); break;
        case WeightKind::withZeros:
            // About one weight in three is zero.
            data.weights.push_back(label(3) == 0 ? 0.0 : positive(generator));
            break;
        case WeightKind::withNegatives: data.weights.push_back(signedWeight(generator)); break;
        }
    }
    return data;
}

TEST(SelectorsMatchReference, BitIdenticalOnRandomData)
{
    // No feature has a negative index, so a slot still holding -7 was never filled.
    const int32_t unwrittenIndex = -7;
    const double unwrittenScore = 42.0;
    int shapeNumber = 0;
    for (const Shape &shape : shapes) {
        ++shapeNumber;
        for (unsigned seed = 1; seed <= 3; ++seed) {
            // Shape 2 with seed 3 gives 2003, so no two cases share a seed. Inserting a row in the
            // middle of shapes renumbers, and so reseeds, the rows after it.
            const DataSet data = randomDataSet(shape, 1000u * shapeNumber + seed);
            const States states = discretise(data);
            for (const Selector &selector : selectors) {
                SCOPED_TRACE(std::string(selector.name) + ", shape " + std::to_string(shapeNumber)
                             + ", seed " + std::to_string(seed));
                // Both runs get the same fill values, so a slot written by only one of them shows
                // up as a mismatch.
                const Selection native = runSelector(selector.native, states, data.weights, shape.k,
                                                     unwrittenIndex, unwrittenScore);
                const Selection reference = runSelector(selector.reference, states, data.weights,
                                                        shape.k, unwrittenIndex, unwrittenScore);
                EXPECT_EQ(native.indices, reference.indices);
                // Bit patterns tell 0.0 from -0.0 and let identical NaNs match, which == on
                // doubles would not.
                EXPECT_EQ(bitsOf(native.scores), bitsOf(reference.scores));

                const Selection frontEnd =
                    runFrontEnd(selector.frontEnd, data, shape.k, unwrittenScore);
                // The front-end reports 0 for an unfilled index, so -7 is mapped to 0 before
                // comparing; unfilled scores keep 42.0 on both sides.
                for (int32_t i = 0; i < shape.k; ++i)
                    EXPECT_EQ(frontEnd.indices[i],
                              native.indices[i] == unwrittenIndex ? 0 : native.indices[i]);
                EXPECT_EQ(bitsOf(frontEnd.scores), bitsOf(native.scores));

                // A second call on the same input exposes state carried over from the first.
                const Selection again =
                    runFrontEnd(selector.frontEnd, data, shape.k, unwrittenScore);
                EXPECT_EQ(again.indices, frontEnd.indices);
                EXPECT_EQ(bitsOf(again.scores), bitsOf(frontEnd.scores));
            }
        }
    }
}

} // namespace
} // namespace selection_test
