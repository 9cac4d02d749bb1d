/*
 * Gateway of WeightedNivoraMex: one weighted information measure per call,
 * chosen by a numeric flag.
 *
 *   result = WeightedNivoraMex(flag, weights, X [, Y [, Z]])
 *
 * Flags 1 to 5 answer one number in bits (-1 for refused inputs): entropy of X,
 * joint entropy of X and Y, conditional entropy of X given Y, mutual information
 * of X and Y, conditional mutual information of X and Y given Z. Flag 6 answers
 * the weighted distribution of X (probabilities, mean weights, number of states),
 * flag 7 the weighted joint distribution of X and Y (joint, first and second
 * variable, three outputs each). The inputs' data is handed to the core in place.
 */
#include <stdint.h>
#include <string.h>

#include "core/CalculateProbability.h"
#include "core/WeightedEntropy.h"
#include "core/WeightedMutualInformation.h"
#include "gateways/GatewaySupport.h"
#include "host/Host.h"

enum {
    IN_FLAG,
    IN_WEIGHTS,
    IN_X,
    IN_Y,
    IN_Z,
    MIN_INPUTS = IN_X + 1,
    MAX_INPUTS = IN_Z + 1
};

enum {
    OUT_RESULT
};

enum {
    OUT_PROBABILITY,
    OUT_STATE_WEIGHT,
    OUT_NUM_STATES,
    NUM_DISTRIBUTION_OUTPUTS
};

enum {
    OUT_JOINT_PROBABILITY,
    OUT_JOINT_WEIGHT,
    OUT_NUM_JOINT_STATES,
    OUT_FIRST_PROBABILITY,
    OUT_FIRST_WEIGHT,
    OUT_NUM_FIRST_STATES,
    OUT_SECOND_PROBABILITY,
    OUT_SECOND_WEIGHT,
    OUT_NUM_SECOND_STATES,
    NUM_JOINT_DISTRIBUTION_OUTPUTS
};

enum {
    FLAG_ENTROPY = 1,
    FLAG_JOINT_ENTROPY = 2,
    FLAG_CONDITIONAL_ENTROPY = 3,
    FLAG_MUTUAL_INFORMATION = 4,
    FLAG_CONDITIONAL_MUTUAL_INFORMATION = 5,
    FLAG_DISTRIBUTION = 6,
    FLAG_JOINT_DISTRIBUTION = 7
};

/* One sample or weight vector as the measures see it. */
typedef struct {
    const double *data;
    int32_t length;
    int32_t columns;
} VectorInput;

static VectorInput readVectorInput(const mxArray *array)
{
    VectorInput input = {mxGetPr(array), rowCount(array), columnCount(array)};
    return input;
}

/* Prints the column refusal; its answer is -1. */
static double refuseColumns()
{
    mexPrintf("No columns in one or more inputs\n");
    return -1.0;
}

/* Prints the length refusal; its answer is -1. */
static double refuseLengths()
{
    mexPrintf("Vector lengths do not match, they must all be the same length\n");
    return -1.0;
}

/* Number of the last input that flag reads, plus one. */
static int inputsReadBy(int32_t flag)
{
    switch (flag) {
    case FLAG_ENTROPY:
    case FLAG_DISTRIBUTION:
        return IN_X + 1;
    case FLAG_CONDITIONAL_MUTUAL_INFORMATION:
        return IN_Z + 1;
    default:
        return IN_Y + 1;
    }
}

/* True when every input that flag reads and the caller passed is a real, full
 * double matrix, and the second variable is there when flag needs it; otherwise
 * prints why and returns false. A missing third variable is left to flag 5. */
static bool checkInputs(int32_t flag,
                        int numInputs,
                        const mxArray *inputs[])
{
    const int inputsRead = inputsReadBy(flag);
    if (inputsRead > IN_Y && numInputs <= IN_Y) {
        mexPrintf("Flag %d needs the second variable Y as input %d\n", flag, IN_Y + 1);
        return false;
    }
    for (int i = IN_WEIGHTS; i < inputsRead && i < numInputs; ++i) {
        if (!checkRealFullDouble(inputs[i], i)) {
            return false;
        }
    }
    return true;
}

/* True when the weight vector and both variables are single columns. */
static bool singleColumns(VectorInput weights,
                          VectorInput x,
                          VectorInput y)
{
    return weights.columns == 1 && x.columns == 1 && y.columns == 1;
}

static double entropyAnswer(VectorInput weights,
                            VectorInput x)
{
    if (x.columns != 1 || weights.columns != 1) {
        return refuseColumns();
    }
    if (weights.length == x.length) {
        return discAndCalcWeightedEntropy(x.data, weights.data, x.length);
    }
    return refuseLengths();
}

static double jointEntropyAnswer(VectorInput weights,
                                 VectorInput x,
                                 VectorInput y)
{
    if (!singleColumns(weights, x, y)) {
        return refuseColumns();
    }
    if (x.length == 0 && y.length == 0 && weights.length == 0) {
        return 0.0;
    }
    if (x.length == 0 && y.length == weights.length) {
        return discAndCalcWeightedEntropy(y.data, weights.data, y.length);
    }
    if (y.length == 0 && x.length == weights.length) {
        return discAndCalcWeightedEntropy(x.data, weights.data, x.length);
    }
    if (x.length == y.length && x.length == weights.length) {
        return discAndCalcWeightedJointEntropy(x.data, y.data, weights.data, x.length);
    }
    return refuseLengths();
}

static double conditionalEntropyAnswer(VectorInput weights,
                                       VectorInput x,
                                       VectorInput y)
{
    if (!singleColumns(weights, x, y)) {
        return refuseColumns();
    }
    if (x.length == 0) {
        return 0.0;
    }
    if (y.length == 0 && x.length == weights.length) {
        return discAndCalcWeightedEntropy(x.data, weights.data, x.length);
    }
    if (x.length == y.length && x.length == weights.length) {
        return discAndCalcWeightedConditionalEntropy(x.data, y.data, weights.data, x.length);
    }
    return refuseLengths();
}

static double mutualInformationAnswer(VectorInput weights,
                                      VectorInput x,
                                      VectorInput y)
{
    if (!singleColumns(weights, x, y)) {
        return refuseColumns();
    }
    if (x.length == 0 || y.length == 0) {
        return 0.0;
    }
    if (x.length != y.length || weights.length != x.length) {
        return refuseLengths();
    }
    return discAndCalcWeightedMutualInformation(x.data, y.data, weights.data, x.length);
}

/* A third variable that the caller did not pass arrives empty. */
static double conditionalMutualInformationAnswer(VectorInput weights,
                                                 VectorInput x,
                                                 VectorInput y,
                                                 VectorInput z)
{
    if (!singleColumns(weights, x, y)) {
        return refuseColumns();
    }
    if (x.length == 0 || y.length == 0) {
        return 0.0;
    }
    if (x.length != y.length || weights.length != x.length) {
        return refuseLengths();
    }
    if (z.length == 0 || z.columns != 1) {
        return discAndCalcWeightedMutualInformation(x.data, y.data, weights.data, x.length);
    }
    if (z.length != x.length) {
        return refuseLengths();
    }
    return discAndCalcWeightedConditionalMutualInformation(x.data, y.data, z.data, weights.data, x.length);
}

/* Flags 1 to 5: output 0 is created first and holds the measure, 0, or -1. */
static void answerMeasure(int32_t flag,
                          mxArray *outputs[],
                          int numInputs,
                          const mxArray *inputs[])
{
    outputs[OUT_RESULT] = mxCreateDoubleMatrix(1, 1, mxREAL);
    double *result = mxGetPr(outputs[OUT_RESULT]);
    if (!checkInputs(flag, numInputs, inputs)) {
        *result = -1.0;
        return;
    }
    const VectorInput weights = readVectorInput(inputs[IN_WEIGHTS]);
    const VectorInput x = readVectorInput(inputs[IN_X]);
    switch (flag) {
    case FLAG_ENTROPY:
        *result = entropyAnswer(weights, x);
        break;
    case FLAG_JOINT_ENTROPY:
        *result = jointEntropyAnswer(weights, x, readVectorInput(inputs[IN_Y]));
        break;
    case FLAG_CONDITIONAL_ENTROPY:
        *result = conditionalEntropyAnswer(weights, x, readVectorInput(inputs[IN_Y]));
        break;
    case FLAG_MUTUAL_INFORMATION:
        *result = mutualInformationAnswer(weights, x, readVectorInput(inputs[IN_Y]));
        break;
    default: {
        const VectorInput noZ = {nullptr, 0, 0};
        const VectorInput z = numInputs > IN_Z ? readVectorInput(inputs[IN_Z]) : noZ;
        *result = conditionalMutualInformationAnswer(weights, x, readVectorInput(inputs[IN_Y]), z);
        break;
    }
    }
}

/* Stores a count-by-1 copy of values in slot when the host provided that slot. */
static void putVector(mxArray *outputs[],
                      int numSlots,
                      int slot,
                      const double *values,
                      int32_t count)
{
    if (slot >= numSlots) {
        return;
    }
    const size_t rows = count > 0 ? static_cast<size_t>(count) : 0;
    outputs[slot] = mxCreateDoubleMatrix(rows, 1, mxREAL);
    if (rows > 0) {
        memcpy(mxGetPr(outputs[slot]), values, rows * sizeof(double));
    }
}

/* Stores count as a 1-by-1 double in slot when the host provided that slot. */
static void putCount(mxArray *outputs[],
                     int numSlots,
                     int slot,
                     int32_t count)
{
    if (slot >= numSlots) {
        return;
    }
    outputs[slot] = mxCreateDoubleMatrix(1, 1, mxREAL);
    *mxGetPr(outputs[slot]) = count;
}

/* True when X, the weight vector and, for flag 7, Y each hold at least as many
 * values as X has rows; otherwise prints which input falls short. */
static bool checkDistributionLengths(int32_t flag,
                                     const mxArray *inputs[])
{
    const int32_t length = rowCount(inputs[IN_X]);
    const int lastInput = flag == FLAG_JOINT_DISTRIBUTION ? IN_Y : IN_X;
    for (int i = IN_WEIGHTS; i <= lastInput; ++i) {
        if (!holdsAtLeast(inputs[i], length)) {
            mexPrintf("Input %d holds fewer values than X has rows\n", i + 1);
            return false;
        }
    }
    return true;
}

/* Flags 6 and 7: the record is copied into the slots the host provided, in slot
 * order. Its blocks are left to the host, which reclaims them when the call ends. */
static void answerDistribution(int32_t flag,
                               int numOutputs,
                               mxArray *outputs[],
                               int numInputs,
                               const mxArray *inputs[])
{
    if (!checkInputs(flag, numInputs, inputs) || !checkDistributionLengths(flag, inputs)) {
        return;
    }
    const int numSlots = numOutputs > 1 ? numOutputs : 1;
    const double *weights = mxGetPr(inputs[IN_WEIGHTS]);
    const double *x = mxGetPr(inputs[IN_X]);
    const int32_t length = rowCount(inputs[IN_X]);
    if (flag == FLAG_DISTRIBUTION) {
        const WeightedProbState state = discAndCalcWeightedProbability(x, weights, length);
        putVector(outputs, numSlots, OUT_PROBABILITY, state.probabilityVector, state.numStates);
        putVector(outputs, numSlots, OUT_STATE_WEIGHT, state.stateWeightVector, state.numStates);
        putCount(outputs, numSlots, OUT_NUM_STATES, state.numStates);
        return;
    }
    const double *y = mxGetPr(inputs[IN_Y]);
    const WeightedJointProbState state = discAndCalcWeightedJointProbability(x, y, weights, length);
    putVector(outputs, numSlots, OUT_JOINT_PROBABILITY, state.jointProbabilityVector, state.numJointStates);
    putVector(outputs, numSlots, OUT_JOINT_WEIGHT, state.jointWeightVector, state.numJointStates);
    putCount(outputs, numSlots, OUT_NUM_JOINT_STATES, state.numJointStates);
    putVector(outputs, numSlots, OUT_FIRST_PROBABILITY, state.firstProbabilityVector, state.numFirstStates);
    putVector(outputs, numSlots, OUT_FIRST_WEIGHT, state.firstWeightVector, state.numFirstStates);
    putCount(outputs, numSlots, OUT_NUM_FIRST_STATES, state.numFirstStates);
    putVector(outputs, numSlots, OUT_SECOND_PROBABILITY, state.secondProbabilityVector, state.numSecondStates);
    putVector(outputs, numSlots, OUT_SECOND_WEIGHT, state.secondWeightVector, state.numSecondStates);
    putCount(outputs, numSlots, OUT_NUM_SECOND_STATES, state.numSecondStates);
}

void mexFunction(int numOutputs,
                 mxArray *outputs[],
                 int numInputs,
                 const mxArray *inputs[])
{
    if (numInputs < MIN_INPUTS || numInputs > MAX_INPUTS) {
        mexPrintf("Incorrect number of arguments, format is WeightedNivora(\"FLAG\",varargin)\n");
        return;
    }

    /* check the arguments */
    if (!checkRealFullDouble(inputs[IN_FLAG], IN_FLAG)) {
        return;
    }
    const int32_t flag = holdsAtLeast(inputs[IN_FLAG], 1) ? truncateToInt32(mxGetPr(inputs[IN_FLAG])[0]) : 0;
    if (flag < FLAG_ENTROPY || flag > FLAG_JOINT_DISTRIBUTION) {
        mexPrintf("Unrecognised flag\n");
        return;
    }

    /* do the job */
    if (flag <= FLAG_CONDITIONAL_MUTUAL_INFORMATION) {
        answerMeasure(flag, outputs, numInputs, inputs);
    } else {
        answerDistribution(flag, numOutputs, outputs, numInputs, inputs);
    }
}
