/*
 * Checked allocation, discretisation of sample vectors into state vectors,
 * small vector utilities, and merging of state vectors into joint states.
 *
 * A sample vector is n doubles; a state vector is n 32-bit unsigned labels.
 * Lengths are 32-bit signed; a length of 0 or less is an empty vector.
 * Every routine that fails does so through the host's error operation and
 * does not return.
 */
#ifndef WEIGHTED_ARRAY_OPERATIONS_H
#define WEIGHTED_ARRAY_OPERATIONS_H

#include <stddef.h>
#include <stdint.h>

#include "host/Host.h"

/* Largest number of states, and of joint-table cells, that the data model holds. */
#define MAX_NUMBER_OF_STATES 2147483647

/* Zero-filled block of count elements of elementSize bytes from mxCalloc (at least
 * one element, also when count is 0), owned by the caller (release with mxFree);
 * never null: when the host has no memory the call ends with
 * "Failed to allocate memory\n". */
void *checkedCalloc(size_t count, size_t elementSize);

/* checkedCalloc of count elements of type Element: a zero-filled array owned by the
 * caller (release with mxFree, or releaseBlocks); never null. */
template <typename Element>
Element *checkedAllocArray(size_t count)
{
    return static_cast<Element *>(checkedCalloc(count, sizeof(Element)));
}

/* Releases each of the given blocks from checkedCalloc with mxFree (null ones are
 * ignored), in the order given. */
template <typename... Elements>
void releaseBlocks(Elements *...blocks)
{
    (mxFree(blocks), ...);
}

/* Number of cells of a first-by-second table, computed in 64 bits; ends the call with
 * a message naming both counts when the table would exceed MAX_NUMBER_OF_STATES cells. */
int32_t checkedTableSize(int64_t numFirstStates, int64_t numSecondStates);

/* Discretises samples into labels: floor(sample) minus the smallest floor, so the
 * smallest label is 0. Returns the number of states (largest - smallest + 1, 32-bit);
 * n <= 0 returns 0 and leaves labels untouched. labels is owned by the caller. */
int32_t normaliseArray(const double *samples, uint32_t *labels, int32_t n);

/* Largest label plus one (1 for an empty vector); ends the call when a label leaves
 * the data model (a number of states above MAX_NUMBER_OF_STATES). */
int32_t maxState(const uint32_t *labels, int32_t n);

/* Rewrites values in place as 1-based labels by order of first appearance (exact
 * equality, NaN equal to nothing) and returns the number of distinct values. */
int32_t numberOfUniqueValues(double *values, int32_t n);

/* New array of numFeatures pointers, pointer j at column j of a column-major matrix
 * with numSamples rows; owned by the caller (release with mxFree). */
double **generateDoubleIndices(double *matrix, uint32_t numSamples, uint32_t numFeatures);

/* As generateDoubleIndices, for a matrix of 32-bit integers. */
int32_t **generateIntIndices(int32_t *matrix, uint32_t numSamples, uint32_t numFeatures);

/* Adds 1.0 to each of the n entries of values. */
void incrementVector(double *values, int32_t n);

/* Prints "Value at i=%d, is %f\n" for each entry above 0.0. */
void printDoubleVector(const double *values, int32_t n);

/* Prints "Value at i=%d, is %d\n" for each entry. */
void printIntVector(const int32_t *values, int32_t n);

/* Prints "Value at i=%d, is %d\n" for each entry, labels shown as signed. */
void printUintVector(const uint32_t *values, int32_t n);

/* Joint state of first and second by order of first appearance: labels 1..D into
 * merged (which may be first or second), returns D + 1. */
int32_t mergeArrays(const uint32_t *first, const uint32_t *second, uint32_t *merged, int32_t n);

/* mergeArrays of the discretised sample vectors. */
int32_t discAndMergeArrays(const double *firstSamples, const double *secondSamples,
                           uint32_t *merged, int32_t n);

/* Joint state by declared numbers of states: label second*N + first (no offset, so the
 * labels run from 0 to N*M - 1 and a merged vector passes the check against its own
 * count), returns the joint count N*M, or -1 (merged untouched) when a label is not
 * below its declared count; ends the call when N*M exceeds MAX_NUMBER_OF_STATES. */
int32_t mergeArraysArities(const uint32_t *first, int32_t numFirstStates, const uint32_t *second,
                           int32_t numSecondStates, uint32_t *merged, int32_t n);

/* mergeArraysArities of the discretised sample vectors, checked against the numbers
 * of states that discretisation finds; ends the call, as maxState does, when a sample
 * vector spans more states than the data model holds. */
int32_t discAndMergeArraysArities(const double *firstSamples, int32_t numFirstStates,
                                  const double *secondSamples, int32_t numSecondStates,
                                  uint32_t *merged, int32_t n);

/* Joint state of numColumns sample columns of n samples each (column-major block);
 * returns the number of states of merged. */
int32_t mergeMultipleArrays(const double *columns, uint32_t *merged, int32_t numColumns, int32_t n);

/* Joint state of numColumns sample columns by their declared numbers of states;
 * returns the product of the declared counts, or -1 at the first column that exceeds
 * its declared count. */
int32_t mergeMultipleArraysArities(const double *columns, uint32_t *merged, int32_t numColumns,
                                   const int32_t *numStatesPerColumn, int32_t n);

#endif /* WEIGHTED_ARRAY_OPERATIONS_H */
