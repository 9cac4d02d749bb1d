#include "engine/Measures.h"

#include <string.h>

#include "engine/JointCells.h"
#include "engine/Reductions.h"
#include "engine/Scratch.h"

/* H_w(X) of a prepared variable, its states counted in place. */
static double entropyOf(CellWorkspace *workspace,
                        const Variable *x,
                        const double *weights,
                        int32_t numSamples)
{
    const size_t numStates = (size_t)x->numStates;
    uint32_t *counts = reserve<uint32_t>(workspace->host, &workspace->tableCounts, numStates);
    double *sums = reserve<double>(workspace->host, &workspace->tableSums, numStates);
    for (int32_t i = 0; i < numSamples; i++) {
        counts[x->labels[i]]++;
        sums[x->labels[i]] += weights[i];
    }
    const double n = (double)numSamples;
    double sum = 0.0;
    for (size_t state = 0; state < numStates; state++) {
        if (counts[state] != 0) {
            sum -= entropyTerm(counts[state], sums[state], n);
        }
    }
    memset(counts, 0, numStates * sizeof(uint32_t));
    memset(sums, 0, numStates * sizeof(double));
    return sum / lnTwo;
}

static double jointEntropyOf(const JointCells *cells,
                             int32_t numSamples)
{
    const double n = (double)numSamples;
    double sum = 0.0;
    for (int32_t c = 0; c < cells->numCells; c++) {
        sum -= entropyTerm(cells->counts[c], cells->sums[c], n);
    }
    return sum / lnTwo;
}

/* H_w(first | second) of the cells. */
static double conditionalEntropyOf(const JointCells *cells,
                                   int32_t numSamples)
{
    const double n = (double)numSamples;
    double sum = 0.0;
    for (int32_t c = 0; c < cells->numCells; c++) {
        sum -= conditionalEntropyTerm(cells->counts[c], cells->sums[c],
                                      cells->secondCounts[cells->second[c]], n);
    }
    return sum / lnTwo;
}

static double mutualInformationOf(const JointCells *cells,
                                  int32_t numSamples)
{
    const double n = (double)numSamples;
    double sum = 0.0;
    for (int32_t c = 0; c < cells->numCells; c++) {
        sum += mutualInformationTerm(cells->counts[c], cells->sums[c], cells->firstCounts[cells->first[c]],
                                     cells->secondCounts[cells->second[c]], n);
    }
    return sum / lnTwo;
}

static double measureIn(CellWorkspace *workspace,
                        MeasureKind kind,
                        const Variable *x,
                        const Variable *y,
                        const Variable *z,
                        const double *weights,
                        int32_t numSamples)
{
    switch (kind) {
    case measureEntropy:
        return entropyOf(workspace, x, weights, numSamples);
    case measureJointEntropy: {
        JointCells cells = collectJointCells(workspace, x, y, weights, numSamples);
        return jointEntropyOf(&cells, numSamples);
    }
    case measureConditionalEntropy: {
        JointCells cells = collectJointCells(workspace, x, y, weights, numSamples);
        return conditionalEntropyOf(&cells, numSamples);
    }
    case measureMutualInformation: {
        JointCells cells = collectJointCells(workspace, x, y, weights, numSamples);
        return mutualInformationOf(&cells, numSamples);
    }
    case measureConditionalMutualInformation: {
        uint32_t *mergedLabels = scratchArray<uint32_t>(workspace->host, (size_t)numSamples);
        Variable merged = mergeByFirstAppearance(workspace, y, z, numSamples, mergedLabels);
        JointCells givenCondition = collectJointCells(workspace, x, z, weights, numSamples);
        double a = conditionalEntropyOf(&givenCondition, numSamples);
        JointCells givenBoth = collectJointCells(workspace, x, &merged, weights, numSamples);
        double b = conditionalEntropyOf(&givenBoth, numSamples);
        workspace->host->release(workspace->host->context, mergedLabels);
        return a - b;
    }
    }
    return 0.0;
}

double weightedMeasure(const EngineHost *host,
                       MeasureKind kind,
                       const Variable *x,
                       const Variable *y,
                       const Variable *z,
                       const double *weights,
                       int32_t numSamples)
{
    CellWorkspace workspace = newCellWorkspace(host);
    double result = measureIn(&workspace, kind, x, y, z, weights, numSamples);
    releaseCellWorkspace(&workspace);
    return result;
}

/* How many variables each kind reads. */
static int numVariablesOf(MeasureKind kind)
{
    switch (kind) {
    case measureEntropy:
        return 1;
    case measureConditionalMutualInformation:
        return 3;
    default:
        return 2;
    }
}

double weightedMeasureOfSamples(const EngineHost *host,
                                MeasureKind kind,
                                const double *x,
                                const double *y,
                                const double *z,
                                const double *weights,
                                int32_t numSamples)
{
    const double *samples[3] = {x, y, z};
    Variable variables[3] = {{nullptr, 0, nullptr}, {nullptr, 0, nullptr}, {nullptr, 0, nullptr}};
    uint32_t *labels[3] = {nullptr, nullptr, nullptr};
    const int numVariables = numVariablesOf(kind);
    Scratch scratch = {nullptr, 0};
    for (int v = 0; v < numVariables; v++) {
        labels[v] = scratchArray<uint32_t>(host, (size_t)numSamples);
        variables[v] = prepareVariable(host, &scratch, samples[v], numSamples, labels[v]);
    }
    releaseScratch(host, &scratch);
    double result = weightedMeasure(host, kind, &variables[0], &variables[1], &variables[2], weights, numSamples);
    for (int v = 0; v < numVariables; v++) {
        host->release(host->context, labels[v]);
    }
    return result;
}

double plainEntropyOfSamples(const EngineHost *host,
                             const double *x,
                             int32_t numSamples)
{
    Scratch scratch = {nullptr, 0};
    uint32_t *labels = scratchArray<uint32_t>(host, (size_t)numSamples);
    Variable variable = prepareVariable(host, &scratch, x, numSamples, labels);
    uint32_t *counts = reserve<uint32_t>(host, &scratch, (size_t)variable.numStates);
    for (int32_t i = 0; i < numSamples; i++) {
        counts[labels[i]]++;
    }
    double sum = 0.0;
    for (int32_t state = 0; state < variable.numStates; state++) {
        double p = (double)counts[state] / numSamples;
        sum -= log(p) * p;
    }
    releaseScratch(host, &scratch);
    host->release(host->context, labels);
    return sum / lnTwo;
}
