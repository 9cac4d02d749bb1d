/*
 * Checked allocation, discretisation, vector utilities and joint-state merging.
 */
#include "reference/core/ArrayOperations.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "host/Host.h"
#include "host/RefusalTexts.h"

/* Ends the call for a state vector whose number of states leaves the data model. */
static void refuseTooManyStates(void) { mexErrMsgTxt(tooManyStatesMessage); }

void *checkedCalloc(size_t count, size_t elementSize)
{
    /* A request for no elements asks for one, so a host that answers empty
     * requests with null does not end the call. */
    void *block = mxCalloc(count == 0 ? 1 : count, elementSize);
    if (block == NULL) {
        mexErrMsgTxt(failedAllocationMessage);
    }
    return block;
}

int32_t checkedTableSize(int64_t numFirstStates, int64_t numSecondStates)
{
    int64_t numCells = 0;
    // The builtin catches a product beyond 64 bits, the comparisons one that fits 64 bits but not
    // the int32_t result. For example 65536 by 32767 gives 2147418112 cells and passes, while
    // 65536 by 32768 gives 2147483648 and ends the call.
    if (__builtin_mul_overflow(numFirstStates, numSecondStates, &numCells)
        || numCells > MAX_NUMBER_OF_STATES || numCells < INT32_MIN) {
        char message[160];
        snprintf(message, sizeof(message), tooManyJointCellsFormat, (long long)numFirstStates,
                 (long long)numSecondStates);
        mexErrMsgTxt(message);
    }
    return (int32_t)numCells;
}

/* Floor of a sample as a 32-bit signed integer; NaN, infinities and floors outside
 * the 32-bit signed range give INT32_MIN. */
static int32_t floorToInt32(double sample)
{
    double floored = floor(sample);
    // The range is tested before the cast because converting an out-of-range double to an integer
    // is undefined. NaN fails both comparisons and so takes the INT32_MIN path too.
    if (floored >= -2147483648.0 && floored <= 2147483647.0) {
        return (int32_t)floored;
    }
    return INT32_MIN;
}

// Two passes: the first stores the floors and finds their range, the second subtracts the
// smallest. Samples 1.5, -0.2 and 3.0 have floors 1, -1 and 3, so the labels are 2, 0 and 4 and
// the result is 5; states 1 and 3 are counted although no sample has them.
int32_t normaliseArray(const double *samples, uint32_t *labels, int32_t n)
{
    if (n <= 0) {
        return 0;
    }
    int32_t *floors = checkedAllocArray<int32_t>((size_t)n);
    int32_t smallest = floorToInt32(samples[0]);
    int32_t largest = smallest;
    for (int32_t i = 0; i < n; i++) {
        floors[i] = floorToInt32(samples[i]);
        if (floors[i] < smallest) {
            smallest = floors[i];
        }
        if (floors[i] > largest) {
            largest = floors[i];
        }
    }
    for (int32_t i = 0; i < n; i++) {
        // Unsigned subtraction gives the right distance even when the floors lie further apart
        // than a signed 32-bit integer can hold.
        labels[i] = (uint32_t)floors[i] - (uint32_t)smallest;
    }
    mxFree(floors);
    // A span of more than 2147483647 states comes out as zero or negative here; callers detect it
    // from this result or by passing the labels to maxState.
    return (int32_t)((uint32_t)largest - (uint32_t)smallest + 1u);
}

int32_t maxState(const uint32_t *labels, int32_t n)
{
    uint32_t largest = 0;
    for (int32_t i = 0; i < n; i++) {
        if (labels[i] > largest) {
            largest = labels[i];
        }
    }
    // A label of 2147483647 would need 2147483648 states, one more than the int32_t result can
    // hold, so the test is on the label before one is added.
    if (largest >= (uint32_t)MAX_NUMBER_OF_STATES) {
        refuseTooManyStates();
    }
    return (int32_t)(largest + 1u);
}

// Each value is searched for among the distinct values kept so far, so the time grows with n times
// their number. Values 5, 2, 5 become 1, 2, 1 with result 2; each NaN gets a label of its own.
int32_t numberOfUniqueValues(double *values, int32_t n)
{
    double *kept = checkedAllocArray<double>((size_t)n);
    int32_t numKept = 0;
    for (int32_t i = 0; i < n; i++) {
        int32_t position = 0;
        // Written as a negated equality so that a NaN keeps the search going to the end.
        while (position < numKept && !(kept[position] == values[i])) {
            position++;
        }
        if (position == numKept) {
            kept[numKept] = values[i];
            numKept++;
        }
        values[i] = (double)(position + 1);
    }
    mxFree(kept);
    return numKept;
}

/* One pointer per column of a column-major matrix, in a block the caller releases. */
template <typename Element>
static Element **columnPointers(Element *matrix, uint32_t numSamples, uint32_t numFeatures)
{
    Element **columns = checkedAllocArray<Element *>(numFeatures);
    for (uint32_t j = 0; j < numFeatures; j++) {
        // The index is widened first, so that the offset of a column in a large matrix does not
        // wrap at 32 bits.
        columns[j] = matrix + (size_t)j * numSamples;
    }
    return columns;
}

double **generateDoubleIndices(double *matrix, uint32_t numSamples, uint32_t numFeatures)
{
    return columnPointers(matrix, numSamples, numFeatures);
}

int32_t **generateIntIndices(int32_t *matrix, uint32_t numSamples, uint32_t numFeatures)
{
    return columnPointers(matrix, numSamples, numFeatures);
}

void incrementVector(double *values, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        values[i] = 1.0 + values[i];
    }
}

void printDoubleVector(const double *values, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        // Zeros, negative values and NaN all fail this test and are not printed.
        if (values[i] > 0.0) {
            mexPrintf("Value at i=%d, is %f\n", i, values[i]);
        }
    }
}

void printIntVector(const int32_t *values, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        mexPrintf("Value at i=%d, is %d\n", i, values[i]);
    }
}

void printUintVector(const uint32_t *values, int32_t n)
{
    for (int32_t i = 0; i < n; i++) {
        mexPrintf("Value at i=%d, is %d\n", i, (int32_t)values[i]);
    }
}

// Gives each occupied cell of the first-by-second table the next free label when a sample first
// reaches it. With first 0, 1, 0, 0 and second 0, 0, 1, 0 the cells are 0, 1, 2, 0, so merged
// becomes 1, 2, 3, 1 and the result is 4.
int32_t mergeArrays(const uint32_t *first, const uint32_t *second, uint32_t *merged, int32_t n)
{
    int32_t numFirstStates = maxState(first, n);
    int32_t numSecondStates = maxState(second, n);
    int32_t numCells = checkedTableSize(numFirstStates, numSecondStates);
    uint32_t *labelOfCell = checkedAllocArray<uint32_t>((size_t)numCells);
    // Labels start at 1 because 0 in the zero-filled table marks a cell not yet met.
    uint32_t nextLabel = 1;
    for (int32_t i = 0; i < n; i++) {
        // Both labels of sample i are read before merged[i] is written, which is what lets merged
        // be one of the inputs.
        size_t cell = (size_t)second[i] * (size_t)numFirstStates + first[i];
        if (labelOfCell[cell] == 0) {
            labelOfCell[cell] = nextLabel;
            nextLabel++;
        }
        merged[i] = labelOfCell[cell];
    }
    mxFree(labelOfCell);
    // One more than the largest label, the same count that maxState would find for merged when n
    // is above 0; state 0 is counted but stays empty.
    return (int32_t)nextLabel;
}

int32_t discAndMergeArrays(const double *firstSamples, const double *secondSamples,
                           uint32_t *merged, int32_t n)
{
    uint32_t *firstLabels = checkedAllocArray<uint32_t>((size_t)n);
    uint32_t *secondLabels = checkedAllocArray<uint32_t>((size_t)n);
    // The returned counts are not needed: mergeArrays takes them from the labels through maxState,
    // which also ends the call for too wide a span.
    normaliseArray(firstSamples, firstLabels, n);
    normaliseArray(secondSamples, secondLabels, n);
    int32_t numMergedStates = mergeArrays(firstLabels, secondLabels, merged, n);
    releaseBlocks(firstLabels, secondLabels);
    return numMergedStates;
}

/* Writes the pair cell second * numFirstStates + first of every sample and returns
 * the joint count; the labels must lie below their declared counts. */
static int32_t writeArityLabels(const uint32_t *first, int32_t numFirstStates,
                                const uint32_t *second, int32_t numSecondStates, uint32_t *merged,
                                int32_t n)
{
    // Comes before the loop, so that a table that is too large ends the call with merged
    // unwritten, and so that the 32-bit cell arithmetic below cannot wrap.
    int32_t numJointStates = checkedTableSize(numFirstStates, numSecondStates);
    for (int32_t i = 0; i < n; i++) {
        merged[i] = second[i] * (uint32_t)numFirstStates + first[i];
    }
    return numJointStates;
}

int32_t mergeArraysArities(const uint32_t *first, int32_t numFirstStates, const uint32_t *second,
                           int32_t numSecondStates, uint32_t *merged, int32_t n)
{
    // maxState returns at least 1, so declared counts that pass are positive. An empty vector also
    // counts as one state and needs a declared count of 1 or more.
    if (maxState(first, n) > numFirstStates || maxState(second, n) > numSecondStates) {
        return -1;
    }
    return writeArityLabels(first, numFirstStates, second, numSecondStates, merged, n);
}

int32_t discAndMergeArraysArities(const double *firstSamples, int32_t numFirstStates,
                                  const double *secondSamples, int32_t numSecondStates,
                                  uint32_t *merged, int32_t n)
{
    uint32_t *firstLabels = checkedAllocArray<uint32_t>((size_t)n);
    uint32_t *secondLabels = checkedAllocArray<uint32_t>((size_t)n);
    int32_t numFirstFound = normaliseArray(firstSamples, firstLabels, n);
    int32_t numSecondFound = normaliseArray(secondSamples, secondLabels, n);
    // A span too wide for the data model arrives as zero or a negative count, which would pass the
    // comparison with the declared counts below. An empty vector gives 0 legitimately, hence the
    // test on n.
    if (n > 0 && (numFirstFound <= 0 || numSecondFound <= 0)) {
        refuseTooManyStates();
    }
    int32_t result = -1;
    if (numFirstFound <= numFirstStates && numSecondFound <= numSecondStates) {
        result =
            writeArityLabels(firstLabels, numFirstStates, secondLabels, numSecondStates, merged, n);
    }
    releaseBlocks(firstLabels, secondLabels);
    return result;
}

/* Discretises column 0 into scratch and copies it to merged; returns its count. */
static int32_t discretiseSingleColumn(const double *columns, uint32_t *scratch, uint32_t *merged,
                                      int32_t n)
{
    int32_t numStates = normaliseArray(columns, scratch, n);
    for (int32_t i = 0; i < n; i++) {
        merged[i] = scratch[i];
    }
    return numStates;
}

// Folds the columns from left to right, with merged as both the running joint state and the
// output. A single column keeps its labels from 0; from two columns on they come from mergeArrays
// and start at 1.
int32_t mergeMultipleArrays(const double *columns, uint32_t *merged, int32_t numColumns, int32_t n)
{
    uint32_t *scratch = checkedAllocArray<uint32_t>((size_t)n);
    int32_t result;
    if (numColumns <= 1) {
        result = discretiseSingleColumn(columns, scratch, merged, n);
    } else {
        result = discAndMergeArrays(columns, columns + n, merged, n);
        for (int32_t c = 2; c < numColumns; c++) {
            normaliseArray(columns + (size_t)c * (size_t)n, scratch, n);
            result = mergeArrays(merged, scratch, merged, n);
        }
    }
    mxFree(scratch);
    return result;
}

// Folds as mergeMultipleArrays does, but by declared counts: with 2, 3 and 4 states the running
// count is 6 and then 24, and the labels lie in 0 to 23.
int32_t mergeMultipleArraysArities(const double *columns, uint32_t *merged, int32_t numColumns,
                                   const int32_t *numStatesPerColumn, int32_t n)
{
    uint32_t *scratch = checkedAllocArray<uint32_t>((size_t)n);
    int32_t result;
    if (numColumns <= 1) {
        result = discretiseSingleColumn(columns, scratch, merged, n);
    } else {
        result = discAndMergeArraysArities(columns, numStatesPerColumn[0], columns + n,
                                           numStatesPerColumn[1], merged, n);
        // Stops at -1, which must not be passed on as a number of states. merged then still holds
        // the joint state of the columns before the one that failed.
        for (int32_t c = 2; c < numColumns && result != -1; c++) {
            normaliseArray(columns + (size_t)c * (size_t)n, scratch, n);
            // The running result serves as the declared count of merged; its labels lie below that
            // count, so only the new column can fail the check.
            result = mergeArraysArities(merged, result, scratch, numStatesPerColumn[c], merged, n);
        }
    }
    mxFree(scratch);
    return result;
}
