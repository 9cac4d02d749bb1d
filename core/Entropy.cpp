/*
 * Plain entropy, joint entropy and conditional entropy, in bits.
 */
#include "Entropy.h"

#include <math.h>

double entropy(ProbabilityState state)
{
    double sum = 0.0;
    for (int32_t i = 0; i < state.numStates; i++) {
        double p = state.probabilityVector[i];
        if (p > 0) {
            sum -= log(p) * p;
        }
    }
    return sum / 0.6931471805599453;
}

double calcEntropy(const uint32_t *dataVector,
                   int32_t numSamples)
{
    ProbabilityState state = calculateProbability(dataVector, numSamples);
    double result = entropy(state);
    freeProbabilityState(state);
    return result;
}

double discAndCalcEntropy(const double *dataVector,
                          int32_t numSamples)
{
    ProbabilityState state = discAndCalcProbability(dataVector, numSamples);
    double result = entropy(state);
    freeProbabilityState(state);
    return result;
}

double jointEntropy(JointProbabilityState state)
{
    double sum = 0.0;
    for (int32_t i = 0; i < state.numJointStates; i++) {
        double p = state.jointProbabilityVector[i];
        if (p > 0) {
            sum -= log(p) * p;
        }
    }
    return sum / 0.6931471805599453;
}

double calcJointEntropy(const uint32_t *firstVector,
                        const uint32_t *secondVector,
                        int32_t numSamples)
{
    JointProbabilityState state = calculateJointProbability(firstVector, secondVector, numSamples);
    double result = jointEntropy(state);
    freeJointProbabilityState(state);
    return result;
}

double discAndCalcJointEntropy(const double *firstVector,
                               const double *secondVector,
                               int32_t numSamples)
{
    JointProbabilityState state =
        discAndCalcJointProbability(firstVector, secondVector, numSamples);
    double result = jointEntropy(state);
    freeJointProbabilityState(state);
    return result;
}

double condEntropy(JointProbabilityState state)
{
    double sum = 0.0;
    for (int32_t i = 0; i < state.numJointStates; i++) {
        double p = state.jointProbabilityVector[i];
        if (p > 0) {
            double q = state.secondProbabilityVector[i / state.numFirstStates];
            if (q > 0) {
                sum -= log(p / q) * p;
            }
        }
    }
    return sum / 0.6931471805599453;
}

double calcConditionalEntropy(const uint32_t *dataVector,
                              const uint32_t *conditionVector,
                              int32_t numSamples)
{
    JointProbabilityState state =
        calculateJointProbability(dataVector, conditionVector, numSamples);
    double result = condEntropy(state);
    freeJointProbabilityState(state);
    return result;
}

double discAndCalcConditionalEntropy(const double *dataVector,
                                     const double *conditionVector,
                                     int32_t numSamples)
{
    JointProbabilityState state =
        discAndCalcJointProbability(dataVector, conditionVector, numSamples);
    double result = condEntropy(state);
    freeJointProbabilityState(state);
    return result;
}
