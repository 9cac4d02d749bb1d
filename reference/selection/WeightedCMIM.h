/*
 * Greedy feature selection by weighted conditional mutual information maximisation (CMIM): the largest minimum of I_w(X_j;Y) and I_w(X_j;Y|X_s) over the selected features s.
 * The first pick is the feature of highest I_w(X_j;Y). Scores are in bits; ties go
 * to the lowest feature index; results are the same from run to run.
 */
#ifndef WEIGHTED_WEIGHTED_CMIM_H
#define WEIGHTED_WEIGHTED_CMIM_H

#include <stdint.h>

/* Selects k features (0-based indices into selectedIndices, scores into featureScores,
 * both owned by the caller) from numFeatures state vectors against classStates; returns
 * selectedIndices. Writes nothing when k, numSamples or numFeatures is below 1.
 * Position 0 receives -1 with score 0.0 when no feature has I_w(X_j;Y) above 0;
 * a later position that no candidate can take above 0 is left unwritten.
 * Ends the call through the host when memory runs out. */
int32_t *weightedCMIM(int32_t k, int32_t numSamples, int32_t numFeatures,
                      const uint32_t *const *featureStates, const uint32_t *classStates,
                      const double *weights, int32_t *selectedIndices, double *featureScores);

/* weightedCMIM on sample columns, discretised first; writes the k 0-based selections
 * as doubles into selectedFeatures (owned by the caller) and returns it. */
double *discWeightedCMIM(int32_t k, int32_t numSamples, int32_t numFeatures,
                         const double *const *featureColumns, const double *classColumn,
                         const double *weights, double *selectedFeatures, double *featureScores);

#endif /* WEIGHTED_WEIGHTED_CMIM_H */
