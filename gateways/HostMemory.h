/*
 * Memory of the gateways, from the host: zero-filled blocks that end the call when
 * the host has none, and the column pointers of a feature matrix.
 */
#ifndef WEIGHTED_HOST_MEMORY_H
#define WEIGHTED_HOST_MEMORY_H

#include <stddef.h>
#include <stdint.h>

/* Zero-filled block of count elements of elementSize bytes from mxCalloc (at least
 * one element, also when count is 0), owned by the caller (release with mxFree);
 * never null: when the host has no memory the call ends with
 * "Failed to allocate memory\n". */
void *hostCalloc(size_t count, size_t elementSize);

/* hostCalloc of count elements of type Element: a zero-filled array owned by the
 * caller (release with mxFree); never null. */
template <typename Element>
Element *hostArray(size_t count)
{
    return static_cast<Element *>(hostCalloc(count, sizeof(Element)));
}

/* New array of numFeatures pointers from hostCalloc, pointer j at column j of the
 * column-major matrix of numSamples rows; owned by the caller (release with mxFree). */
double **columnPointers(double *matrix, int32_t numSamples, int32_t numFeatures);

#endif /* WEIGHTED_HOST_MEMORY_H */
