/*
 * Small data sets whose selections are known, run through the four front-ends.
 * Outputs are filled with `unwritten` before each call, so a CMIM position without
 * a pick shows as index 0 (the front-end's zero-filled indices) with that score.
 */
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "SelectionTestSupport.h"

namespace selection_test {
namespace {

const double unwritten = 99.0;
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

struct Expected {
    std::vector<int32_t> indices;
    std::vector<double> scores;
};

struct Fixture {
    const char *name;
    DataSet data;
    int32_t k;
    Expected expected[numberOfSelectors]; /* indexed by SelectorId */
};

/* Y = 2a + b over two independent bits a, b; c is a third bit independent of Y.
 * Columns c, a, a, b: a and its copy tie with b at one bit, a wins as the lowest
 * index, then b; the copy of a adds nothing given a. */
const std::vector<std::vector<double>> redundantColumns = {{0, 1, 0, 1, 0, 1, 0, 1},
                                                           {0, 0, 0, 0, 1, 1, 1, 1},
                                                           {0, 0, 0, 0, 1, 1, 1, 1},
                                                           {0, 0, 1, 1, 0, 0, 1, 1}};
const std::vector<double> redundantClass = {0, 0, 1, 1, 2, 2, 3, 3};

/* Classes 0, 1, 2 of 2, 2 and 4 samples; column 0 singles out class 0, column 1 class 2. */
const std::vector<std::vector<double>> singlingColumns = {{1, 1, 0, 0, 0, 0, 0, 0},
                                                          {0, 0, 0, 0, 1, 1, 1, 1}};
const std::vector<double> singlingClass = {0, 0, 1, 1, 2, 2, 2, 2};

const std::vector<double> twoClasses = {0, 0, 1, 1};

const Fixture fixtures[] = {
    {"feature copying the class is the first pick, k = 1",
     {{{0, 0, 1, 1, 0, 1}, {-0.5, 0.5, 1.5, -0.5, 0.5, 1.5}, {0, 1, 0, 1, 0, 1}},
      {10, 11, 12, 10, 11, 12},
      {1, 1, 1, 1, 1, 1}},
     1,
     {{{1}, {1.584962500721156}},
      {{1}, {1.584962500721156}},
      {{1}, {1.584962500721156}},
      {{1}, {1.584962500721156}}}},
    {"redundant duplicate and ties",
     {redundantColumns, redundantClass, std::vector<double>(8, 1.0)},
     3,
     {{{1, 3, 0}, {1.0, 1.0, unwritten}},
      {{1, 3, 2}, {1.0, 2.0, 3.0}},
      {{1, 3, 2}, {1.0, 1.0, 1.5}},
      {{1, 3, -1}, {1.0, 1.0, 0.0}}}},
    {"all columns constant",
     {{{5, 5, 5, 5}, {-2, -2, -2, -2}, {0.5, 0.5, 0.5, 0.5}}, {0, 1, 0, 1}, {1, 1, 1, 1}},
     3,
     {{{-1, 0, 0}, {0.0, unwritten, unwritten}},
      {{0, 0, 0}, {0.0, 0.0, 0.0}},
      {{0, 0, 0}, {0.0, 0.0, 0.0}},
      {{0, -1, -1}, {0.0, 0.0, 0.0}}}},
    {"every weight zero (DISR pair values NaN)",
     {redundantColumns, redundantClass, std::vector<double>(8, 0.0)},
     3,
     {{{-1, 0, 0}, {0.0, unwritten, unwritten}},
      {{0, 0, 0}, {0.0, 0.0, 0.0}},
      {{0, 0, 0}, {0.0, 0.0, 0.0}},
      {{0, -1, -1}, {0.0, 0.0, 0.0}}}},
    {"negative weights: the constant column is the first pick, JMI falls back to 0",
     {{twoClasses, {0, 0, 0, 1}, {3, 3, 3, 3}}, twoClasses, {-1, -1, -1, -1}},
     2,
     {{{-1, 0}, {0.0, unwritten}},
      {{2, 0}, {0.0, 0.0}},
      {{2, 0}, {0.0, 1.0}},
      {{2, -1}, {0.0, 0.0}}}},
    {"negative weights: every value exactly -1, no first pick",
     {{twoClasses, {4, 4, 6, 6}}, twoClasses, {-1, -1, -1, -1}},
     2,
     {{{-1, 0}, {0.0, unwritten}},
      {{-1, -1}, {0.0, 0.0}},
      {{-1, -1}, {0.0, 0.0}},
      {{-1, -1}, {0.0, 0.0}}}},
    {"one NaN weight: every value NaN, no first pick",
     {redundantColumns, redundantClass, {1, 1, 1, nan, 1, 1, 1, 1}},
     3,
     {{{-1, 0, 0}, {0.0, unwritten, unwritten}},
      {{-1, -1, -1}, {0.0, 0.0, 0.0}},
      {{-1, -1, -1}, {0.0, 0.0, 0.0}},
      {{-1, -1, -1}, {0.0, 0.0, 0.0}}}},
    {"equal weights: the column singling out the large class wins",
     {singlingColumns, singlingClass, std::vector<double>(8, 1.0)},
     1,
     {{{1}, {1.0}}, {{1}, {1.0}}, {{1}, {1.0}}, {{1}, {1.0}}}},
    {"class 0 weighted up: the column singling out class 0 wins",
     {singlingColumns, singlingClass, {5, 5, 1, 1, 1, 1, 1, 1}},
     1,
     {{{0}, {2.811278124459133}},
      {{0}, {2.811278124459133}},
      {{0}, {2.811278124459133}},
      {{0}, {2.811278124459133}}}},
    {"CMIM, JMI and DISR disagree on the second pick",
     {{{2, 1, 1, 1, 2, 2, 1, 1},
       {0, 0, 0, 0, 0, 2, 1, 1},
       {1, 1, 0, 2, 2, 0, 1, 0},
       {2, 1, 1, 1, 2, 2, 1, 2}},
      {1, 1, 0, 0, 1, 1, 0, 0},
      std::vector<double>(8, 1.0)},
     2,
     {{{0, 1}, {0.5487949406953986, 0.10684412153416789}},
      {{0, 2}, {0.5487949406953986, 0.75}},
      {{0, 3}, {0.5487949406953986, 0.3281444907572746}},
      {{0, 2}, {0.5487949406953986, 0.2012050593046013}}}},
    {"infinite weight: no CMIM pick repeats although the self-term is NaN",
     {{twoClasses, {0, 1, 1, 1}, {0, 0, 0, 0}}, twoClasses, {inf, 1, 1, 1}},
     3,
     {{{0, 1, 0}, {inf, inf, unwritten}},
      {{0, 1, 2}, {inf, inf, inf}},
      {{0, 0, 0}, {inf, 0.0, 0.0}},
      {{0, -1, -1}, {inf, 0.0, 0.0}}}},
};

TEST(SelectorFixtures, KnownSelections)
{
    for (const Fixture &fixture : fixtures) {
        for (int id = 0; id < numberOfSelectors; ++id) {
            const Selector &selector = selectors[id];
            const Expected &expected = fixture.expected[id];
            SCOPED_TRACE(std::string(fixture.name) + ", " + selector.name);
            const Selection result =
                runFrontEnd(selector.frontEnd, fixture.data, fixture.k, unwritten);
            EXPECT_EQ(result.indices, expected.indices);
            ASSERT_EQ(result.scores.size(), expected.scores.size());
            for (std::size_t i = 0; i < expected.scores.size(); ++i) {
                if (std::isfinite(expected.scores[i]))
                    EXPECT_NEAR(result.scores[i], expected.scores[i], 1e-12) << "position " << i;
                else EXPECT_EQ(result.scores[i], expected.scores[i]) << "position " << i;
            }
        }
    }
}

/* CMIM taken literally, the criterion alone excluding earlier picks: the second pick
 * of the features (state vectors) against the class, by the naive measures. */
int32_t literalSecondCmimPick(const States &states, const std::vector<double> &weights,
                              int32_t firstPick)
{
    const naive::Labels y(states.classStates.begin(), states.classStates.end());
    const naive::Labels picked(states.features[firstPick].begin(),
                               states.features[firstPick].end());
    int32_t best = -1;
    double bestScore = 0.0;
    for (std::size_t j = 0; j < states.features.size(); ++j) {
        const naive::Labels x(states.features[j].begin(), states.features[j].end());
        double criterion = naive::mutualInformation(x, y, weights);
        const double term = naive::conditionalMutualInformation(x, y, picked, weights);
        if (criterion > term) criterion = term;
        if (criterion > bestScore) {
            best = static_cast<int32_t>(j);
            bestScore = criterion;
        }
    }
    return best;
}

/* The infinite-weight fixture above does exercise the guard against repeated CMIM
 * picks: taken literally, with the criterion alone excluding earlier picks, CMIM
 * picks feature 0 again at once. */
TEST(SelectorFixtures, InfiniteWeightWouldRepeatACmimPickWithoutTheGuard)
{
    const DataSet data{{twoClasses, {0, 1, 1, 1}, {0, 0, 0, 0}}, twoClasses, {inf, 1, 1, 1}};
    const Selection guarded =
        runSelector(naive::naiveCMIM, discretise(data), data.weights, 2, -7, unwritten);
    ASSERT_EQ(guarded.indices[0], 0);
    EXPECT_EQ(literalSecondCmimPick(discretise(data), data.weights, 0), 0);
}

} // namespace
} // namespace selection_test
