/*
 * Plain (unweighted) entropies in bits, with the same three entry points per measure
 * as the weighted ones: a reduction of a finished record (the record stays with the
 * caller), a calc... form on state vectors, a discAndCalc... form on sample vectors.
 * The only failure is exhausted memory, which ends the call through the host.
 */
#ifndef WEIGHTED_ENTROPY_H
#define WEIGHTED_ENTROPY_H

#include <stdint.h>

#include "reference/core/CalculateProbability.h"

/* H(X) of a distribution. */
double entropy(ProbabilityState state);

/* H(X) of a state vector. */
double calcEntropy(const uint32_t *dataVector, int32_t numSamples);

/* H(X) of a sample vector. */
double discAndCalcEntropy(const double *dataVector, int32_t numSamples);

/* H(X,Y) of a joint distribution. */
double jointEntropy(JointProbabilityState state);

/* H(X,Y) of two state vectors. */
double calcJointEntropy(const uint32_t *firstVector, const uint32_t *secondVector,
                        int32_t numSamples);

/* H(X,Y) of two sample vectors. */
double discAndCalcJointEntropy(const double *firstVector, const double *secondVector,
                               int32_t numSamples);

/* H(first | second) of a joint distribution. */
double condEntropy(JointProbabilityState state);

/* H(data | condition) of two state vectors. */
double calcConditionalEntropy(const uint32_t *dataVector, const uint32_t *conditionVector,
                              int32_t numSamples);

/* H(data | condition) of two sample vectors. */
double discAndCalcConditionalEntropy(const double *dataVector, const double *conditionVector,
                                     int32_t numSamples);

#endif /* WEIGHTED_ENTROPY_H */
