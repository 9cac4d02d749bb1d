/*
 * Weighted and plain entropies and weighted mutual informations: worked examples,
 * exact zeros, bit-for-bit agreements, and identities on seeded random data.
 */
#include <cmath>
#include <limits>

#include "CoreTestSupport.h"
#include "reference/core/ArrayOperations.h"
#include "reference/core/Entropy.h"
#include "reference/core/WeightedEntropy.h"
#include "reference/core/WeightedMutualInformation.h"

using coretest::inCleanCall;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
// Turns natural logarithms into bits. Exact expectations divide by this constant instead of
// calling log2, whose result could differ in the last bit.
const double ln2 = 0.6931471805599453;

using Labels = std::vector<uint32_t>;
using Weights = std::vector<double>;

/* A measure on small fixed vectors and its value; tolerance 0 asks for exact equality. */
struct MeasureCase {
    // Printed through SCOPED_TRACE, so it should tell the cases of one list apart.
    const char *name;
    std::function<double()> measure;
    double expected;
    // Also decides how NaN is handled: a case expecting NaN needs 0 here, because EXPECT_NEAR
    // fails whenever a NaN is involved.
    double tolerance;
};

// Each measure runs as its own host call through inCleanCall, so a case also fails if the core
// leaves a block held or ends the call with an error.
void runMeasureCases(const std::vector<MeasureCase> &cases)
{
    for (const MeasureCase &c : cases) {
        SCOPED_TRACE(c.name);
        const double value = inCleanCall(c.measure);
        // sameValue tells 0.0 from -0.0, but a sum of vanishing terms may come out with either
        // sign. The second condition therefore accepts any zero where zero is expected.
        if (c.tolerance == 0.0) {
            EXPECT_TRUE(coretest::sameValue(value, c.expected)
                        || (value == 0.0 && c.expected == 0.0))
                << value << " instead of " << c.expected;
        } else {
            EXPECT_NEAR(value, c.expected, c.tolerance);
        }
    }
}

// With fourY this gives the joint cells (0,0) twice, (0,1) once and (1,1) once, that is
// probabilities 0.5, 0.25 and 0.25. Several expected values below rest on these counts.
const Labels fourX = {0, 0, 0, 1};
const Labels fourY = {0, 0, 1, 1};
const Weights ones4 = {1, 1, 1, 1};
// Only the third sample, x 0 and y 1, carries weight. Its cell contributes with 0.25 * 10 = 2.5,
// while the probabilities still come from all four samples.
const Weights onlyThird = {0, 0, 10, 0};
// The label is 3 rather than 0, so a constant variable here also has three absent states.
const Labels constant4 = {3, 3, 3, 3};

TEST(WeightedEntropies, WorkedExamples)
{
    static const Weights skewed = {1, 1, 1, 5};
    static const Labels xyX = {0, 1, 0, 1};
    // Labels 1, 3 and 4 never occur in gapped. compact renumbers 0, 2, 5 as 0, 1, 2 and keeps
    // their order, so the same terms are added in the same order and exact equality can be asked
    // for.
    static const Labels gapped = {0, 5, 5, 2};
    static const Labels compact = {0, 2, 2, 1};
    // Every label here belongs to a single value of fourY: 0 and 5 go with 0, and 2 goes with 1.
    // Knowing it settles fourY, so each conditional probability is 1 and its logarithm is exactly
    // 0.
    static const Labels refining = {0, 5, 2, 2};
    // Uneven weights of both signs: the zeros expected with them must come from logarithms of 1,
    // not from weights that happen to cancel.
    static const Weights mixed = {0.5, -2, 7, 1.25};
    static const Weights negative = {-1, -1};
    // The NaN falls on state 1 only. State 0 has finite weights, so the case shows that one bad
    // term is enough to reach the total.
    static const Weights withNaN = {1, nan, 1, 1};
    static const Labels half = {0, 1};
    /* -(ln 0.75 * (0.75 * 1) + ln 0.25 * (0.25 * 5)) / ln 2, about 2.81 bits */
    const double skewedEntropy =
        ((0.0 - std::log(0.75) * (0.75 * 1.0)) - std::log(0.25) * (0.25 * 5.0)) / ln2;
    // The expected values for gapped labels are computed while this list is being built, each in a
    // finished host call of its own, before the first case runs.
    runMeasureCases({
        {"skewed weights", [] { return calcWeightedEntropy(fourX.data(), skewed.data(), 4); },
         skewedEntropy, 0},
        {"skewed weights, about 2.81 bits",
         [] { return calcWeightedEntropy(fourX.data(), skewed.data(), 4); }, 2.8113, 1e-4},
        {"constant variable", [] { return calcWeightedEntropy(constant4.data(), mixed.data(), 4); },
         0.0, 0},
        {"H(X|X)",
         [] { return calcWeightedConditionalEntropy(fourY.data(), fourY.data(), mixed.data(), 4); },
         0.0, 0},
        {"X a function of the condition",
         [] {
             return calcWeightedConditionalEntropy(fourY.data(), refining.data(), mixed.data(), 4);
         },
         0.0, 0},
        {"negative weights give a negative entropy",
         [] { return calcWeightedEntropy(half.data(), negative.data(), 2); }, -1.0, 1e-15},
        {"a NaN weight makes the result NaN",
         [] { return calcWeightedEntropy(xyX.data(), withNaN.data(), 4); }, nan, 0},
        {"absent states contribute nothing",
         [] { return calcWeightedEntropy(gapped.data(), mixed.data(), 4); },
         inCleanCall([] { return calcWeightedEntropy(compact.data(), mixed.data(), 4); }), 0},
        {"absent joint cells contribute nothing",
         [] { return calcWeightedJointEntropy(gapped.data(), xyX.data(), mixed.data(), 4); },
         inCleanCall(
             [] { return calcWeightedJointEntropy(compact.data(), xyX.data(), mixed.data(), 4); }),
         0},
        {"no samples: entropy", [] { return calcWeightedEntropy(nullptr, nullptr, 0); }, 0.0, 0},
        {"no samples: joint entropy",
         [] { return calcWeightedJointEntropy(nullptr, nullptr, nullptr, 0); }, 0.0, 0},
        {"no samples: conditional entropy",
         [] { return calcWeightedConditionalEntropy(nullptr, nullptr, nullptr, 0); }, 0.0, 0},
    });
}

TEST(PlainEntropies, WorkedExamples)
{
    static const Labels two = {0, 1, 1, 0};
    // Each of the four labels occurs twice among eight samples, so p is 0.25 throughout and the
    // entropy is 2 bits. The shuffled order shows that samples need not be sorted.
    static const Labels four = {3, 1, 0, 2, 1, 0, 3, 2};
    static const Labels eight = {0, 1, 2, 3, 4, 5, 6, 7};
    // All three samples round down to 2, which makes one state and an entropy of exactly 0.
    static const double samePlateau[] = {2.0, 2.5, 2.9};
    // Rounds down to 2, 3, 2, so the probabilities are 2/3 and 1/3: 0.3900 + 0.5283 gives about
    // 0.9183 bits.
    static const double spread[] = {2.0, 3.5, 2.9};
    // The weighted formula with the weights left out: 0.3113 + 0.5 is about 0.8113 bits. The terms
    // are subtracted from 0.0 in state order, because the case compares exactly.
    const double skewedEntropy = ((0.0 - std::log(0.75) * 0.75) - std::log(0.25) * 0.25) / ln2;
    // The joint case follows from cells of 0.5, 0.25 and 0.25: 0.5 * 1 + 0.25 * 2 + 0.25 * 2 = 1.5
    // bits.
    runMeasureCases({
        {"(0,0,0,1), about 0.81 bits", [] { return calcEntropy(fourX.data(), 4); }, skewedEntropy,
         0},
        {"two equal states", [] { return calcEntropy(two.data(), 4); }, 1.0, 1e-15},
        {"four equal states", [] { return calcEntropy(four.data(), 8); }, 2.0, 1e-15},
        {"eight equal states", [] { return calcEntropy(eight.data(), 8); }, 3.0, 1e-15},
        {"samples on one plateau", [] { return discAndCalcEntropy(samePlateau, 3); }, 0.0, 0},
        {"samples on two plateaus", [] { return discAndCalcEntropy(spread, 3); }, 0.9183, 1e-4},
        {"H(X|X)", [] { return calcConditionalEntropy(four.data(), four.data(), 8); }, 0.0, 0},
        {"joint of (0,0,0,1) and (0,0,1,1)",
         [] { return calcJointEntropy(fourX.data(), fourY.data(), 4); }, 1.5, 1e-15},
        {"no samples: entropy", [] { return calcEntropy(nullptr, 0); }, 0.0, 0},
        {"no samples: joint entropy", [] { return calcJointEntropy(nullptr, nullptr, 0); }, 0.0, 0},
        {"no samples: conditional entropy",
         [] { return calcConditionalEntropy(nullptr, nullptr, 0); }, 0.0, 0},
    });
}

TEST(WeightedMutualInformation, WorkedExamples)
{
    // With independentY this fills four cells of 0.25, each equal to 0.5 * 0.5. The ratio is
    // exactly 1 in binary, so the result is exactly 0 whatever the weights are.
    static const Labels independentX = {0, 0, 1, 1};
    static const Labels independentY = {0, 1, 0, 1};
    static const Weights increasing = {1, 2, 3, 4};
    static const Weights signs = {-1, 5, 0.5, 2};
    static const Labels xy = {0, 1, 0, 1};
    static const Labels z = {0, 0, 1, 1};
    // Within each value of z, xy takes both its values once, so knowing it yields one bit per
    // sample. The weights average (1 + 1 + 3 + 3) / 4 = 2, hence 2 bits.
    static const Weights paired = {1, 1, 3, 3};
    // Every sample has a state of its own, so any other variable is a function of this one.
    static const Labels fine = {0, 1, 2, 3};
    /* Only the cell (x 0, y 1) has weight: 2.5 * log2(2/3), about -1.46 bits. */
    const double negativeInformation = (std::log((0.25 / 0.75) / 0.5) * (0.25 * 10.0)) / ln2;
    // The first case can be checked against the plain entropies: 0.8113 + 1 - 1.5 = 0.3113 bits. A
    // negative result is legitimate for a weighted information, as the cases with onlyThird show.
    runMeasureCases({
        {"(0,0,0,1) with (0,0,1,1), unit weights",
         [] { return calcWeightedMutualInformation(fourX.data(), fourY.data(), ones4.data(), 4); },
         0.3113, 1e-4},
        {"weight on one cell only",
         [] {
             return calcWeightedMutualInformation(fourX.data(), fourY.data(), onlyThird.data(), 4);
         },
         negativeInformation, 0},
        {"weight on one cell only, about -1.46 bits",
         [] {
             return calcWeightedMutualInformation(fourX.data(), fourY.data(), onlyThird.data(), 4);
         },
         -1.4624, 1e-4},
        {"independent in the sample",
         [] {
             return calcWeightedMutualInformation(independentX.data(), independentY.data(),
                                                  increasing.data(), 4);
         },
         0.0, 0},
        {"independent in the sample, weights of both signs",
         [] {
             return calcWeightedMutualInformation(independentX.data(), independentY.data(),
                                                  signs.data(), 4);
         },
         0.0, 0},
        {"constant second variable",
         [] {
             return calcWeightedMutualInformation(fourX.data(), constant4.data(), signs.data(), 4);
         },
         0.0, 0},
        {"constant first variable",
         [] {
             return calcWeightedMutualInformation(constant4.data(), fourX.data(), signs.data(), 4);
         },
         0.0, 0},
        {"no samples", [] { return calcWeightedMutualInformation(nullptr, nullptr, nullptr, 0); },
         0.0, 0},
        {"conditional: one bit per sample, weights averaging 2",
         [] {
             return calcWeightedConditionalMutualInformation(xy.data(), xy.data(), z.data(),
                                                             paired.data(), 4);
         },
         2.0, 1e-12},
        {"conditional on a constant is the plain weighted information",
         [] {
             return calcWeightedConditionalMutualInformation(fourX.data(), fourY.data(),
                                                             constant4.data(), onlyThird.data(), 4);
         },
         negativeInformation, 1e-12},
        {"conditional on itself",
         [] {
             return calcWeightedConditionalMutualInformation(fourX.data(), fourY.data(),
                                                             fourX.data(), signs.data(), 4);
         },
         0.0, 0},
        {"data a function of the condition",
         [] {
             return calcWeightedConditionalMutualInformation(z.data(), xy.data(), fine.data(),
                                                             signs.data(), 4);
         },
         0.0, 0},
        {"constant target",
         [] {
             return calcWeightedConditionalMutualInformation(fourX.data(), constant4.data(),
                                                             xy.data(), paired.data(), 4);
         },
         0.0, 1e-12},
    });
}

/* Pairing with a constant, or conditioning on one, leaves every cell as it is. */
TEST(Entropies, ConstantPartnerChangesNothingBitForBit)
{
    // Labels and weights come from one generator, so changing the order or number of draws changes
    // all later data.
    std::mt19937 rng(7);
    const int n = 300;
    const Labels x = coretest::randomLabels(rng, n, 11);
    // A single state, so the joint table with x has the same cells, counts and weights as the
    // table of x alone.
    const Labels constant(n, 0);
    const Weights weights = coretest::randomWeights(rng, n, -0.5, 2.0);
    const double weighted =
        inCleanCall([&] { return calcWeightedEntropy(x.data(), weights.data(), n); });
    // EXPECT_EQ on doubles has no tolerance, so even a changed order of summation could break
    // these comparisons.
    EXPECT_EQ(inCleanCall([&] {
                  return calcWeightedConditionalEntropy(x.data(), constant.data(), weights.data(),
                                                        n);
              }),
              weighted);
    EXPECT_EQ(inCleanCall([&] {
                  return calcWeightedJointEntropy(x.data(), constant.data(), weights.data(), n);
              }),
              weighted);
    // The constant is now the first argument. Both orders are tried because the place of a joint
    // cell depends on which variable comes first.
    EXPECT_EQ(inCleanCall([&] {
                  return calcWeightedJointEntropy(constant.data(), x.data(), weights.data(), n);
              }),
              weighted);
    const double plain = inCleanCall([&] { return calcEntropy(x.data(), n); });
    EXPECT_EQ(inCleanCall([&] { return calcConditionalEntropy(x.data(), constant.data(), n); }),
              plain);
    EXPECT_EQ(inCleanCall([&] { return calcJointEntropy(x.data(), constant.data(), n); }), plain);
    EXPECT_EQ(inCleanCall([&] { return calcJointEntropy(constant.data(), x.data(), n); }), plain);
}

/* Random variables of a given size, with weights from a given range. */
struct RandomCase {
    int n;
    // Labels are drawn from 0 to this count minus 1, so it must be at least 1: for 0 the unsigned
    // subtraction would wrap. Some states may stay undrawn.
    uint32_t statesX;
    uint32_t statesY;
    uint32_t statesZ;
    double lowWeight;
    double highWeight;
};

// The third case mixes the signs of the weights. The last has up to 900 joint cells for 64
// samples, so at least 836 of them stay empty.
const std::vector<RandomCase> randomCases = {
    {50, 2, 2, 2, 0.0, 1.0},
    {400, 5, 3, 4, 0.1, 5.0},
    {1000, 12, 7, 3, -1.0, 2.0},
    {64, 30, 30, 5, 0.0, 10.0},
};

class RandomData : public ::testing::TestWithParam<RandomCase> {
protected:
    void SetUp() override
    {
        const RandomCase &c = GetParam();
        // Adding n gives the listed cases different seeds, since their sizes differ, while a given
        // case sees the same data in each test.
        std::mt19937 rng(1234567u + c.n);
        n = c.n;
        x = coretest::randomLabels(rng, n, c.statesX);
        y = coretest::randomLabels(rng, n, c.statesY);
        z = coretest::randomLabels(rng, n, c.statesZ);
        weights = coretest::randomWeights(rng, n, c.lowWeight, c.highWeight);
    }

    int32_t n = 0;
    Labels x, y, z;
    Weights weights;
};

TEST_P(RandomData, UnitWeightsGiveThePlainValuesBitForBit)
{
    // Multiplying by 1.0 is exact, which is why equality can be demanded here and not in the next
    // test.
    const Weights unit(n, 1.0);
    EXPECT_EQ(inCleanCall([&] { return calcWeightedEntropy(x.data(), unit.data(), n); }),
              inCleanCall([&] { return calcEntropy(x.data(), n); }));
    EXPECT_EQ(
        inCleanCall([&] { return calcWeightedJointEntropy(x.data(), y.data(), unit.data(), n); }),
        inCleanCall([&] { return calcJointEntropy(x.data(), y.data(), n); }));
    EXPECT_EQ(inCleanCall([&] {
                  return calcWeightedConditionalEntropy(x.data(), y.data(), unit.data(), n);
              }),
              inCleanCall([&] { return calcConditionalEntropy(x.data(), y.data(), n); }));
}

TEST_P(RandomData, EqualWeightsScaleThePlainValues)
{
    // 3.7 has no exact binary form, so the weighted sums round differently from the plain ones and
    // a tolerance is needed.
    const double c = 3.7;
    const Weights equal(n, c);
    // Each pair holds the weighted value first and the plain one second. The plain information is
    // formed as H(X) - H(X|Y).
    const std::vector<std::pair<double, double>> pairs = {
        {inCleanCall([&] { return calcWeightedEntropy(x.data(), equal.data(), n); }),
         inCleanCall([&] { return calcEntropy(x.data(), n); })},
        {inCleanCall([&] { return calcWeightedJointEntropy(x.data(), y.data(), equal.data(), n); }),
         inCleanCall([&] { return calcJointEntropy(x.data(), y.data(), n); })},
        {inCleanCall(
             [&] { return calcWeightedConditionalEntropy(x.data(), y.data(), equal.data(), n); }),
         inCleanCall([&] { return calcConditionalEntropy(x.data(), y.data(), n); })},
        {inCleanCall(
             [&] { return calcWeightedMutualInformation(x.data(), y.data(), equal.data(), n); }),
         inCleanCall([&] {
             return calcEntropy(x.data(), n) - calcConditionalEntropy(x.data(), y.data(), n);
         })},
    };
    for (const auto &pair : pairs) {
        // The allowance grows with the weight: 1e-12 * 3.7 * 10 is 3.7e-11.
        EXPECT_NEAR(pair.first, c * pair.second, 1e-12 * c * 10);
    }
}

// The identities hold for weights of any sign, because they hold for each sample's logarithms
// before weighting: log p(x|y) = log p(x,y) - log p(y). Bounds such as a non-negative information
// are not asserted, since negative weights can break them.
TEST_P(RandomData, IdentitiesOfTheWeightedMeasures)
{
    const double *w = weights.data();
    const double hx = inCleanCall([&] { return calcWeightedEntropy(x.data(), w, n); });
    const double hy = inCleanCall([&] { return calcWeightedEntropy(y.data(), w, n); });
    const double hxy =
        inCleanCall([&] { return calcWeightedJointEntropy(x.data(), y.data(), w, n); });
    const double hyx =
        inCleanCall([&] { return calcWeightedJointEntropy(y.data(), x.data(), w, n); });
    const double hxGivenY =
        inCleanCall([&] { return calcWeightedConditionalEntropy(x.data(), y.data(), w, n); });
    const double ixy =
        inCleanCall([&] { return calcWeightedMutualInformation(x.data(), y.data(), w, n); });
    const double iyx =
        inCleanCall([&] { return calcWeightedMutualInformation(y.data(), x.data(), w, n); });
    const double ixx =
        inCleanCall([&] { return calcWeightedMutualInformation(x.data(), x.data(), w, n); });
    const double tolerance = 1e-12;
    EXPECT_NEAR(ixy, hx - hxGivenY, tolerance);
    EXPECT_NEAR(ixy, hx + hy - hxy, tolerance);
    EXPECT_NEAR(ixy, iyx, tolerance);
    EXPECT_NEAR(ixx, hx, tolerance);
    EXPECT_NEAR(hxGivenY, hxy - hy, tolerance);
    EXPECT_NEAR(hxy, hyx, tolerance);

    /* H_w(X) is the mean over the samples of weight times -log2 p(x). */
    std::vector<int> counts(64, 0);
    // The 64 counters are enough because randomCases gives X at most 30 states, so the largest
    // label is 29. A case with more than 64 states needs a larger vector, or this would write past
    // its end.
    for (uint32_t label : x) {
        ++counts[label];
    }
    double meanInformation = 0.0;
    for (int i = 0; i < n; ++i) {
        // Each label of x was counted above, so the count is at least 1 and the logarithm stays
        // finite. A label held by half of the samples has one bit and adds exactly its weight.
        meanInformation += weights[i] * -std::log2(static_cast<double>(counts[x[i]]) / n);
    }
    EXPECT_NEAR(hx, meanInformation / n, tolerance);
}

/* I_w(X; Y,Z) = I_w(X; Z) + I_w(X; Y | Z), the pair (Y, Z) as one merged variable. */
TEST_P(RandomData, ChainRuleOfTheConditionalInformation)
{
    const double *w = weights.data();
    Labels yz(n);
    // Fills yz with one label per sample, equal pairs of y and z getting equal labels. The
    // returned value is not needed.
    inCleanCall([&] { return mergeArrays(y.data(), z.data(), yz.data(), n); });
    const double joint =
        inCleanCall([&] { return calcWeightedMutualInformation(x.data(), yz.data(), w, n); });
    // Conditions on z, the same variable that the conditional term uses; taking y here would
    // belong to the other form of the rule.
    const double viaCondition =
        inCleanCall([&] { return calcWeightedMutualInformation(x.data(), z.data(), w, n); });
    const double conditional = inCleanCall([&] {
        return calcWeightedConditionalMutualInformation(x.data(), y.data(), z.data(), w, n);
    });
    EXPECT_NEAR(joint, viaCondition + conditional, 1e-12);
}

/* The discretising forms give bit for bit the values of the state-vector forms. */
TEST_P(RandomData, DiscretisingFormsMatchTheStateVectorForms)
{
    auto samplesOf = [](const Labels &labels, double shift) {
        std::vector<double> samples(labels.begin(), labels.end());
        for (double &sample : samples) {
            sample = sample + shift;
        }
        return samples;
    };
    // The copies only provide the right length, as normaliseArray overwrites them. x itself would
    // not do for comparison: if label 0 was not drawn, normalising shifts the labels down.
    Labels xs = x, ys = y, zs = z;
    // The shifts cover negative fractions, large values and plain whole numbers. Label 4 becomes
    // -0.75 and label 5 becomes 0.25, which rounding towards zero would merge into one state.
    const std::vector<double> sx = samplesOf(x, -4.75), sy = samplesOf(y, 1e6 + 0.5),
                              sz = samplesOf(z, 0.0);
    inCleanCall([&] {
        normaliseArray(sx.data(), xs.data(), n);
        normaliseArray(sy.data(), ys.data(), n);
        return normaliseArray(sz.data(), zs.data(), n);
    });
    const double *w = weights.data();
    // Holds functions rather than values, so that the loop below can run each side as a separate
    // host call.
    const std::vector<std::pair<std::function<double()>, std::function<double()>>> pairs = {
        {[&] { return discAndCalcWeightedEntropy(sx.data(), w, n); },
         [&] { return calcWeightedEntropy(xs.data(), w, n); }},
        {[&] { return discAndCalcWeightedJointEntropy(sx.data(), sy.data(), w, n); },
         [&] { return calcWeightedJointEntropy(xs.data(), ys.data(), w, n); }},
        {[&] { return discAndCalcWeightedConditionalEntropy(sx.data(), sy.data(), w, n); },
         [&] { return calcWeightedConditionalEntropy(xs.data(), ys.data(), w, n); }},
        {[&] { return discAndCalcWeightedMutualInformation(sx.data(), sy.data(), w, n); },
         [&] { return calcWeightedMutualInformation(xs.data(), ys.data(), w, n); }},
        {[&] {
             return discAndCalcWeightedConditionalMutualInformation(sx.data(), sy.data(), sz.data(),
                                                                    w, n);
         },
         [&] {
             return calcWeightedConditionalMutualInformation(xs.data(), ys.data(), zs.data(), w, n);
         }},
        {[&] { return discAndCalcEntropy(sx.data(), n); },
         [&] { return calcEntropy(xs.data(), n); }},
        {[&] { return discAndCalcJointEntropy(sx.data(), sy.data(), n); },
         [&] { return calcJointEntropy(xs.data(), ys.data(), n); }},
        {[&] { return discAndCalcConditionalEntropy(sx.data(), sy.data(), n); },
         [&] { return calcConditionalEntropy(xs.data(), ys.data(), n); }},
    };
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(inCleanCall(pairs[i].first), inCleanCall(pairs[i].second)) << "pair " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeded, RandomData, ::testing::ValuesIn(randomCases),
                         [](const ::testing::TestParamInfo<RandomCase> &info) {
                             const RandomCase &c = info.param;
                             // Builds names such as n50_states2x2x2. GoogleTest needs them unique
                             // within the suite, so two cases that differ only in their weights
                             // would clash unless the weights were added to the name.
                             return "n" + std::to_string(c.n) + "_states"
                                 + std::to_string(c.statesX) + "x" + std::to_string(c.statesY) + "x"
                                 + std::to_string(c.statesZ);
                         });

} // namespace
