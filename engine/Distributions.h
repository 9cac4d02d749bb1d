/*
 * Weighted distributions of discretised labels laid out state by state over the whole
 * span (absent states included), as the core's weighted probability records hold
 * them: for front ends other than the MEX gateways, which return these tables.
 */
#ifndef WEIGHTED_ENGINE_DISTRIBUTIONS_H
#define WEIGHTED_ENGINE_DISTRIBUTIONS_H

#include <stdint.h>

#include "engine/EngineHost.h"

/* Distribution of numSamples labels below numStates (uncompacted, from
 * discretiseStrided): probability count / numSamples and mean weight weight sum /
 * count of every state, NaN mean weight for an absent state (and NaN probabilities
 * for no samples). probabilities and meanWeights (numStates entries each) are owned
 * by the caller. */
void weightedDistribution(const EngineHost *host,
                          const uint32_t *labels,
                          int32_t numStates,
                          const double *weights,
                          int32_t numSamples,
                          double *probabilities,
                          double *meanWeights);

/* Joint distribution of first (labels below numFirstStates) and second (below
 * numSecondStates): the cell of (x, y) is y * numFirstStates + x. Writes the joint
 * (numFirstStates * numSecondStates entries), first and second probabilities and mean
 * weights into the caller's arrays; empty cells get 0.0 for both. */
void weightedJointDistribution(const EngineHost *host,
                               const uint32_t *first,
                               int32_t numFirstStates,
                               const uint32_t *second,
                               int32_t numSecondStates,
                               const double *weights,
                               int32_t numSamples,
                               double *jointProbabilities,
                               double *jointMeanWeights,
                               double *firstProbabilities,
                               double *firstMeanWeights,
                               double *secondProbabilities,
                               double *secondMeanWeights);

#endif /* WEIGHTED_ENGINE_DISTRIBUTIONS_H */
