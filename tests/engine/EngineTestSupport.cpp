/*
 * Makes seeded test data, computes measures and selections by several routes, and compares results
 * bit for bit. makeColumn and makeWeights feed makeSelectionData; the reference, naive and engine
 * routes each turn its problem into a Selected of k features and k scores, which
 * expectSameSelection compares. The makers share the caller's random generator, so the order of
 * their calls decides the data. engineSelection gives the engine raw columns, while
 * preparedSelection builds the labels first and can split the work through runInChunks.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "CoreTestSupport.h"
#include "NaiveSelectors.h"
#include "gateways/HostEngine.h"
#include "reference/core/WeightedEntropy.h"
#include "reference/core/WeightedMutualInformation.h"
#include "reference/selection/SelectionFrontEnd.h"
#include "reference/selection/WeightedCMIM.h"
#include "reference/selection/WeightedCondMI.h"
#include "reference/selection/WeightedDISR.h"
#include "reference/selection/WeightedJMI.h"

namespace enginetest {

using coretest::inCleanCall;

const char *nameOf(WeightKind kind)
{
    switch (kind) {
    case WeightKind::ones: return "ones";
    case WeightKind::random: return "random";
    case WeightKind::zeros: return "zeros";
    case WeightKind::negative: return "negative";
    case WeightKind::withNaN: return "withNaN";
    case WeightKind::withInfinity: return "withInfinity";
    }
    return "";
}

// Kinds ones and zeros draw nothing from rng and the others draw for every weight, so the kind
// also shifts whatever the caller draws next.
std::vector<double> makeWeights(std::mt19937 &rng, int n, WeightKind kind)
{
    std::uniform_real_distribution<double> unit(0.0, 2.0);
    std::vector<double> weights(n, 1.0);
    for (double &weight : weights) {
        switch (kind) {
        case WeightKind::ones: break;
        case WeightKind::zeros: weight = 0.0; break;
        case WeightKind::negative: weight = unit(rng) - 1.2; break;
        default: weight = unit(rng);
        }
    }
    if (n > 0 && kind == WeightKind::withNaN) {
        weights[n / 2] = std::numeric_limits<double>::quiet_NaN();
    }
    // With n = 9 the infinities land at 3 and 8. With n = 1 both indices are 0, and the negative
    // one, written last, remains. The test of n keeps the index n - 1 from being -1.
    if (n > 0 && kind == WeightKind::withInfinity) {
        weights[n / 3] = std::numeric_limits<double>::infinity();
        weights[n - 1] = -std::numeric_limits<double>::infinity();
    }
    return weights;
}

// numStates must be at least 1, or the state distribution has an empty range. The fraction stays
// below 1, so with a whole spread the floor of a value is exactly its shifted state times spread.
std::vector<double> makeColumn(std::mt19937 &rng, int n, int numStates, double spread)
{
    std::uniform_int_distribution<int> state(0, numStates - 1);
    std::uniform_real_distribution<double> fraction(0.0, 0.999);
    std::vector<double> column(n);
    for (double &value : column) {
        int s = state(rng);
        // Above four states, 3, 10, 17 and so on are folded into state 0, which leaves gaps
        // between the floors: ten states keep nine.
        if (numStates > 4 && s % 7 == 3) {
            s = 0;
        }
        // The shift is an integer division: ten states move down by 3, so with spread 1 the floors
        // run from -3 to 6, while a single state stays at 0.
        value = (s - numStates / 3) * spread + fraction(rng);
    }
    return column;
}

// Stricter than == for zeros, as 0.0 and -0.0 differ in the sign bit, and looser for NaN, which ==
// never accepts: two NaNs match whatever their payloads.
bool sameBits(double a, double b)
{
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y || (std::isnan(a) && std::isnan(b));
}

std::string bitsText(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

EngineHost hostWithDenseBudget(int64_t maxDenseCells)
{
    EngineHost host = *hostEngine();
    host.maxDenseCells = maxDenseCells;
    return host;
}

// The sample count comes from x alone, so the other vectors a kind reads must be at least as long;
// entropy reads just x and w.
double referenceMeasure(MeasureKind kind, const std::vector<double> &x,
                        const std::vector<double> &y, const std::vector<double> &z,
                        const std::vector<double> &w)
{
    const int n = (int)x.size();
    switch (kind) {
    case measureEntropy: return discAndCalcWeightedEntropy(x.data(), w.data(), n);
    case measureJointEntropy:
        return discAndCalcWeightedJointEntropy(x.data(), y.data(), w.data(), n);
    case measureConditionalEntropy:
        return discAndCalcWeightedConditionalEntropy(x.data(), y.data(), w.data(), n);
    case measureMutualInformation:
        return discAndCalcWeightedMutualInformation(x.data(), y.data(), w.data(), n);
    case measureConditionalMutualInformation:
        return discAndCalcWeightedConditionalMutualInformation(x.data(), y.data(), z.data(),
                                                               w.data(), n);
    }
    return 0.0;
}

const MeasureKind allMeasures[5] = {measureEntropy, measureJointEntropy, measureConditionalEntropy,
                                    measureMutualInformation, measureConditionalMutualInformation};

const WeightKind allWeights[6] = {WeightKind::ones,    WeightKind::random,
                                  WeightKind::zeros,   WeightKind::negative,
                                  WeightKind::withNaN, WeightKind::withInfinity};

double naiveMeasure(MeasureKind kind, const std::vector<double> &xs, const std::vector<double> &ys,
                    const std::vector<double> &zs, const std::vector<double> &w)
{
    const naive::Labels x = naive::floors(xs);
    const naive::Labels y = naive::floors(ys);
    const naive::Labels z = naive::floors(zs);
    switch (kind) {
    case measureEntropy: return naive::entropy(x, w);
    case measureJointEntropy: return naive::jointEntropy(x, y, w);
    case measureConditionalEntropy: return naive::conditionalEntropy(x, y, w);
    case measureMutualInformation: return naive::mutualInformation(x, y, w);
    case measureConditionalMutualInformation:
        return naive::conditionalMutualInformation(x, y, z, w);
    }
    return 0.0;
}

const SelectionCriterion allCriteria[4] = {criterionCMIM, criterionJMI, criterionDISR,
                                           criterionCondMI};
const SelectionCriterion newCriteria[4] = {criterionMIM, criterionMRMR, criterionJMIM,
                                           criterionNJMIM};

// Null for a criterion outside allCriteria. referenceSelection calls the result directly, so it
// must be given one of those four.
static ColumnSelector referenceFrontEnd(SelectionCriterion criterion)
{
    switch (criterion) {
    case criterionCMIM: return discWeightedCMIM;
    case criterionJMI: return discWeightedJMI;
    case criterionDISR: return discWeightedDISR;
    case criterionCondMI: return discWeightedCondMI;
    default: return nullptr;
    }
}

// The pointers borrow the storage of columns and hold only while those vectors are neither resized
// nor destroyed.
std::vector<const double *> SelectionData::columnPointers() const
{
    std::vector<const double *> pointers;
    for (const std::vector<double> &column : columns) {
        pointers.push_back(column.data());
    }
    return pointers;
}

// m must be at least 1 when n is above 0, since the class labels read column 0. Columns are drawn
// first, then labels, then weights, so a change to one step alters the draws after it.
SelectionData makeSelectionData(std::mt19937 &rng, int n, int m, int numStates,
                                WeightKind weightKind, double spread)
{
    SelectionData data;
    data.numSamples = n;
    data.numFeatures = m;
    for (int j = 0; j < m; ++j) {
        // Copies sit at 2, 7, 12 and so on, taken from 0, 5 and 10. This test comes before the one
        // for constants at 6, 13 and 20, so column 27, which meets both, copies 25; column 22
        // copies the constant 20.
        if (j >= 2 && j % 5 == 2) {
            data.columns.push_back(data.columns[j - 2]);
        } else if (j % 7 == 6) {
            data.columns.push_back(std::vector<double>(n, 3.25));
        } else {
            data.columns.push_back(makeColumn(rng, n, numStates, spread));
        }
    }
    std::uniform_int_distribution<int> noise(0, 4);
    for (int i = 0; i < n; ++i) {
        double signal =
            std::floor(data.columns[0][i]) + (m > 1 ? std::floor(data.columns[1][i]) : 0.0);
        // About one label in five is a fresh draw from 0 to 4 that ignores the features. The
        // others follow the signal: floors of -3 and -2 sum to -5, and 5 modulo 3 is 2. Without
        // fabs, fmod would keep the minus sign.
        data.classLabels.push_back(noise(rng) == 0 ? (double)noise(rng)
                                                   : std::fmod(std::fabs(signal), 3.0));
    }
    data.weights = makeWeights(rng, n, weightKind);
    return data;
}

Selected referenceSelection(SelectionCriterion criterion, int k, const SelectionData &data)
{
    Selected result{std::vector<double>(k, 0.0), std::vector<double>(k, 0.0)};
    std::vector<const double *> columns = data.columnPointers();
    inCleanCall([&] {
        referenceFrontEnd(criterion)(k, data.numSamples, data.numFeatures, columns.data(),
                                     data.classLabels.data(), data.weights.data(),
                                     result.features.data(), result.scores.data());
    });
    return result;
}

Selected engineSelection(const EngineHost *host, SelectionCriterion criterion, int k,
                         const SelectionData &data)
{
    Selected result{std::vector<double>(k, 0.0), std::vector<double>(k, 0.0)};
    std::vector<const double *> columns = data.columnPointers();
    inCleanCall([&] {
        selectFromColumns(host, criterion, k, data.numSamples, data.numFeatures, columns.data(),
                          data.classLabels.data(), data.weights.data(), result.features.data(),
                          result.scores.data());
    });
    return result;
}

// Different lengths end this helper before the loop can index past the shorter vector, though the
// calling test goes on. The EXPECT checks then report each position that differs.
void expectSameSelection(const Selected &actual, const Selected &expected, const std::string &what)
{
    ASSERT_EQ(actual.features.size(), expected.features.size());
    for (size_t i = 0; i < expected.features.size(); ++i) {
        EXPECT_TRUE(sameBits(actual.features[i], expected.features[i]))
            << what << ", position " << i << ": feature " << actual.features[i] << " instead of "
            << expected.features[i];
        EXPECT_TRUE(sameBits(actual.scores[i], expected.scores[i]))
            << what << ", position " << i << ": score " << bitsText(actual.scores[i])
            << " instead of " << bitsText(expected.scores[i]);
    }
}

Selected naiveSelection(SelectionCriterion criterion, int k, const SelectionData &data)
{
    std::vector<naive::Labels> features;
    for (const std::vector<double> &column : data.columns) {
        features.push_back(naive::floors(column));
    }
    std::vector<int32_t> picks(k, 0);
    Selected result{std::vector<double>(k, 0.0), std::vector<double>(k, 0.0)};
    naive::select(criterion, k, features, naive::floors(data.classLabels), data.weights,
                  picks.data(), result.scores.data());
    for (int i = 0; i < k; ++i) {
        result.features[i] = picks[i];
    }
    return result;
}

Selected preparedSelection(const EngineParallel *parallel, SelectionCriterion criterion, int k,
                           const SelectionData &data)
{
    Selected actual{std::vector<double>(k, 0.0), std::vector<double>(k, 0.0)};
    std::vector<const double *> columns = data.columnPointers();
    inCleanCall([&] {
        // One block holds a column of labels per feature and a last one for the classes: with 100
        // samples and 3 features, feature 2 starts at 200 and the classes at 300. Neither buffer
        // is resized later, so the addresses given to prepareVariable stay put.
        std::vector<uint32_t> labels((size_t)data.numSamples * (data.numFeatures + 1));
        std::vector<uint8_t> narrow((size_t)data.numSamples * data.numFeatures);
        std::vector<Variable> features;
        Scratch scratch = {nullptr, 0};
        for (int j = 0; j < data.numFeatures; ++j) {
            /* Odd columns as bytes where they fit, even ones as 32-bit labels. */
            features.push_back(prepareVariable(
                hostEngine(), &scratch, columns[j], data.numSamples,
                labels.data() + (size_t)j * data.numSamples,
                j % 2 == 1 ? narrow.data() + (size_t)j * data.numSamples : nullptr));
        }
        SelectionProblem problem;
        problem.numSamples = data.numSamples;
        problem.numFeatures = data.numFeatures;
        problem.features = features.data();
        problem.classLabels =
            prepareVariable(hostEngine(), &scratch, data.classLabels.data(), data.numSamples,
                            labels.data() + (size_t)data.numFeatures * data.numSamples);
        problem.weights = data.weights.data();
        // One scratch serves all the prepareVariable calls, so it goes back to the host only after
        // the last of them, the class labels.
        releaseScratch(hostEngine(), &scratch);
        std::vector<int32_t> picks(k, 0);
        selectFeatures(hostEngine(), parallel, criterion, k, &problem, picks.data(),
                       actual.scores.data(), nullptr);
        for (int i = 0; i < k; ++i) {
            actual.features[i] = picks[i];
        }
    });
    return actual;
}

// Calls task on the calling thread, one chunk after another, so runs repeat exactly. A count of 10
// with chunk 4 gives [0, 4) to worker 0, [4, 8) to worker 1 and [8, 10) to worker 2; a count of 0
// makes no call. chunk must be above 0, or begin would not advance.
void runInChunks(void *context, int32_t count, EngineTask task, void *job)
{
    const ThreadlessPool *pool = static_cast<const ThreadlessPool *>(context);
    int32_t worker = 0;
    for (int32_t begin = 0; begin < count; begin += pool->chunk) {
        task(job, worker, begin, std::min(count, begin + pool->chunk));
        worker = (worker + 1) % 3;
    }
}

} // namespace enginetest
