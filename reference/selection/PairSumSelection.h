/*
 * The greedy selection shared by weighted JMI and weighted DISR: after a first pick by
 * weighted mutual information with the class, each position takes the unselected
 * candidate with the largest sum, over the earlier positions, of a value of the pair
 * (feature at that position, candidate) against the class. Pair values are computed
 * once per call and kept in a cache of k * numFeatures entries.
 */
#ifndef WEIGHTED_PAIR_SUM_SELECTION_H
#define WEIGHTED_PAIR_SUM_SELECTION_H

#include <stdint.h>

/* Which value a pair contributes, P being the pair's merged state vector:
 * I_w(P;Y) for JMI, I_w(P;Y) / H_w(P,Y) for DISR (no guard on the division). */
typedef enum {
    pairMutualInformation,
    pairSymmetricalRelevance
} PairValueKind;

/* Selects k features by pair sums of the given kind (arguments and outputs as for
 * weightedJMI); a position whose candidates all sum to 0 or less (or NaN) receives
 * index 0 with score 0.0. A first pass that finds no value above -1.0 writes -1 with
 * score 0.0 at every position. Writes nothing when k, numSamples or numFeatures is
 * below 1. Returns selectedIndices; ends the call through the host when memory runs out. */
int32_t *selectByPairSums(PairValueKind kind, int32_t k, int32_t numSamples, int32_t numFeatures,
                          const uint32_t *const *featureStates, const uint32_t *classStates,
                          const double *weights, int32_t *selectedIndices, double *featureScores);

#endif /* WEIGHTED_PAIR_SUM_SELECTION_H */
