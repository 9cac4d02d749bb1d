/*
 * The reductions of the weighted measures over occupied cells, each term formed by the
 * core's expressions: probability count / numSamples, mean weight weight sum / count,
 * t = probability * mean weight first, then the logarithm's argument, one division by
 * ln 2 after the loop. Callers hand the cells in the core's visiting order.
 */
#ifndef WEIGHTED_ENGINE_REDUCTIONS_H
#define WEIGHTED_ENGINE_REDUCTIONS_H

#include <math.h>
#include <stdint.h>

namespace weighted_engine {

/* The double nearest ln 2: every sum of natural logarithms is divided by it once. */
inline constexpr double lnTwo = 0.6931471805599453;

/* ln(p) * t of a cell of count samples (weight sum sum) among numSamples: the cell's
 * part of an entropy in nats with its sign turned, so the sums subtract it. */
inline double entropyTerm(uint32_t count, double sum, double numSamples)
{
    double p = (double)count / numSamples;
    double t = p * (sum / (double)count);
    return log(p) * t;
}

/* ln(p / q) * t of a cell within a condition state of conditionCount samples. */
inline double conditionalEntropyTerm(uint32_t count, double sum, uint32_t conditionCount,
                                     double numSamples)
{
    double p = (double)count / numSamples;
    double q = (double)conditionCount / numSamples;
    double t = p * (sum / (double)count);
    return log(p / q) * t;
}

/* ln(((p / px) / py)) * t of a joint cell whose states hold firstCount and
 * secondCount samples. */
inline double mutualInformationTerm(uint32_t count, double sum, uint32_t firstCount,
                                    uint32_t secondCount, double numSamples)
{
    double p = (double)count / numSamples;
    double px = (double)firstCount / numSamples;
    double py = (double)secondCount / numSamples;
    double t = p * (sum / (double)count);
    double r = (p / px) / py;
    return log(r) * t;
}

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_REDUCTIONS_H */
