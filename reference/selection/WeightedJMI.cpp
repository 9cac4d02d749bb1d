/*
 * Greedy selection on sums of pair terms: selectByPairSums runs the search and takes
 * pairMutualInformation as the function that supplies each term. The column version reaches the
 * same search through selectOnDiscretisedColumns, which needs weightedJMI to keep the
 * StateSelector signature exactly.
 */
#include "reference/selection/WeightedJMI.h"

#include "reference/selection/PairSumSelection.h"
#include "reference/selection/SelectionFrontEnd.h"

int32_t *weightedJMI(int32_t k, int32_t numSamples, int32_t numFeatures,
                     const uint32_t *const *featureStates, const uint32_t *classStates,
                     const double *weights, int32_t *selectedIndices, double *featureScores)
{
    return selectByPairSums(pairMutualInformation, k, numSamples, numFeatures, featureStates,
                            classStates, weights, selectedIndices, featureScores);
}

double *discWeightedJMI(int32_t k, int32_t numSamples, int32_t numFeatures,
                        const double *const *featureColumns, const double *classColumn,
                        const double *weights, double *selectedFeatures, double *featureScores)
{
    return selectOnDiscretisedColumns(weightedJMI, k, numSamples, numFeatures, featureColumns,
                                      classColumn, weights, selectedFeatures, featureScores);
}
