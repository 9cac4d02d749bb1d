/*
 * Turns labelled, weighted samples into tables of probabilities and mean weights, one entry per
 * state. Both distribution functions work in two passes: the first tallies a count and a weight
 * sum for the states each sample falls in, the second divides those tallies, with the caller's
 * mean-weight arrays holding the sums in between. The two checks at the top belong before that,
 * while no table exists yet. The loops run in blocks so that a stop request is noticed between
 * them.
 */
#include "engine/Distributions.h"

#include <stdio.h>

#include "engine/Scratch.h"
#include "engine/Stopping.h"
#include "host/RefusalTexts.h"

namespace weighted_engine {

int32_t jointDistributionCells(const EngineHost *host, int32_t numFirstStates,
                               int32_t numSecondStates)
{
    // Widened before multiplying, since the product can pass 32 bits: 65536 by 65536 states gives
    // 4294967296, which would wrap to 0 in 32 bits and slip past the check.
    const int64_t numCells = (int64_t)numFirstStates * numSecondStates;
    if (numCells > INT32_MAX) {
        char message[160];
        snprintf(message, sizeof(message), tooManyJointCellsFormat, (long long)numFirstStates,
                 (long long)numSecondStates);
        host->fail(host->context, message);
    }
    // fail does not return, so only products up to INT32_MAX reach this narrowing: 46340 by 46340
    // (2147395600) passes, 46341 by 46341 (2147488281) does not.
    return (int32_t)numCells;
}

void requireDistributionMemory(const EngineHost *host, int64_t numCells, uint64_t callerBytes)
{
    if (host->memoryLimit == nullptr) {
        return;
    }
    // A negative cell count is taken as zero, as the cast would otherwise turn it into an enormous
    // size. 1000 cells add 4000 bytes to callerBytes.
    const uint64_t countBytes = (numCells > 0 ? (uint64_t)numCells : 0) * sizeof(uint32_t);
    // A request exactly equal to the limit still passes.
    if (countBytes + callerBytes > host->memoryLimit(host->context)) {
        host->fail(host->context, failedAllocationMessage);
    }
}

/* Probabilities count / numSamples and mean weights sum / count of numStates states;
 * an empty state keeps 0.0 for both when skipEmpty, else gets 0.0 / numSamples and
 * NaN. */
static void finishStates(const EngineHost *host, const uint32_t *counts, double *probabilities,
                         double *sums, int64_t numStates, int32_t numSamples, bool skipEmpty)
{
    // sums holds weight totals on entry and mean weights on return, so this must run exactly once
    // per table. With 12 samples, a state of count 3 and sum 1.5 ends with probability 0.25 and
    // mean weight 0.5.
    for (int64_t begin = 0, end = 0; begin < numStates; begin = end) {
        stopIfAsked(host);
        end = stopBlockEnd(begin, (int64_t)numStates);
        for (int64_t state = begin; state < end; state++) {
            // Nothing is written for a skipped state, so its 0.0 values are those the caller
            // stored beforehand.
            if (skipEmpty && counts[state] == 0) {
                continue;
            }
            probabilities[state] = (double)counts[state] / numSamples;
            sums[state] = sums[state] / counts[state];
        }
    }
}

void weightedDistribution(const EngineHost *host, const uint32_t *labels, int32_t numStates,
                          const double *weights, int32_t numSamples, double *probabilities,
                          double *meanWeights)
{
    uint32_t *counts = scratchArray<uint32_t>(host, (size_t)numStates);
    for (int64_t begin = 0, end = 0; begin < numStates; begin = end) {
        stopIfAsked(host);
        end = stopBlockEnd(begin, (int64_t)numStates);
        for (int64_t state = begin; state < end; state++) {
            // The caller's array serves as the accumulator and must start from zero. probabilities
            // needs no such pass, because finishStates is called without skipping and writes every
            // entry.
            meanWeights[state] = 0.0;
        }
    }
    for (int64_t begin = 0, end = 0; begin < numSamples; begin = end) {
        stopIfAsked(host);
        end = stopBlockEnd(begin, (int64_t)numSamples);
        for (int64_t i = begin; i < end; i++) {
            // Labels index the tables unchecked, so each must be below numStates.
            counts[labels[i]]++;
            meanWeights[labels[i]] = meanWeights[labels[i]] + weights[i];
        }
    }
    finishStates(host, counts, probabilities, meanWeights, numStates, numSamples, false);
    host->release(host->context, counts);
}

void weightedJointDistribution(const EngineHost *host, const uint32_t *first,
                               int32_t numFirstStates, const uint32_t *second,
                               int32_t numSecondStates, const double *weights, int32_t numSamples,
                               double *jointProbabilities, double *jointMeanWeights,
                               double *firstProbabilities, double *firstMeanWeights,
                               double *secondProbabilities, double *secondMeanWeights)
{
    const size_t numJointStates = (size_t)numFirstStates * (size_t)numSecondStates;
    uint32_t *firstCounts = scratchArray<uint32_t>(host, (size_t)numFirstStates);
    uint32_t *secondCounts = scratchArray<uint32_t>(host, (size_t)numSecondStates);
    uint32_t *jointCounts = scratchArray<uint32_t>(host, numJointStates);
    // tables and sizes run in parallel: entry t of one describes entry t of the other, and both
    // must change together.
    double *tables[6] = {jointProbabilities, jointMeanWeights,    firstProbabilities,
                         firstMeanWeights,   secondProbabilities, secondMeanWeights};
    size_t sizes[6] = {numJointStates,         numJointStates,          (size_t)numFirstStates,
                       (size_t)numFirstStates, (size_t)numSecondStates, (size_t)numSecondStates};
    for (int t = 0; t < 6; t++) {
        for (int64_t begin = 0, end = 0; begin < (int64_t)sizes[t]; begin = end) {
            stopIfAsked(host);
            end = stopBlockEnd(begin, (int64_t)(int64_t)sizes[t]);
            for (int64_t cell = begin; cell < end; cell++) {
                // Needed for the probabilities as well as the sums here, since finishStates leaves
                // the entries of empty states untouched.
                tables[t][cell] = 0.0;
            }
        }
    }
    for (int64_t begin = 0, end = 0; begin < numSamples; begin = end) {
        stopIfAsked(host);
        end = stopBlockEnd(begin, (int64_t)numSamples);
        for (int64_t i = begin; i < end; i++) {
            uint32_t x = first[i];
            uint32_t y = second[i];
            // The first label varies fastest: with 3 first states, x = 2 and y = 1 give cell 5.
            size_t cell = (size_t)y * (size_t)numFirstStates + x;
            firstCounts[x]++;
            secondCounts[y]++;
            jointCounts[cell]++;
            firstMeanWeights[x] = firstMeanWeights[x] + weights[i];
            secondMeanWeights[y] = secondMeanWeights[y] + weights[i];
            jointMeanWeights[cell] = jointMeanWeights[cell] + weights[i];
        }
    }
    // The three count tables cover the same samples, so each is divided by the full numSamples.
    finishStates(host, firstCounts, firstProbabilities, firstMeanWeights, numFirstStates,
                 numSamples, true);
    finishStates(host, secondCounts, secondProbabilities, secondMeanWeights, numSecondStates,
                 numSamples, true);
    finishStates(host, jointCounts, jointProbabilities, jointMeanWeights, (int64_t)numJointStates,
                 numSamples, true);
    host->release(host->context, firstCounts);
    host->release(host->context, secondCounts);
    host->release(host->context, jointCounts);
}

} /* namespace weighted_engine */
