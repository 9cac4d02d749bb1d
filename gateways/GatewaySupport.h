/*
 * What both gateways share: the refusal of inputs that are not real, full double
 * matrices or whose size leaves the 32-bit data model, counts of an array held as 32-bit signed integers, the truncation of a
 * numeric argument toward zero, and the test that an input holds enough values.
 * Everything here reaches the host only through Host.h.
 */
#ifndef WEIGHTED_GATEWAY_SUPPORT_H
#define WEIGHTED_GATEWAY_SUPPORT_H

#include <stdint.h>

#include "host/Host.h"

/* True when array is a real, full double matrix; otherwise prints
 * "Input %d must be a real, full double matrix\n" with the 1-based position of
 * the input (inputIndex is 0-based) and returns false. */
bool checkRealFullDouble(const mxArray *array, int inputIndex);

/* True when the rows and the columns of array each fit a 32-bit signed count (at most
 * 2147483647) and its elements the 32-bit unsigned column offsets (at most
 * 4294967295); otherwise prints which limit the input (1-based position; inputIndex
 * is 0-based) exceeds and returns false. Looks at the header only, never at the
 * data. */
bool checkWithinDataModel(const mxArray *array, int inputIndex);

/* Number of rows of array, as a 32-bit signed count (checkWithinDataModel has
 * passed it). */
int32_t rowCount(const mxArray *array);

/* Number of columns of array, as a 32-bit signed count (checkWithinDataModel has
 * passed it). */
int32_t columnCount(const mxArray *array);

/* True when array holds at least count values (rows times columns); a count of
 * 0 or less always holds. */
bool holdsAtLeast(const mxArray *array, int64_t count);

/* value truncated toward zero to a 32-bit signed integer; NaN and values whose
 * truncation lies outside the 32-bit range give -2147483648, as the processor's
 * own conversion does. */
int32_t truncateToInt32(double value);

#endif /* WEIGHTED_GATEWAY_SUPPORT_H */
