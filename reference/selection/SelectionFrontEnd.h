/*
 * The front-end procedure shared by the four selectors: every feature column and
 * the class column are discretised into state vectors, the selector runs on them,
 * and the 0-based selections are handed back as doubles (-1 arriving as -1.0).
 */
#ifndef WEIGHTED_SELECTION_FRONT_END_H
#define WEIGHTED_SELECTION_FRONT_END_H

#include <stdint.h>

/* A selector on state vectors, with the arguments every selector takes. */
typedef int32_t *(*StateSelector)(int32_t k, int32_t numSamples, int32_t numFeatures,
                                  const uint32_t *const *featureStates, const uint32_t *classStates,
                                  const double *weights, int32_t *selectedIndices,
                                  double *featureScores);

/* A front-end on sample columns, with the arguments every front-end takes. */
typedef double *(*ColumnSelector)(int32_t k, int32_t numSamples, int32_t numFeatures,
                                  const double *const *featureColumns, const double *classColumn,
                                  const double *weights, double *selectedFeatures,
                                  double *featureScores);

/* Discretises the numFeatures columns of numSamples values and the class column,
 * runs selector on them with weights, and writes its k selections into
 * selectedFeatures as doubles and its scores into featureScores (both owned by
 * the caller). Returns selectedFeatures. When k, numSamples or numFeatures is
 * below 1 it writes nothing. Every working array is released before it returns;
 * ends the call when memory runs out. */
double *selectOnDiscretisedColumns(StateSelector selector, int32_t k, int32_t numSamples,
                                   int32_t numFeatures, const double *const *featureColumns,
                                   const double *classColumn, const double *weights,
                                   double *selectedFeatures, double *featureScores);

#endif /* WEIGHTED_SELECTION_FRONT_END_H */
