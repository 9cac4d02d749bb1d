/*
 * Counting estimates of single and joint distributions, plain and weighted.
 */
#include "reference/core/CalculateProbability.h"

#include "host/Host.h"
#include "reference/core/ArrayOperations.h"

/* New state vector of the n samples, discretised by normaliseArray; the caller releases it. */
static uint32_t *newStateVector(const double *samples, int32_t n)
{
    uint32_t *labels = checkedAllocArray<uint32_t>((size_t)n);
    // The count is dropped because the calculate functions derive it again with maxState, which
    // also refuses a span that is too wide.
    normaliseArray(samples, labels, n);
    return labels;
}

/* Counts every sample of a pair of state vectors in its first, second and joint state
 * (cell second * numFirstStates + first), in sample order, and hands the sample's index
 * and its three cells to addSample as it goes. */
template <typename SampleHook>
static void countPairs(const uint32_t *first, const uint32_t *second, int32_t n,
                       int32_t numFirstStates, int32_t *firstCounts, int32_t *secondCounts,
                       int32_t *jointCounts, SampleHook addSample)
{
    for (int32_t i = 0; i < n; i++) {
        uint32_t x = first[i];
        uint32_t y = second[i];
        // Cannot wrap: both callers size the joint table with checkedTableSize first. With 3 first
        // states, x = 2 and y = 1 give cell 1 * 3 + 2 = 5.
        uint32_t cell = y * (uint32_t)numFirstStates + x;
        firstCounts[x]++;
        secondCounts[y]++;
        jointCounts[cell]++;
        // Runs once per sample in index order, so floating-point sums built in the hook have a
        // fixed order of addition and thus fixed rounding.
        addSample(i, x, y, cell);
    }
}

/* Turns the counts of a joint table into probabilities and weight sums into mean
 * weights, leaving empty cells at 0.0. */
static void finishWeightedTable(const int32_t *counts, double *probabilities, double *weights,
                                int32_t numCells, int32_t n)
{
    for (int32_t s = 0; s < numCells; s++) {
        // An empty cell would divide 0.0 by 0 and become NaN; skipping it keeps the zeros of the
        // fresh blocks.
        if (counts[s] != 0) {
            probabilities[s] = (double)counts[s] / n;
            weights[s] = weights[s] / counts[s];
        }
    }
}

/* Turns counts into probabilities, every cell included. */
static void finishTable(const int32_t *counts, double *probabilities, int32_t numCells, int32_t n)
{
    for (int32_t s = 0; s < numCells; s++) {
        // The cast makes this a floating-point division; two integers would give 0 for every count
        // below n. When n is 0 the single state has 0.0 / 0, which is NaN.
        probabilities[s] = (double)counts[s] / n;
    }
}

// Counts the samples of each state and divides by n. Labels 0, 2, 2, 2 give three states with
// probabilities 0.25, 0.0 and 0.75: a label that no sample has still takes a place. The caller
// owns the vector in the result and releases it with freeProbabilityState.
ProbabilityState calculateProbability(const uint32_t *labels, int32_t n)
{
    ProbabilityState state;
    state.numStates = maxState(labels, n);
    int32_t *counts = checkedAllocArray<int32_t>((size_t)state.numStates);
    state.probabilityVector = checkedAllocArray<double>((size_t)state.numStates);
    for (int32_t i = 0; i < n; i++) {
        // maxState sized the table as the largest label plus one, so each label is a valid index.
        counts[labels[i]]++;
    }
    finishTable(counts, state.probabilityVector, state.numStates, n);
    mxFree(counts);
    return state;
}

ProbabilityState discAndCalcProbability(const double *samples, int32_t n)
{
    uint32_t *labels = newStateVector(samples, n);
    ProbabilityState state = calculateProbability(labels, n);
    // The result refers only to blocks of its own, so the labels can go before it is returned.
    mxFree(labels);
    return state;
}

// One pass over the samples fills the first, second and joint counts together, so the two
// marginals agree with the joint table: summing the joint counts over the second state gives the
// first counts. The caller releases the three vectors with freeJointProbabilityState.
JointProbabilityState calculateJointProbability(const uint32_t *first, const uint32_t *second,
                                                int32_t n)
{
    JointProbabilityState state;
    state.numFirstStates = maxState(first, n);
    state.numSecondStates = maxState(second, n);
    // Checked before any table is allocated; the joint table is the product of both counts and can
    // be far larger than n.
    state.numJointStates = checkedTableSize(state.numFirstStates, state.numSecondStates);
    int32_t *firstCounts = checkedAllocArray<int32_t>((size_t)state.numFirstStates);
    int32_t *secondCounts = checkedAllocArray<int32_t>((size_t)state.numSecondStates);
    int32_t *jointCounts = checkedAllocArray<int32_t>((size_t)state.numJointStates);
    state.firstProbabilityVector = checkedAllocArray<double>((size_t)state.numFirstStates);
    state.secondProbabilityVector = checkedAllocArray<double>((size_t)state.numSecondStates);
    state.jointProbabilityVector = checkedAllocArray<double>((size_t)state.numJointStates);
    // The plain estimate needs only the counts, so the hook does nothing.
    countPairs(first, second, n, state.numFirstStates, firstCounts, secondCounts, jointCounts,
               [](int32_t, uint32_t, uint32_t, uint32_t) {});
    finishTable(firstCounts, state.firstProbabilityVector, state.numFirstStates, n);
    finishTable(secondCounts, state.secondProbabilityVector, state.numSecondStates, n);
    finishTable(jointCounts, state.jointProbabilityVector, state.numJointStates, n);
    releaseBlocks(firstCounts, secondCounts, jointCounts);
    return state;
}

JointProbabilityState discAndCalcJointProbability(const double *firstSamples,
                                                  const double *secondSamples, int32_t n)
{
    uint32_t *firstLabels = newStateVector(firstSamples, n);
    uint32_t *secondLabels = newStateVector(secondSamples, n);
    JointProbabilityState state = calculateJointProbability(firstLabels, secondLabels, n);
    releaseBlocks(firstLabels, secondLabels);
    return state;
}

// The state is passed by value, so the caller's own copy keeps its pointer after the block is
// released; it must not be read or released again.
void freeProbabilityState(ProbabilityState state) { mxFree(state.probabilityVector); }

void freeJointProbabilityState(JointProbabilityState state)
{
    releaseBlocks(state.firstProbabilityVector, state.secondProbabilityVector,
                  state.jointProbabilityVector);
}

// Adds up the weights of each state's samples and divides by their number, giving a mean weight
// beside each probability. Labels 0, 1, 1 with weights 2, 4, 6 give probabilities 1/3 and 2/3 and
// mean weights 2 and 5.
WeightedProbState calculateWeightedProbability(const uint32_t *labels, const double *weights,
                                               int32_t n)
{
    WeightedProbState state;
    state.numStates = maxState(labels, n);
    int32_t *counts = checkedAllocArray<int32_t>((size_t)state.numStates);
    state.probabilityVector = checkedAllocArray<double>((size_t)state.numStates);
    state.stateWeightVector = checkedAllocArray<double>((size_t)state.numStates);
    for (int32_t i = 0; i < n; i++) {
        counts[labels[i]]++;
        // Starts from the zeros of the fresh block, so the first weight of a state needs no
        // special case.
        state.stateWeightVector[labels[i]] = state.stateWeightVector[labels[i]] + weights[i];
    }
    for (int32_t s = 0; s < state.numStates; s++) {
        state.probabilityVector[s] = (double)counts[s] / n;
        // Divides for every state, so one without samples has 0.0 / 0, a NaN mean weight, beside a
        // probability of 0.0. The joint version goes through finishWeightedTable, which leaves
        // such entries at 0.0.
        state.stateWeightVector[s] = state.stateWeightVector[s] / counts[s];
    }
    mxFree(counts);
    return state;
}

WeightedProbState discAndCalcWeightedProbability(const double *samples, const double *weights,
                                                 int32_t n)
{
    uint32_t *labels = newStateVector(samples, n);
    WeightedProbState state = calculateWeightedProbability(labels, weights, n);
    mxFree(labels);
    return state;
}

// Adds each sample's weight to its first, second and joint state while countPairs counts it, then
// turns the three pairs of tables into probabilities and mean weights. With first 0, 1, 1, second
// 0, 0, 0 and weights 1, 2, 4 the joint mean weights are 1 and 3, and the only second state has
// 7/3.
WeightedJointProbState calculateWeightedJointProbability(const uint32_t *first,
                                                         const uint32_t *second,
                                                         const double *weights, int32_t n)
{
    WeightedJointProbState state;
    state.numFirstStates = maxState(first, n);
    state.numSecondStates = maxState(second, n);
    state.numJointStates = checkedTableSize(state.numFirstStates, state.numSecondStates);
    int32_t *firstCounts = checkedAllocArray<int32_t>((size_t)state.numFirstStates);
    int32_t *secondCounts = checkedAllocArray<int32_t>((size_t)state.numSecondStates);
    int32_t *jointCounts = checkedAllocArray<int32_t>((size_t)state.numJointStates);
    state.firstProbabilityVector = checkedAllocArray<double>((size_t)state.numFirstStates);
    state.secondProbabilityVector = checkedAllocArray<double>((size_t)state.numSecondStates);
    state.jointProbabilityVector = checkedAllocArray<double>((size_t)state.numJointStates);
    state.firstWeightVector = checkedAllocArray<double>((size_t)state.numFirstStates);
    state.secondWeightVector = checkedAllocArray<double>((size_t)state.numSecondStates);
    state.jointWeightVector = checkedAllocArray<double>((size_t)state.numJointStates);
    // The hook writes through the vectors of state, so all the weight blocks must be allocated
    // before this call.
    countPairs(first, second, n, state.numFirstStates, firstCounts, secondCounts, jointCounts,
               [&state, weights](int32_t i, uint32_t x, uint32_t y, uint32_t cell) {
                   state.firstWeightVector[x] = state.firstWeightVector[x] + weights[i];
                   state.secondWeightVector[y] = state.secondWeightVector[y] + weights[i];
                   state.jointWeightVector[cell] = state.jointWeightVector[cell] + weights[i];
               });
    // Must follow the whole counting pass: until here the weight vectors hold sums, and this
    // divides them in place by the final counts.
    finishWeightedTable(firstCounts, state.firstProbabilityVector, state.firstWeightVector,
                        state.numFirstStates, n);
    finishWeightedTable(secondCounts, state.secondProbabilityVector, state.secondWeightVector,
                        state.numSecondStates, n);
    finishWeightedTable(jointCounts, state.jointProbabilityVector, state.jointWeightVector,
                        state.numJointStates, n);
    releaseBlocks(firstCounts, secondCounts, jointCounts);
    return state;
}

WeightedJointProbState discAndCalcWeightedJointProbability(const double *firstSamples,
                                                           const double *secondSamples,
                                                           const double *weights, int32_t n)
{
    uint32_t *firstLabels = newStateVector(firstSamples, n);
    uint32_t *secondLabels = newStateVector(secondSamples, n);
    WeightedJointProbState state =
        calculateWeightedJointProbability(firstLabels, secondLabels, weights, n);
    // Only the labels are released; weights belongs to the caller and is just read.
    releaseBlocks(firstLabels, secondLabels);
    return state;
}

void freeWeightedProbState(WeightedProbState state)
{
    releaseBlocks(state.probabilityVector, state.stateWeightVector);
}

// Releases all six vectors of the state, the weight vectors with the probabilities; a vector added
// to the allocation in calculateWeightedJointProbability has to be added here too.
void freeWeightedJointProbState(WeightedJointProbState state)
{
    releaseBlocks(state.firstProbabilityVector, state.secondProbabilityVector,
                  state.jointProbabilityVector, state.firstWeightVector, state.secondWeightVector,
                  state.jointWeightVector);
}
