/*
 * Weighted entropies in bits: every probability cell enters its term multiplied by
 * the mean weight of its samples. Each measure has a reduction of a finished record
 * (the record stays with the caller), a calc... form on state vectors and a
 * discAndCalc... form on sample vectors; those build, reduce and release their own
 * record. The only failure is exhausted memory, which ends the call through the host.
 */
#ifndef WEIGHTED_WEIGHTED_ENTROPY_H
#define WEIGHTED_WEIGHTED_ENTROPY_H

#include <stdint.h>

#include "reference/core/CalculateProbability.h"

/* H_w(X) of a weighted distribution. */
double wEntropy(WeightedProbState state);

/* H_w(X) of a state vector. */
double calcWeightedEntropy(const uint32_t *dataVector, const double *weights, int32_t numSamples);

/* H_w(X) of a sample vector. */
double discAndCalcWeightedEntropy(const double *dataVector, const double *weights,
                                  int32_t numSamples);

/* H_w(X,Y) of a weighted joint distribution. */
double wJointEntropy(WeightedJointProbState state);

/* H_w(X,Y) of two state vectors. */
double calcWeightedJointEntropy(const uint32_t *firstVector, const uint32_t *secondVector,
                                const double *weights, int32_t numSamples);

/* H_w(X,Y) of two sample vectors. */
double discAndCalcWeightedJointEntropy(const double *firstVector, const double *secondVector,
                                       const double *weights, int32_t numSamples);

/* H_w(first | second) of a weighted joint distribution. */
double wCondEntropy(WeightedJointProbState state);

/* H_w(data | condition) of two state vectors. */
double calcWeightedConditionalEntropy(const uint32_t *dataVector, const uint32_t *conditionVector,
                                      const double *weights, int32_t numSamples);

/* H_w(data | condition) of two sample vectors. */
double discAndCalcWeightedConditionalEntropy(const double *dataVector,
                                             const double *conditionVector, const double *weights,
                                             int32_t numSamples);

#endif /* WEIGHTED_WEIGHTED_ENTROPY_H */
