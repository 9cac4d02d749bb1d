/*
 * Holds the steps a selector runs before its own rounds: checking the counts, then scoring every
 * feature against the class to fill position 0. pickFirstOrNone drives firstPick and either
 * records the winner or hands over to writeNoSelection, so its caller need only test the returned
 * index for -1. The results pass through buffers supplied by the caller, and nothing is kept
 * between calls.
 */
#include "reference/selection/SelectionCommon.h"

#include "reference/core/WeightedMutualInformation.h"

bool selectionArgumentsSupported(int32_t k, int32_t numSamples, int32_t numFeatures)
{
    return k >= 1 && numSamples >= 1 && numFeatures >= 1;
}

int32_t firstPick(int32_t numSamples, int32_t numFeatures, const uint32_t *const *featureStates,
                  const uint32_t *classStates, const double *weights, double floorScore,
                  double *firstPassValues, double *bestScore)
{
    int32_t bestIndex = -1;
    // With a floor of -1.0 and values 0.2, 0.5, 0.5 the result is index 1 with 0.5, as the strict
    // comparison keeps the earlier of equal values.
    double best = floorScore;
    for (int32_t j = 0; j < numFeatures; j++) {
        double value =
            calcWeightedMutualInformation(featureStates[j], classStates, weights, numSamples);
        // Stored for every feature, winner or not, so the caller has the complete set of scores
        // after one pass.
        firstPassValues[j] = value;
        if (value > best) {
            bestIndex = j;
            best = value;
        }
    }
    *bestScore = best;
    return bestIndex;
}

int32_t pickFirstOrNone(int32_t k, int32_t numSamples, int32_t numFeatures,
                        const uint32_t *const *featureStates, const uint32_t *classStates,
                        const double *weights, double *firstPassValues, unsigned char *selectedFlag,
                        int32_t *selectedIndices, double *featureScores)
{
    double bestScore = 0.0;
    // A floor below 0 lets a feature with no information, value 0.0, still be picked.
    int32_t bestIndex = firstPick(numSamples, numFeatures, featureStates, classStates, weights,
                                  -1.0, firstPassValues, &bestScore);
    if (bestIndex == -1) {
        writeNoSelection(k, selectedIndices, featureScores);
    } else {
        // The flag keeps this feature out of the candidates in later rounds.
        selectedFlag[bestIndex] = 1;
        selectedIndices[0] = bestIndex;
        featureScores[0] = bestScore;
    }
    return bestIndex;
}

void writeNoSelection(int32_t count, int32_t *selectedIndices, double *featureScores)
{
    // A count of 0 or less writes nothing.
    for (int32_t i = 0; i < count; i++) {
        selectedIndices[i] = -1;
        featureScores[i] = 0.0;
    }
}
