/*
 * Scores the pick of a position joined with each candidate against the class: weighted mutual
 * information in bits, or its ratio to the joint entropy when the pick is normalised.
 * preparePairPick decides once per position how dense candidates are counted, in dense tables, by
 * groups of the pick's samples or by a plain merge, and readies tables for sparse ones. pairValues
 * then cuts the candidates into dense runs and single sparse ones and sends each down that path.
 * The workspace's buffers are reused from candidate to candidate, so the count tables must be all
 * zero again after each use.
 */
#include "engine/SparseTerms.h"
#include "engine/TermKernels.h"

/* The pair values of JMI, DISR, JMIM and NJMIM: the pick of a position joined with
 * each candidate, against the class. */

namespace weighted_engine {

namespace {

/* The pair value from its mutual-information and joint-entropy sums. */
double finishPairValue(const PairPick *pick, double information, double jointEntropy)
{
    if (pick->normalised) {
        // Both sums are brought to bits before dividing. The two factors cancel on paper, but
        // cancelling them here could change the last bits of the quotient.
        return (information / lnTwo) / (jointEntropy / lnTwo);
    }
    return information / lnTwo;
}

/* The pair value of one candidate, merged (from the pick's groups by pairsGroupedByPick)
 * and counted through the sorting routines. */
double sortedPairValue(const TermContext *context, Workspace *workspace, const PairPick *pick,
                       const Variable *candidate, PairPath path)
{
    const SelectionProblem *problem = context->problem;
    const int32_t numSamples = problem->numSamples;
    const double n = (double)numSamples;
    uint32_t *merged =
        reserve<uint32_t>(workspace->cells.host, &workspace->mergedLabels, (size_t)numSamples);
    // The grouped path reads pick->groups, so it may only be asked for when preparePairPick or the
    // caller has filled the groups; the other path needs just the labels of the two variables.
    // Either way the merged labels are written to the workspace's own buffer.
    Variable pair = path == pairsGroupedByPick
        ? mergeWithinGroups(&workspace->cells, pick->groups->order, pick->groups->starts,
                            pick->variable->numStates, candidate, numSamples, merged)
        : mergeByFirstAppearance(&workspace->cells, pick->variable, candidate, numSamples, merged);
    JointCells cells = collectJointCells(&workspace->cells, &pair, &problem->classLabels,
                                         problem->weights, numSamples);
    double information = 0.0;
    double jointEntropy = 0.0;
    // The terms are added in the order in which collectJointCells lists the cells. Floating-point
    // sums depend on that order, so visiting the cells otherwise could change the last bits of the
    // value.
    for (int32_t c = 0; c < cells.numCells; c++) {
        information += memoMutualInformationTerm(workspace, cells.counts[c], cells.sums[c],
                                                 cells.firstCounts[cells.first[c]], cells.second[c],
                                                 cells.secondCounts[cells.second[c]], n);
        if (pick->normalised) {
            jointEntropy -= memoEntropyTerm(workspace, cells.counts[c], cells.sums[c], n);
        }
    }
    return finishPairValue(pick, information, jointEntropy);
}

/* Candidates counted together in one pass over the samples. */
constexpr int pairGroupSize = 4;

/* The pair values of up to pairGroupSize candidates, counted densely in one pass:
 * each sample's cell of (pair code x * |S| + s, class y) sits at pair code * |Y| + y,
 * the feature joined with the class (s * |Y| + y) being shared by the whole position.
 * The reduction then visits the pairs of every class state in order of first
 * appearance, found by scanning the samples until every occupied pair is met. */
void densePairValues(const TermContext *context, Workspace *workspace, const PairPick *pick,
                     const int32_t *candidates, int numCandidates, double *values)
{
    const SelectionProblem *problem = context->problem;
    const EngineHost *host = workspace->cells.host;
    const int32_t numSamples = problem->numSamples;
    const double n = (double)numSamples;
    const uint32_t numClassStates = (uint32_t)problem->classLabels.numStates;
    const uint32_t numSelectedStates = (uint32_t)pick->variable->numStates;
    const uint32_t rowWidth = numSelectedStates * numClassStates;
    size_t tableCells = 0;
    for (int c = 0; c < numCandidates; c++) {
        // The widest candidate sets the size of every table. With 2 pick states and 2 classes
        // rowWidth is 4, so candidates of 3 and 5 states need 12 and 20 cells, and each table gets
        // 20.
        size_t cells = (size_t)featureOf(context, candidates[c]).numStates * rowWidth;
        tableCells = cells > tableCells ? cells : tableCells;
    }
    const uint32_t *sy = pick->withClass;
    const double *weights = problem->weights;
    /* With constant weights the kernel only counts: four narrow candidates then share
     * each sample's class join in one pass. (With weights to add, one candidate at a
     * time is quicker.) */
    bool countTogether = numCandidates == pairGroupSize && context->constantWeightSums != nullptr;
    for (int c = 0; c < numCandidates; c++) {
        countTogether = countTogether && featureOf(context, candidates[c]).narrowLabels != nullptr;
    }
    const int numTables = countTogether ? pairGroupSize : 1;
    uint32_t *counts = reserve<uint32_t>(host, &workspace->counts, tableCells * numTables);
    // The sums are reserved even when constant weights leave them unused in counting, because the
    // clearing at the end of each candidate writes to both tables.
    double *sums = reserve<double>(host, &workspace->sums, tableCells * numTables);
    uint32_t *tableCounts[pairGroupSize];
    double *tableSums[pairGroupSize];
    for (int c = 0; c < pairGroupSize; c++) {
        // With four tables candidate c gets table c. With one table c % 1 is 0, so all candidates
        // share it in turn, which works only because each clears its cells before the next one
        // counts.
        tableCounts[c] = counts + (size_t)(c % numTables) * tableCells;
        tableSums[c] = sums + (size_t)(c % numTables) * tableCells;
    }
    if (countTogether) {
        const uint8_t *x0 = featureOf(context, candidates[0]).narrowLabels;
        const uint8_t *x1 = featureOf(context, candidates[1]).narrowLabels;
        const uint8_t *x2 = featureOf(context, candidates[2]).narrowLabels;
        const uint8_t *x3 = featureOf(context, candidates[3]).narrowLabels;
        for (int32_t i = 0; i < numSamples; i++) {
            const uint32_t shared = sy[i];
            // The cell x * rowWidth + s * |Y| + y equals (x * |S| + s) * |Y| + y. With |S| = 2,
            // |Y| = 3 and x = 1, s = 1, y = 2, shared is 5 and the cell 6 + 5 = 11, which is class
            // 2 of pair code 3.
            tableCounts[0][x0[i] * rowWidth + shared]++;
            tableCounts[1][x1[i] * rowWidth + shared]++;
            tableCounts[2][x2[i] * rowWidth + shared]++;
            tableCounts[3][x3[i] * rowWidth + shared]++;
        }
    }
    for (int c = 0; c < numCandidates; c++) {
        uint32_t *cellCounts = tableCounts[c];
        double *cellSums = tableSums[c];
        withLabels(featureOf(context, candidates[c]), [&](const auto *x) {
            // The shared pass has already filled this candidate's table, and counting again would
            // double it. The return leaves only the lambda; the reduction below still runs.
            if (countTogether) {
                return;
            }
            if (context->constantWeightSums != nullptr) {
                for (int32_t i = 0; i < numSamples; i++) {
                    cellCounts[x[i] * rowWidth + sy[i]]++;
                }
            } else {
                for (int32_t i = 0; i < numSamples; i++) {
                    const uint32_t cell = x[i] * rowWidth + sy[i];
                    cellCounts[cell]++;
                    cellSums[cell] += weights[i];
                }
            }
        });
        const uint32_t numPairCodes =
            (uint32_t)featureOf(context, candidates[c]).numStates * numSelectedStates;
        uint32_t *pairTotals = reserve<uint32_t>(host, &workspace->pairTotals, numPairCodes);
        uint32_t *pairMet = reserve<uint32_t>(host, &workspace->pairMet, numPairCodes);
        uint32_t *pairOrder = reserve<uint32_t>(host, &workspace->pairOrder, numPairCodes);
        uint32_t numPairs = 0;
        for (uint32_t code = 0; code < numPairCodes; code++) {
            // Summing a pair's cells over the classes gives its number of samples, the first
            // marginal of the mutual-information term. Each code is assigned here, so pairTotals
            // needs no clearing between candidates.
            uint32_t total = 0;
            for (uint32_t y = 0; y < numClassStates; y++) {
                total += cellCounts[code * numClassStates + y];
            }
            pairTotals[code] = total;
            // Counts the occupied pairs, which tells the scan below when it has met them all and
            // can stop.
            numPairs += total != 0;
        }
        withLabels(featureOf(context, candidates[c]), [&](const auto *x) {
            withLabels(*pick->variable, [&](const auto *s) {
                orderOfFirstAppearance(
                    [&](int32_t i) { return (uint32_t)x[i] * numSelectedStates + s[i]; }, numPairs,
                    pairMet, pairOrder);
            });
        });
        double information = 0.0;
        double jointEntropy = 0.0;
        const bool disr = pick->normalised;
        for (uint32_t y = 0; y < numClassStates; y++) {
            const uint32_t classCount = context->classCounts[y];
            for (uint32_t r = 0; r < numPairs; r++) {
                const uint32_t cell = pairOrder[r] * numClassStates + y;
                const uint32_t count = cellCounts[cell];
                // An empty cell has to be skipped: its mean weight would be 0 / 0, and the NaN
                // would spread through the whole sum.
                if (count != 0) {
                    // The sum comes through cellSum because with constant weights nothing was
                    // added to cellSums, and a direct read would give 0.
                    const double sum = cellSum(context, cellSums, cell, count);
                    information += cachedMutualInformationTerm(
                        workspace, count, sum, pairTotals[pairOrder[r]], classCount, n);
                    if (disr) {
                        jointEntropy -= memoEntropyTerm(workspace, count, sum, n);
                    }
                }
            }
        }
        // Only rows of occupied pairs were written, so clearing those returns the whole table to
        // zero without visiting the rest. Cells left behind would be counted into the next
        // candidate, as reserve hands back the same block uncleared.
        for (uint32_t r = 0; r < numPairs; r++) {
            const uint32_t code = pairOrder[r];
            for (uint32_t y = 0; y < numClassStates; y++) {
                cellCounts[code * numClassStates + y] = 0;
                cellSums[code * numClassStates + y] = 0.0;
            }
        }
        values[c] = finishPairValue(pick, information, jointEntropy);
    }
}

} /* namespace */

// One test covers order and starts because groupPickSamples allocates them together, while
// classCounts is not allocated there and is tested on its own. The pointers are not reset, so
// groups must not be used or released again afterwards.
void releasePickGroups(const EngineHost *host, PickGroups *groups)
{
    if (groups->order != nullptr) {
        host->release(host->context, groups->order);
        host->release(host->context, groups->starts);
    }
    if (groups->classCounts != nullptr) {
        host->release(host->context, groups->classCounts);
    }
}

// Lists the samples by their state in pick with a counting sort, in ascending order within a
// state. Afterwards group s is order[starts[s]] up to, not including, order[starts[s + 1]]. For
// labels 1, 0, 1 the counts give starts 0, 0, 1, 2, the running sums 0, 0, 1, 3, and the filling
// leaves 0, 1, 3, 3 with order 1, 0, 2.
void groupPickSamples(const TermContext *context, const Variable *pick, PickGroups *groups)
{
    const int32_t numSamples = context->problem->numSamples;
    // The arrays are allocated at the first call and reused by later picks. They are sized by the
    // samples, not by this pick's states, so they hold for any pick with no more states than
    // samples.
    if (groups->order == nullptr) {
        groups->order = scratchArray<int32_t>(context->host, (size_t)numSamples);
        groups->starts = scratchArray<int32_t>(context->host, (size_t)numSamples + 2);
    }
    int32_t *starts = groups->starts;
    // Clears the offsets an earlier pick left, since the counting below adds to what is there.
    memset(starts, 0, ((size_t)pick->numStates + 2) * sizeof(int32_t));
    withLabels(*pick, [&](const auto *s) {
        for (int32_t i = 0; i < numSamples; i++) {
            starts[s[i] + 2]++;
        }
        for (int32_t state = 0; state < pick->numStates; state++) {
            starts[state + 2] += starts[state + 1];
        }
        /* starts[s + 1] runs ahead as group s fills, ending at the next one's start. */
        for (int32_t i = 0; i < numSamples; i++) {
            groups->order[starts[s[i] + 1]++] = i;
        }
    });
}

// Works out what the candidates of one position share. The result only points to pick, withClass
// and groups, so these must stay valid and unchanged while it is in use. A non-null withClass
// marks the dense path and non-null groups the grouped one; with neither, candidates are merged by
// first appearance.
PairPick preparePairPick(const TermContext *context, const Variable *pick, int32_t largestFeature,
                         bool normalised, uint32_t *withClass, PickGroups *groups)
{
    const SelectionProblem *problem = context->problem;
    const int32_t numSamples = problem->numSamples;
    const uint32_t numClassStates = (uint32_t)problem->classLabels.numStates;
    PairPick prepared = {pick, nullptr, normalised, nullptr};
    /* Dense pair tables when the widest candidate's fit, and are not much larger than
     * the samples (their cells are visited one by one). */
    const int64_t pairCells = (int64_t)largestFeature * pick->numStates * numClassStates;
    if (fitsDensely(context, pairCells, pairTermSlack)) {
        withLabels(*pick, [&](const auto *s) {
            for (int32_t i = 0; i < numSamples; i++) {
                withClass[i] = (uint32_t)s[i] * numClassStates + problem->classLabels.labels[i];
            }
        });
        prepared.withClass = withClass;
    } else if ((int64_t)pick->numStates * pairGroupSamples >= numSamples) {
        groupPickSamples(context, pick, groups);
        prepared.groups = groups;
    }
    // The sparse tables are kept in the same groups object whichever path was chosen above. A
    // position may thus have sparseTables set while prepared.groups stays null, and readers must
    // test the pointer they need.
    if (hasSparseFeatures(problem)) {
        prepareSparsePairTables(context, pick, groups);
        prepared.sparseTables = groups;
    }
    return prepared;
}

// Computes one value on a path the caller names, without consulting the dense tables. A sparse
// candidate is first expanded to dense labels, which the merging routines work from.
double pairValueOn(const TermContext *context, Workspace *workspace, const PairPick *pick,
                   const Variable *candidate, PairPath path)
{
    readyPairMemos(workspace);
    if (isSparse(*candidate)) {
        const Variable dense = denseView(workspace->cells.host, &workspace->expandedLabels,
                                         *candidate, context->problem->numSamples);
        return sortedPairValue(context, workspace, pick, &dense, path);
    }
    return sortedPairValue(context, workspace, pick, candidate, path);
}

namespace {

/* The pair value of a sparse candidate: from its listed rows where its table is
 * dense, else from its dense labels. */
double sparseCandidatePairValue(const TermContext *context, Workspace *workspace,
                                const PairPick *pick, const Variable *candidate)
{
    double value = 0.0;
    // sparsePairValue returns false when it has no value to give; value is then ignored and the
    // candidate takes the sorting path.
    if (pick->sparseTables != nullptr
        && sparsePairValue(context, workspace, pick, candidate, &value)) {
        return value;
    }
    return pairValueOn(context, workspace, pick, candidate,
                       pick->groups != nullptr ? pairsGroupedByPick : pairsMerged);
}

/* pairValues of candidates that are all dense. */
void densePairValuesOf(const TermContext *context, Workspace *workspace, const PairPick *pick,
                       const int32_t *candidates, int32_t numCandidates, double *values)
{
    if (pick->withClass == nullptr) {
        for (int32_t c = 0; c < numCandidates; c++) {
            values[c] =
                sortedPairValue(context, workspace, pick, &featureOf(context, candidates[c]),
                                pick->groups != nullptr ? pairsGroupedByPick : pairsMerged);
        }
        return;
    }
    // Ten candidates are passed as 4, 4 and 2. Only a full group can share one counting pass, so
    // the last two are counted one after the other.
    for (int32_t first = 0; first < numCandidates; first += pairGroupSize) {
        const int32_t count =
            numCandidates - first < pairGroupSize ? numCandidates - first : pairGroupSize;
        densePairValues(context, workspace, pick, candidates + first, count, values + first);
    }
}

} /* namespace */

void pairValues(const TermContext *context, Workspace *workspace, const PairPick *pick,
                const int32_t *candidates, int32_t numCandidates, double *values)
{
    // Done once here because the dense runs call sortedPairValue directly, without passing through
    // pairValueOn.
    readyPairMemos(workspace);
    /* Each run of dense candidates together, each sparse one on its own. */
    int32_t runStart = 0;
    // The loop goes one step past the end to close the last run, so c must be tested before
    // candidates[c] is read. For dense, dense, sparse, dense, the run 0 to 1 is counted at c = 2,
    // then the sparse one, and the run of candidate 3 at c = 4.
    for (int32_t c = 0; c <= numCandidates; c++) {
        const bool sparse = c < numCandidates && isSparse(featureOf(context, candidates[c]));
        if (c == numCandidates || sparse) {
            // The run is empty when a sparse candidate comes first or follows another, or when the
            // last candidate is sparse.
            if (c > runStart) {
                densePairValuesOf(context, workspace, pick, candidates + runStart, c - runStart,
                                  values + runStart);
            }
            runStart = c + 1;
        }
        if (sparse) {
            values[c] = sparseCandidatePairValue(context, workspace, pick,
                                                 &featureOf(context, candidates[c]));
        }
    }
}

} /* namespace weighted_engine */
