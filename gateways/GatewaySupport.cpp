/*
 * Checks and conversions shared by both gateways.
 */
#include "gateways/GatewaySupport.h"

bool checkRealFullDouble(const mxArray *array,
                         int inputIndex)
{
    if (mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array)) {
        return true;
    }
    mexPrintf("Input %d must be a real, full double matrix\n", inputIndex + 1);
    return false;
}

int32_t rowCount(const mxArray *array)
{
    return static_cast<int32_t>(mxGetM(array));
}

int32_t columnCount(const mxArray *array)
{
    return static_cast<int32_t>(mxGetN(array));
}

bool holdsAtLeast(const mxArray *array,
                  int64_t count)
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
