/*
 * Naive selectors for all eight criteria, written straight from each criterion over
 * the naive measures with nothing kept between positions: every term computed afresh
 * at every position, CMIM eager, the CondMI condition rebuilt from all picks. The
 * picks, scores and positions without a pick follow the engine's rules (CMIM leaves
 * such positions unwritten), so equal picks give equal bits.
 */
#ifndef WEIGHTED_NAIVE_SELECTORS_H
#define WEIGHTED_NAIVE_SELECTORS_H

#include <cstdint>
#include <vector>

#include "NaiveMeasures.h"
#include "engine/Selection.h"

namespace naive {

using namespace weighted_engine;

/* Selects k features of features (one label vector each) against classLabels under
 * weights w into selectedIndices and featureScores (k entries each, as the caller
 * filled them where a criterion leaves a position unwritten). */
void select(SelectionCriterion criterion, int32_t k, const std::vector<Labels> &features,
            const Labels &classLabels, const std::vector<double> &w, int32_t *selectedIndices,
            double *featureScores);

/* select on state vectors, with the selectors' argument list (numSamples >= 1,
 * numFeatures >= 1 and k >= 1, else nothing is written); returns selectedIndices. */
int32_t *naiveCMIM(int32_t k, int32_t numSamples, int32_t numFeatures,
                   const uint32_t *const *featureStates, const uint32_t *classStates,
                   const double *weights, int32_t *selectedIndices, double *featureScores);
int32_t *naiveJMI(int32_t k, int32_t numSamples, int32_t numFeatures,
                  const uint32_t *const *featureStates, const uint32_t *classStates,
                  const double *weights, int32_t *selectedIndices, double *featureScores);
int32_t *naiveDISR(int32_t k, int32_t numSamples, int32_t numFeatures,
                   const uint32_t *const *featureStates, const uint32_t *classStates,
                   const double *weights, int32_t *selectedIndices, double *featureScores);
int32_t *naiveCondMI(int32_t k, int32_t numSamples, int32_t numFeatures,
                     const uint32_t *const *featureStates, const uint32_t *classStates,
                     const double *weights, int32_t *selectedIndices, double *featureScores);

} // namespace naive

#endif /* WEIGHTED_NAIVE_SELECTORS_H */
