/*
 * Weighted entropy, joint entropy and conditional entropy, in bits.
 */
#include "WeightedEntropy.h"

#include <math.h>

#include "ArrayOperations.h"

double wEntropy(WeightedProbState state)
{
    double sum = 0.0;
    for (int32_t i = 0; i < state.numStates; i++) {
        double p = state.probabilityVector[i];
        if (p > 0) {
            double t = p * state.stateWeightVector[i];
            sum -= log(p) * t;
        }
    }
    return sum / 0.6931471805599453;
}

double calcWeightedEntropy(const uint32_t *dataVector,
                           const double *weights,
                           int32_t numSamples)
{
    WeightedProbState state = calculateWeightedProbability(dataVector, weights, numSamples);
    double result = wEntropy(state);
    freeWeightedProbState(state);
    return result;
}

double discAndCalcWeightedEntropy(const double *dataVector,
                                  const double *weights,
                                  int32_t numSamples)
{
    WeightedProbState state = discAndCalcWeightedProbability(dataVector, weights, numSamples);
    double result = wEntropy(state);
    freeWeightedProbState(state);
    return result;
}

double wJointEntropy(WeightedJointProbState state)
{
    double sum = 0.0;
    for (int32_t i = 0; i < state.numJointStates; i++) {
        double p = state.jointProbabilityVector[i];
        if (p > 0) {
            double t = p * state.jointWeightVector[i];
            sum -= log(p) * t;
        }
    }
    return sum / 0.6931471805599453;
}

double calcWeightedJointEntropy(const uint32_t *firstVector,
                                const uint32_t *secondVector,
                                const double *weights,
                                int32_t numSamples)
{
    WeightedJointProbState state =
        calculateWeightedJointProbability(firstVector, secondVector, weights, numSamples);
    double result = wJointEntropy(state);
    freeWeightedJointProbState(state);
    return result;
}

double discAndCalcWeightedJointEntropy(const double *firstVector,
                                       const double *secondVector,
                                       const double *weights,
                                       int32_t numSamples)
{
    WeightedJointProbState state =
        discAndCalcWeightedJointProbability(firstVector, secondVector, weights, numSamples);
    double result = wJointEntropy(state);
    freeWeightedJointProbState(state);
    return result;
}

double wCondEntropy(WeightedJointProbState state)
{
    double sum = 0.0;
    for (int32_t i = 0; i < state.numJointStates; i++) {
        double p = state.jointProbabilityVector[i];
        if (p > 0) {
            double q = state.secondProbabilityVector[i / state.numFirstStates];
            if (q > 0) {
                double t = p * state.jointWeightVector[i];
                sum -= log(p / q) * t;
            }
        }
    }
    return sum / 0.6931471805599453;
}

double calcWeightedConditionalEntropy(const uint32_t *dataVector,
                                      const uint32_t *conditionVector,
                                      const double *weights,
                                      int32_t numSamples)
{
    WeightedJointProbState state =
        calculateWeightedJointProbability(dataVector, conditionVector, weights, numSamples);
    double result = wCondEntropy(state);
    freeWeightedJointProbState(state);
    return result;
}

double discAndCalcWeightedConditionalEntropy(const double *dataVector,
                                             const double *conditionVector,
                                             const double *weights,
                                             int32_t numSamples)
{
    WeightedJointProbState state =
        discAndCalcWeightedJointProbability(dataVector, conditionVector, weights, numSamples);
    double result = wCondEntropy(state);
    freeWeightedJointProbState(state);
    return result;
}
