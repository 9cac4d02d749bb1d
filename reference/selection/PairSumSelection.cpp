/*
 * Fills k positions greedily, scoring a candidate by the sum of its pair values with the features
 * already picked. The first position comes from pickFirstOrNone, and the later rounds depend on it
 * because they read the earlier entries of selectedIndices. In those rounds a picked feature and a
 * candidate are merged into one state vector, pairValue measures it against the class, and the
 * cache keeps the value for the rounds that follow. The flags, cache and merge buffer live for a
 * single call.
 */
#include "reference/selection/PairSumSelection.h"

#include <stddef.h>

#include "reference/core/ArrayOperations.h"
#include "reference/core/WeightedEntropy.h"
#include "reference/core/WeightedMutualInformation.h"
#include "reference/selection/SelectionCommon.h"

/* Marks a cache entry whose pair value has not been computed yet; a value that is
 * exactly this is simply computed again whenever it is needed. */
static const double notComputed = -1.0;

/* Value of one pair, mergedStates holding its joint state vector. */
static double pairValue(PairValueKind kind, const uint32_t *mergedStates,
                        const uint32_t *classStates, const double *weights, int32_t numSamples)
{
    double information =
        calcWeightedMutualInformation(mergedStates, classStates, weights, numSamples);
    if (kind == pairMutualInformation) {
        return information;
    }
    // The divisor is built from the same two vectors and weights as the numerator, so the ratio
    // compares like with like: information 0.5 over a joint entropy of 2 gives 0.25.
    return information / calcWeightedJointEntropy(mergedStates, classStates, weights, numSamples);
}

int32_t *selectByPairSums(PairValueKind kind, int32_t k, int32_t numSamples, int32_t numFeatures,
                          const uint32_t *const *featureStates, const uint32_t *classStates,
                          const double *weights, int32_t *selectedIndices, double *featureScores)
{
    // This has to precede the casts to size_t below, which would turn a negative count into a huge
    // one.
    if (!selectionArgumentsSupported(k, numSamples, numFeatures)) {
        return selectedIndices;
    }
    const size_t features = (size_t)numFeatures;
    // k is widened before the multiplication; 50000 * 50000 = 2500000000 would not fit in int32_t.
    const size_t cacheEntries = (size_t)k * features;
    // Flags are read for every feature but set just for picks, so this block has to start out as
    // zeros.
    unsigned char *selectedFlag = checkedAllocArray<unsigned char>(features);
    double *firstPassValues = checkedAllocArray<double>(features);
    double *pairScoreCache = checkedAllocArray<double>(cacheEntries);
    uint32_t *mergedStates = checkedAllocArray<uint32_t>((size_t)numSamples);
    for (size_t entry = 0; entry < cacheEntries; entry++) {
        pairScoreCache[entry] = notComputed;
    }

    double bestScore = 0.0;
    int32_t bestIndex =
        pickFirstOrNone(k, numSamples, numFeatures, featureStates, classStates, weights,
                        firstPassValues, selectedFlag, selectedIndices, featureScores);
    // On -1 every position has already been written, so the rounds are skipped and only the
    // buffers remain to be released.
    if (bestIndex != -1) {
        for (int32_t i = 1; i < k; i++) {
            // Starting from 0.0 means a candidate needs a sum strictly above 0 to win, and a tie
            // keeps the lower index. The default index 0 is still a valid subscript when later
            // rounds read selectedIndices[p].
            bestIndex = 0;
            bestScore = 0.0;
            for (size_t j = 0; j < features; j++) {
                if (selectedFlag[j]) {
                    continue;
                }
                double sum = 0.0;
                for (int32_t p = 0; p < i; p++) {
                    // Rows are selection positions and columns are features: with 10 features,
                    // position 2 and candidate 3 share entry 23. A candidate still unflagged was
                    // also scored in the earlier rounds, so normally just the row of the latest
                    // pick, i - 1, is left to compute.
                    double *cached = pairScoreCache + (size_t)p * features + j;
                    // Exact comparison works because the marker is stored and not calculated. A
                    // NaN pair value differs from it, so it is cached too; it makes the sum NaN,
                    // which cannot beat bestScore.
                    if (*cached == notComputed) {
                        mergeArrays(featureStates[selectedIndices[p]], featureStates[j],
                                    mergedStates, numSamples);
                        *cached = pairValue(kind, mergedStates, classStates, weights, numSamples);
                    }
                    sum += *cached;
                }
                if (sum > bestScore) {
                    bestIndex = (int32_t)j;
                    bestScore = sum;
                }
            }
            selectedFlag[bestIndex] = 1;
            selectedIndices[i] = bestIndex;
            featureScores[i] = bestScore;
        }
    }

    releaseBlocks(selectedFlag, firstPassValues, pairScoreCache, mergedStates);
    return selectedIndices;
}
