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
 * variable, three outputs each). The inputs' data is handed to the engine in place.
 */
#include <stdint.h>
#include <string.h>

#include <optional>

#include "engine/Distributions.h"
#include "engine/Measures.h"
#include "engine/Variables.h"
#include "gateways/GatewaySupport.h"
#include "gateways/HostEngine.h"
#include "gateways/HostMemory.h"
#include "host/Host.h"

using namespace weighted_engine;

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
struct VectorInput {
    const double *data;
    int32_t length;
    int32_t columns;
};

/* A variable that the caller did not pass, or that the flag does not read. */
static const VectorInput NO_INPUT = {nullptr, 0, 0};

static VectorInput readVectorInput(const mxArray *array)
{
    VectorInput input = {mxGetPr(array), rowCount(array), columnCount(array)};
    return input;
}

/* A measure in bits on sample vectors of one length; the variables a measure does
 * not take are ignored (and may be null). */
using Measure = double (*)(const double *x, const double *y, const double *z, const double *weights,
                           int32_t length);

struct FlagRow;

/* Flags 1 to 5: the answer that the columns and lengths of the inputs call for,
 * from the flag's measure, its fallback, 0, or a refusal (-1). */
using MeasureRule = double (*)(const FlagRow &row, VectorInput weights, VectorInput x,
                               VectorInput y, VectorInput z);

/* Flags 6 and 7: computes the distribution of the inputs and fills the first
 * numSlots of the flag's output slots. */
using DistributionAnswer = void (*)(int numSlots, mxArray *outputs[], const mxArray *inputs[]);

/* What a refused call answers. */
enum RefusalAnswer {
    REFUSE_WITH_MINUS_ONE,
    REFUSE_WITH_NO_OUTPUT
};

/* One flag: what it reads, what it fills, how it refuses and what it computes. */
struct FlagRow {
    int32_t flag;
    int inputsRead;    /* inputs 0 to inputsRead - 1 are read */
    int outputsFilled; /* output slots filled, as far as the host provides them */
    RefusalAnswer refusal;
    MeasureRule rule; /* flags 1 to 5; null otherwise */
    Measure measure;  /* flags 1 to 5: the flag's own measure */
    Measure fallback; /* flags 2, 3, 5: the measure taken when a variable is missing */
    DistributionAnswer distribution; /* flags 6 and 7; null otherwise */
};

/* The engine's measure of kind on the sample vectors, its memory and failures
 * served by the host. */
template <MeasureKind kind>
static double engineMeasure(const double *x, const double *y, const double *z,
                            const double *weights, int32_t length)
{
    return weightedMeasureOfSamples(hostEngine(), kind, x, y, z, weights, length);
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

/* True when the weight vector and both variables are single columns. */
static bool singleColumns(VectorInput weights, VectorInput x, VectorInput y)
{
    return weights.columns == 1 && x.columns == 1 && y.columns == 1;
}

static double entropyRule(const FlagRow &row, VectorInput weights, VectorInput x, VectorInput,
                          VectorInput)
{
    if (x.columns != 1 || weights.columns != 1) {
        return refuseColumns();
    }
    if (weights.length == x.length) {
        return row.measure(x.data, nullptr, nullptr, weights.data, x.length);
    }
    return refuseLengths();
}

/* The fallback on x alone when y is empty, the measure of (x, y) when both hold one
 * sample per weight; the lengths are refused otherwise. */
static double measureOrFallbackOnX(const FlagRow &row, VectorInput weights, VectorInput x,
                                   VectorInput y)
{
    if (y.length == 0 && x.length == weights.length) {
        return row.fallback(x.data, nullptr, nullptr, weights.data, x.length);
    }
    if (x.length == y.length && x.length == weights.length) {
        return row.measure(x.data, y.data, nullptr, weights.data, x.length);
    }
    return refuseLengths();
}

static double jointEntropyRule(const FlagRow &row, VectorInput weights, VectorInput x,
                               VectorInput y, VectorInput)
{
    if (!singleColumns(weights, x, y)) {
        return refuseColumns();
    }
    if (x.length == 0 && y.length == 0 && weights.length == 0) {
        return 0.0;
    }
    if (x.length == 0 && y.length == weights.length) {
        return row.fallback(y.data, nullptr, nullptr, weights.data, y.length);
    }
    return measureOrFallbackOnX(row, weights, x, y);
}

static double conditionalEntropyRule(const FlagRow &row, VectorInput weights, VectorInput x,
                                     VectorInput y, VectorInput)
{
    if (!singleColumns(weights, x, y)) {
        return refuseColumns();
    }
    if (x.length == 0) {
        return 0.0;
    }
    return measureOrFallbackOnX(row, weights, x, y);
}

/* The answer of mutual information and of its conditional form when the pair (x, y)
 * ends the rule: the column refusal, 0 when x or y is empty, the length refusal; none
 * when the pair holds one sample per weight in each. */
static std::optional<double> pairAnswer(VectorInput weights, VectorInput x, VectorInput y)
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
    return std::nullopt;
}

static double mutualInformationRule(const FlagRow &row, VectorInput weights, VectorInput x,
                                    VectorInput y, VectorInput)
{
    if (std::optional<double> answer = pairAnswer(weights, x, y)) {
        return *answer;
    }
    return row.measure(x.data, y.data, nullptr, weights.data, x.length);
}

/* A third variable that the caller did not pass arrives empty. */
static double conditionalMutualInformationRule(const FlagRow &row, VectorInput weights,
                                               VectorInput x, VectorInput y, VectorInput z)
{
    if (std::optional<double> answer = pairAnswer(weights, x, y)) {
        return *answer;
    }
    if (z.length == 0 || z.columns != 1) {
        return row.fallback(x.data, y.data, nullptr, weights.data, x.length);
    }
    if (z.length != x.length) {
        return refuseLengths();
    }
    return row.measure(x.data, y.data, z.data, weights.data, x.length);
}

/* Stores a count-by-1 copy of values in slot when the host provided that slot. */
static void putVector(mxArray *outputs[], int numSlots, int slot, const double *values,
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
static void putCount(mxArray *outputs[], int numSlots, int slot, int32_t count)
{
    if (slot >= numSlots) {
        return;
    }
    outputs[slot] = mxCreateDoubleMatrix(1, 1, mxREAL);
    *mxGetPr(outputs[slot]) = count;
}

/* Discretised labels of the first length values of samples in a new block from the
 * host (owned by the caller, release with mxFree); returns the number of states
 * their span lays out, 1 for no samples (an empty variable has the one state 0). */
static uint32_t *spanLabels(const double *samples, int32_t length, int32_t *numStates)
{
    uint32_t *labels = hostArray<uint32_t>(static_cast<size_t>(length));
    const int32_t span = discretiseStrided(hostEngine(), samples, 1, length, labels);
    *numStates = span > 0 ? span : 1;
    return labels;
}

/* Bytes of the double tables of a distribution call: two per table of cells (its
 * probabilities and mean weights, from the host), and a copy of each whose output
 * slot, slot or slot + 1, the host provides. */
static uint64_t tableBytes(int64_t cells, int numSlots, int slot)
{
    const uint64_t copies = (slot < numSlots ? 1 : 0) + (slot + 1 < numSlots ? 1 : 0);
    return (2 + copies) * sizeof(double) * static_cast<uint64_t>(cells);
}

/* Flag 6: the distribution of X, every state of its span. The blocks of the two
 * tables are left to the host, which reclaims them when the call ends. A table the
 * machine cannot hold ends the call with "Failed to allocate memory\n" before it is
 * asked for. */
static void putDistribution(int numSlots, mxArray *outputs[], const mxArray *inputs[])
{
    const double *weights = mxGetPr(inputs[IN_WEIGHTS]);
    const int32_t length = rowCount(inputs[IN_X]);
    int32_t numStates = 0;
    uint32_t *labels = spanLabels(mxGetPr(inputs[IN_X]), length, &numStates);
    requireDistributionMemory(hostEngine(), numStates,
                              tableBytes(numStates, numSlots, OUT_PROBABILITY));
    double *probabilities = hostArray<double>(static_cast<size_t>(numStates));
    double *meanWeights = hostArray<double>(static_cast<size_t>(numStates));
    weightedDistribution(hostEngine(), labels, numStates, weights, length, probabilities,
                         meanWeights);
    mxFree(labels);
    putVector(outputs, numSlots, OUT_PROBABILITY, probabilities, numStates);
    putVector(outputs, numSlots, OUT_STATE_WEIGHT, meanWeights, numStates);
    putCount(outputs, numSlots, OUT_NUM_STATES, numStates);
}

/* Flag 7: the joint distribution of X and Y, then those of X and of Y, every state
 * (and pair of states) of their spans. The blocks of the six tables are left to the
 * host, which reclaims them when the call ends. Tables the machine cannot hold end
 * the call with "Failed to allocate memory\n" before they are asked for. */
static void putJointDistribution(int numSlots, mxArray *outputs[], const mxArray *inputs[])
{
    const double *weights = mxGetPr(inputs[IN_WEIGHTS]);
    const int32_t length = rowCount(inputs[IN_X]);
    int32_t numFirst = 0;
    int32_t numSecond = 0;
    uint32_t *first = spanLabels(mxGetPr(inputs[IN_X]), length, &numFirst);
    uint32_t *second = spanLabels(mxGetPr(inputs[IN_Y]), length, &numSecond);
    const int32_t numJoint = jointDistributionCells(hostEngine(), numFirst, numSecond);
    requireDistributionMemory(hostEngine(), static_cast<int64_t>(numJoint) + numFirst + numSecond,
                              tableBytes(numJoint, numSlots, OUT_JOINT_PROBABILITY)
                                  + tableBytes(numFirst, numSlots, OUT_FIRST_PROBABILITY)
                                  + tableBytes(numSecond, numSlots, OUT_SECOND_PROBABILITY));
    double *jointProbabilities = hostArray<double>(static_cast<size_t>(numJoint));
    double *jointWeights = hostArray<double>(static_cast<size_t>(numJoint));
    double *firstProbabilities = hostArray<double>(static_cast<size_t>(numFirst));
    double *firstWeights = hostArray<double>(static_cast<size_t>(numFirst));
    double *secondProbabilities = hostArray<double>(static_cast<size_t>(numSecond));
    double *secondWeights = hostArray<double>(static_cast<size_t>(numSecond));
    weightedJointDistribution(hostEngine(), first, numFirst, second, numSecond, weights, length,
                              jointProbabilities, jointWeights, firstProbabilities, firstWeights,
                              secondProbabilities, secondWeights);
    mxFree(first);
    mxFree(second);
    putVector(outputs, numSlots, OUT_JOINT_PROBABILITY, jointProbabilities, numJoint);
    putVector(outputs, numSlots, OUT_JOINT_WEIGHT, jointWeights, numJoint);
    putCount(outputs, numSlots, OUT_NUM_JOINT_STATES, numJoint);
    putVector(outputs, numSlots, OUT_FIRST_PROBABILITY, firstProbabilities, numFirst);
    putVector(outputs, numSlots, OUT_FIRST_WEIGHT, firstWeights, numFirst);
    putCount(outputs, numSlots, OUT_NUM_FIRST_STATES, numFirst);
    putVector(outputs, numSlots, OUT_SECOND_PROBABILITY, secondProbabilities, numSecond);
    putVector(outputs, numSlots, OUT_SECOND_WEIGHT, secondWeights, numSecond);
    putCount(outputs, numSlots, OUT_NUM_SECOND_STATES, numSecond);
}

/* Columns: flag, inputs read, outputs filled, refusal, rule, measure, fallback,
 * distribution. */
static const FlagRow FLAG_TABLE[] = {
    {FLAG_ENTROPY, IN_X + 1, 1, REFUSE_WITH_MINUS_ONE, entropyRule, engineMeasure<measureEntropy>,
     nullptr, nullptr},
    {FLAG_JOINT_ENTROPY, IN_Y + 1, 1, REFUSE_WITH_MINUS_ONE, jointEntropyRule,
     engineMeasure<measureJointEntropy>, engineMeasure<measureEntropy>, nullptr},
    {FLAG_CONDITIONAL_ENTROPY, IN_Y + 1, 1, REFUSE_WITH_MINUS_ONE, conditionalEntropyRule,
     engineMeasure<measureConditionalEntropy>, engineMeasure<measureEntropy>, nullptr},
    {FLAG_MUTUAL_INFORMATION, IN_Y + 1, 1, REFUSE_WITH_MINUS_ONE, mutualInformationRule,
     engineMeasure<measureMutualInformation>, nullptr, nullptr},
    {FLAG_CONDITIONAL_MUTUAL_INFORMATION, IN_Z + 1, 1, REFUSE_WITH_MINUS_ONE,
     conditionalMutualInformationRule, engineMeasure<measureConditionalMutualInformation>,
     engineMeasure<measureMutualInformation>, nullptr},
    {FLAG_DISTRIBUTION, IN_X + 1, NUM_DISTRIBUTION_OUTPUTS, REFUSE_WITH_NO_OUTPUT, nullptr, nullptr,
     nullptr, putDistribution},
    {FLAG_JOINT_DISTRIBUTION, IN_Y + 1, NUM_JOINT_DISTRIBUTION_OUTPUTS, REFUSE_WITH_NO_OUTPUT,
     nullptr, nullptr, nullptr, putJointDistribution},
};

/* The row of flag; null for an unrecognised flag. */
static const FlagRow *findFlag(int32_t flag)
{
    for (const FlagRow &row : FLAG_TABLE) {
        if (row.flag == flag) {
            return &row;
        }
    }
    return nullptr;
}

/* True when every input that the row's flag reads and the caller passed is a real,
 * full double matrix within the data model, and the second variable is there when
 * the flag needs it; otherwise prints why and returns false. A missing third
 * variable is left to the flag's rule. */
static bool checkInputs(const FlagRow &row, int numInputs, const mxArray *inputs[])
{
    if (row.inputsRead > IN_Y && numInputs <= IN_Y) {
        mexPrintf("Flag %d needs the second variable Y as input %d\n", row.flag, IN_Y + 1);
        return false;
    }
    for (int i = IN_WEIGHTS; i < row.inputsRead && i < numInputs; ++i) {
        if (!checkRealFullDouble(inputs[i], i) || !checkWithinDataModel(inputs[i], i)) {
            return false;
        }
    }
    return true;
}

/* Flags 6 and 7: true when the weight vector, X and, for flag 7, Y each hold at
 * least as many values as X has rows; otherwise prints which input falls short. */
static bool checkDistributionLengths(const FlagRow &row, const mxArray *inputs[])
{
    const int32_t length = rowCount(inputs[IN_X]);
    for (int i = IN_WEIGHTS; i < row.inputsRead; ++i) {
        if (!holdsAtLeast(inputs[i], length)) {
            mexPrintf("Input %d holds fewer values than X has rows\n", i + 1);
            return false;
        }
    }
    return true;
}

void mexFunction(int numOutputs, mxArray *outputs[], int numInputs, const mxArray *inputs[])
{
    if (numInputs < MIN_INPUTS || numInputs > MAX_INPUTS) {
        mexPrintf("Incorrect number of arguments, format is WeightedNivora(\"FLAG\",varargin)\n");
        return;
    }

    /* check the arguments */
    if (!checkRealFullDouble(inputs[IN_FLAG], IN_FLAG)
        || !checkWithinDataModel(inputs[IN_FLAG], IN_FLAG)) {
        return;
    }
    const int32_t flag =
        holdsAtLeast(inputs[IN_FLAG], 1) ? truncateToInt32(mxGetPr(inputs[IN_FLAG])[0]) : 0;
    const FlagRow *row = findFlag(flag);
    if (row == nullptr) {
        mexPrintf("Unrecognised flag\n");
        return;
    }
    /* Output 0 of a flag that answers -1 exists whatever the outcome. */
    double *result = nullptr;
    if (row->refusal == REFUSE_WITH_MINUS_ONE) {
        outputs[OUT_RESULT] = mxCreateDoubleMatrix(1, 1, mxREAL);
        result = mxGetPr(outputs[OUT_RESULT]);
    }
    const bool accepted = checkInputs(*row, numInputs, inputs)
        && (row->distribution == nullptr || checkDistributionLengths(*row, inputs));
    if (!accepted) {
        if (result != nullptr) {
            *result = -1.0;
        }
        return;
    }

    /* do the job */
    if (row->distribution != nullptr) {
        const int numSlots = numOutputs > 1 ? numOutputs : 1;
        row->distribution(numSlots < row->outputsFilled ? numSlots : row->outputsFilled, outputs,
                          inputs);
        return;
    }
    const VectorInput y = row->inputsRead > IN_Y ? readVectorInput(inputs[IN_Y]) : NO_INPUT;
    const VectorInput z =
        row->inputsRead > IN_Z && numInputs > IN_Z ? readVectorInput(inputs[IN_Z]) : NO_INPUT;
    *result =
        row->rule(*row, readVectorInput(inputs[IN_WEIGHTS]), readVectorInput(inputs[IN_X]), y, z);
}
