/*
 * Bins of continuous columns: the order-statistic way against the plain way that sorts
 * the column, bit for bit, on seeded columns of many shapes; sparse columns against
 * their dense form; the labels the cuts give.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/Binning.h"

namespace {

using namespace weighted_engine;

// Does not return, so the engine cannot run on after a failure. Nothing here catches the string,
// so it ends the running test.
[[noreturn]] void failWith(void *, const char *message) { throw std::string(message); }

void *allocateZeroed(void *, size_t count, size_t size) { return calloc(count, size); }

void releaseBlock(void *, void *block) { free(block); }

// The context is null because the three functions ignore their first argument.
const EngineHost host = {nullptr, allocateZeroed, releaseBlock, failWith,
                         0,       nullptr,        nullptr,      nullptr};

// Comparing bits tells -0.0 from +0.0, which == takes as equal. Copying with memcpy reads the
// bytes without breaking the aliasing rules.
uint64_t bitsOf(double value)
{
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    return bits;
}

/* A seeded column of one shape. */
struct Shape {
    const char *name;
    // The row i and the length n serve the shapes that depend on position; the random ones ignore
    // them.
    double (*draw)(std::mt19937_64 &rng, int i, int n);
};

double normal(std::mt19937_64 &rng, int, int) { return std::normal_distribution<double>()(rng); }
// Thirteen values from 0 to 3 in quarters: more than 10 bins can keep apart, fewer than 64.
double fewValues(std::mt19937_64 &rng, int, int) { return 0.25 * (double)(rng() % 13); }
double wholeNumbers(std::mt19937_64 &rng, int, int) { return (double)(rng() % 40) - 20.0; }
double manyWholeNumbers(std::mt19937_64 &rng, int, int) { return (double)(rng() % 5000); }
double twoValues(std::mt19937_64 &rng, int, int) { return rng() % 3 == 0 ? -1.5 : 2.5; }
double constant(std::mt19937_64 &, int, int) { return 7.25; }
// Half the rows are 0.5 and the rest spread evenly around it, so the ties cover roughly the middle
// half of the sorted column.
double tiesAtMedian(std::mt19937_64 &rng, int, int)
{
    return rng() % 2 == 0 ? 0.5 : std::uniform_real_distribution<double>()(rng);
}
// About 70% of the rows share the largest value, so quantiles above roughly 0.3 all meet the same
// number.
double heavyMaximum(std::mt19937_64 &rng, int, int)
{
    return rng() % 10 < 7 ? 3.0 : std::uniform_real_distribution<double>(0.0, 3.0)(rng);
}
double heavyMinimum(std::mt19937_64 &rng, int, int)
{
    return rng() % 10 < 7 ? -3.0 : std::uniform_real_distribution<double>(-3.0, 0.0)(rng);
}
// The two zeros compare equal, so sorting and selecting may pick different ones at the same rank.
// The cuts must still agree in every bit.
double signedZeros(std::mt19937_64 &rng, int, int)
{
    const double choices[] = {-0.0, 0.0, -1.0, 1.0, -0.5, 0.5, 2.0, -2.0, 0.0, -0.0, 3.0, 4.0};
    return rng() % 4 == 0 ? std::normal_distribution<double>()(rng) : choices[rng() % 12];
}
// Multiples 0 to 199 of the smallest positive double, where dividing or averaging has hardly any
// digits left to round with.
double denormals(std::mt19937_64 &rng, int, int)
{
    return 4.9406564584124654e-324 * (double)(rng() % 200);
}
// With both extremes in a column, the largest less the smallest is 3.4e308, beyond the range of a
// double, so the width between them overflows to infinity.
double hugeMagnitudes(std::mt19937_64 &rng, int, int)
{
    const double value = std::normal_distribution<double>()(rng);
    return rng() % 50 == 0 ? (value > 0 ? 1.7e308 : -1.7e308) : value * 1e300;
}
// About one row in 1000 is stretched by 1e9, which leaves nearly all other rows in the lowest of
// the equal-width bins.
double outliers(std::mt19937_64 &rng, int, int)
{
    const double value = std::exponential_distribution<double>()(rng);
    return rng() % 1000 == 0 ? value * 1e9 : value;
}
double ascending(std::mt19937_64 &, int i, int) { return 0.001 * i; }
// The integer division gives runs of seven equal values, each run 0.5 below the one before.
double descendingTies(std::mt19937_64 &, int i, int n) { return (double)((n - i) / 7) * 0.5; }

// The order matters: the tests count their seeds up along this table, so a shape put in the middle
// changes the columns of those after it. The non-finite test takes the first entry.
const Shape shapes[] = {{"normal", normal},
                        {"few values", fewValues},
                        {"whole numbers", wholeNumbers},
                        {"many whole numbers", manyWholeNumbers},
                        {"two values", twoValues},
                        {"constant", constant},
                        {"ties at the median", tiesAtMedian},
                        {"heavy maximum", heavyMaximum},
                        {"heavy minimum", heavyMinimum},
                        {"signed zeros", signedZeros},
                        {"denormals", denormals},
                        {"huge magnitudes", hugeMagnitudes},
                        {"outliers", outliers},
                        {"ascending", ascending},
                        {"descending with ties", descendingTies}};

std::vector<double> makeColumn(const Shape &shape, int n, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<double> column((size_t)n);
    for (int i = 0; i < n; i++) column[(size_t)i] = shape.draw(rng, i, n);
    return column;
}

struct Learnt {
    ColumnBins bins;
    std::vector<double> cuts;
};

Learnt learn(bool plain, const std::vector<double> &column, BinRule rule)
{
    // Scratch starts empty and is released after each learning, so no run can lean on what an
    // earlier one left in it.
    BinScratch scratch = {{nullptr, 0}, {nullptr, 0}};
    Learnt learnt;
    learnt.cuts.assign((size_t)rule.numBins, 0.0);
    const int32_t n = (int32_t)column.size();
    learnt.bins = plain
        ? learnBinsPlain(&host, &scratch, column.data(), n, rule, learnt.cuts.data())
        : learnBins(&host, &scratch, column.data(), n, rule, learnt.cuts.data());
    // A column that is kept uncut has no cuts to count. The clamp keeps a count below zero from
    // turning into a huge size_t.
    learnt.cuts.resize((size_t)std::max(0, learnt.bins.numCuts));
    releaseBinScratch(&host, &scratch);
    return learnt;
}

TEST(EngineBinning, OrderStatisticsGiveThePlainCutsBitForBit)
{
    const BinStrategy strategies[] = {binAuto, binQuantile, binUniform};
    const int32_t binCounts[] = {2, 3, 10, 64, 300};
    // Some bin counts divide a length evenly, as 1024 / 64 = 16; none of them divides 1537, so
    // there the quantile positions fall between rows.
    const int lengths[] = {1024, 1537, 20000};
    uint64_t seed = 1;
    for (const Shape &shape : shapes) {
        for (int n : lengths) {
            // One column serves all strategies and bin counts, and the seed moves on with each
            // shape and length. A failure can be repeated from the trace as long as the table
            // order is unchanged.
            const std::vector<double> column = makeColumn(shape, n, seed++);
            for (BinStrategy strategy : strategies) {
                for (int32_t numBins : binCounts) {
                    const BinRule rule = {strategy, numBins};
                    SCOPED_TRACE(std::string(shape.name) + ", n " + std::to_string(n)
                                 + ", strategy " + std::to_string(strategy) + ", bins "
                                 + std::to_string(numBins));
                    const Learnt fast = learn(false, column, rule);
                    const Learnt plain = learn(true, column, rule);
                    // The counts are compared first because the loop below indexes both cut
                    // vectors by the length of the plain one. For a kept column it runs zero
                    // times.
                    ASSERT_EQ(fast.bins.numCuts, plain.bins.numCuts);
                    for (size_t j = 0; j < plain.cuts.size(); j++) {
                        ASSERT_EQ(bitsOf(fast.cuts[j]), bitsOf(plain.cuts[j])) << "cut " << j;
                    }
                }
            }
        }
    }
}

/* A sparse column, learnt from its stored values and the count of rows not stored,
 * gets the cuts of its dense form, and its stored values the dense bins less zero's. */
TEST(EngineBinning, SparseColumnsGetTheCutsOfTheirDenseForm)
{
    const BinStrategy strategies[] = {binAuto, binQuantile, binUniform};
    const int32_t binCounts[] = {2, 10, 64};
    const int lengths[] = {60, 1537, 5000};
    // The ends are whole cases of their own: at 0.0 no drawn value is kept and the column is all
    // zeros, at 1.0 none is dropped.
    const double densities[] = {0.0, 0.02, 0.06, 0.3, 0.9, 1.0};
    uint64_t seed = 100;
    for (const Shape &shape : shapes) {
        for (int n : lengths) {
            for (double density : densities) {
                // One seed drives which rows are kept and the next one the values, so the two
                // choices do not share a random stream.
                std::mt19937_64 rng(seed++);
                std::vector<double> dense = makeColumn(shape, n, seed++);
                std::vector<double> stored;
                for (int i = 0; i < n; i++) {
                    const bool keep = std::uniform_real_distribution<double>()(rng) < density;
                    /* One row in 50 stores a zero, as a sparse matrix may. */
                    if (!keep && i % 50 == 7) stored.push_back(0.0);
                    if (!keep) dense[(size_t)i] = 0.0;
                    // A kept value that is itself zero is not stored and counts among the missing
                    // rows. The dense column may hold it as -0.0, and the cuts still have to match
                    // bit for bit.
                    if (keep && dense[(size_t)i] != 0.0) stored.push_back(dense[(size_t)i]);
                }
                for (BinStrategy strategy : strategies) {
                    for (int32_t numBins : binCounts) {
                        const BinRule rule = {strategy, numBins};
                        SCOPED_TRACE(std::string(shape.name) + ", n " + std::to_string(n)
                                     + ", density " + std::to_string(density) + ", strategy "
                                     + std::to_string(strategy) + ", bins "
                                     + std::to_string(numBins));
                        const Learnt plain = learn(true, dense, rule);
                        BinScratch scratch = {{nullptr, 0}, {nullptr, 0}};
                        std::vector<double> cuts((size_t)numBins, 0.0);
                        // The length n is passed beside the stored count; the difference is the
                        // number of zeros the learner must add without seeing them.
                        const ColumnBins bins =
                            learnSparseBins(&host, &scratch, stored.data(), (int32_t)stored.size(),
                                            n, rule, cuts.data());
                        releaseBinScratch(&host, &scratch);
                        ASSERT_EQ(bins.numCuts, plain.bins.numCuts);
                        // A kept column has no cuts, so there are no bins to compare.
                        if (bins.numCuts == keptColumn) continue;
                        for (size_t j = 0; j < plain.cuts.size(); j++) {
                            ASSERT_EQ(bitsOf(cuts[j]), bitsOf(plain.cuts[j])) << "cut " << j;
                        }
                        const int32_t numStored = (int32_t)stored.size();
                        std::vector<int32_t> states((size_t)numStored);
                        std::vector<int32_t> expected((size_t)numStored);
                        int32_t zeroBin = 0;
                        binNumbersOf(stored.data(), numStored, cuts.data(), bins.numCuts,
                                     expected.data(), 1);
                        const double zero = 0.0;
                        // Zero's bin is found with the same cuts and function as the others, since
                        // it depends on how many cuts lie at or below zero.
                        binNumbersOf(&zero, 1, cuts.data(), bins.numCuts, &zeroBin, 1);
                        sparseBinNumbersOf(stored.data(), numStored, cuts.data(), bins.numCuts,
                                           states.data());
                        for (int32_t i = 0; i < numStored; i++) {
                            // States count from zero's bin, so a row that is not stored has state
                            // 0. With cuts -1, 0.5 and 2, zero is in bin 1: a stored -3 gets 0 - 1
                            // = -1 and a stored 2.5 gets 3 - 1 = 2. States can thus be negative.
                            ASSERT_EQ(states[(size_t)i], expected[(size_t)i] - zeroBin) << i;
                        }
                    }
                }
            }
        }
    }
}

/* Small columns whose cuts follow from the rules by hand. */
TEST(EngineBinning, CutsFollowTheRules)
{
    struct Case {
        const char *what;
        std::vector<double> column;
        BinRule rule;
        int32_t numCuts;
        std::vector<double> cuts;
    };
    // Sorted, the fractions are 0.1, 0.35, 0.4, 0.8, and two bins of two rows start the upper one
    // at 0.4. In the quantile case the halfway point after four rows falls inside the run of 2.0,
    // so the cut is the next value, 3.0, with five rows below it. Uniform bins halve the range 0
    // to 10 at 5.0, though just one row lies above.
    const Case cases[] = {
        {"few distinct values: a cut at each but the smallest",
         {3.5, 1.5, 3.5, 2.5},
         {binQuantile, 3},
         2,
         {2.5, 3.5}},
        {"auto keeps whole numbers", {1.0, 5.0, 5.0, 9.0}, {binAuto, 3}, keptColumn, {}},
        {"auto cuts fractions", {0.1, 0.4, 0.35, 0.8}, {binAuto, 2}, 1, {0.4}},
        {"quantile: equal values share a bin",
         {1.0, 2.0, 2.0, 2.0, 2.0, 3.0, 4.0, 5.0},
         {binQuantile, 2},
         1,
         {3.0}},
        {"uniform between the extremes", {0.0, 1.0, 2.0, 10.0}, {binUniform, 2}, 1, {5.0}},
        {"a zero cut is +0.0", {-1.0, -0.0, 1.0}, {binQuantile, 5}, 2, {0.0, 1.0}},
    };
    for (const Case &one : cases) {
        SCOPED_TRACE(one.what);
        // The plain way is the reference of the tests above, so it has to meet the hand-worked
        // cuts too.
        for (bool plain : {false, true}) {
            const Learnt learnt = learn(plain, one.column, one.rule);
            ASSERT_EQ(learnt.bins.numCuts, one.numCuts);
            for (size_t j = 0; j < one.cuts.size(); j++) {
                EXPECT_EQ(bitsOf(learnt.cuts[j]), bitsOf(one.cuts[j])) << "cut " << j;
            }
        }
    }
}

TEST(EngineBinning, NonFiniteValuesAreReportedNotBinned)
{
    for (int n : {10, 5000}) {
        std::vector<double> column = makeColumn(shapes[0], n, 99);
        // The infinity comes before the NaN, so the report must name row n / 2 and say that it is
        // not a NaN, while both rows are counted.
        column[(size_t)n / 2] = std::numeric_limits<double>::infinity();
        column[(size_t)n - 1] = std::numeric_limits<double>::quiet_NaN();
        for (bool plain : {false, true}) {
            const Learnt learnt = learn(plain, column, {binQuantile, 10});
            EXPECT_EQ(learnt.bins.numNonFinite, 2);
            EXPECT_EQ(learnt.bins.firstNonFinite, n / 2);
            EXPECT_FALSE(learnt.bins.firstIsNaN);
        }
    }
}

/* Bin numbers count the cuts at or below a value; the prepared labels are those bins
 * compacted, as bytes or 32-bit. */
TEST(EngineBinning, LabelsAreTheBinsCompacted)
{
    const std::vector<double> column = {-4.0, 0.5, 1.0, 7.0, 9.0, 1.0, -4.0};
    // The value 1.0 equals a cut and belongs above it, in bin 2. No value lies from 2.0 up to 3.0,
    // so bin 3 stays empty.
    const std::vector<double> cuts = {0.0, 1.0, 2.0, 3.0, 8.0};
    std::vector<int32_t> bins(column.size());
    binNumbersOf(column.data(), (int32_t)column.size(), cuts.data(), (int32_t)cuts.size(),
                 bins.data(), 1);
    EXPECT_EQ(bins, (std::vector<int32_t>{0, 1, 2, 4, 5, 2, 0}));
    std::vector<uint32_t> labels(column.size());
    std::vector<uint8_t> narrow(column.size());
    Scratch scratch = {nullptr, 0};
    // The first pass offers room for byte labels, the second passes null and reads the 32-bit
    // ones. Both share one scratch, released after the loop.
    for (uint8_t *narrowLabels : {narrow.data(), (uint8_t *)nullptr}) {
        const Variable variable =
            prepareBinnedColumn(&host, &scratch, column.data(), (int32_t)column.size(), cuts.data(),
                                (int32_t)cuts.size(), labels.data(), narrowLabels);
        EXPECT_EQ(variable.numStates, 5);
        for (size_t i = 0; i < column.size(); i++) {
            const uint32_t label = narrowLabels ? variable.narrowLabels[i] : variable.labels[i];
            // Closing the gap at bin 3 moves the bins above it down by one: 7.0 goes from bin 4 to
            // label 3 and 9.0 from 5 to 4, which leaves five states.
            EXPECT_EQ(label, (uint32_t)(bins[i] < 3 ? bins[i] : bins[i] - 1));
        }
    }
    releaseScratch(&host, &scratch);
}

} // namespace
