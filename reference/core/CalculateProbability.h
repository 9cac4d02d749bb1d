/*
 * Counting estimates of the distribution of one state vector and of the joint
 * distribution of two, plain and weighted (with the mean sample weight of every
 * state). Records are plain values; each vector in them is a separate block from
 * checkedCalloc that belongs to whoever holds the record and is released with the
 * matching free operation. Probabilities are relative frequencies. The joint cell
 * of (first state x, second state y) is y * numFirstStates + x.
 * The only failure is exhausted memory, which ends the call through the host.
 */
#ifndef WEIGHTED_CALCULATE_PROBABILITY_H
#define WEIGHTED_CALCULATE_PROBABILITY_H

#include <stdint.h>

typedef struct {
    double *probabilityVector;
    int32_t numStates;
} ProbabilityState;

typedef struct {
    double *jointProbabilityVector;
    int32_t numJointStates;
    double *firstProbabilityVector;
    int32_t numFirstStates;
    double *secondProbabilityVector;
    int32_t numSecondStates;
} JointProbabilityState;

typedef struct {
    double *probabilityVector;
    double *stateWeightVector;
    int32_t numStates;
} WeightedProbState;

typedef struct {
    double *jointProbabilityVector;
    double *jointWeightVector;
    int32_t numJointStates;
    double *firstProbabilityVector;
    double *firstWeightVector;
    int32_t numFirstStates;
    double *secondProbabilityVector;
    double *secondWeightVector;
    int32_t numSecondStates;
} WeightedJointProbState;

/* Distribution of labels; with n = 0 one state of probability NaN. */
ProbabilityState calculateProbability(const uint32_t *labels, int32_t n);

/* calculateProbability of the discretised samples. */
ProbabilityState discAndCalcProbability(const double *samples, int32_t n);

/* Joint, first and second distributions; with n = 0 one state each of probability NaN. */
JointProbabilityState calculateJointProbability(const uint32_t *first, const uint32_t *second,
                                                int32_t n);

/* calculateJointProbability of the discretised samples. */
JointProbabilityState discAndCalcJointProbability(const double *firstSamples,
                                                  const double *secondSamples, int32_t n);

/* Releases probabilityVector. */
void freeProbabilityState(ProbabilityState state);

/* Releases the three vectors. */
void freeJointProbabilityState(JointProbabilityState state);

/* Distribution and mean weight per state; an absent state has mean weight NaN. */
WeightedProbState calculateWeightedProbability(const uint32_t *labels, const double *weights,
                                               int32_t n);

/* calculateWeightedProbability of the discretised samples. */
WeightedProbState discAndCalcWeightedProbability(const double *samples, const double *weights,
                                                 int32_t n);

/* Joint, first and second distributions with mean weights; empty cells stay 0.0. */
WeightedJointProbState calculateWeightedJointProbability(const uint32_t *first,
                                                         const uint32_t *second,
                                                         const double *weights, int32_t n);

/* calculateWeightedJointProbability of the discretised samples. */
WeightedJointProbState discAndCalcWeightedJointProbability(const double *firstSamples,
                                                           const double *secondSamples,
                                                           const double *weights, int32_t n);

/* Releases probabilityVector and stateWeightVector. */
void freeWeightedProbState(WeightedProbState state);

/* Releases the six vectors. */
void freeWeightedJointProbState(WeightedJointProbState state);

/* The matching free operation of each kind of record, under one name. */
inline void freeRecord(ProbabilityState state) { freeProbabilityState(state); }
inline void freeRecord(JointProbabilityState state) { freeJointProbabilityState(state); }
inline void freeRecord(WeightedProbState state) { freeWeightedProbState(state); }
inline void freeRecord(WeightedJointProbState state) { freeWeightedJointProbState(state); }

/* reduction of state, a record of any kind built only to be reduced, which is
 * released before the value (in bits, for the measures) is returned. */
template <typename Record>
double reduceRecord(Record state, double (*reduction)(Record))
{
    double result = reduction(state);
    freeRecord(state);
    return result;
}

#endif /* WEIGHTED_CALCULATE_PROBABILITY_H */
