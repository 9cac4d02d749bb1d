/*
 * Counting estimates of single and joint distributions, plain and weighted.
 */
#include "core/CalculateProbability.h"

#include "core/ArrayOperations.h"
#include "host/Host.h"

/* Zero-filled vector of count doubles. */
static double *newDoubleVector(int32_t count)
{
    return (double *)checkedCalloc((size_t)count, sizeof(double));
}

/* Zero-filled vector of count 32-bit counters. */
static int32_t *newCountVector(int32_t count)
{
    return (int32_t *)checkedCalloc((size_t)count, sizeof(int32_t));
}

/* New state vector of the n samples, discretised by normaliseArray; the caller releases it. */
static uint32_t *newStateVector(const double *samples,
                                int32_t n)
{
    // One label per sample. Each discAndCalc function below frees this vector itself once the
    // counting is done, so it never reaches their callers.
    uint32_t *labels = (uint32_t *)checkedCalloc((size_t)n, sizeof(uint32_t));
    normaliseArray(samples, labels, n);
    return labels;
}

/* Turns the counts of a joint table into probabilities and weight sums into mean
 * weights, leaving empty cells at 0.0. */
static void finishWeightedTable(const int32_t *counts,
                                double *probabilities,
                                double *weights,
                                int32_t numCells,
                                int32_t n)
{
    // The probability stays a plain count over n; the weights do not enter it. With n = 4, a cell
    // hit twice with weight sum 3.0 ends with probability 0.5 and mean weight 1.5.
    for (int32_t s = 0; s < numCells; s++) {
        // An empty cell would give 0 / 0 for its mean weight. Skipping it leaves the 0.0 that both
        // vectors hold from their zero-filled allocation, so the callers must pass vectors that
        // started zeroed.
        if (counts[s] != 0) {
            probabilities[s] = (double)counts[s] / n;
            // The mean replaces the sum in place, so this may run only once on each table.
            weights[s] = weights[s] / counts[s];
        }
    }
}

/* Turns counts into probabilities, every cell included. */
static void finishTable(const int32_t *counts,
                        double *probabilities,
                        int32_t numCells,
                        int32_t n)
{
    // No test for empty cells is needed here: a zero count over a positive n is already 0.0.
    for (int32_t s = 0; s < numCells; s++) {
        // The cast comes before the division; dividing the integers would truncate every share
        // below one to 0.
        probabilities[s] = (double)counts[s] / n;
    }
}

// Counts each label, then divides by n. Labels 0, 2, 2, 1 over three states give counts 1, 1, 2
// and probabilities 0.25, 0.25, 0.5. The vector in the result belongs to the caller, who gives it
// back through freeProbabilityState or reduceProbabilityState.
ProbabilityState calculateProbability(const uint32_t *labels,
                                      int32_t n)
{
    ProbabilityState state;
    // This sizes both vectors, and the loop below indexes by label with no bounds check: every
    // label must be below numStates.
    state.numStates = maxState(labels, n);
    int32_t *counts = newCountVector(state.numStates);
    state.probabilityVector = newDoubleVector(state.numStates);
    for (int32_t i = 0; i < n; i++) {
        counts[labels[i]]++;
    }
    finishTable(counts, state.probabilityVector, state.numStates, n);
    mxFree(counts);
    return state;
}

// Same result as calculateProbability, for samples that are not labels yet; the temporary labels
// are gone on return, and only the probability vector is left to the caller.
ProbabilityState discAndCalcProbability(const double *samples,
                                        int32_t n)
{
    uint32_t *labels = newStateVector(samples, n);
    ProbabilityState state = calculateProbability(labels, n);
    mxFree(labels);
    return state;
}

// Fills both marginal tables and the joint table in a single pass over the pairs (first[i],
// second[i]), so both inputs must hold n labels. The caller owns the three probability vectors of
// the result.
JointProbabilityState calculateJointProbability(const uint32_t *first,
                                                const uint32_t *second,
                                                int32_t n)
{
    JointProbabilityState state;
    state.numFirstStates = maxState(first, n);
    state.numSecondStates = maxState(second, n);
    // The joint table has a cell for every pair of states, including pairs that never occur
    // together; those keep probability 0.0.
    state.numJointStates = checkedTableSize(state.numFirstStates, state.numSecondStates);
    int32_t *firstCounts = newCountVector(state.numFirstStates);
    int32_t *secondCounts = newCountVector(state.numSecondStates);
    int32_t *jointCounts = newCountVector(state.numJointStates);
    state.firstProbabilityVector = newDoubleVector(state.numFirstStates);
    state.secondProbabilityVector = newDoubleVector(state.numSecondStates);
    state.jointProbabilityVector = newDoubleVector(state.numJointStates);
    for (int32_t i = 0; i < n; i++) {
        // The first variable varies fastest: with 3 first states, the pair first = 2, second = 1
        // lands in cell 1 * 3 + 2 = 5. Anything that reads the joint vector must use this same
        // layout: cell % numFirstStates gives back the first state and cell / numFirstStates the
        // second.
        uint32_t cell = second[i] * (uint32_t)state.numFirstStates + first[i];
        firstCounts[first[i]]++;
        secondCounts[second[i]]++;
        jointCounts[cell]++;
    }
    finishTable(firstCounts, state.firstProbabilityVector, state.numFirstStates, n);
    finishTable(secondCounts, state.secondProbabilityVector, state.numSecondStates, n);
    finishTable(jointCounts, state.jointProbabilityVector, state.numJointStates, n);
    mxFree(firstCounts);
    mxFree(secondCounts);
    mxFree(jointCounts);
    return state;
}

JointProbabilityState discAndCalcJointProbability(const double *firstSamples,
                                                  const double *secondSamples,
                                                  int32_t n)
{
    // Each variable is discretised on its own, so the two may end up with different numbers of
    // states.
    uint32_t *firstLabels = newStateVector(firstSamples, n);
    uint32_t *secondLabels = newStateVector(secondSamples, n);
    JointProbabilityState state = calculateJointProbability(firstLabels, secondLabels, n);
    mxFree(firstLabels);
    mxFree(secondLabels);
    return state;
}

void freeProbabilityState(ProbabilityState state)
{
    mxFree(state.probabilityVector);
}

// The state is passed by value but its pointers are shared: after this call the caller's copy
// points to freed vectors and must not be read or freed again.
void freeJointProbabilityState(JointProbabilityState state)
{
    mxFree(state.firstProbabilityVector);
    mxFree(state.secondProbabilityVector);
    mxFree(state.jointProbabilityVector);
}

WeightedProbState calculateWeightedProbability(const uint32_t *labels,
                                               const double *weights,
                                               int32_t n)
{
    WeightedProbState state;
    state.numStates = maxState(labels, n);
    int32_t *counts = newCountVector(state.numStates);
    state.probabilityVector = newDoubleVector(state.numStates);
    state.stateWeightVector = newDoubleVector(state.numStates);
    for (int32_t i = 0; i < n; i++) {
        counts[labels[i]]++;
        // Holds the sum of the weights of the samples in this state until the loop below divides
        // it by their count. Labels 0, 1, 1 with weights 2, 1, 4 give sums 2 and 5, then means 2.0
        // and 2.5.
        state.stateWeightVector[labels[i]] = state.stateWeightVector[labels[i]] + weights[i];
    }
    for (int32_t s = 0; s < state.numStates; s++) {
        state.probabilityVector[s] = (double)counts[s] / n;
        state.stateWeightVector[s] = state.stateWeightVector[s] / counts[s];
    }
    mxFree(counts);
    return state;
}

WeightedProbState discAndCalcWeightedProbability(const double *samples,
                                                 const double *weights,
                                                 int32_t n)
{
    uint32_t *labels = newStateVector(samples, n);
    WeightedProbState state = calculateWeightedProbability(labels, weights, n);
    mxFree(labels);
    return state;
}

// The weighted counterpart of calculateJointProbability: the same pass also sums weights[i] into
// the sample's first, second and joint cells. The result carries six vectors, which the caller
// gives back through freeWeightedJointProbState or reduceWeightedJointProbState.
WeightedJointProbState calculateWeightedJointProbability(const uint32_t *first,
                                                         const uint32_t *second,
                                                         const double *weights,
                                                         int32_t n)
{
    WeightedJointProbState state;
    state.numFirstStates = maxState(first, n);
    state.numSecondStates = maxState(second, n);
    state.numJointStates = checkedTableSize(state.numFirstStates, state.numSecondStates);
    int32_t *firstCounts = newCountVector(state.numFirstStates);
    int32_t *secondCounts = newCountVector(state.numSecondStates);
    int32_t *jointCounts = newCountVector(state.numJointStates);
    state.firstProbabilityVector = newDoubleVector(state.numFirstStates);
    state.secondProbabilityVector = newDoubleVector(state.numSecondStates);
    state.jointProbabilityVector = newDoubleVector(state.numJointStates);
    state.firstWeightVector = newDoubleVector(state.numFirstStates);
    state.secondWeightVector = newDoubleVector(state.numSecondStates);
    state.jointWeightVector = newDoubleVector(state.numJointStates);
    for (int32_t i = 0; i < n; i++) {
        uint32_t x = first[i];
        uint32_t y = second[i];
        // Same layout as in calculateJointProbability; the joint counts, probabilities and weights
        // all share this index.
        uint32_t cell = y * (uint32_t)state.numFirstStates + x;
        firstCounts[x]++;
        secondCounts[y]++;
        jointCounts[cell]++;
        state.firstWeightVector[x] = state.firstWeightVector[x] + weights[i];
        state.secondWeightVector[y] = state.secondWeightVector[y] + weights[i];
        state.jointWeightVector[cell] = state.jointWeightVector[cell] + weights[i];
    }
    finishWeightedTable(firstCounts, state.firstProbabilityVector, state.firstWeightVector,
                        state.numFirstStates, n);
    finishWeightedTable(secondCounts, state.secondProbabilityVector, state.secondWeightVector,
                        state.numSecondStates, n);
    // Pairs of states that never occur together are common in a joint table; they come out with
    // probability and mean weight 0.0.
    finishWeightedTable(jointCounts, state.jointProbabilityVector, state.jointWeightVector,
                        state.numJointStates, n);
    mxFree(firstCounts);
    mxFree(secondCounts);
    mxFree(jointCounts);
    return state;
}

WeightedJointProbState discAndCalcWeightedJointProbability(const double *firstSamples,
                                                           const double *secondSamples,
                                                           const double *weights,
                                                           int32_t n)
{
    uint32_t *firstLabels = newStateVector(firstSamples, n);
    uint32_t *secondLabels = newStateVector(secondSamples, n);
    WeightedJointProbState state =
        calculateWeightedJointProbability(firstLabels, secondLabels, weights, n);
    mxFree(firstLabels);
    mxFree(secondLabels);
    return state;
}

void freeWeightedProbState(WeightedProbState state)
{
    mxFree(state.probabilityVector);
    mxFree(state.stateWeightVector);
}

void freeWeightedJointProbState(WeightedJointProbState state)
{
    mxFree(state.firstProbabilityVector);
    mxFree(state.secondProbabilityVector);
    mxFree(state.jointProbabilityVector);
    mxFree(state.firstWeightVector);
    mxFree(state.secondWeightVector);
    mxFree(state.jointWeightVector);
}

// Consumes the state: the reduction reads it, then its vector is freed. This lets a caller pass a
// freshly calculated state straight in and keep only the number. The reduction must neither free
// the vector nor keep a pointer to it.
double reduceProbabilityState(ProbabilityState state,
                              double (*reduction)(ProbabilityState))
{
    // The result is taken before the release because the reduction reads the vectors that the next
    // line frees.
    double result = reduction(state);
    freeProbabilityState(state);
    return result;
}

double reduceJointProbabilityState(JointProbabilityState state,
                                   double (*reduction)(JointProbabilityState))
{
    double result = reduction(state);
    freeJointProbabilityState(state);
    return result;
}

double reduceWeightedProbState(WeightedProbState state,
                               double (*reduction)(WeightedProbState))
{
    double result = reduction(state);
    freeWeightedProbState(state);
    return result;
}

// Frees all six vectors after the reduction, so the caller must not use its own copy of the state
// afterwards.
double reduceWeightedJointProbState(WeightedJointProbState state,
                                    double (*reduction)(WeightedJointProbState))
{
    double result = reduction(state);
    freeWeightedJointProbState(state);
    return result;
}
