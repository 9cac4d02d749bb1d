/*
 * Gateway of WeightedTalvexMex: weighted feature selection, chosen by a flag.
 *
 *   [selected, scores] = WeightedTalvexMex(flag, k, weights, features, classLabels)
 *
 * Flags: 3 weighted CMIM, 4 weighted JMI, 5 weighted DISR, 10 weighted CondMI.
 * features has one row per sample and one column per feature; selected holds the
 * 1-based indices of the chosen features in order of selection (CondMI may stop
 * early), scores the criterion value of each selection. Refused arguments are
 * answered with 0-by-0 matrices after a message.
 */
#include <stdint.h>

#include "engine/Measures.h"
#include "engine/Selection.h"
#include "gateways/GatewaySupport.h"
#include "gateways/HostEngine.h"
#include "gateways/HostMemory.h"
#include "host/Host.h"

using namespace weighted_engine;

// Positions of the arguments in inputs. Counting starts at 0, so NUM_INPUTS comes out as 5, and an
// argument added before it also moves the count check in mexFunction.
enum {
    IN_FLAG,
    IN_K,
    IN_WEIGHTS,
    IN_FEATURES,
    IN_CLASS_LABELS,
    NUM_INPUTS
};

// MAX_OUTPUTS is 2; the code compares numOutputs with it to learn whether the caller asked for the
// scores.
enum {
    OUT_SELECTED,
    OUT_SCORES,
    MAX_OUTPUTS = OUT_SCORES + 1
};

enum {
    FLAG_CMIM = 3,
    FLAG_JMI = 4,
    FLAG_DISR = 5,
    FLAG_CONDMI = 10
};

/* Creates output 0 and, when two outputs were requested, output 1 as 0-by-0 matrices. */
static void giveEmptyAnswer(int numOutputs, mxArray *outputs[])
{
    outputs[OUT_SELECTED] = mxCreateDoubleMatrix(0, 0, mxREAL);
    if (numOutputs == MAX_OUTPUTS) {
        outputs[OUT_SCORES] = mxCreateDoubleMatrix(0, 0, mxREAL);
    }
}

/* The criterion of a flag; false for an unsupported flag. */
static bool criterionOf(int32_t flag, SelectionCriterion *criterion)
{
    // *criterion is written only when true is returned, so a caller must test the result before
    // using it.
    switch (flag) {
    case FLAG_CMIM: *criterion = criterionCMIM; return true;
    case FLAG_JMI: *criterion = criterionJMI; return true;
    case FLAG_DISR: *criterion = criterionDISR; return true;
    case FLAG_CONDMI: *criterion = criterionCondMI; return true;
    default: return false;
    }
}

/* Output 0 for CondMI: the selections before the first -1 marker, made 1-based. */
static void putSelectionsBeforeMarker(mxArray *outputs[], const double *selections, int32_t k)
{
    int32_t numSelected = 0;
    // The bound is tested first, so that selections[k] is not read when there is no marker. With k
    // = 4 and selections 6, 2, -1, 0 the count stops at 2 and the output holds 7 and 3.
    while (numSelected < k && selections[numSelected] != -1.0) {
        ++numSelected;
    }
    outputs[OUT_SELECTED] = mxCreateDoubleMatrix(static_cast<size_t>(numSelected), 1, mxREAL);
    double *selected = mxGetPr(outputs[OUT_SELECTED]);
    for (int32_t i = 0; i < numSelected; ++i) {
        selected[i] = selections[i] + 1.0;
    }
}

// Works in two stages: every check on shapes, counts and class entropy comes first, and only then
// are results allocated and the engine run. The order of the checks matters, because later ones
// read values whose presence earlier ones have established.
void mexFunction(int numOutputs, mxArray *outputs[], int numInputs, const mxArray *inputs[])
{
    // No output is created on a wrong argument count, unlike in the refusals below. A numOutputs
    // of 0 is refused here too.
    if (numOutputs < 1 || numOutputs > MAX_OUTPUTS) {
        mexPrintf("Incorrect number of output arguments\n");
        return;
    }
    if (numInputs != NUM_INPUTS) {
        mexPrintf("Incorrect number of input arguments\n");
        return;
    }

    /* check the arguments */
    for (int i = 0; i < NUM_INPUTS; ++i) {
        if (!checkRealFullDouble(inputs[i], i) || !checkWithinDataModel(inputs[i], i)) {
            giveEmptyAnswer(numOutputs, outputs);
            return;
        }
    }
    const int32_t numSamples = rowCount(inputs[IN_FEATURES]);
    const int32_t numFeatures = columnCount(inputs[IN_FEATURES]);
    const int32_t numTargets = rowCount(inputs[IN_CLASS_LABELS]);
    // Rows are compared, not elements: with 100 samples, labels given as a 1-by-100 row count as 1
    // target and are refused.
    if (numTargets != numSamples) {
        mexPrintf("Number of targets must match number of samples\n");
        mexPrintf("Number of targets = %d, Number of Samples = %d, Number of Features = %d\n",
                  numTargets, numSamples, numFeatures);
        giveEmptyAnswer(numOutputs, outputs);
        return;
    }
    // An empty k becomes 0 without a call to mxGetScalar, which needs a first element, and the
    // range check below then refuses it.
    const int32_t k =
        holdsAtLeast(inputs[IN_K], 1) ? truncateToInt32(mxGetScalar(inputs[IN_K])) : 0;
    // Passing this check also establishes that there is at least one feature.
    if (k < 1 || k > numFeatures) {
        mexPrintf("You have requested k = %d features, which is not possible\n", k);
        giveEmptyAnswer(numOutputs, outputs);
        return;
    }
    if (!holdsAtLeast(inputs[IN_FLAG], 1)) {
        mexPrintf("The flag input is empty: give one of 3, 4, 5 or 10\n");
        giveEmptyAnswer(numOutputs, outputs);
        return;
    }
    // Only the number of weights is checked, not their row count, so a row vector serves as well
    // as a column.
    if (!holdsAtLeast(inputs[IN_WEIGHTS], numSamples)) {
        mexPrintf("Input %d holds fewer weights than the %d samples\n", IN_WEIGHTS + 1, numSamples);
        giveEmptyAnswer(numOutputs, outputs);
        return;
    }
    // Matching rows do not prove that there are labels: a 100-by-0 matrix passes the row check and
    // is caught here.
    if (!holdsAtLeast(inputs[IN_CLASS_LABELS], numSamples)) {
        mexPrintf("Input %d holds fewer class labels than the %d samples\n", IN_CLASS_LABELS + 1,
                  numSamples);
        giveEmptyAnswer(numOutputs, outputs);
        return;
    }
    const double *weights = mxGetPr(inputs[IN_WEIGHTS]);
    double *features = mxGetPr(inputs[IN_FEATURES]);
    const double *classLabels = mxGetPr(inputs[IN_CLASS_LABELS]);
    // Must follow the length checks, since numSamples labels are read here. The entropy is the
    // plain one; the weights play no part in it.
    if (classEntropyTooLow(plainEntropyOfSamples(hostEngine(), classLabels, numSamples))) {
        mexPrintf("The class label Y has entropy of 0, therefore all mutual informations "
                  "containing Y will be "
                  "0. No feature selection is performed\n");
        giveEmptyAnswer(numOutputs, outputs);
        return;
    }

    /* do the job */
    double *featureScores;
    // The engine writes k scores in either case: straight into output 1 when it was requested,
    // otherwise into a scratch array that is freed at the end.
    if (numOutputs == MAX_OUTPUTS) {
        outputs[OUT_SCORES] = mxCreateDoubleMatrix(static_cast<size_t>(k), 1, mxREAL);
        featureScores = mxGetPr(outputs[OUT_SCORES]);
    } else {
        featureScores = hostArray<double>(static_cast<size_t>(k));
    }
    const int32_t flag = truncateToInt32(mxGetScalar(inputs[IN_FLAG]));
    double **featureColumns = columnPointers(features, numSamples, numFeatures);
    SelectionCriterion criterion;
    if (!criterionOf(flag, &criterion)) {
        mexPrintf("Unsupported operation. %d is an unknown flag.\n", flag);
    } else if (flag == FLAG_CONDMI) {
        // CondMI may select fewer than k features, so the output's size is known only after the
        // run; the selections go to a scratch array first.
        double *selections = hostArray<double>(static_cast<size_t>(k));
        selectFromColumns(hostEngine(), criterion, k, numSamples, numFeatures, featureColumns,
                          classLabels, weights, selections, featureScores);
        putSelectionsBeforeMarker(outputs, selections, k);
        mxFree(selections);
    } else {
        outputs[OUT_SELECTED] = mxCreateDoubleMatrix(static_cast<size_t>(k), 1, mxREAL);
        double *selected = mxGetPr(outputs[OUT_SELECTED]);
        selectFromColumns(hostEngine(), criterion, k, numSamples, numFeatures, featureColumns,
                          classLabels, weights, selected, featureScores);
        // The engine counts features from 0 and the host from 1, so indices 0 and 4 become 1 and
        // 5, in place.
        for (int32_t i = 0; i < k; ++i) {
            selected[i] = selected[i] + 1.0;
        }
    }
    mxFree(featureColumns);
    // Must mirror the condition of the allocation: with two outputs, featureScores is the data of
    // output 1 and belongs to the host.
    if (numOutputs != MAX_OUTPUTS) {
        mxFree(featureScores);
    }
}
