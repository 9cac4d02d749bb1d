/*
 * Sparse variables against the dense preparation of the same columns: the same labels
 * once expanded, and the same bits from every measure, from the scores of every
 * feature and from all eight criteria, on seeded columns of every density from empty
 * to full, with values below zero (so that zero is not the lowest state), stored
 * zeros and values that floor to zero, narrow and wide labels, under every weight
 * kind, with the dense tables and with every table sorted.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "EngineTestSupport.h"
#include "engine/SparseVariables.h"
#include "gateways/HostEngine.h"

namespace {

using coretest::inCleanCall;
using namespace enginetest;

/* A column as its dense values and as the entries a sparse matrix stores. */
struct StoredColumn {
    std::vector<double> values;
    std::vector<int32_t> rows;
    std::vector<double> stored;
};

struct SparseData {
    int numSamples;
    std::vector<StoredColumn> columns;
    std::vector<double> classLabels;
    std::vector<double> weights;
};

const double densities[] = {0.0, 0.004, 0.03, 0.12, 0.24, 0.5, 0.9, 1.0};

/* Columns of every density: small states around zero (some below it, 0.5 flooring to
 * zero's state), positive states only, and wide integer states; a few stored zeros.
 * The class depends on two of the columns. */
SparseData makeSparseData(std::mt19937 &rng, int n, int m, WeightKind weightKind)
{
    const double aroundZero[] = {-2.5, -1.0, 0.5, 1.5, 3.0};
    const double positive[] = {1.0, 2.0, 2.7, 7.0};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    SparseData data{n, {}, std::vector<double>(n, 0.0), {}};
    for (int j = 0; j < m; j++) {
        const double density = densities[j % 8];
        StoredColumn column{std::vector<double>(n, 0.0), {}, {}};
        for (int i = 0; i < n; i++) {
            double value = 0.0;
            if (unit(rng) < density) {
                switch (j % 3) {
                case 0: value = aroundZero[rng() % 5]; break;
                case 1: value = positive[rng() % 4]; break;
                default: value = (double)((int)(rng() % 1201) - 600);
                }
            }
            column.values[i] = value;
            if (value != 0.0 || unit(rng) < 0.03) {
                column.rows.push_back(i);
                column.stored.push_back(value);
            }
        }
        data.columns.push_back(column);
    }
    for (int i = 0; i < n; i++) {
        data.classLabels[i] =
            (double)(((data.columns[3 % m].values[i] != 0.0 ? 1 : 0)
                      + (data.columns[4 % m].values[i] > 0.0 ? 1 : 0) + (rng() % 6 == 0 ? 1 : 0))
                     % 3);
    }
    data.weights = makeWeights(rng, n, weightKind);
    return data;
}

/* How the features are prepared: all dense, all sparse, or each by keepsSparse. */
enum class Form {
    dense,
    sparse,
    byRule
};

/* The prepared features of data in one form, and their storage. */
struct PreparedColumns {
    std::vector<Variable> features;
    std::vector<SparseColumn> sparse;
    std::vector<std::vector<uint32_t>> labels;
    std::vector<std::vector<uint8_t>> narrow;
    std::vector<std::vector<int32_t>> rows;
    Variable classLabels;
    std::vector<uint32_t> classStorage;
};

/* Prepares data in form (in a host call: the scratch comes from the host). Odd
 * columns get narrow labels where they fit, and so do sparse columns but every
 * fourth. */
void prepareColumns(const SparseData &data, Form form, PreparedColumns *prepared)
{
    const int n = data.numSamples;
    const size_t m = data.columns.size();
    prepared->features.resize(m);
    prepared->sparse.resize(m);
    prepared->labels.assign(m, std::vector<uint32_t>());
    prepared->narrow.assign(m, std::vector<uint8_t>());
    prepared->rows.assign(m, std::vector<int32_t>());
    Scratch scratch = {nullptr, 0};
    for (size_t j = 0; j < m; j++) {
        const StoredColumn &column = data.columns[j];
        const int32_t numStored = (int32_t)column.rows.size();
        prepared->labels[j].assign((size_t)n + 1, 0);
        prepared->narrow[j].assign((size_t)n, 0);
        prepared->rows[j].assign((size_t)numStored + 1, 0);
        Variable sparse = prepareSparseColumn(
            hostEngine(), &scratch, column.stored.data(), column.rows.data(), numStored, n,
            prepared->rows[j].data(), prepared->labels[j].data(),
            j % 4 == 1 ? nullptr : prepared->narrow[j].data(), &prepared->sparse[j]);
        const bool keep = form == Form::sparse
            || (form == Form::byRule && keepsSparse(prepared->sparse[j].numListed, n));
        prepared->features[j] = keep
            ? sparse
            : prepareVariable(hostEngine(), &scratch, column.values.data(), n,
                              prepared->labels[j].data(),
                              j % 2 == 1 ? prepared->narrow[j].data() : nullptr);
    }
    prepared->classStorage.assign((size_t)n, 0);
    prepared->classLabels = prepareVariable(hostEngine(), &scratch, data.classLabels.data(), n,
                                            prepared->classStorage.data());
    releaseScratch(hostEngine(), &scratch);
}

SelectionProblem problemOf(const SparseData &data, const PreparedColumns &prepared)
{
    SelectionProblem problem;
    problem.numSamples = data.numSamples;
    problem.numFeatures = (int32_t)prepared.features.size();
    problem.features = prepared.features.data();
    problem.classLabels = prepared.classLabels;
    problem.weights = data.weights.data();
    return problem;
}

std::vector<uint32_t> denseLabelsOf(const Variable &variable, int n)
{
    std::vector<uint32_t> labels((size_t)n);
    withLabels(variable, [&](const auto *stored) {
        for (int i = 0; i < n; i++) {
            labels[i] = stored[i];
        }
    });
    return labels;
}

TEST(SparseVariables, ExpandToTheDenseLabelsAndKeepOnlyRowsOutsideZerosState)
{
    std::mt19937 rng(71);
    const int n = 300;
    SparseData data = makeSparseData(rng, n, 24, WeightKind::ones);
    inCleanCall([&] {
        PreparedColumns dense;
        PreparedColumns sparse;
        prepareColumns(data, Form::dense, &dense);
        prepareColumns(data, Form::sparse, &sparse);
        for (size_t j = 0; j < data.columns.size(); j++) {
            const Variable &variable = sparse.features[j];
            ASSERT_TRUE(isSparse(variable));
            EXPECT_EQ(variable.numStates, dense.features[j].numStates) << "column " << j;
            std::vector<uint32_t> wide(n);
            std::vector<uint8_t> bytes(n);
            Variable expanded = expandSparse(variable, n, bytes.data(), wide.data());
            const std::vector<uint32_t> expected = denseLabelsOf(dense.features[j], n);
            EXPECT_EQ(denseLabelsOf(expanded, n), expected) << "column " << j;
            const SparseColumn &column = *variable.sparse;
            int listed = 0;
            for (int i = 0; i < n; i++) {
                if (data.columns[j].values[i] < 0.0 || data.columns[j].values[i] >= 1.0) {
                    ASSERT_LT(listed, column.numListed) << "column " << j;
                    EXPECT_EQ(column.rows[listed], i) << "column " << j;
                    listed++;
                }
            }
            EXPECT_EQ(column.numListed, listed) << "column " << j;
        }
    });
}

/* Calls check(host, dense, denseProblem, other, problem, what) on seeded data of n
 * samples and numColumns columns, for every kind of weights, the default and the
 * sorted-only table budget and both non-dense forms: the columns prepared dense and in
 * that form, each with its problem, and what names the case. */
template <typename Check>
void forEveryFormOfSeededData(std::mt19937 &rng, int n, int numColumns, Check check)
{
    for (WeightKind weightKind : allWeights) {
        SparseData data = makeSparseData(rng, n, numColumns, weightKind);
        for (int64_t budget : {defaultBudget, sortedOnly}) {
            const EngineHost host = hostWithDenseBudget(budget);
            inCleanCall([&] {
                PreparedColumns dense;
                prepareColumns(data, Form::dense, &dense);
                const SelectionProblem denseProblem = problemOf(data, dense);
                for (Form form : {Form::sparse, Form::byRule}) {
                    PreparedColumns other;
                    prepareColumns(data, form, &other);
                    const SelectionProblem problem = problemOf(data, other);
                    const std::string what = std::string("weights ") + nameOf(weightKind)
                        + ", budget " + std::to_string(budget)
                        + (form == Form::sparse ? ", sparse" : ", by rule");
                    check(host, dense, denseProblem, other, problem, what);
                }
            });
        }
    }
}

TEST(SparseVariables, MeasuresAndFeatureScoresGiveTheDenseBits)
{
    std::mt19937 rng(72);
    const int n = 260;
    forEveryFormOfSeededData(
        rng, n, 16,
        [&](const EngineHost &host, const PreparedColumns &dense,
            const SelectionProblem &denseProblem, const PreparedColumns &other,
            const SelectionProblem &problem, const std::string &what) {
            const int m = problem.numFeatures;
            const double *weights = denseProblem.weights;
            for (const Variable *given :
                 {(const Variable *)nullptr, (const Variable *)&dense.features[5],
                  (const Variable *)&other.features[7]}) {
                std::vector<double> expected(m);
                std::vector<double> actual(m);
                scoreFeatures(&host, nullptr, &denseProblem,
                              given == &other.features[7] ? &dense.features[7] : given,
                              expected.data());
                scoreFeatures(&host, nullptr, &problem, given, actual.data());
                for (int j = 0; j < m; j++) {
                    EXPECT_TRUE(sameBits(actual[j], expected[j]))
                        << what << ", feature " << j << ": " << bitsText(actual[j])
                        << " instead of " << bitsText(expected[j]);
                }
            }
            for (MeasureKind kind : allMeasures) {
                for (int j = 0; j + 2 < m; j += 3) {
                    const double expected =
                        weightedMeasure(&host, kind, &dense.features[j], &dense.features[j + 1],
                                        &dense.features[j + 2], weights, n);
                    const double actual =
                        weightedMeasure(&host, kind, &other.features[j], &other.features[j + 1],
                                        &other.features[j + 2], weights, n);
                    EXPECT_TRUE(sameBits(actual, expected))
                        << what << ", measure " << kind << ", columns from " << j;
                }
            }
        });
}

TEST(SparseVariables, EveryCriterionSelectsTheDenseBits)
{
    std::mt19937 rng(73);
    const SelectionCriterion criteria[] = {criterionCMIM,   criterionJMI,  criterionDISR,
                                           criterionCondMI, criterionMIM,  criterionMRMR,
                                           criterionJMIM,   criterionNJMIM};
    forEveryFormOfSeededData(
        rng, 240, 17,
        [&](const EngineHost &host, const PreparedColumns &, const SelectionProblem &denseProblem,
            const PreparedColumns &, const SelectionProblem &problem, const std::string &what) {
            for (SelectionCriterion criterion : criteria) {
                const int k = 7;
                Selected expected{std::vector<double>(k), std::vector<double>(k)};
                Selected actual = expected;
                std::vector<int32_t> picks(k, 0);
                selectFeatures(&host, nullptr, criterion, k, &denseProblem, picks.data(),
                               expected.scores.data(), nullptr);
                expected.features.assign(picks.begin(), picks.end());
                /* The sparse form on three workers, its ranges cut in chunks. */
                ThreadlessPool pool{3};
                EngineParallel parallel{&pool, 3, runInChunks, nullptr, nullptr};
                selectFeatures(&host, &parallel, criterion, k, &problem, picks.data(),
                               actual.scores.data(), nullptr);
                actual.features.assign(picks.begin(), picks.end());
                expectSameSelection(actual, expected,
                                    what + ", criterion " + std::to_string(criterion));
            }
        });
}

} // namespace
