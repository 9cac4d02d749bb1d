/*
 * Naive selectors, written straight from each criterion with nothing kept between
 * positions, against which the native selectors are checked bit for bit. They call
 * the same measures in the same argument order, so equal picks give equal scores.
 */
#include <cstdint>
#include <vector>

#include "SelectionTestSupport.h"
#include "reference/core/ArrayOperations.h"
#include "reference/core/WeightedEntropy.h"
#include "reference/core/WeightedMutualInformation.h"

namespace selection_test {

namespace {

// Each reference selector returns at once when this is false, leaving both outputs as the caller
// filled them.
bool supported(int32_t k, int32_t numSamples, int32_t numFeatures)
{
    return k >= 1 && numSamples >= 1 && numFeatures >= 1;
}

/* Lowest index whose I_w(X_j;Y) is strictly above floorScore and every earlier value. */
int32_t bestByMutualInformation(int32_t numSamples, int32_t numFeatures, const uint32_t *const *featureStates,
                                const uint32_t *classStates, const double *weights, double floorScore,
                                double &bestScore)
{
    int32_t best = -1;
    // When nothing beats the floor, the caller gets -1 together with the floor itself as the
    // score. A floor of 0.0 rejects a constant column, whose information is 0, while a floor of
    // -1.0 lets it win.
    bestScore = floorScore;
    for (int32_t j = 0; j < numFeatures; ++j) {
        const double value = calcWeightedMutualInformation(featureStates[j], classStates, weights, numSamples);
        // A NaN value fails the comparison below and so can never become the best.
        if (value > bestScore) {
            best = j;
            bestScore = value;
        }
    }
    return best;
}

// Marks all k positions as empty; used when not even the first pick exists, since later steps need
// one to pair with or condition on.
void fillNoSelection(int32_t k, int32_t *selectedIndices, double *featureScores)
{
    for (int32_t i = 0; i < k; ++i) {
        selectedIndices[i] = -1;
        featureScores[i] = 0.0;
    }
}

// Greedy selection shared by JMI and DISR: the first pick has the highest information about the
// class, and each later one the largest sum of pair values over all earlier picks. Each sum is
// computed afresh for every position.
int32_t *referencePairSums(bool symmetricalRelevance, int32_t k, int32_t numSamples, int32_t numFeatures,
                           const uint32_t *const *featureStates, const uint32_t *classStates,
                           const double *weights, int32_t *selectedIndices, double *featureScores)
{
    if (!supported(k, numSamples, numFeatures)) return selectedIndices;
    double bestScore = 0.0;
    int32_t best = bestByMutualInformation(numSamples, numFeatures, featureStates, classStates, weights, -1.0,
                                           bestScore);
    // Reached when every value is NaN or not above -1.0.
    if (best == -1) {
        fillNoSelection(k, selectedIndices, featureScores);
        return selectedIndices;
    }
    std::vector<bool> selected(numFeatures, false);
    selected[best] = true;
    selectedIndices[0] = best;
    featureScores[0] = bestScore;
    std::vector<uint32_t> pair(numSamples);
    for (int32_t i = 1; i < k; ++i) {
        // The fallback is feature 0 with score 0.0, not -1. It is recorded whenever no unpicked
        // feature has a sum above zero, also when all features are used up, so index 0 can appear
        // more than once in the output.
        best = 0;
        bestScore = 0.0;
        for (int32_t j = 0; j < numFeatures; ++j) {
            if (selected[j]) continue;
            double sum = 0.0;
            // Terms are added in the order of the picks. Floating-point addition depends on order,
            // so another order could change the last bits of the sum.
            for (int32_t p = 0; p < i; ++p) {
                mergeArrays(featureStates[selectedIndices[p]], featureStates[j], pair.data(), numSamples);
                double value = calcWeightedMutualInformation(pair.data(), classStates, weights, numSamples);
                // Zero joint entropy with zero information gives 0/0, a NaN that spreads to the
                // sum and makes the candidate lose.
                if (symmetricalRelevance)
                    value = value / calcWeightedJointEntropy(pair.data(), classStates, weights, numSamples);
                sum += value;
            }
            // With Y = 2a + b and unit weights, once a and b are picked a copy of a scores 1 + 2 =
            // 3 under JMI, its pair with a giving 1 bit and its pair with b 2 bits. An independent
            // bit scores only 1 + 1 = 2. Under DISR the copy gets 1/2 + 2/2 = 1.5.
            if (sum > bestScore) {
                best = j;
                bestScore = sum;
            }
        }
        selected[best] = true;
        selectedIndices[i] = best;
        featureScores[i] = bestScore;
    }
    return selectedIndices;
}

} // namespace

// Greedy selection by the smallest of a feature's own information and its information given each
// earlier pick. Position 0 is always written, with -1 and 0.0 if nothing is above zero; a later
// position is written only when a pick is found.
int32_t *referenceCMIM(int32_t k, int32_t numSamples, int32_t numFeatures, const uint32_t *const *featureStates,
                       const uint32_t *classStates, const double *weights, int32_t *selectedIndices,
                       double *featureScores)
{
    if (!supported(k, numSamples, numFeatures)) return selectedIndices;
    double bestScore = 0.0;
    int32_t best = bestByMutualInformation(numSamples, numFeatures, featureStates, classStates, weights, 0.0,
                                           bestScore);
    selectedIndices[0] = best;
    featureScores[0] = bestScore;
    std::vector<int32_t> picks;
    if (best != -1) picks.push_back(best);
    for (int32_t i = 1; i < k; ++i) {
        best = -1;
        bestScore = 0.0;
        // Earlier picks are not skipped by index. With finite weights a picked feature tells
        // nothing more once it is itself the condition, so its criterion falls to 0 and does not
        // beat the starting 0.0.
        for (int32_t j = 0; j < numFeatures; ++j) {
            double criterion = calcWeightedMutualInformation(featureStates[j], classStates, weights, numSamples);
            for (int32_t pick : picks) {
                const double term = calcWeightedConditionalMutualInformation(featureStates[j], classStates,
                                                                             featureStates[pick], weights, numSamples);
                if (criterion > term) criterion = term;
            }
            if (criterion > bestScore) {
                best = j;
                bestScore = criterion;
            }
        }
        // Without a pick the outputs keep the caller's fill. The list of picks is then unchanged,
        // so the remaining positions find nothing either and stay unwritten too.
        if (best != -1) {
            selectedIndices[i] = best;
            featureScores[i] = bestScore;
            picks.push_back(best);
        }
    }
    return selectedIndices;
}

int32_t *referenceJMI(int32_t k, int32_t numSamples, int32_t numFeatures, const uint32_t *const *featureStates,
                      const uint32_t *classStates, const double *weights, int32_t *selectedIndices,
                      double *featureScores)
{
    // The false flag keeps the pair values as plain information, undivided.
    return referencePairSums(false, k, numSamples, numFeatures, featureStates, classStates, weights,
                             selectedIndices, featureScores);
}

int32_t *referenceDISR(int32_t k, int32_t numSamples, int32_t numFeatures, const uint32_t *const *featureStates,
                       const uint32_t *classStates, const double *weights, int32_t *selectedIndices,
                       double *featureScores)
{
    // The true flag divides each pair's information by its joint entropy with the class.
    return referencePairSums(true, k, numSamples, numFeatures, featureStates, classStates, weights,
                             selectedIndices, featureScores);
}

// Greedy selection by information given all earlier picks jointly, not one at a time as in CMIM.
// The first pick may have zero information (floor -1.0), but later ones must be strictly above
// 0.0.
int32_t *referenceCondMI(int32_t k, int32_t numSamples, int32_t numFeatures, const uint32_t *const *featureStates,
                         const uint32_t *classStates, const double *weights, int32_t *selectedIndices,
                         double *featureScores)
{
    if (!supported(k, numSamples, numFeatures)) return selectedIndices;
    double bestScore = 0.0;
    int32_t best = bestByMutualInformation(numSamples, numFeatures, featureStates, classStates, weights, -1.0,
                                           bestScore);
    if (best == -1) {
        fillNoSelection(k, selectedIndices, featureScores);
        return selectedIndices;
    }
    selectedIndices[0] = best;
    featureScores[0] = bestScore;
    std::vector<int32_t> picks{best};
    for (int32_t i = 1; i < k; ++i) {
        // Builds the joint state of all picks from scratch: for picks 1, 3, 2 it starts as feature
        // 1, is merged with 3, then with 2.
        std::vector<uint32_t> condition(featureStates[picks[0]], featureStates[picks[0]] + numSamples);
        for (std::size_t p = 1; p < picks.size(); ++p) {
            // A separate output keeps the merge from overwriting the condition it is still
            // reading.
            std::vector<uint32_t> finer(numSamples);
            mergeArrays(featureStates[picks[p]], condition.data(), finer.data(), numSamples);
            condition = finer;
        }
        best = -1;
        bestScore = 0.0;
        for (int32_t j = 0; j < numFeatures; ++j) {
            bool picked = false;
            for (int32_t pick : picks) picked = picked || pick == j;
            if (picked) continue;
            const double value = calcWeightedConditionalMutualInformation(featureStates[j], classStates,
                                                                          condition.data(), weights, numSamples);
            if (value > bestScore) {
                best = j;
                bestScore = value;
            }
        }
        // Written even without a pick, as -1 and 0.0, unlike CMIM. The condition then stays the
        // same, so every later position ends the same way.
        selectedIndices[i] = best;
        featureScores[i] = bestScore;
        if (best != -1) picks.push_back(best);
    }
    return selectedIndices;
}

} // namespace selection_test
