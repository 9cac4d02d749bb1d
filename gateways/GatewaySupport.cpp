/*
 * Checks and conversions shared by both gateways.
 */
#include "gateways/GatewaySupport.h"

bool checkRealFullDouble(const mxArray *array, int inputIndex)
{
    if (mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array)) {
        return true;
    }
    mexPrintf("Input %d must be a real, full double matrix\n", inputIndex + 1);
    return false;
}

/* Most rows or columns of an input, and most elements, that the data model holds. */
static const size_t MAX_COUNT = 2147483647;
static const uint64_t MAX_ELEMENTS = 4294967295u;

bool checkWithinDataModel(const mxArray *array, int inputIndex)
{
    const size_t rows = mxGetM(array);
    const size_t columns = mxGetN(array);
    if (rows > MAX_COUNT) {
        mexPrintf("Input %d has more than 2147483647 rows, the largest count supported\n",
                  inputIndex + 1);
        return false;
    }
    if (columns > MAX_COUNT) {
        mexPrintf("Input %d has more than 2147483647 columns, the largest count supported\n",
                  inputIndex + 1);
        return false;
    }
    /* Both counts are below 2^31, so their product fits in 64 bits. */
    if (static_cast<uint64_t>(rows) * columns > MAX_ELEMENTS) {
        mexPrintf("Input %d has more than 4294967295 elements, the largest matrix supported\n",
                  inputIndex + 1);
        return false;
    }
    return true;
}

int32_t rowCount(const mxArray *array) { return static_cast<int32_t>(mxGetM(array)); }

int32_t columnCount(const mxArray *array) { return static_cast<int32_t>(mxGetN(array)); }

bool holdsAtLeast(const mxArray *array, int64_t count)
{
    if (count <= 0) {
        return true;
    }
    /* The array exists in memory, so its number of elements fits in 64 bits. */
    return static_cast<uint64_t>(mxGetM(array)) * mxGetN(array) >= static_cast<uint64_t>(count);
}

int32_t truncateToInt32(double value)
{
    /* Both bounds are exact doubles; NaN fails the comparison and falls through. */
    if (value > -2147483649.0 && value < 2147483648.0) {
        return static_cast<int32_t>(value);
    }
    return INT32_MIN;
}
