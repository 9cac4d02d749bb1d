/*
 * Weighted mutual information and weighted conditional mutual information, in bits.
 * The conditional form is H_w(X|Z) - H_w(X|Y,Z), the second conditioned on Y and Z
 * merged into one joint state vector. Results are never clamped. The only failure is
 * exhausted memory, which ends the call through the host.
 */
#ifndef WEIGHTED_WEIGHTED_MUTUAL_INFORMATION_H
#define WEIGHTED_WEIGHTED_MUTUAL_INFORMATION_H

#include <stdint.h>

#include "reference/core/CalculateProbability.h"

/* I_w(first; second) of a weighted joint distribution (the record stays with the caller). */
double wmi(WeightedJointProbState state);

/* I_w(first; second) of two state vectors. */
double calcWeightedMutualInformation(const uint32_t *firstVector, const uint32_t *secondVector,
                                     const double *weights, int32_t numSamples);

/* I_w(first; second) of two sample vectors. */
double discAndCalcWeightedMutualInformation(const double *firstVector, const double *secondVector,
                                            const double *weights, int32_t numSamples);

/* I_w(data; target | condition) of three state vectors. */
double calcWeightedConditionalMutualInformation(const uint32_t *dataVector,
                                                const uint32_t *targetVector,
                                                const uint32_t *conditionVector,
                                                const double *weights, int32_t numSamples);

/* I_w(data; target | condition) of three sample vectors. */
double discAndCalcWeightedConditionalMutualInformation(const double *dataVector,
                                                       const double *targetVector,
                                                       const double *conditionVector,
                                                       const double *weights, int32_t numSamples);

#endif /* WEIGHTED_WEIGHTED_MUTUAL_INFORMATION_H */
