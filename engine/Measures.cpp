#include "engine/Measures.h"

#include <string.h>

#include "engine/JointCells.h"
#include "engine/Reductions.h"
#include "engine/Scratch.h"
#include "engine/SparseVariables.h"

namespace weighted_engine {

/* H_w(X) of a prepared variable, its states counted in place: the cells of a table
 * of one row. */
static double entropyOf(CellWorkspace *workspace, const Variable *x, const double *weights,
                        int32_t numSamples)
{
    const size_t numStates = (size_t)x->numStates;
    uint32_t *counts = reserve<uint32_t>(workspace->host, &workspace->tableCounts, numStates);
    double *sums = reserve<double>(workspace->host, &workspace->tableSums, numStates);
    withLabels(*x, [&](const auto *labels) {
        for (int32_t i = 0; i < numSamples; i++) {
            counts[labels[i]]++;
            sums[labels[i]] += weights[i];
        }
    });
    JointCells cells =
        listTableCells(workspace, counts, sums, (uint32_t)numStates, 1, nullptr, numStates);
    return jointEntropySum(&cells, numSamples) / lnTwo;
}

static double measureIn(CellWorkspace *workspace, MeasureKind kind, const Variable *x,
                        const Variable *y, const Variable *z, const double *weights,
                        int32_t numSamples)
{
    switch (kind) {
    case measureEntropy: return entropyOf(workspace, x, weights, numSamples);
    case measureJointEntropy: {
        JointCells cells = collectJointCells(workspace, x, y, weights, numSamples);
        return jointEntropySum(&cells, numSamples) / lnTwo;
    }
    case measureConditionalEntropy: {
        JointCells cells = collectJointCells(workspace, x, y, weights, numSamples);
        return conditionalEntropySum(&cells, numSamples) / lnTwo;
    }
    case measureMutualInformation: {
        JointCells cells = collectJointCells(workspace, x, y, weights, numSamples);
        return mutualInformationSum(&cells, numSamples) / lnTwo;
    }
    case measureConditionalMutualInformation: {
        uint32_t *mergedLabels = scratchArray<uint32_t>(workspace->host, (size_t)numSamples);
        Variable merged = mergeByFirstAppearance(workspace, y, z, numSamples, mergedLabels);
        JointCells givenCondition = collectJointCells(workspace, x, z, weights, numSamples);
        double a = conditionalEntropySum(&givenCondition, numSamples) / lnTwo;
        JointCells givenBoth = collectJointCells(workspace, x, &merged, weights, numSamples);
        double b = conditionalEntropySum(&givenBoth, numSamples) / lnTwo;
        workspace->host->release(workspace->host->context, mergedLabels);
        return a - b;
    }
    }
    return 0.0;
}

double weightedMeasure(const EngineHost *host, MeasureKind kind, const Variable *x,
                       const Variable *y, const Variable *z, const double *weights,
                       int32_t numSamples)
{
    /* Sparse variables are read through their dense labels. */
    Scratch expanded[3] = {{nullptr, 0}, {nullptr, 0}, {nullptr, 0}};
    const Variable *given[3] = {x, y, z};
    Variable dense[3];
    const int numRead = kind == measureEntropy        ? 1
        : kind == measureConditionalMutualInformation ? 3
                                                      : 2;
    for (int v = 0; v < numRead; v++) {
        if (isSparse(*given[v])) {
            dense[v] = denseView(host, &expanded[v], *given[v], numSamples);
            given[v] = &dense[v];
        }
    }
    CellWorkspace workspace = newCellWorkspace(host);
    double result = measureIn(&workspace, kind, given[0], given[1], given[2], weights, numSamples);
    releaseCellWorkspace(&workspace);
    for (Scratch &scratch : expanded) {
        releaseScratch(host, &scratch);
    }
    return result;
}

/* How many variables each kind reads. */
static int numVariablesOf(MeasureKind kind)
{
    switch (kind) {
    case measureEntropy: return 1;
    case measureConditionalMutualInformation: return 3;
    default: return 2;
    }
}

/*
 * The one-pass path for long sample vectors: every variable's floors are placed in a
 * window of states around its first sample's floor and counted straight from the
 * raw values, with no labels written. Window offsets keep the order of the floors,
 * so the window's cells, visited in index order with the empty ones passed over, are
 * the reference's cells in the reference's order. A floor outside its window (values
 * spread wide, or NaN beside ordinary values) gives up, and the prepared path answers
 * instead.
 */

/* Samples from which the one-pass path is tried: below, the prepared path is as
 * quick and its tables smaller. */
constexpr int32_t fusedMinimumSamples = 65536;

/* States of a window, per variable, by the number of variables measured together. */
constexpr uint32_t windowWidths[4] = {0, 65536, 256, 64};

/* A window of width states that starts half a width below the floor of first. */
struct Window {
    int64_t base;
    uint32_t width;
};

static Window windowAround(double first, uint32_t width)
{
    Window window = {(int64_t)floorToState(first) - (int64_t)(width / 2), width};
    return window;
}

/* The offset of value's floor in window; width or more when it falls outside. */
static inline uint64_t offsetIn(const Window &window, double value)
{
    return (uint64_t)((int64_t)floorToState(value) - window.base);
}

/* Counts and weight sums of the window's cells, from one pass over the samples. */
struct FusedTables {
    uint32_t *counts;
    double *sums;
    double *coarseSums;
};

/* One pass over the samples of x (and y, z) and weights into tables; false as soon
 * as a floor leaves its window. The cell of offsets (a, b, c) is
 * (c * width + b) * width + a; coarseSums, for three variables, holds the sums of
 * (c, a) at c * width + a. */
static bool countInWindows(int numVariables, const double *const *samples, const double *weights,
                           int32_t numSamples, const Window *windows, FusedTables *tables)
{
    const uint64_t width = windows[0].width;
    const double *x = samples[0];
    const double *y = samples[1];
    const double *z = samples[2];
    if (numVariables == 1) {
        for (int32_t i = 0; i < numSamples; i++) {
            const uint64_t a = offsetIn(windows[0], x[i]);
            if (a >= width) {
                return false;
            }
            tables->counts[a]++;
            tables->sums[a] += weights[i];
        }
    } else if (numVariables == 2) {
        for (int32_t i = 0; i < numSamples; i++) {
            const uint64_t a = offsetIn(windows[0], x[i]);
            const uint64_t b = offsetIn(windows[1], y[i]);
            if ((a | b) >= width) {
                return false;
            }
            const uint64_t cell = b * width + a;
            tables->counts[cell]++;
            tables->sums[cell] += weights[i];
        }
    } else {
        for (int32_t i = 0; i < numSamples; i++) {
            const uint64_t a = offsetIn(windows[0], x[i]);
            const uint64_t b = offsetIn(windows[1], y[i]);
            const uint64_t c = offsetIn(windows[2], z[i]);
            if ((a | b | c) >= width) {
                return false;
            }
            const uint64_t cell = (c * width + b) * width + a;
            tables->counts[cell]++;
            tables->sums[cell] += weights[i];
            tables->coarseSums[c * width + a] += weights[i];
        }
    }
    return true;
}

/* The measure of kind from the window tables (cells of x, y, z offsets), reduced
 * through the counting layer's listing and sums as the prepared path reduces its
 * tables. */
static double reduceWindows(CellWorkspace *workspace, MeasureKind kind, const FusedTables *tables,
                            const double *y, const double *z, const Window *windows,
                            int32_t numSamples, uint32_t *coarseCounts, uint32_t *joinCounts,
                            uint32_t *joinOrder)
{
    const uint32_t width = windows[0].width;
    switch (kind) {
    case measureEntropy: {
        JointCells cells =
            listTableCells(workspace, tables->counts, tables->sums, width, 1, nullptr, width);
        return jointEntropySum(&cells, numSamples) / lnTwo;
    }
    case measureJointEntropy:
    case measureConditionalEntropy:
    case measureMutualInformation: {
        JointCells cells = listTableCells(workspace, tables->counts, tables->sums, width, width,
                                          nullptr, (size_t)width * width);
        if (kind == measureJointEntropy) {
            return jointEntropySum(&cells, numSamples) / lnTwo;
        }
        if (kind == measureConditionalEntropy) {
            return conditionalEntropySum(&cells, numSamples) / lnTwo;
        }
        return mutualInformationSum(&cells, numSamples) / lnTwo;
    }
    case measureConditionalMutualInformation: break;
    }
    /* H_w(X|Z): the cells (c, a), each the sum of its cells over b. */
    const uint32_t numJoins = width * width;
    for (uint32_t c = 0; c < width; c++) {
        for (uint32_t b = 0; b < width; b++) {
            for (uint32_t a = 0; a < width; a++) {
                const uint32_t count = tables->counts[(c * width + b) * width + a];
                coarseCounts[c * width + a] += count;
                joinCounts[c * width + b] += count;
            }
        }
    }
    JointCells givenCondition = listTableCells(workspace, coarseCounts, tables->coarseSums, width,
                                               width, nullptr, numJoins);
    const double a = conditionalEntropySum(&givenCondition, numSamples) / lnTwo;
    /* H_w(X|Y,Z): the joins (c, b) as rows, in order of first appearance. */
    uint32_t numOccupied = 0;
    for (uint32_t join = 0; join < numJoins; join++) {
        numOccupied += joinCounts[join] != 0;
        joinCounts[join] = 0;
    }
    orderOfFirstAppearance(
        [&](int32_t i) {
            return (uint32_t)(offsetIn(windows[2], z[i]) * width + offsetIn(windows[1], y[i]));
        },
        numOccupied, joinCounts, joinOrder);
    JointCells givenBoth = listTableCells(workspace, tables->counts, tables->sums, width,
                                          numOccupied, joinOrder, (size_t)numJoins * width);
    const double b = conditionalEntropySum(&givenBoth, numSamples) / lnTwo;
    return a - b;
}

/* The measure of kind by the one-pass path into *result; false when a floor left its
 * window. */
static bool fusedMeasure(const EngineHost *host, MeasureKind kind, const double *x, const double *y,
                         const double *z, const double *weights, int32_t numSamples, double *result)
{
    const int numVariables = numVariablesOf(kind);
    const uint32_t width = windowWidths[numVariables];
    const double *samples[3] = {x, y, z};
    Window windows[3];
    size_t cells = 1;
    for (int v = 0; v < numVariables; v++) {
        windows[v] = windowAround(samples[v][0], width);
        cells *= width;
    }
    /* Three variables: the cells (c, a), the joins (c, b) and their order. */
    const size_t joins = numVariables == 3 ? (size_t)width * width : 0;
    BlockList *blocks = newBlockList(host);
    const EngineHost *listed = &blocks->host;
    FusedTables tables;
    tables.counts = scratchArray<uint32_t>(listed, cells);
    tables.sums = scratchArray<double>(listed, cells);
    tables.coarseSums = joins != 0 ? scratchArray<double>(listed, joins) : nullptr;
    uint32_t *coarseCounts = joins != 0 ? scratchArray<uint32_t>(listed, joins) : nullptr;
    uint32_t *joinCounts = joins != 0 ? scratchArray<uint32_t>(listed, joins) : nullptr;
    uint32_t *joinOrder = joins != 0 ? scratchArray<uint32_t>(listed, joins) : nullptr;
    bool counted = countInWindows(numVariables, samples, weights, numSamples, windows, &tables);
    if (counted) {
        CellWorkspace workspace = newCellWorkspace(host);
        *result = reduceWindows(&workspace, kind, &tables, y, z, windows, numSamples, coarseCounts,
                                joinCounts, joinOrder);
        releaseCellWorkspace(&workspace);
    }
    releaseBlockList(blocks);
    return counted;
}

double weightedMeasureOfSamples(const EngineHost *host, MeasureKind kind, const double *x,
                                const double *y, const double *z, const double *weights,
                                int32_t numSamples)
{
    double fused = 0.0;
    if (numSamples >= fusedMinimumSamples
        && fusedMeasure(host, kind, x, y, z, weights, numSamples, &fused)) {
        return fused;
    }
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
    double result = weightedMeasure(host, kind, &variables[0], &variables[1], &variables[2],
                                    weights, numSamples);
    for (int v = 0; v < numVariables; v++) {
        host->release(host->context, labels[v]);
    }
    return result;
}

double plainEntropy(const EngineHost *host, const Variable *variable, int32_t numSamples)
{
    uint32_t *counts = scratchArray<uint32_t>(host, (size_t)variable->numStates);
    for (int32_t i = 0; i < numSamples; i++) {
        counts[variable->narrowLabels != nullptr ? variable->narrowLabels[i]
                                                 : variable->labels[i]]++;
    }
    double sum = 0.0;
    for (int32_t state = 0; state < variable->numStates; state++) {
        double p = (double)counts[state] / numSamples;
        sum -= log(p) * p;
    }
    host->release(host->context, counts);
    return sum / lnTwo;
}

double plainEntropyOfSamples(const EngineHost *host, const double *x, int32_t numSamples)
{
    Scratch scratch = {nullptr, 0};
    uint32_t *labels = scratchArray<uint32_t>(host, (size_t)numSamples);
    Variable variable = prepareVariable(host, &scratch, x, numSamples, labels);
    releaseScratch(host, &scratch);
    double entropy = plainEntropy(host, &variable, numSamples);
    host->release(host->context, labels);
    return entropy;
}

} /* namespace weighted_engine */
