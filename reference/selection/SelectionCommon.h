/*
 * Steps that the weighted selectors share: the argument check made before anything
 * is touched, the first pick by weighted mutual information with the class, and the
 * output written for positions that receive no feature.
 */
#ifndef WEIGHTED_SELECTION_COMMON_H
#define WEIGHTED_SELECTION_COMMON_H

#include <stdint.h>

/* True when k, numSamples and numFeatures are all at least 1. A selector or front-end
 * called otherwise writes nothing and allocates nothing. */
bool selectionArgumentsSupported(int32_t k, int32_t numSamples, int32_t numFeatures);

/* Writes I_w(X_j;Y) in bits of every feature j into firstPassValues (numFeatures
 * doubles, owned by the caller) and returns the lowest index whose value is strictly
 * above floorScore and above every earlier value, or -1 when no value is above
 * floorScore (NaN never is). *bestScore receives that value, or floorScore for -1.
 * Ends the call through the host when memory runs out. */
int32_t firstPick(int32_t numSamples, int32_t numFeatures, const uint32_t *const *featureStates,
                  const uint32_t *classStates, const double *weights, double floorScore,
                  double *firstPassValues, double *bestScore);

/* First position of a selection that marks every position when no feature can be
 * picked at all (JMI, DISR, CondMI): firstPick above -1.0 into firstPassValues; a
 * pick is flagged in selectedFlag (numFeatures flags), written at position 0 with its
 * score, and returned; without one, all k positions receive -1 with score 0.0 and -1
 * is returned. Every buffer is owned by the caller. */
int32_t pickFirstOrNone(int32_t k, int32_t numSamples, int32_t numFeatures,
                        const uint32_t *const *featureStates, const uint32_t *classStates,
                        const double *weights, double *firstPassValues, unsigned char *selectedFlag,
                        int32_t *selectedIndices, double *featureScores);

/* Writes the no-feature marker -1 with score 0.0 into the count positions of
 * selectedIndices and featureScores (both owned by the caller). */
void writeNoSelection(int32_t count, int32_t *selectedIndices, double *featureScores);

#endif /* WEIGHTED_SELECTION_COMMON_H */
