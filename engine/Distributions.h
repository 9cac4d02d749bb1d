/*
 * Weighted distributions of discretised labels laid out state by state over the whole
 * span (absent states included), as the reference's weighted probability records hold
 * them: the tables that flags 6 and 7 of the MEX gateway and the Python package's
 * distributions return. Their size follows the span of the states, not the number
 * of samples, so a front end checks them against the machine's memory first.
 */
#ifndef WEIGHTED_ENGINE_DISTRIBUTIONS_H
#define WEIGHTED_ENGINE_DISTRIBUTIONS_H

#include <stdint.h>

#include "engine/EngineHost.h"

namespace weighted_engine {

/* Number of cells of the joint table of numFirstStates by numSecondStates states;
 * ends the computation through host with "Too many states: a joint table of ..."
 * when it holds more than the 2147483647 cells of the data model. */
int32_t jointDistributionCells(const EngineHost *host, int32_t numFirstStates,
                               int32_t numSecondStates);

/* Ends the computation through host with "Failed to allocate memory\n" when the
 * tables of a distribution would take more bytes than host->memoryLimit reports:
 * numCells cells in all (every table of the call, joint and single), each with the
 * 4-byte count of weightedDistribution or weightedJointDistribution, beside the
 * callerBytes that the caller holds for its tables and their copies. Call it after
 * discretising and before allocating any table; returns when they fit, and always
 * for a host without a limit. */
void requireDistributionMemory(const EngineHost *host, int64_t numCells, uint64_t callerBytes);

/* Distribution of numSamples labels below numStates (uncompacted, from
 * discretiseStrided): probability count / numSamples and mean weight weight sum /
 * count of every state, NaN mean weight for an absent state (and NaN probabilities
 * for no samples). probabilities and meanWeights (numStates entries each) are owned
 * by the caller. */
void weightedDistribution(const EngineHost *host, const uint32_t *labels, int32_t numStates,
                          const double *weights, int32_t numSamples, double *probabilities,
                          double *meanWeights);

/* Joint distribution of first (labels below numFirstStates) and second (below
 * numSecondStates): the cell of (x, y) is y * numFirstStates + x. Writes the joint
 * (numFirstStates * numSecondStates entries), first and second probabilities and mean
 * weights into the caller's arrays; empty cells get 0.0 for both. */
void weightedJointDistribution(const EngineHost *host, const uint32_t *first,
                               int32_t numFirstStates, const uint32_t *second,
                               int32_t numSecondStates, const double *weights, int32_t numSamples,
                               double *jointProbabilities, double *jointMeanWeights,
                               double *firstProbabilities, double *firstMeanWeights,
                               double *secondProbabilities, double *secondMeanWeights);

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_DISTRIBUTIONS_H */
