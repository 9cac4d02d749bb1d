/*
 * Greedy forward selection of features for a class variable. Each position scores every feature
 * not yet picked, by its mutual information with the class at the first position and by the
 * criterion against the earlier picks afterwards, and keeps the best one above a floor that
 * depends on the criterion. What happens when no feature passes the floor also depends on the
 * criterion. The entry points on state arrays share one adapter that converts them to labels and
 * calls select.
 */
#include "NaiveSelectors.h"

#include <cmath>
#include <limits>

namespace naive {

namespace {

/* I_w((S,X);Y), divided by H_w((S,X),Y) when normalised. */
double pairValue(bool normalised, const Labels &pick, const Labels &candidate, const Labels &y,
                 const std::vector<double> &w)
{
    // Merging pick and candidate into one variable reduces the three-variable term to a
    // two-variable measure. When the merged pair and y are all constant, the normalised form is 0
    // / 0, a NaN.
    Labels pair = merge(pick, candidate);
    double information = mutualInformation(pair, y, w);
    return normalised ? information / jointEntropy(pair, y, w) : information;
}

/* The criterion's score of candidate j at a position with the given picks. */
double score(SelectionCriterion criterion, int32_t j, const std::vector<int32_t> &picks,
             const std::vector<Labels> &features, const Labels &y, const std::vector<double> &w)
{
    const Labels &x = features[(size_t)j];
    const double relevance = mutualInformation(x, y, w);
    switch (criterion) {
    case criterionCMIM: {
        // Starting from the relevance caps the score there; each pick can only lower it. A NaN
        // term fails the comparison and is passed over.
        double criterionValue = relevance;
        for (int32_t pick : picks) {
            double term = conditionalMutualInformation(x, y, features[(size_t)pick], w);
            if (criterionValue > term) criterionValue = term;
        }
        return criterionValue;
    }
    case criterionJMI:
    case criterionDISR: {
        double sum = 0.0;
        for (int32_t pick : picks)
            sum += pairValue(criterion == criterionDISR, features[(size_t)pick], x, y, w);
        return sum;
    }
    case criterionCondMI: {
        // Needs at least one pick, which holds because select calls score only after the first
        // position. All picks are folded into a single condition variable.
        Labels condition = features[(size_t)picks[0]];
        for (size_t p = 1; p < picks.size(); ++p)
            condition = merge(features[(size_t)picks[p]], condition);
        return conditionalMutualInformation(x, y, condition, w);
    }
    case criterionMIM: return relevance;
    case criterionMRMR: {
        double redundancy = 0.0;
        for (int32_t pick : picks) redundancy += mutualInformation(x, features[(size_t)pick], w);
        // Redundancy is averaged over the picks, so the same non-empty rule keeps the divisor
        // above zero.
        return relevance - redundancy / (double)picks.size();
    }
    case criterionJMIM:
    case criterionNJMIM: {
        double minimum = std::numeric_limits<double>::infinity();
        for (int32_t pick : picks) {
            double term = pairValue(criterion == criterionNJMIM, features[(size_t)pick], x, y, w);
            // A NaN term replaces the minimum and then stays, as no later comparison with it
            // succeeds. The candidate's score is then NaN, which select never prefers.
            if (term < minimum || std::isnan(term)) minimum = term;
        }
        return minimum;
    }
    }
    return 0.0;
}

bool oneOfFour(SelectionCriterion criterion)
{
    return criterion == criterionCMIM || criterion == criterionJMI || criterion == criterionDISR
        || criterion == criterionCondMI;
}

int32_t *onStates(SelectionCriterion criterion, int32_t k, int32_t numSamples, int32_t numFeatures,
                  const uint32_t *const *featureStates, const uint32_t *classStates,
                  const double *weights, int32_t *selectedIndices, double *featureScores)
{
    // Nothing is written here, so the output arrays keep what the caller put in them.
    if (k < 1 || numSamples < 1 || numFeatures < 1) return selectedIndices;
    std::vector<Labels> features;
    for (int32_t j = 0; j < numFeatures; ++j)
        features.push_back(labelsOf(featureStates[j], numSamples));
    select(criterion, k, features, labelsOf(classStates, numSamples),
           std::vector<double>(weights, weights + numSamples), selectedIndices, featureScores);
    return selectedIndices;
}

} // namespace

void select(SelectionCriterion criterion, int32_t k, const std::vector<Labels> &features,
            const Labels &classLabels, const std::vector<double> &w, int32_t *selectedIndices,
            double *featureScores)
{
    const int32_t m = (int32_t)features.size();
    std::vector<int32_t> picks;
    std::vector<bool> picked((size_t)m, false);
    for (int32_t i = 0; i < k; ++i) {
        /* The floors: 0 for CMIM, -1 then 0 for the other three of the MEX file, none
         * for the rest. */
        double bestScore = -std::numeric_limits<double>::infinity();
        if (criterion == criterionCMIM) bestScore = 0.0;
        // At the first position -1 lets a feature with zero information be picked; from the second
        // on a score must be above zero.
        if (oneOfFour(criterion) && criterion != criterionCMIM) bestScore = i == 0 ? -1.0 : 0.0;
        int32_t best = -1;
        for (int32_t j = 0; j < m; ++j) {
            if (picked[(size_t)j]) continue;
            // The first position has no picks to compare with, so plain mutual information stands
            // in for every criterion.
            double value = i == 0 ? mutualInformation(features[(size_t)j], classLabels, w)
                                  : score(criterion, j, picks, features, classLabels, w);
            // The strict comparison gives ties to the lowest index, and rejects NaN and scores
            // equal to the floor. Scores 0.2, 0.5, 0.5 pick index 1.
            if (value > bestScore) {
                best = j;
                bestScore = value;
            }
        }
        if (best == -1) {
            if (criterion == criterionCMIM) {
                // Only a failure at the very first position is marked, and only in entry 0; later
                // entries stay as the caller filled them.
                if (i == 0) {
                    selectedIndices[0] = -1;
                    featureScores[0] = 0.0;
                }
                return;
            }
            if ((criterion == criterionJMI || criterion == criterionDISR) && i > 0) {
                // Feature 0 is taken with score 0 even if it is already picked, so its index can
                // repeat. It joins picks again and then counts twice in later sums. With two
                // features and k = 3, the third position always ends here.
                best = 0;
                bestScore = 0.0;
            } else {
                // The remaining criteria, and JMI and DISR at the first position, mark this and
                // every later position with -1 and score 0, then stop.
                for (int32_t later = i; later < k; ++later) {
                    selectedIndices[later] = -1;
                    featureScores[later] = 0.0;
                }
                return;
            }
        }
        selectedIndices[i] = best;
        featureScores[i] = bestScore;
        picked[(size_t)best] = true;
        // The order of picks is the order of selection; score reads it at the next position, while
        // picked only excludes candidates.
        picks.push_back(best);
    }
}

// A caller that reads all k entries must fill both arrays beforehand, since selection may end
// early without writing the rest.
int32_t *naiveCMIM(int32_t k, int32_t numSamples, int32_t numFeatures,
                   const uint32_t *const *featureStates, const uint32_t *classStates,
                   const double *weights, int32_t *selectedIndices, double *featureScores)
{
    return onStates(criterionCMIM, k, numSamples, numFeatures, featureStates, classStates, weights,
                    selectedIndices, featureScores);
}

int32_t *naiveJMI(int32_t k, int32_t numSamples, int32_t numFeatures,
                  const uint32_t *const *featureStates, const uint32_t *classStates,
                  const double *weights, int32_t *selectedIndices, double *featureScores)
{
    return onStates(criterionJMI, k, numSamples, numFeatures, featureStates, classStates, weights,
                    selectedIndices, featureScores);
}

int32_t *naiveDISR(int32_t k, int32_t numSamples, int32_t numFeatures,
                   const uint32_t *const *featureStates, const uint32_t *classStates,
                   const double *weights, int32_t *selectedIndices, double *featureScores)
{
    return onStates(criterionDISR, k, numSamples, numFeatures, featureStates, classStates, weights,
                    selectedIndices, featureScores);
}

// Unlike CMIM, writes all k entries once the sizes are valid: positions after the last pick hold
// -1 and 0.
int32_t *naiveCondMI(int32_t k, int32_t numSamples, int32_t numFeatures,
                     const uint32_t *const *featureStates, const uint32_t *classStates,
                     const double *weights, int32_t *selectedIndices, double *featureScores)
{
    return onStates(criterionCondMI, k, numSamples, numFeatures, featureStates, classStates,
                    weights, selectedIndices, featureScores);
}

} // namespace naive
