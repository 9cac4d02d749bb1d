/*
 * What every core entry point owes the host: it releases every block it obtains,
 * it ends the call with "Failed to allocate memory\n" whichever of its allocations
 * is refused, and it refuses tables that would leave the data model instead of
 * writing past them.
 */
#include <limits>

#include "CoreTestSupport.h"
#include "reference/core/ArrayOperations.h"
#include "reference/core/CalculateProbability.h"
#include "reference/core/Entropy.h"
#include "reference/core/WeightedEntropy.h"
#include "reference/core/WeightedMutualInformation.h"

using coretest::abortMessage;

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const std::string failedAllocation = "Failed to allocate memory\n";
const std::string tooManyStates = "Too many states: a variable spans more than 2147483647 states "
                                  "(NaN or infinite values among finite ones, "
                                  "or values too far apart)\n";

// Couples a core call with the name that SCOPED_TRACE prints on failure. The call takes no
// arguments and returns nothing, so one entry can be run repeatedly: once in full, then once for
// each allocation to be refused.
struct EntryPoint {
    const char *name;
    std::function<void()> call;
};

// Label 3 is missing from xs although 4 occurs, so tables indexed by these labels have an empty
// cell: five states, four of them present.
const uint32_t xs[] = {0, 1, 1, 2, 0, 4};
const uint32_t ys[] = {1, 0, 1, 1, 0, 0};
const uint32_t zs[] = {0, 0, 1, 1, 1, 2};
// Rounded down, these are 0, 1, 1, 2, -1 and 4. Counted from the lowest they become 1, 2, 2, 3, 0
// and 5, which is not xs, so the discretising calls and the state-vector calls work on different x
// data.
const double xSamples[] = {0.5, 1.5, 1.2, 2.9, -0.1, 4};
const double ySamples[] = {11, 10, 11, 11.5, 10, 10};
const double zSamples[] = {-3, -3, -2, -2, -1.5, -1};
// The last weight is negative, so the weighted calls also run with a value that no probability
// could take.
const double weights[] = {0.5, 1, 2, 1.5, 1, -0.25};
const int32_t n = 6;

/* Every core entry point that allocates, each on the vectors above; records are
 * released by the call itself. */
std::vector<EntryPoint> entryPoints()
{
    // Results are dropped, because these calls are judged only by the blocks they hold and the
    // message they end with. The list is kept by hand: a core function that allocates is covered
    // by the refusal test only once it has an entry here.
    return {
        {"normaliseArray",
         [] {
             // Output buffers are local arrays, so they do not count as host blocks and the totals
             // show only what the core itself obtained.
             uint32_t labels[n];
             normaliseArray(xSamples, labels, n);
         }},
        {"numberOfUniqueValues",
         [] {
             double values[] = {3, 1, 3};
             numberOfUniqueValues(values, 3);
         }},
        {"generateDoubleIndices",
         [] {
             double matrix[6] = {};
             // The returned block belongs to the caller. Without this mxFree the undisturbed run
             // would report a block left held.
             mxFree(generateDoubleIndices(matrix, 3, 2));
         }},
        {"generateIntIndices",
         [] {
             int32_t matrix[6] = {};
             mxFree(generateIntIndices(matrix, 2, 3));
         }},
        {"mergeArrays",
         [] {
             uint32_t merged[n];
             mergeArrays(xs, ys, merged, n);
         }},
        {"discAndMergeArrays",
         [] {
             uint32_t merged[n];
             discAndMergeArrays(xSamples, ySamples, merged, n);
         }},
        {"discAndMergeArraysArities",
         [] {
             uint32_t merged[n];
             discAndMergeArraysArities(xSamples, 5, ySamples, 2, merged, n);
         }},
        {"mergeMultipleArrays",
         [] {
             double columns[3 * n];
             // Lays the three vectors out column after column, sample i of column k at k * n + i.
             // With n = 6, ySamples[2] lands at index 8.
             for (int i = 0; i < n; ++i) {
                 columns[i] = xSamples[i];
                 columns[n + i] = ySamples[i];
                 columns[2 * n + i] = zSamples[i];
             }
             uint32_t merged[n];
             // Two entry points share this call, so the allocations of the second are numbered
             // after those of the first. The second overwrites merged, which is harmless because
             // nothing reads it.
             mergeMultipleArrays(columns, merged, 3, n);
             // One declared state count per column, in column order. They equal the numbers of
             // different values after rounding down: five in xSamples, two in ySamples, three in
             // zSamples.
             const int32_t declared[] = {5, 2, 3};
             mergeMultipleArraysArities(columns, merged, 3, declared, n);
         }},
        {"calculateProbability", [] { freeProbabilityState(calculateProbability(xs, n)); }},
        {"discAndCalcProbability",
         [] { freeProbabilityState(discAndCalcProbability(xSamples, n)); }},
        {"calculateJointProbability",
         [] { freeJointProbabilityState(calculateJointProbability(xs, ys, n)); }},
        {"discAndCalcJointProbability",
         [] { freeJointProbabilityState(discAndCalcJointProbability(xSamples, ySamples, n)); }},
        {"calculateWeightedProbability",
         [] { freeWeightedProbState(calculateWeightedProbability(xs, weights, n)); }},
        {"discAndCalcWeightedProbability",
         [] { freeWeightedProbState(discAndCalcWeightedProbability(xSamples, weights, n)); }},
        {"calculateWeightedJointProbability",
         [] { freeWeightedJointProbState(calculateWeightedJointProbability(xs, ys, weights, n)); }},
        {"discAndCalcWeightedJointProbability",
         [] {
             // The record goes straight to its own release function. When an allocation is
             // refused, the call is expected to end before there is a record to pass on.
             freeWeightedJointProbState(
                 discAndCalcWeightedJointProbability(xSamples, ySamples, weights, n));
         }},
        {"calcEntropy", [] { calcEntropy(xs, n); }},
        {"discAndCalcEntropy", [] { discAndCalcEntropy(xSamples, n); }},
        {"calcJointEntropy", [] { calcJointEntropy(xs, ys, n); }},
        {"discAndCalcJointEntropy", [] { discAndCalcJointEntropy(xSamples, ySamples, n); }},
        {"calcConditionalEntropy", [] { calcConditionalEntropy(xs, ys, n); }},
        {"discAndCalcConditionalEntropy",
         [] { discAndCalcConditionalEntropy(xSamples, ySamples, n); }},
        {"calcWeightedEntropy", [] { calcWeightedEntropy(xs, weights, n); }},
        {"discAndCalcWeightedEntropy", [] { discAndCalcWeightedEntropy(xSamples, weights, n); }},
        {"calcWeightedJointEntropy", [] { calcWeightedJointEntropy(xs, ys, weights, n); }},
        {"discAndCalcWeightedJointEntropy",
         [] { discAndCalcWeightedJointEntropy(xSamples, ySamples, weights, n); }},
        {"calcWeightedConditionalEntropy",
         [] { calcWeightedConditionalEntropy(xs, ys, weights, n); }},
        {"discAndCalcWeightedConditionalEntropy",
         [] { discAndCalcWeightedConditionalEntropy(xSamples, ySamples, weights, n); }},
        {"calcWeightedMutualInformation",
         [] { calcWeightedMutualInformation(xs, ys, weights, n); }},
        {"discAndCalcWeightedMutualInformation",
         [] { discAndCalcWeightedMutualInformation(xSamples, ySamples, weights, n); }},
        {"calcWeightedConditionalMutualInformation",
         [] { calcWeightedConditionalMutualInformation(xs, ys, zs, weights, n); }},
        {"discAndCalcWeightedConditionalMutualInformation",
         [] {
             discAndCalcWeightedConditionalMutualInformation(xSamples, ySamples, zSamples, weights,
                                                             n);
         }},
    };
}

class CallContract : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Both settings outlive a single call, so they are cleared here even if a test stops
        // halfway. Otherwise the next test would inherit refused allocations or the small limit; 0
        // turns either one off.
        emulated::setFailingAllocation(0);
        emulated::setAllocationLimit(0);
    }
};

TEST_F(CallContract, EveryBlockReleasedAndEveryRefusedAllocationEndsTheCall)
{
    for (const EntryPoint &entry : entryPoints()) {
        SCOPED_TRACE(entry.name);
        // The undisturbed run comes first. It checks that the blocks are released and also
        // supplies the number of allocations for the loop below.
        coretest::expectClean(emulated::runCall(entry.call));
        // Has to be read before abortMessage starts another call, since it describes the last call
        // only.
        const std::size_t numAllocations = emulated::allocationsInLastCall();
        // With a count of zero the loop below would not run, and the refusal check would pass
        // without testing anything.
        EXPECT_GT(numAllocations, 0u);
        // Refuses one allocation per run, counting from 1. An entry with three allocations is
        // therefore run four times: once undisturbed, then with the first, second and third
        // refused.
        for (std::size_t refused = 1; refused <= numAllocations; ++refused) {
            emulated::setFailingAllocation(refused);
            EXPECT_EQ(abortMessage(entry.call), failedAllocation) << "allocation " << refused;
        }
        // Needed before the next entry, whose first run must be undisturbed to give a true count.
        emulated::setFailingAllocation(0);
    }
}

TEST_F(CallContract, EmptyVectorsHoldNoBlockEither)
{
    // Null pointers are allowed here because the length is 0. Unlike the test above, this one does
    // not demand that an allocation takes place, only that the call ends normally and holds
    // nothing afterwards.
    const std::vector<EntryPoint> calls = {
        {"discAndCalcWeightedEntropy", [] { discAndCalcWeightedEntropy(nullptr, nullptr, 0); }},
        {"discAndCalcWeightedConditionalEntropy",
         [] { discAndCalcWeightedConditionalEntropy(nullptr, nullptr, nullptr, 0); }},
        {"calcWeightedConditionalMutualInformation",
         [] { calcWeightedConditionalMutualInformation(nullptr, nullptr, nullptr, nullptr, 0); }},
        {"discAndCalcWeightedConditionalMutualInformation",
         [] {
             discAndCalcWeightedConditionalMutualInformation(nullptr, nullptr, nullptr, nullptr, 0);
         }},
        {"discAndCalcJointEntropy", [] { discAndCalcJointEntropy(nullptr, nullptr, 0); }},
    };
    for (const EntryPoint &entry : calls) {
        SCOPED_TRACE(entry.name);
        coretest::expectClean(emulated::runCall(entry.call));
    }
}

/* Two state vectors of 65537 states each: the product wraps to 131073 in 32 bits, so a
 * table sized in 32 bits would be written far past its end. */
TEST_F(CallContract, JointTablesBeyondTheDataModelAreRefused)
{
    // The state count follows the largest label, not the number of different labels: 0, 7 and
    // 65536 are three values but make 65537 states.
    static const uint32_t wide[] = {0, 65536, 7, 65536};
    static const uint32_t alsoWide[] = {65536, 0, 65536, 3};
    // Whole numbers starting at 0, so discretising gives back the labels of wide and the same
    // message is expected.
    static const double wideSamples[] = {0, 65536, 7, 65536};
    static const double alsoWideSamples[] = {65536, 0, 65536, 3};
    // Two states by 65537 is only 131074 cells, which fits. With narrow as the data, the refusal
    // must come from pairing the target with the condition.
    static const uint32_t narrow[] = {0, 1, 0, 1};
    static const double unit[] = {1, 1, 1, 1};
    // The records returned by the first two calls are not released, because the call is expected
    // to end before they exist.
    const std::vector<EntryPoint> calls = {
        {"calculateJointProbability", [] { calculateJointProbability(wide, alsoWide, 4); }},
        {"calculateWeightedJointProbability",
         [] { calculateWeightedJointProbability(wide, alsoWide, unit, 4); }},
        {"calcJointEntropy", [] { calcJointEntropy(wide, alsoWide, 4); }},
        {"calcConditionalEntropy", [] { calcConditionalEntropy(wide, alsoWide, 4); }},
        {"discAndCalcJointEntropy",
         [] { discAndCalcJointEntropy(wideSamples, alsoWideSamples, 4); }},
        {"calcWeightedJointEntropy", [] { calcWeightedJointEntropy(wide, alsoWide, unit, 4); }},
        {"calcWeightedConditionalEntropy",
         [] { calcWeightedConditionalEntropy(wide, alsoWide, unit, 4); }},
        {"calcWeightedMutualInformation",
         [] { calcWeightedMutualInformation(wide, alsoWide, unit, 4); }},
        {"discAndCalcWeightedMutualInformation",
         [] { discAndCalcWeightedMutualInformation(wideSamples, alsoWideSamples, unit, 4); }},
        {"calcWeightedConditionalMutualInformation: target by condition",
         [] { calcWeightedConditionalMutualInformation(narrow, wide, alsoWide, unit, 4); }},
        {"discAndCalcWeightedConditionalMutualInformation: target by condition",
         [] {
             static const double narrowSamples[] = {0, 1, 0, 1};
             discAndCalcWeightedConditionalMutualInformation(narrowSamples, wideSamples,
                                                             alsoWideSamples, unit, 4);
         }},
    };
    for (const EntryPoint &entry : calls) {
        SCOPED_TRACE(entry.name);
        // Both variables have 65537 states, so one message serves for every pairing and for either
        // argument order.
        EXPECT_EQ(
            abortMessage(entry.call),
            "Too many states: a joint table of 65537 by 65537 states exceeds 2147483647 cells\n");
    }
}

TEST_F(CallContract, SampleVectorsSpanningTooManyStatesAreRefused)
{
    // One NaN, and below it one infinity, among finite values, which is the mixture the expected
    // message describes.
    static const double withNaN[] = {1, nan, 3, 2};
    static const double withInfinity[] = {1, 2, -std::numeric_limits<double>::infinity(), 2};
    // Spans 3000000001 states. That would still fit an unsigned 32-bit count, so the limit has to
    // be the signed one.
    static const double farApart[] = {0, 3e9, 1, 2};
    // Each value fits a signed 32-bit integer, but the span is 4294967296 states, which wraps to 0
    // in 32 bits. The difference itself has to be computed in something wider.
    static const double extremes[] = {-2147483648.0, 2147483647.0, 0, 0};
    // Only four states, so a refusal can be caused only by the vector under test in the other
    // argument.
    static const double ordinary[] = {1, 2, 3, 4};
    static const double unit[] = {1, 1, 1, 1};
    for (const double *samples : {withNaN, withInfinity, farApart, extremes}) {
        // Built anew for each vector because the lambdas copy the pointer samples. The static
        // arrays need no capture.
        const std::vector<EntryPoint> calls = {
            {"discAndCalcEntropy", [=] { discAndCalcEntropy(samples, 4); }},
            {"discAndCalcWeightedEntropy", [=] { discAndCalcWeightedEntropy(samples, unit, 4); }},
            {"discAndCalcWeightedJointEntropy: first",
             [=] { discAndCalcWeightedJointEntropy(samples, ordinary, unit, 4); }},
            {"discAndCalcWeightedConditionalEntropy: condition",
             [=] { discAndCalcWeightedConditionalEntropy(ordinary, samples, unit, 4); }},
            {"discAndCalcWeightedMutualInformation: second",
             [=] { discAndCalcWeightedMutualInformation(ordinary, samples, unit, 4); }},
            {"discAndCalcWeightedConditionalMutualInformation: data",
             [=] {
                 discAndCalcWeightedConditionalMutualInformation(samples, ordinary, ordinary, unit,
                                                                 4);
             }},
            {"discAndCalcWeightedConditionalMutualInformation: condition",
             [=] {
                 discAndCalcWeightedConditionalMutualInformation(ordinary, ordinary, samples, unit,
                                                                 4);
             }},
        };
        for (const EntryPoint &entry : calls) {
            SCOPED_TRACE(entry.name);
            EXPECT_EQ(abortMessage(entry.call), tooManyStates);
        }
    }
}

/* 2147483647 states is the most a variable may have: it is accepted, and its table of
 * that many cells then meets the host's memory limit instead. */
TEST_F(CallContract, TheWidestVariableReachesTheAllocation)
{
    // Rounded down, -1.5 becomes -2, so the labels run from 0 to 2147483646: exactly 2147483647
    // states. Rounding towards zero would give one state fewer and miss the boundary.
    static const double widest[] = {-1.5, 2147483644.0};
    static const double unit[] = {1, 1};
    // Keeps the test from really obtaining a table of about two thousand million cells. The limit
    // holds for both calls below, until TearDown.
    emulated::setAllocationLimit(1 << 20);
    // The message tells which check ended the call: tooManyStates here would mean that the widest
    // permitted variable had been turned away.
    EXPECT_EQ(abortMessage([] { discAndCalcWeightedEntropy(widest, unit, 2); }), failedAllocation);
    EXPECT_EQ(abortMessage([] { discAndCalcEntropy(widest, 2); }), failedAllocation);
}

} // namespace
