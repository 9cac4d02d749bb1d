/*
 * Naive weighted measures over ordered maps, written from the definitions with the
 * reference's cell order (joint cells by second state, then first; merged states
 * labelled from 1 by first appearance), in bits. Labels are any integers: the order of
 * the states is all that counts, so floors, state vectors and compact labels of the
 * same data give the same bits.
 */
#ifndef WEIGHTED_NAIVE_MEASURES_H
#define WEIGHTED_NAIVE_MEASURES_H

#include <cstdint>
#include <vector>

namespace naive {

using Labels = std::vector<int64_t>;

/* The floor of every sample, as labels. */
Labels floors(const std::vector<double> &samples);

/* Labels of a state vector. */
Labels labelsOf(const uint32_t *states, int32_t numSamples);

/* The joint state of (a, b) per sample, labelled from 1 by first appearance. */
Labels merge(const Labels &a, const Labels &b);

double entropy(const Labels &x, const std::vector<double> &w);
double jointEntropy(const Labels &x, const Labels &y, const std::vector<double> &w);
double conditionalEntropy(const Labels &x, const Labels &y, const std::vector<double> &w);
double mutualInformation(const Labels &x, const Labels &y, const std::vector<double> &w);
/* H_w(X|Z) - H_w(X|(Y,Z)). */
double conditionalMutualInformation(const Labels &x, const Labels &y, const Labels &z,
                                    const std::vector<double> &w);

} // namespace naive

#endif /* WEIGHTED_NAIVE_MEASURES_H */
