// The emulated host behaves as the deliverables rely on: zero-filled tracked
// blocks, reclaim at the end of a call, an error that ends the call, captured
// printing, a refusing allocator, and output slots handed over (or caught when
// written past the end).
#include <gtest/gtest.h>

#include <cstring>

#include "emulated_host/EmulatedHost.h"

namespace {

using emulated::CallResult;

TEST(EmulatedHost, BlocksAreZeroFilledTrackedAndReclaimed)
{
    CallResult result = emulated::runCall([] {
        // Of the three blocks asked for, the 64-byte one and the empty one are still held at the
        // end. The peak is 64 + 24 = 88, taken while the 24-byte block was not yet freed.
        auto *block = static_cast<unsigned char *>(mxCalloc(16, 4));
        for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], 0);
        mxFree(mxCalloc(3, 8));
        // A request for zero bytes gets a block of its own by default, which raises the block
        // count but not the byte count.
        mxCalloc(0, 8);
    });
    EXPECT_FALSE(result.aborted);
    EXPECT_EQ(result.blocksHeld, 2u);
    EXPECT_EQ(result.bytesHeld, 64u);
    EXPECT_EQ(result.peakBytesHeld, 88u);
    EXPECT_EQ(result.invalidFrees, 0u);

    // The counts belong to one call: the two blocks held above must not show up in the next one.
    CallResult next = emulated::runCall([] {});
    EXPECT_EQ(next.blocksHeld, 0u);
}

TEST(EmulatedHost, ErrorEndsTheCallAndPrintingIsCaptured)
{
    bool reachedAfterError = false;
    CallResult result = emulated::runCall([&] {
        mexPrintf("k = %d, x = %f\n", 3, 0.5);
        // Allocated before the error and not freed, so the result has to report it although the
        // call was cut short.
        mxCalloc(4, 4);
        mexErrMsgTxt("stop here\n");
        reachedAfterError = true;
    });
    EXPECT_TRUE(result.aborted);
    EXPECT_EQ(result.errorMessage, "stop here\n");
    EXPECT_EQ(result.printed, "k = 3, x = 0.500000\n");
    EXPECT_EQ(result.blocksHeld, 1u);
    EXPECT_FALSE(reachedAfterError);
}

TEST(EmulatedHost, AllocationLimitAndFailingAllocationAnswerNull)
{
    // Starts as a non-null value, so that a null afterwards can only come from the allocator;
    // withinLimit starts null for the opposite reason.
    void *overLimit = reinterpret_cast<void *>(1);
    void *withinLimit = nullptr;
    // The limit covers the blocks together: 80 bytes fit, and 24 more would make 104. The second
    // request alone would have fitted.
    emulated::setAllocationLimit(100);
    emulated::runCall([&] {
        withinLimit = mxCalloc(10, 8);
        overLimit = mxCalloc(3, 8);
    });
    // The setting outlives the call, so it is put back to 0, meaning no limit, before the next
    // allocations.
    emulated::setAllocationLimit(0);
    EXPECT_NE(withinLimit, nullptr);
    EXPECT_EQ(overLimit, nullptr);

    void *blocks[3] = {};
    // Requests are counted from 1 and just the second is refused; the third succeeds again. The
    // refused one still counts in allocationsInLastCall.
    emulated::setFailingAllocation(2);
    emulated::runCall([&] {
        for (void *&block : blocks) block = mxCalloc(1, 1);
    });
    emulated::setFailingAllocation(0);
    EXPECT_NE(blocks[0], nullptr);
    EXPECT_EQ(blocks[1], nullptr);
    EXPECT_NE(blocks[2], nullptr);
    EXPECT_EQ(emulated::allocationsInLastCall(), 3u);
}

TEST(EmulatedHost, NullForZeroBytesRefusesOnlyEmptyRequests)
{
    struct Request {
        std::size_t count;
        std::size_t size;
        bool nullForZeroBytes;
        bool answeredNull;
    };
    // Each empty request, by count or by size, is tried under both settings. The last two rows
    // show that the setting leaves non-empty requests alone.
    const Request requests[] = {
        {0, 8, false, false}, {5, 0, false, false}, {0, 8, true, true},
        {5, 0, true, true},   {1, 1, true, false},  {2, 8, true, false},
    };
    for (const Request &r : requests) {
        void *block = nullptr;
        emulated::setNullForZeroBytes(r.nullForZeroBytes);
        CallResult result = emulated::runCall([&] { block = mxCalloc(r.count, r.size); });
        emulated::setNullForZeroBytes(false);
        EXPECT_EQ(block == nullptr, r.answeredNull) << r.count << " x " << r.size << " bytes";
        EXPECT_EQ(result.blocksHeld, r.answeredNull ? 0u : 1u);
    }
}

TEST(EmulatedHost, UnstoredMatrixClaimsItsShapeWithoutStorage)
{
    // Cut to 32 bits, this row count would read as 6, a harmless-looking size. The column count is
    // one more than a signed 32-bit integer can hold.
    const std::size_t rows = (std::size_t{1} << 32) + 6;
    const std::size_t columns = std::size_t{1} << 31;
    emulated::ArrayPtr claimed = emulated::makeUnstoredMatrix(rows, columns);
    EXPECT_EQ(mxGetM(claimed.get()), rows);
    EXPECT_EQ(mxGetN(claimed.get()), columns);
    EXPECT_TRUE(mxIsDouble(claimed.get()));
    EXPECT_NE(mxGetPr(claimed.get()), nullptr);

    const mxArray *input = claimed.get();
    // Even an input that claims about 2^63 elements must pass through a call, including the check
    // for changed inputs.
    CallResult result =
        emulated::callMexFunction([](int, mxArray **, int, const mxArray **) {}, 1, {input});
    EXPECT_FALSE(result.modifiedInputs);
}

TEST(EmulatedHost, FreeingAForeignBlockIsCounted)
{
    int local = 0;
    CallResult result = emulated::runCall([&] { mxFree(&local); });
    EXPECT_EQ(result.invalidFrees, 1u);
}

TEST(EmulatedHost, ArrayQueriesAndScalars)
{
    auto matrix = emulated::makeMatrix(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(mxGetM(matrix.get()), 2u);
    EXPECT_EQ(mxGetN(matrix.get()), 3u);
    EXPECT_EQ(mxGetPr(matrix.get())[5], 6.0);
    EXPECT_EQ(mxGetScalar(matrix.get()), 1.0);
    EXPECT_TRUE(mxIsDouble(matrix.get()));
    // An empty matrix has no first element, and the emulated host answers 0.0 for it.
    EXPECT_EQ(mxGetScalar(emulated::makeMatrix(0, 1).get()), 0.0);

    auto integers = emulated::makeArray(emulated::ArrayClass::Int32, 1, 1);
    EXPECT_FALSE(mxIsDouble(integers.get()));
    EXPECT_TRUE(mxIsComplex(emulated::makeArray(emulated::ArrayClass::Double, 1, 1, true).get()));
    EXPECT_TRUE(
        mxIsSparse(emulated::makeArray(emulated::ArrayClass::Double, 1, 1, false, true).get()));
}

// Ignores how many outputs were asked for and stores two. The last matrix goes into no slot, which
// makes it the stray array counted below.
void fillTwoSlots(int, mxArray *outputs[], int, const mxArray *inputs[])
{
    outputs[0] = mxCreateDoubleMatrix(2, 1, mxREAL);
    mxGetPr(outputs[0])[1] = mxGetScalar(inputs[0]);
    outputs[1] = mxCreateDoubleMatrix(1, 1, mxREAL);
    mxCreateDoubleMatrix(1, 1, mxREAL);
}

void writeIntoInput(int, mxArray *[], int, const mxArray *inputs[]) { mxGetPr(inputs[0])[0] = 9.0; }

TEST(EmulatedHost, OutputSlotsAreHandedOverAndOverrunsCaught)
{
    auto input = emulated::makeColumn({7.0});
    CallResult both = emulated::callMexFunction(fillTwoSlots, 2, {input.get()});
    ASSERT_EQ(both.outputs.size(), 2u);
    EXPECT_EQ(emulated::values(both.outputs[0].get()), (std::vector<double>{0.0, 7.0}));
    EXPECT_EQ(both.strayArrays, 1u);
    EXPECT_FALSE(both.wroteBeyondSlots);

    // With one output asked for, the store into outputs[1] falls past the end and is reported,
    // while the first output is still handed over.
    CallResult one = emulated::callMexFunction(fillTwoSlots, 1, {input.get()});
    ASSERT_EQ(one.outputs.size(), 1u);
    EXPECT_TRUE(one.wroteBeyondSlots);

    // The last argument provides two slots although no output is asked for, so both stores have a
    // place and both arrays come back.
    CallResult none = emulated::callMexFunction(fillTwoSlots, 0, {input.get()}, 2);
    EXPECT_EQ(none.outputs.size(), 2u);

    // Kept last because it writes over the 7.0 that the first check relies on.
    EXPECT_TRUE(emulated::callMexFunction(writeIntoInput, 0, {input.get()}).modifiedInputs);
}

} // namespace
