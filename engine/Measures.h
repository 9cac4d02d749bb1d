/*
 * Weighted information measures of prepared variables, in bits, and the weighted
 * distributions of discretised (uncompacted) labels.
 *
 * Every number is the one the core's reference routines give for the same data, bit
 * for bit: each cell's weight sum is accumulated in sample order, probability, mean
 * weight and term are formed by the same expressions, and the cells are reduced in the
 * reference's order. Empty cells are never visited, so memory and time grow with the
 * samples, not with the span of the states.
 */
#ifndef WEIGHTED_ENGINE_MEASURES_H
#define WEIGHTED_ENGINE_MEASURES_H

#include <stdint.h>

#include "engine/EngineHost.h"
#include "engine/Variables.h"

namespace weighted_engine {

/* The five measures: H_w(X), H_w(X,Y), H_w(X|Y), I_w(X;Y), I_w(X;Y|Z). */
enum MeasureKind {
    measureEntropy,
    measureJointEntropy,
    measureConditionalEntropy,
    measureMutualInformation,
    measureConditionalMutualInformation
};

/* The measure of kind over numSamples samples of the prepared variables x, y and z
 * (y and z are read only by the kinds that need them; each holds numSamples labels)
 * with one weight per sample, in bits. Scratch memory comes from host and is released
 * before it returns; ends the computation through host when memory runs out. */
double weightedMeasure(const EngineHost *host, MeasureKind kind, const Variable *x,
                       const Variable *y, const Variable *z, const double *weights,
                       int32_t numSamples);

/* weightedMeasure of the raw sample vectors x, y and z (doubles, discretised by the
 * floor rule), as the core's discAndCalc routines compute it. Ends the computation
 * through host with the "Too many states" message when a variable's span leaves the
 * data model. */
double weightedMeasureOfSamples(const EngineHost *host, MeasureKind kind, const double *x,
                                const double *y, const double *z, const double *weights,
                                int32_t numSamples);

/* Plain (unweighted) entropy H(X) in bits of a prepared variable: -sum of p * ln(p)
 * over its states in ascending order, p = count / numSamples, divided by ln 2 after
 * the loop. Scratch comes from host and is released before it returns. */
double plainEntropy(const EngineHost *host, const Variable *variable, int32_t numSamples);

/* The gate of every selection: true when class labels of plain entropy classEntropy
 * (bits) carry too little information to select on (1e-7 > classEntropy). */
inline bool classEntropyTooLow(double classEntropy) { return 1e-7 > classEntropy; }

/* Plain (unweighted) entropy H(X) in bits of the raw sample vector x, as the core's
 * discAndCalcEntropy computes it. Fails as weightedMeasureOfSamples does. */
double plainEntropyOfSamples(const EngineHost *host, const double *x, int32_t numSamples);

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_MEASURES_H */
