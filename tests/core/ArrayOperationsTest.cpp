/*
 * Discretisation, number of states, vector utilities and joint-state merging.
 */
#include <limits>

#include "CoreTestSupport.h"
#include "reference/core/ArrayOperations.h"

using coretest::abortMessage;
using coretest::inCleanCall;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();
// Written into output arrays beforehand, so that an element the call never wrote can be told from
// one set to 0.
const uint32_t untouched = 0xDEADBEEFu;

// One input with its expected labels and return value. numStates is signed because a count too
// large for int32_t is expected to wrap to 0 or below.
struct NormaliseCase {
    const char *name;
    std::vector<double> samples;
    std::vector<uint32_t> labels;
    int32_t numStates;
};

// The count is the largest label plus one, so gaps in the range count as states too. For 0.5, 1.7,
// -0.2 the floors are 0, 1, -1; subtracting -1 gives labels 1, 2, 0 and a count of 3.
TEST(NormaliseArray, LabelsAreFloorsMinusTheSmallestFloor)
{
    // The expected values treat NaN, infinities and floors outside the int32_t range as
    // -2147483648. Next to 1.0, a NaN therefore gives the label 1 + 2147483648 = 2147483649, and
    // the count 2147483650 wraps to -2147483646. In the last case the floors -2 and 2147483644
    // give 2147483646, the highest label whose count still fits.
    const std::vector<NormaliseCase> cases = {
        {"floors toward minus infinity", {0.5, 1.7, -0.2}, {1, 2, 0}, 3},
        {"absent states are kept", {3, 5, 3, 7}, {0, 2, 0, 4}, 5},
        {"negative fractions", {-0.2, 2.9, -1.0}, {0, 3, 0}, 4},
        {"constant", {4.2, 4.9, 4.0}, {0, 0, 0}, 1},
        {"NaN only", {nan, nan}, {0, 0}, 1},
        {"infinities and huge floors all give the same state",
         {inf, -inf, 1e300, -1e10},
         {0, 0, 0, 0},
         1},
        {"NaN next to an ordinary value wraps the count",
         {nan, 1.0},
         {0, 2147483649u},
         -2147483646},
        {"the full 32-bit range wraps the count to 0",
         {2147483647.5, -2147483648.0},
         {4294967295u, 0},
         0},
        {"largest range that fits", {-1.5, 2147483644.0}, {0, 2147483646u}, 2147483647},
    };
    for (const NormaliseCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t n = static_cast<int32_t>(c.samples.size());
        std::vector<uint32_t> labels(c.samples.size(), untouched);
        const int32_t numStates =
            inCleanCall([&] { return normaliseArray(c.samples.data(), labels.data(), n); });
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(numStates, c.numStates);
        // maxState can confirm only counts that did not wrap, as it ends the call on labels of
        // 2147483647 and above.
        if (c.numStates > 0) {
            EXPECT_EQ(inCleanCall([&] { return maxState(labels.data(), n); }), c.numStates);
        }
    }
}

TEST(NormaliseArray, EmptyVectorReturnsZeroAndTouchesNothing)
{
    const double samples[] = {1.0};
    uint32_t labels[] = {untouched};
    EXPECT_EQ(inCleanCall([&] { return normaliseArray(samples, labels, 0); }), 0);
    // This reads the figure for the latest call, so it has to stand before the call with length
    // -3.
    EXPECT_EQ(emulated::allocationsInLastCall(), 0u);
    // A negative length is treated like an empty vector.
    EXPECT_EQ(inCleanCall([&] { return normaliseArray(samples, labels, -3); }), 0);
    EXPECT_EQ(labels[0], untouched);
}

// An empty vector counts as one state, the same result as a largest label of 0. The label
// 2147483646 is the highest one accepted, since its count 2147483647 is the int32_t maximum.
TEST(MaxState, LargestLabelPlusOne)
{
    const std::vector<std::pair<std::vector<uint32_t>, int32_t>> cases = {
        {{}, 1},
        {{0, 2, 0, 4}, 5},
        {{7}, 8},
        {{2147483646u}, 2147483647},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(inCleanCall([&] {
                      return maxState(c.first.data(), static_cast<int32_t>(c.first.size()));
                  }),
                  c.second);
    }
}

// The first refused label, 2147483647, would need the count 2147483648, one more than int32_t
// holds. For 4294967295, adding one in 32 bits would wrap to 0 and look like a valid small count.
// The label sits in the middle, so looking only at the first or last entry would not find it.
TEST(MaxState, RefusesLabelsBeyondTheDataModel)
{
    const std::string tooMany = "Too many states: a variable spans more than 2147483647 states "
                                "(NaN or infinite values among finite "
                                "ones, or values too far apart)\n";
    for (uint32_t label : {2147483647u, 2147483648u, 4294967295u}) {
        const uint32_t labels[] = {0, label, 3};
        EXPECT_EQ(abortMessage([&] { maxState(labels, 3); }), tooMany) << label;
    }
}

// The accepted and refused pairs meet at the limit: 46341 * 46340 = 2147441940 fits, while 46341 *
// 46341 = 2147488281 does not. A factor above 32 bits is still accepted when the product is 0.
TEST(CheckedTableSize, ProductIn64BitsUpToTheLimit)
{
    const std::vector<std::pair<std::pair<int64_t, int64_t>, int32_t>> accepted = {
        {{3, 4}, 12},
        {{0, 5000000000LL}, 0},
        {{46341, 46340}, 2147441940},
        {{2147483647, 1}, 2147483647},
    };
    for (const auto &c : accepted) {
        EXPECT_EQ(inCleanCall([&] { return checkedTableSize(c.first.first, c.first.second); }),
                  c.second);
    }
    // 65537 * 65537 would wrap to 131073 in 32 bits and pass as a small table. INT64_MAX * 2 does
    // not fit even in 64 bits, so the refusal cannot rest on multiplying first and comparing
    // afterwards.
    const std::vector<std::pair<std::pair<int64_t, int64_t>, std::string>> refused = {
        {{65537, 65537},
         "Too many states: a joint table of 65537 by 65537 states exceeds 2147483647 cells\n"},
        {{46341, 46341},
         "Too many states: a joint table of 46341 by 46341 states exceeds 2147483647 cells\n"},
        {{2147483647, 2},
         "Too many states: a joint table of 2147483647 by 2 states exceeds 2147483647 cells\n"},
        {{INT64_MAX, 2},
         "Too many states: a joint table of 9223372036854775807 by 2 states exceeds 2147483647 "
         "cells\n"},
    };
    for (const auto &c : refused) {
        EXPECT_EQ(abortMessage([&] { checkedTableSize(c.first.first, c.first.second); }), c.second);
    }
}

TEST(CheckedCalloc, ZeroFilledOrTheAllocationMessage)
{
    // The block is left unreleased on purpose, so that the call result can show how many blocks
    // and bytes were requested.
    emulated::CallResult call = emulated::runCall([] {
        const double *block = static_cast<const double *>(checkedCalloc(4, sizeof(double)));
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(block[i], 0.0);
        }
    });
    EXPECT_FALSE(call.aborted);
    EXPECT_EQ(call.blocksHeld, 1u);
    EXPECT_EQ(call.bytesHeld, 4 * sizeof(double));

    emulated::setFailingAllocation(1);
    const std::string message = abortMessage([] { checkedCalloc(1, 1); });
    // Switched off before the next assertion, so that the failure there comes from the requested
    // size alone.
    emulated::setFailingAllocation(0);
    EXPECT_EQ(message, "Failed to allocate memory\n");
    // Converting -1 to size_t gives the largest size_t value, and multiplying that by
    // sizeof(double) exceeds the address range. A negative count must end in the allocation
    // message, not in a small wrapped block.
    EXPECT_EQ(abortMessage([] { checkedCalloc(static_cast<size_t>(int32_t{-1}), sizeof(double)); }),
              "Failed to allocate memory\n");
}

// With the host set to return null for zero bytes, a request for no elements must still give a
// usable block. The expected size of one double shows that the count was raised from 0 to 1, so an
// empty request is not mistaken for exhausted memory.
TEST(CheckedCalloc, NoElementsAskForOneFromAHostThatRefusesEmptyRequests)
{
    emulated::setNullForZeroBytes(true);
    emulated::CallResult call = emulated::runCall([] {
        const double *block = static_cast<const double *>(checkedCalloc(0, sizeof(double)));
        EXPECT_EQ(block[0], 0.0);
    });
    // The setting outlives the call, so it is put back before the assertions and the tests that
    // follow.
    emulated::setNullForZeroBytes(false);
    EXPECT_FALSE(call.aborted) << call.errorMessage;
    EXPECT_EQ(call.blocksHeld, 1u);
    EXPECT_EQ(call.bytesHeld, sizeof(double));
}

// The values are replaced in place: rewritten is what the same array must hold after the call.
struct UniqueCase {
    std::vector<double> values;
    std::vector<double> rewritten;
    int32_t numUnique;
};

// Numbering starts at 1 and follows equality of doubles. NaN equals nothing, itself included, so
// two NaNs get 1 and 2, whereas 0.0 and -0.0 compare equal and share 1.
TEST(NumberOfUniqueValues, RewritesByOrderOfFirstAppearance)
{
    const std::vector<UniqueCase> cases = {
        {{7, 3, 7, 9}, {1, 2, 1, 3}, 3},
        {{nan, nan}, {1, 2}, 2},
        {{0.0, -0.0}, {1, 1}, 1},
        {{2.5, nan, 2.5, -1.0}, {1, 2, 1, 3}, 3},
        {{}, {}, 0},
    };
    for (const UniqueCase &c : cases) {
        std::vector<double> values = c.values;
        EXPECT_EQ(inCleanCall([&] {
                      return numberOfUniqueValues(values.data(),
                                                  static_cast<int32_t>(values.size()));
                  }),
                  c.numUnique);
        EXPECT_EQ(values, c.rewritten);
    }
}

// The arguments after the data are the column length and then the number of columns. With length
// 3, column j starts at element 3 * j; with length 4, at 4 * j. The pointers refer to the caller's
// data, so freeing the pointer array leaves that data alone.
TEST(GenerateIndices, PointerPerColumnOwnedByTheCaller)
{
    double doubles[12] = {};
    int32_t ints[12] = {};
    emulated::CallResult call = emulated::runCall([&] {
        double **doubleColumns = generateDoubleIndices(doubles, 3, 4);
        int32_t **intColumns = generateIntIndices(ints, 4, 3);
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(doubleColumns[j], doubles + 3 * j);
        }
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(intColumns[j], ints + 4 * j);
        }
        // Even with no columns the result is a real block, and it is not kept here, which leaves
        // it held when the call ends.
        EXPECT_NE(generateDoubleIndices(doubles, 3, 0), nullptr);
        mxFree(doubleColumns);
        mxFree(intColumns);
    });
    EXPECT_FALSE(call.aborted);
    EXPECT_EQ(call.blocksHeld, 1u); /* the empty pointer array, reclaimed by the host */
}

TEST(IncrementVector, AddsOne)
{
    std::vector<double> values = {-1.0, 0.5, 41.0};
    inCleanCall([&] { incrementVector(values.data(), 3); });
    EXPECT_EQ(values, (std::vector<double>{0.0, 1.5, 42.0}));
}

// The double version prints only entries above 0, so 0.0, -1.0 and NaN are skipped while the
// printed index stays that of the array: 2.0 appears as i=3. The integer versions print every
// entry, and unsigned labels appear as signed numbers, 4294967295 as -1.
TEST(PrintVectors, OneLinePerPrintedEntry)
{
    const double doubles[] = {0.5, 0.0, -1.0, 2.0, nan};
    const int32_t ints[] = {-3, 4};
    const uint32_t labels[] = {1, 2147483648u, 4294967295u};
    EXPECT_EQ(emulated::runCall([&] { printDoubleVector(doubles, 5); }).printed,
              "Value at i=0, is 0.500000\nValue at i=3, is 2.000000\n");
    EXPECT_EQ(emulated::runCall([&] { printIntVector(ints, 2); }).printed,
              "Value at i=0, is -3\nValue at i=1, is 4\n");
    EXPECT_EQ(emulated::runCall([&] { printUintVector(labels, 3); }).printed,
              "Value at i=0, is 1\nValue at i=1, is -2147483648\nValue at i=2, is -1\n");
    EXPECT_EQ(emulated::runCall([&] { printIntVector(ints, 0); }).printed, "");
}

// Two label vectors with their expected joint labels. numStates is the largest merged label plus
// one, because label 0 is never given out.
struct MergeCase {
    const char *name;
    std::vector<uint32_t> first;
    std::vector<uint32_t> second;
    std::vector<uint32_t> merged;
    int32_t numStates;
};

// Each new pair takes the next label, in sample order. In the first case (0,0), (1,0), (0,0),
// (1,1) become 1, 2, 1, 3, and the return value is 4 for three distinct pairs. Input labels need
// not start at 0 or be dense, as the last case shows.
TEST(MergeArrays, LabelsByFirstAppearanceFromOne)
{
    const std::vector<MergeCase> cases = {
        {"pairs", {0, 1, 0, 1}, {0, 0, 0, 1}, {1, 2, 1, 3}, 4},
        {"constants", {2, 2, 2}, {5, 5, 5}, {1, 1, 1}, 2},
        {"a merged vector merged again", {1, 2, 1, 3}, {0, 1, 1, 1}, {1, 2, 3, 4}, 5},
        {"not normalised", {9, 0, 9}, {0, 7, 7}, {1, 2, 3}, 4},
    };
    for (const MergeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t n = static_cast<int32_t>(c.first.size());
        std::vector<uint32_t> merged(c.first.size(), untouched);
        EXPECT_EQ(inCleanCall([&] {
                      return mergeArrays(c.first.data(), c.second.data(), merged.data(), n);
                  }),
                  c.numStates);
        EXPECT_EQ(merged, c.merged);

        // Merging into either input must give the same labels as merging into a separate array.
        // Callers that fold one vector after another into a running joint state, such as
        // weightedCondMI, depend on this.
        std::vector<uint32_t> intoFirst = c.first;
        inCleanCall(
            [&] { return mergeArrays(intoFirst.data(), c.second.data(), intoFirst.data(), n); });
        EXPECT_EQ(intoFirst, c.merged);
        std::vector<uint32_t> intoSecond = c.second;
        inCleanCall(
            [&] { return mergeArrays(c.first.data(), intoSecond.data(), intoSecond.data(), n); });
        EXPECT_EQ(intoSecond, c.merged);
    }
}

// With no samples no label is handed out, so the count is the bare 1 that is otherwise added to
// the largest label.
TEST(MergeArrays, EmptyVectorsReturnOne)
{
    const uint32_t labels[] = {3};
    uint32_t merged[] = {untouched};
    EXPECT_EQ(inCleanCall([&] { return mergeArrays(labels, labels, merged, 0); }), 1);
    EXPECT_EQ(merged[0], untouched);
}

// Samples are discretised before merging: 2.5, 7, 2.9 become 0, 5, 0 and 1, 1, 3 become 0, 0, 2.
// The three pairs differ although the first and last samples share a floor in the first column.
TEST(MergeArrays, DiscretisedSamples)
{
    const double first[] = {2.5, 7, 2.9};
    const double second[] = {1, 1, 3};
    std::vector<uint32_t> merged(3);
    EXPECT_EQ(inCleanCall([&] { return discAndMergeArrays(first, second, merged.data(), 3); }), 4);
    EXPECT_EQ(merged, (std::vector<uint32_t>{1, 2, 3}));
}

TEST(MergeMultipleArrays, OneColumnIsDiscretisedAndMoreAreMergedInTurn)
{
    // Columns lie one after another with four samples each; the empty comments mark where a new
    // column begins.
    const std::vector<double> columns = {3, 5, 3, 7, /**/ 0, 0, 0, 1, /**/ 1, 1, 2, 2};
    std::vector<uint32_t> merged(4, untouched);
    // A single column is discretised and not renumbered, so its labels start at 0 and the gaps at
    // 1 and 3 remain. Its count of 5 is the range of floors, not the number of distinct values.
    EXPECT_EQ(inCleanCall([&] { return mergeMultipleArrays(columns.data(), merged.data(), 1, 4); }),
              5);
    EXPECT_EQ(merged, (std::vector<uint32_t>{0, 2, 0, 4}));

    /* (3,0) (5,0) (3,0) (7,1) give 1 2 1 3; with the third column 1 2 3 4. */
    EXPECT_EQ(inCleanCall([&] { return mergeMultipleArrays(columns.data(), merged.data(), 2, 4); }),
              4);
    EXPECT_EQ(merged, (std::vector<uint32_t>{1, 2, 1, 3}));
    EXPECT_EQ(inCleanCall([&] { return mergeMultipleArrays(columns.data(), merged.data(), 3, 4); }),
              5);
    EXPECT_EQ(merged, (std::vector<uint32_t>{1, 2, 3, 4}));
}

// A pair is stored as first + second * firstArity, with no renumbering. With arity 3, the pairs
// (0,0), (1,1), (2,1) give 0, 4, 5, and the return value is the full table size 3 * 2 = 6. A label
// that reaches its declared arity makes the call return -1 before anything is written.
TEST(MergeArraysArities, PairCellWithoutOffsetOrRefusal)
{
    const uint32_t first[] = {0, 1, 2};
    const uint32_t second[] = {0, 1, 1};
    std::vector<uint32_t> merged(3, untouched);
    EXPECT_EQ(
        inCleanCall([&] { return mergeArraysArities(first, 2, second, 2, merged.data(), 3); }), -1);
    EXPECT_EQ(
        inCleanCall([&] { return mergeArraysArities(first, 3, second, 1, merged.data(), 3); }), -1);
    EXPECT_EQ(merged, std::vector<uint32_t>(3, untouched));

    EXPECT_EQ(
        inCleanCall([&] { return mergeArraysArities(first, 3, second, 2, merged.data(), 3); }), 6);
    EXPECT_EQ(merged, (std::vector<uint32_t>{0, 4, 5}));

    /* The highest pair (2, 1) took the last cell, 5, and still passes against its count 6. */
    const uint32_t third[] = {1, 0, 1};
    // Merging in place with the previous count 6 as arity gives 0 + 6, 4 + 0 and 5 + 6, that is 6,
    // 4, 11 out of 12 cells.
    EXPECT_EQ(inCleanCall(
                  [&] { return mergeArraysArities(merged.data(), 6, third, 2, merged.data(), 3); }),
              12);
    EXPECT_EQ(merged, (std::vector<uint32_t>{6, 4, 11}));
}

// The declared arities are compared with the states found after discretising. The first column
// becomes 0, 1, 2, so declaring 2 states is refused with -1, while 3 is accepted.
TEST(MergeArraysArities, DiscretisedSamplesCheckedAgainstTheStatesFound)
{
    const double first[] = {10.5, 11, 12};
    const double second[] = {-1, 0, 0};
    std::vector<uint32_t> merged(3, untouched);
    EXPECT_EQ(inCleanCall(
                  [&] { return discAndMergeArraysArities(first, 2, second, 2, merged.data(), 3); }),
              -1);
    EXPECT_EQ(merged, std::vector<uint32_t>(3, untouched));
    EXPECT_EQ(inCleanCall(
                  [&] { return discAndMergeArraysArities(first, 3, second, 2, merged.data(), 3); }),
              6);
    EXPECT_EQ(merged, (std::vector<uint32_t>{0, 4, 5}));
    // With no samples, arities of 0 are enough, and the result is their product, 0.
    EXPECT_EQ(inCleanCall(
                  [&] { return discAndMergeArraysArities(first, 0, second, 0, merged.data(), 0); }),
              0);
}

// The count returned by one merge serves as the first arity of the next: 3 * 2 = 6, then 6 * 2 =
// 12. Passing the declared arity 3 again instead of 6 would make different triples share a cell.
TEST(MergeMultipleArraysArities, ChainsTheJointCount)
{
    const std::vector<double> columns = {0, 1, 2, /**/ 0, 1, 1, /**/ 1, 0, 1};
    std::vector<uint32_t> merged(3, untouched);
    const int32_t declared[] = {3, 2, 2};
    EXPECT_EQ(inCleanCall([&] {
                  return mergeMultipleArraysArities(columns.data(), merged.data(), 3, declared, 3);
              }),
              12);
    EXPECT_EQ(merged, (std::vector<uint32_t>{6, 4, 11}));

    // The third column holds labels 0 and 1 but is declared with one state, so the failure comes
    // only after the first two columns have been merged. A caller that gets -1 must not take the
    // output as unchanged.
    const int32_t tooFew[] = {3, 2, 1};
    EXPECT_EQ(inCleanCall([&] {
                  return mergeMultipleArraysArities(columns.data(), merged.data(), 3, tooFew, 3);
              }),
              -1);
    EXPECT_EQ(merged, (std::vector<uint32_t>{0, 4, 5})); /* what the last successful merge wrote */

    // With one column there is nothing to merge, and the arities may be null; the return value is
    // the number of states found.
    EXPECT_EQ(inCleanCall([&] {
                  return mergeMultipleArraysArities(columns.data(), merged.data(), 1, nullptr, 3);
              }),
              3);
    EXPECT_EQ(merged, (std::vector<uint32_t>{0, 1, 2}));
}

/* Two state vectors of 65537 states each: 65537 * 65537 wraps to 131073 in 32 bits. */
TEST(JointTables, RefusedWhenTheProductLeavesTheDataModel)
{
    // A single label of 65536 is enough to make a count of 65537, so three samples suffice to
    // reach the limit. Each vector alone is well within range; only the product of the two counts
    // is refused.
    const uint32_t first[] = {0, 65536, 65536};
    const uint32_t second[] = {65536, 0, 65536};
    const double firstSamples[] = {0, 65536, 65536};
    const double secondSamples[] = {65536, 0, 65536};
    uint32_t merged[3];
    const std::string tooMany =
        "Too many states: a joint table of 65537 by 65537 states exceeds 2147483647 cells\n";
    EXPECT_EQ(abortMessage([&] { mergeArrays(first, second, merged, 3); }), tooMany);
    EXPECT_EQ(abortMessage([&] { discAndMergeArrays(firstSamples, secondSamples, merged, 3); }),
              tooMany);
    EXPECT_EQ(abortMessage([&] { mergeArraysArities(first, 65537, second, 65537, merged, 3); }),
              tooMany);
    // The declared arities match the states found, so the result is the table size message and not
    // the -1 given for an arity that is too small.
    EXPECT_EQ(abortMessage([&] {
                  discAndMergeArraysArities(firstSamples, 65537, secondSamples, 65537, merged, 3);
              }),
              tooMany);
}

// NaN is discretised as -2147483648, so beside 1 and 3 it pushes their labels to 2147483649 and
// 2147483651, beyond what maxState accepts. The merge then ends the call with a message, where a
// plain discretisation only returns a wrapped count.
TEST(DiscretisedMerges, RefuseNaNNextToOrdinaryValues)
{
    const std::string tooMany = "Too many states: a variable spans more than 2147483647 states "
                                "(NaN or infinite values among finite "
                                "ones, or values too far apart)\n";
    const double ordinary[] = {1, 2, 3};
    const double withNaN[] = {1, nan, 3};
    uint32_t merged[3];
    EXPECT_EQ(abortMessage([&] { discAndMergeArrays(ordinary, withNaN, merged, 3); }), tooMany);
    // NaN stands in the first column here and in the second above, so both inputs are covered. The
    // declared arity of 4 does not turn the refusal into a -1.
    EXPECT_EQ(abortMessage([&] { discAndMergeArraysArities(withNaN, 4, ordinary, 3, merged, 3); }),
              tooMany);
    // The infinite value is in the third column, so the refusal has to hold for columns joined to
    // an existing merge as well as for the first pair.
    const std::vector<double> columns = {1, 2, 3, /**/ 1, 2, 3, /**/ -inf, 2, 3};
    EXPECT_EQ(abortMessage([&] { mergeMultipleArrays(columns.data(), merged, 3, 3); }), tooMany);
}

} // namespace
