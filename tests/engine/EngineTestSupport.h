/*
 * Shared pieces of the engine's tests: seeded data of every weight kind, bit-exact
 * comparison, hosts that force the sorted path, the reference's and the naive
 * measures and selectors, and runners of the engine's selections (through the front
 * end, or on prepared variables with workers).
 */
#ifndef WEIGHTED_ENGINE_TEST_SUPPORT_H
#define WEIGHTED_ENGINE_TEST_SUPPORT_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/EngineHost.h"
#include "engine/Measures.h"
#include "engine/Selection.h"
#include "engine/Variables.h"

namespace enginetest {

using namespace weighted_engine;

enum class WeightKind {
    ones,
    random,
    zeros,
    negative,
    withNaN,
    withInfinity
};

const char *nameOf(WeightKind kind);

extern const WeightKind allWeights[6];

/* n weights of kind: 1, random in [0, 2), 0, random in [-1.2, 0.8), random with one
 * NaN, random with +infinity and -infinity. */
std::vector<double> makeWeights(std::mt19937 &rng, int n, WeightKind kind);

/* A column of n raw values with numStates states: integers plus a fraction, shifted
 * below zero, some states left out, and values spread apart by spread. */
std::vector<double> makeColumn(std::mt19937 &rng, int n, int numStates, double spread);

/* Equal bits, or both NaN. */
bool sameBits(double a, double b);

std::string bitsText(double value);

/* The hooks of the gateways with maxDenseCells set: defaultBudget, or sortedOnly for
 * every table on the sorted path. */
EngineHost hostWithDenseBudget(int64_t maxDenseCells);
const int64_t defaultBudget = 0;
const int64_t sortedOnly = 1;

extern const MeasureKind allMeasures[5];

/* The reference's measure of kind on raw samples. */
double referenceMeasure(MeasureKind kind, const std::vector<double> &x,
                        const std::vector<double> &y, const std::vector<double> &z,
                        const std::vector<double> &w);

/* The naive measure of kind on the floors of the samples. */
double naiveMeasure(MeasureKind kind, const std::vector<double> &x, const std::vector<double> &y,
                    const std::vector<double> &z, const std::vector<double> &w);

/* The four criteria of the MEX file, and the four for Python only. */
extern const SelectionCriterion allCriteria[4];
extern const SelectionCriterion newCriteria[4];

struct SelectionData {
    int numSamples;
    int numFeatures;
    std::vector<std::vector<double>> columns;
    std::vector<double> classLabels;
    std::vector<double> weights;
    std::vector<const double *> columnPointers() const;
};

/* Random features with a few copies of earlier columns and a constant one, and class
 * labels that depend on the first features. */
SelectionData makeSelectionData(std::mt19937 &rng, int n, int m, int numStates,
                                WeightKind weightKind, double spread);

struct Selected {
    std::vector<double> features;
    std::vector<double> scores;
};

/* The reference front end's selection (one of the four criteria of the MEX file). */
Selected referenceSelection(SelectionCriterion criterion, int k, const SelectionData &data);

/* The naive selection on the floors of the data (positions left unwritten hold 0). */
Selected naiveSelection(SelectionCriterion criterion, int k, const SelectionData &data);

/* The engine's front end, as one clean host call. */
Selected engineSelection(const EngineHost *host, SelectionCriterion criterion, int k,
                         const SelectionData &data);

/* selectFeatures on the prepared columns with parallel (may be null), as one clean
 * host call. */
Selected preparedSelection(const EngineParallel *parallel, SelectionCriterion criterion, int k,
                           const SelectionData &data);

void expectSameSelection(const Selected &actual, const Selected &expected, const std::string &what);

/* A pool without threads that cuts [0, count) into chunks of chunk items and hands
 * them to workers 0, 1, 2, 0, ... in turn. */
struct ThreadlessPool {
    int32_t chunk;
};

void runInChunks(void *context, int32_t count, EngineTask task, void *job);

} // namespace enginetest

#endif /* WEIGHTED_ENGINE_TEST_SUPPORT_H */
