/*
 * Greedy feature selection by weighted double input symmetrical relevance (DISR): the largest sum over the selected features s of I_w(X_s,X_j;Y) / H_w(X_s,X_j,Y).
 * The first pick is the feature of highest I_w(X_j;Y), its score in bits; later scores
 * are sums of ratios (no unit). Ties go to the lowest feature index; results are the
 * same from run to run.
 */
#ifndef WEIGHTED_WEIGHTED_DISR_H
#define WEIGHTED_WEIGHTED_DISR_H

#include <stdint.h>

/* Selects k features (0-based indices into selectedIndices, scores into featureScores,
 * both owned by the caller) from numFeatures state vectors against classStates; returns
 * selectedIndices. Writes nothing when k, numSamples or numFeatures is below 1.
 * A position whose candidates all sum to 0 or less receives index 0 with score 0.0.
 * When no feature has I_w(X_j;Y) above -1.0 (NaN or some negative or infinite
 * weights), every position receives -1 with score 0.0.
 * Ends the call through the host when memory runs out. */
int32_t *weightedDISR(int32_t k, int32_t numSamples, int32_t numFeatures,
                      const uint32_t *const *featureStates, const uint32_t *classStates,
                      const double *weights, int32_t *selectedIndices, double *featureScores);

/* weightedDISR on sample columns, discretised first; writes the k 0-based selections
 * as doubles into selectedFeatures (owned by the caller) and returns it. */
double *discWeightedDISR(int32_t k, int32_t numSamples, int32_t numFeatures,
                         const double *const *featureColumns, const double *classColumn,
                         const double *weights, double *selectedFeatures, double *featureScores);

#endif /* WEIGHTED_WEIGHTED_DISR_H */
