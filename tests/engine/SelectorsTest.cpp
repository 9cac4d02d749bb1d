/*
 * The engine's selectors: the four of the MEX file against the reference selectors,
 * bit for bit, on seeded data of every weight kind, sample counts from 1 to 20,000,
 * state counts from 2 to 1,000, k = 1, 3 and numFeatures, dense and sorted tables; the
 * naive selectors (checked against the reference here) for features of up to 100,000
 * states; the four criteria for Python against their naive versions; and selection in
 * blocks of features against one selection of them all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "CoreTestSupport.h"
#include "EngineTestSupport.h"
#include "emulated_host/EmulatedHost.h"
#include "gateways/HostEngine.h"

namespace {

using coretest::inCleanCall;
using namespace enginetest;

// One data set to draw, filled by position in the braces: {400, 7, 10, 100003.0} is 400 samples, 7
// features, 10 states and a spread of 100003. Reordering the fields would silently change the
// cases, because the first three are all int.
struct SelectionCase {
    int numSamples;
    int numFeatures;
    int numStates;
    double spread;
};

TEST(EngineSelection, SameBitsAsTheReferenceSelectors)
{
    // The shapes sit where behaviour may change: a single sample, a single feature, and 255 and
    // 256 states, the latter being as many as a uint8_t can number.
    const SelectionCase cases[] = {
        {1, 3, 2, 1.0},       {40, 1, 10, 1.0},    {60, 8, 2, 1.0},     {300, 12, 10, 1.0},
        {500, 6, 255, 1.0},   {200, 9, 256, 1.0},  {2000, 10, 10, 1.0}, {400, 7, 10, 100003.0},
        {3000, 5, 1000, 1.0}, {20000, 4, 300, 1.0}};
    // One generator with a fixed seed runs through all the cases, so a run is repeatable, but
    // adding or moving a case changes the data of those after it.
    std::mt19937 rng(424242);
    for (const SelectionCase &c : cases) {
        for (WeightKind weightKind : allWeights) {
            /* Values spread far apart keep the order of their states, so the reference
             * answers for them on the same draws unspread (its tables could not hold
             * the spread ones). */
            std::mt19937 sameDraws = rng;
            // This call advances rng, so the copy has to be taken before it; copied afterwards,
            // sameDraws would yield different samples and the two data sets could not be compared.
            SelectionData data = makeSelectionData(rng, c.numSamples, c.numFeatures, c.numStates,
                                                   weightKind, c.spread);
            // Drawing from the copy leaves rng advanced once per weight kind, not twice.
            SelectionData unspread = makeSelectionData(sameDraws, c.numSamples, c.numFeatures,
                                                       c.numStates, weightKind, 1.0);
            for (SelectionCriterion criterion : allCriteria) {
                // k stays within the number of features. Small cases repeat a value: with one
                // feature the list is 1, 1, 1, and with three it is 1, 3, 3.
                for (int k : {1, std::min(3, c.numFeatures), c.numFeatures}) {
                    // Computed once per k and held against both budgets below, so the dense and
                    // sorted runs are also tied to each other.
                    Selected expected = referenceSelection(criterion, k, unspread);
                    for (int64_t budget : {defaultBudget, sortedOnly}) {
                        EngineHost host = hostWithDenseBudget(budget);
                        // Names the whole combination, since a failure this deep in the loops
                        // could not otherwise be traced to its case.
                        std::string what = "criterion " + std::to_string(criterion) + ", n "
                            + std::to_string(c.numSamples) + ", m " + std::to_string(c.numFeatures)
                            + ", states " + std::to_string(c.numStates) + ", weights "
                            + nameOf(weightKind) + ", k " + std::to_string(k) + ", budget "
                            + std::to_string(budget);
                        expectSameSelection(engineSelection(&host, criterion, k, data), expected,
                                            what);
                    }
                }
            }
        }
    }
}

// Checks the yardstick itself: the tests below use naiveSelection where the reference is not
// called. Asking for 6 of 6 features compares the complete ranking, not just the first picks.
TEST(EngineSelection, NaiveSelectorsAgreeWithTheReference)
{
    std::mt19937 rng(8);
    SelectionData data = makeSelectionData(rng, 300, 6, 12, WeightKind::random, 1.0);
    for (SelectionCriterion criterion : allCriteria) {
        expectSameSelection(naiveSelection(criterion, 6, data),
                            referenceSelection(criterion, 6, data),
                            "naive criterion " + std::to_string(criterion));
    }
}

/* Features of up to 100,000 states among 20,000 samples: every pair table and merge
 * is far beyond a dense table, and the engine's sorted, hashed and grouped paths answer
 * as the naive selectors do. */
TEST(EngineSelection, HighCardinalitySelectionsAnswerAsExactIndexingWould)
{
    std::mt19937 rng(77);
    // 20,000 samples can show at most 20,000 of the 100,000 states, so at least 80,000 stay
    // absent; with 3,000 states, two features already have 9,000,000 possible pairs.
    for (int numStates : {3000, 100000}) {
        for (WeightKind weightKind : {WeightKind::ones, WeightKind::random}) {
            SelectionData data = makeSelectionData(rng, 20000, 5, numStates, weightKind, 1.0);
            for (SelectionCriterion criterion : allCriteria) {
                // k equals the number of features, so the picks made late, after several others,
                // are compared too.
                Selected expected = naiveSelection(criterion, 5, data);
                expectSameSelection(engineSelection(hostEngine(), criterion, 5, data), expected,
                                    "criterion " + std::to_string(criterion) + ", states "
                                        + std::to_string(numStates) + ", weights "
                                        + nameOf(weightKind));
            }
        }
    }
}

/* MIM, mRMR, JMIM and NJMIM against their naive versions on seeded data of every
 * weight kind, several k, dense and sorted tables, narrow and wide features. */
TEST(EngineSelection, NewCriteriaAnswerAsTheirNaiveVersions)
{
    const SelectionCase cases[] = {{1, 3, 2, 1.0},     {60, 8, 2, 1.0},    {300, 12, 10, 1.0},
                                   {500, 6, 300, 1.0}, {2000, 7, 40, 1.0}, {400, 7, 10, 100003.0}};
    std::mt19937 rng(515151);
    for (const SelectionCase &c : cases) {
        for (WeightKind weightKind : allWeights) {
            // Unlike the reference test, there is no unspread twin: the naive selectors and the
            // engine get the same data, spread values included.
            SelectionData data = makeSelectionData(rng, c.numSamples, c.numFeatures, c.numStates,
                                                   weightKind, c.spread);
            for (SelectionCriterion criterion : newCriteria) {
                for (int k : {1, std::min(3, c.numFeatures), c.numFeatures}) {
                    Selected expected = naiveSelection(criterion, k, data);
                    for (int64_t budget : {defaultBudget, sortedOnly}) {
                        EngineHost host = hostWithDenseBudget(budget);
                        std::string what = "criterion " + std::to_string(criterion) + ", n "
                            + std::to_string(c.numSamples) + ", states "
                            + std::to_string(c.numStates) + ", weights " + nameOf(weightKind)
                            + ", k " + std::to_string(k) + ", budget " + std::to_string(budget);
                        expectSameSelection(engineSelection(&host, criterion, k, data), expected,
                                            what);
                    }
                }
            }
        }
    }
}

/* With every weight 1 the four criteria are the textbook ones: plain mutual
 * information from counts, I(X;Y) = sum p(x,y) log2(p(x,y) / (p(x) p(y))), gives the
 * same picks and, up to rounding, the same scores. */
namespace textbook {

// Mutual information in bits, with probabilities gathered in maps keyed by the values themselves.
// Both columns need the same length, as b is read at a's indices. For a = b = {0, 1}, the two
// joint cells hold 0.5 and each adds 0.5 * log2(0.5 / 0.25) = 0.5, so the result is 1.
double mutualInformation(const std::vector<int64_t> &a, const std::vector<int64_t> &b)
{
    std::map<std::pair<int64_t, int64_t>, double> joint;
    std::map<int64_t, double> first;
    std::map<int64_t, double> second;
    const double n = (double)a.size();
    for (size_t i = 0; i < a.size(); ++i) {
        joint[{a[i], b[i]}] += 1.0 / n;
        first[a[i]] += 1.0 / n;
        second[b[i]] += 1.0 / n;
    }
    double sum = 0.0;
    // Only pairs that occurred have a cell, so log2 never sees a zero probability, and both
    // marginal lookups find entries filled by the loop above.
    for (const auto &cell : joint) {
        sum += cell.second
            * std::log2(cell.second / (first[cell.first.first] * second[cell.first.second]));
    }
    return sum;
}

// Joint entropy of the two columns in bits, not the entropy of either one. For a = b = {0, 1}
// there are two cells of 0.5, giving 1; a pair that never changes gives 0.
double entropy(const std::vector<int64_t> &a, const std::vector<int64_t> &b)
{
    std::map<std::pair<int64_t, int64_t>, double> joint;
    for (size_t i = 0; i < a.size(); ++i) joint[{a[i], b[i]}] += 1.0 / (double)a.size();
    double sum = 0.0;
    for (const auto &cell : joint) sum -= cell.second * std::log2(cell.second);
    return sum;
}

// Folds two columns into one whose values are equal just where both originals are. This holds
// while b lies in 0 to 1000002: a = 2, b = 3 gives 2000009, which no other such pair produces. The
// features here stay within 0 to 3.
std::vector<int64_t> pair(const std::vector<int64_t> &a, const std::vector<int64_t> &b)
{
    std::vector<int64_t> joined;
    for (size_t i = 0; i < a.size(); ++i) joined.push_back(a[i] * 1000003 + b[i]);
    return joined;
}

/* Picks and scores of a criterion by its textbook definition. */
Selected select(SelectionCriterion criterion, int k,
                const std::vector<std::vector<int64_t>> &features, const std::vector<int64_t> &y)
{
    // A greedy search that fixes one position at a time and never revisits a pick. k must not
    // exceed the number of features, because a round with no candidate left would leave best at
    // -1, which later rounds would use as an index.
    Selected result{std::vector<double>(k, 0.0), std::vector<double>(k, 0.0)};
    std::vector<int> picks;
    for (int i = 0; i < k; ++i) {
        int best = -1;
        double bestScore = -std::numeric_limits<double>::infinity();
        for (int j = 0; j < (int)features.size(); ++j) {
            if (std::find(picks.begin(), picks.end(), j) != picks.end()) continue;
            // Relevance alone is the score at the first position for all four criteria, NJMIM
            // included, so they share their first pick. MIM keeps this score at later positions
            // too.
            double score = mutualInformation(features[j], y);
            if (i > 0 && criterion == criterionMRMR) {
                double redundancy = 0.0;
                // Sums the information shared with the earlier picks, then subtracts its mean. A
                // relevance of 0.5 with terms 0.1 and 0.3 scores 0.5 - 0.4 / 2 = 0.3.
                for (int p : picks) redundancy += mutualInformation(features[j], features[p]);
                score -= redundancy / (double)picks.size();
            } else if (i > 0 && criterion != criterionMIM) {
                // JMIM and NJMIM drop the relevance and keep the smallest term over the picks.
                // Starting from infinity lets the first term replace it, and picks is not empty
                // once i > 0.
                score = std::numeric_limits<double>::infinity();
                for (int p : picks) {
                    std::vector<int64_t> joint = pair(features[p], features[j]);
                    double term = mutualInformation(joint, y);
                    // joint already folds two features together, so this divisor is the entropy of
                    // pick, candidate and class taken as a triple.
                    if (criterion == criterionNJMIM) term /= entropy(joint, y);
                    score = std::min(score, term);
                }
            }
            // The strict comparison leaves a tie with the lower feature index, since candidates
            // are visited in ascending order.
            if (score > bestScore) {
                best = j;
                bestScore = score;
            }
        }
        result.features[i] = best;
        result.scores[i] = bestScore;
        picks.push_back(best);
    }
    return result;
}

} // namespace textbook

TEST(EngineSelection, NewCriteriaWithUnitWeightsAreTheTextbookCriteria)
{
    std::mt19937 rng(2718);
    const int n = 3000;
    const int m = 10;
    std::uniform_int_distribution<int> state(0, 3);
    std::vector<std::vector<int64_t>> features(m, std::vector<int64_t>(n));
    std::vector<int64_t> y(n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < m; ++j) features[j][i] = state(rng);
        /* Features 5 and 6 copy 0 and 1 now and then: redundancy for mRMR to see. */
        if (state(rng) != 0) features[5][i] = features[0][i];
        // Feature 6 copies feature 1 in about one sample of four, whereas feature 5 copies feature
        // 0 in about three of four, so the data holds both weak and strong redundancy.
        if (state(rng) == 0) features[6][i] = features[1][i];
        // The class depends on features 0, 1 and 2 plus noise that adds 1 in about a quarter of
        // the samples. With values 3, 2 and 3 and the noise present, the sum is 3 + 2 + 1 + 1 = 7,
        // and 7 % 3 gives class 1.
        y[i] = (features[0][i] + features[1][i] + (state(rng) == 0 ? 1 : 0)
                + (features[2][i] > 2 ? 1 : 0))
            % 3;
    }
    SelectionData data;
    data.numSamples = n;
    data.numFeatures = m;
    for (int j = 0; j < m; ++j)
        data.columns.push_back(std::vector<double>(features[j].begin(), features[j].end()));
    data.classLabels.assign(y.begin(), y.end());
    data.weights.assign(n, 1.0);
    for (SelectionCriterion criterion : newCriteria) {
        Selected expected = textbook::select(criterion, 6, features, y);
        Selected actual = engineSelection(hostEngine(), criterion, 6, data);
        // Picks must match exactly, while scores get a tolerance because the textbook sums add 1/n
        // thousands of times and round differently. Data with two candidates tied to within
        // rounding could therefore break this check.
        EXPECT_EQ(actual.features, expected.features) << "criterion " << criterion;
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(actual.scores[i], expected.scores[i], 1e-12)
                << "criterion " << criterion << ", position " << i;
        }
    }
}

/* Selection in blocks of features, the blocks' bests reduced under offerCandidate and
 * each position decided by decidePosition, gives selectFeatures' bits for all eight
 * criteria, every weight kind, positions without a pick included. */
TEST(EngineSelection, BlocksAnswerAsOneSelection)
{
    std::mt19937 rng(9090);
    // The literal 4 is the number of criteria taken from each array, so a criterion appended to
    // either one is not covered until it changes.
    std::vector<SelectionCriterion> criteria(allCriteria, allCriteria + 4);
    criteria.insert(criteria.end(), newCriteria, newCriteria + 4);
    for (WeightKind weightKind : allWeights) {
        SelectionData data = makeSelectionData(rng, 400, 12, 7, weightKind, 1.0);
        for (SelectionCriterion criterion : criteria) {
            for (int k : {1, 5, 12}) {
                Selected expected = preparedSelection(nullptr, criterion, k, data);
                // Block b covers features bounds[b] to bounds[b + 1] - 1, so {0, 5, 6, 12} makes
                // blocks of 5, 1 and 6 features. The three lists give one block, uneven blocks and
                // twelve single-feature blocks; each must start at 0 and end at the number of
                // features.
                for (std::vector<int> bounds : {std::vector<int>{0, 12},
                                                {0, 5, 6, 12},
                                                {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}) {
                    Selected actual{std::vector<double>(k, 0.0), std::vector<double>(k, 0.0)};
                    inCleanCall([&] {
                        // One run of numSamples labels per feature and a last one for the class:
                        // with 400 samples and 12 features, the class labels start at 4800. The
                        // buffer is sized once because pointers into it are handed out below.
                        std::vector<uint32_t> labels((size_t)data.numSamples
                                                     * (data.numFeatures + 1));
                        std::vector<uint8_t> narrow((size_t)data.numSamples * data.numFeatures);
                        std::vector<Variable> features;
                        Scratch scratch = {nullptr, 0};
                        for (int j = 0; j < data.numFeatures; ++j) {
                            // Odd features are offered a byte buffer and even ones are not, so the
                            // blocks are tried with both ways of preparing a variable. In {0, 5,
                            // 6, 12} the middle block holds only feature 5, an odd one.
                            features.push_back(prepareVariable(
                                hostEngine(), &scratch, data.columns[j].data(), data.numSamples,
                                labels.data() + (size_t)j * data.numSamples,
                                j % 2 == 1 ? narrow.data() + (size_t)j * data.numSamples
                                           : nullptr));
                        }
                        Variable classLabels = prepareVariable(
                            hostEngine(), &scratch, data.classLabels.data(), data.numSamples,
                            labels.data() + (size_t)data.numFeatures * data.numSamples);
                        // Scratch memory serves preparation only; the labels used from here on
                        // were written to the test's own buffers.
                        releaseScratch(hostEngine(), &scratch);
                        std::vector<SelectionProblem> problems;
                        // All problems are built before any block is made, because the next loop
                        // passes their addresses and a later push_back could move them.
                        for (size_t b = 0; b + 1 < bounds.size(); ++b) {
                            problems.push_back(SelectionProblem{
                                data.numSamples, bounds[b + 1] - bounds[b],
                                features.data() + bounds[b], classLabels, data.weights.data()});
                        }
                        std::vector<SelectionBlock *> blocks;
                        for (size_t b = 0; b < problems.size(); ++b) {
                            // The last argument is the block's first feature in the full
                            // numbering, so the candidates of different blocks can be compared and
                            // used as indices into features.
                            blocks.push_back(newSelectionBlock(hostEngine(), nullptr, criterion, k,
                                                               &problems[b], bounds[b]));
                        }
                        for (int position = 0; position < k; ++position) {
                            // Starts as no candidate at all: if the blocks offer nothing
                            // acceptable, decidePosition receives this and settles the position.
                            SelectionCandidate winner = {-1,
                                                         -std::numeric_limits<double>::infinity()};
                            for (SelectionBlock *block : blocks) {
                                SelectionCandidate best = bestOfBlock(block, nullptr);
                                offerCandidate(&winner, best.feature, best.score);
                            }
                            PositionOutcome outcome = decidePosition(criterion, position, winner);
                            actual.features[position] = outcome.index;
                            actual.scores[position] = outcome.score;
                            // The deciding position is already stored. Later ones get laterIndex
                            // and keep the 0.0 score they were created with: if k is 5 and
                            // position 2 ends the selection, positions 3 and 4 are filled here.
                            if (outcome.ends) {
                                for (int later = position + 1; later < k; ++later)
                                    actual.features[later] = outcome.laterIndex;
                                break;
                            }
                            // The pick goes to all blocks, not just the one that owns it, since
                            // candidates elsewhere must be scored against it too. This has to
                            // finish before the next position asks for bests.
                            for (SelectionBlock *block : blocks) {
                                addPickToBlock(block, nullptr, &features[outcome.pick],
                                               outcome.pick);
                            }
                        }
                        // Reached both after the last position and after an early end, so the
                        // blocks are released once either way, while the problems and labels they
                        // were built on still exist.
                        for (SelectionBlock *block : blocks) releaseSelectionBlock(block);
                    });
                    expectSameSelection(actual, expected,
                                        "criterion " + std::to_string(criterion) + ", weights "
                                            + nameOf(weightKind) + ", k " + std::to_string(k)
                                            + ", blocks " + std::to_string(bounds.size() - 1));
                }
            }
        }
    }
}

} // namespace
