/*
 * Computes information terms for a sparse candidate by counting only its listed rows and getting
 * the counts of zero's state by subtraction from totals already known. Each term routine first
 * checks that its tables fit, then reserves them in the workspace, counts, adds up the terms and
 * puts the counters back to zero, since the next call counts into the same tables without clearing
 * them. The totals come from the shared variable or, for pair values, from the class counts that
 * prepareSparsePairTables must have built for the pick beforehand. The subtraction holds only if a
 * column lists each row at most once and lists no row of zero's state.
 */
#include "engine/SparseTerms.h"

#include <string.h>

#include <algorithm>

namespace weighted_engine {

namespace {

/* body(i) for every row i that column does not list, in sample order: the runs of
 * rows between listed ones. */
template <typename Body>
void forUnlistedRows(const SparseColumn &column, int32_t numSamples, Body body)
{
    // The listed rows must ascend strictly, as each one closes the run before it. With 6 samples
    // and rows 1, 2 and 4 the runs are [0,1), [2,2), [3,4) and [5,6), so body sees 0, 3 and 5. The
    // extra pass at e == numListed uses numSamples as the closing row, which covers the tail, and
    // the whole range when nothing is listed.
    int32_t begin = 0;
    for (int32_t e = 0; e <= column.numListed; e++) {
        const int32_t end = e < column.numListed ? column.rows[e] : numSamples;
        for (int32_t i = begin; i < end; i++) {
            body(i);
        }
        begin = end + 1;
    }
}

/* The rows of column that hold zero's state. */
inline int32_t zeroRowsOf(const SparseColumn &column, int32_t numSamples)
{
    // Listed rows are distinct, so the difference is exact; it is 0 when every row is listed, and
    // then zeroLabel marks no state.
    return numSamples - column.numListed;
}

/* The reduction of the dense conditional terms over the cells (given state, candidate
 * state) of a table in which the listed rows were counted: a state that no listed
 * row holds has its rows in the zero cell only, and the zero cell of any other state
 * holds its rows less the listed ones. Clears the cells it visits and the listed
 * counts. */
double sparseConditionalSum(const TermContext *context, Workspace *workspace,
                            const SparseColumn &column, uint32_t numStates, uint32_t *tableCounts,
                            double *tableSums, const SharedVariable *given, uint32_t *listed)
{
    const int32_t numSamples = context->problem->numSamples;
    const double n = (double)numSamples;
    // With no row of zero's state, zeroLabel is 0, which is also the label of a real state. The
    // zero cell may therefore be treated specially only under this flag.
    const bool zeroRows = zeroRowsOf(column, numSamples) > 0;
    const uint32_t zero = column.zeroLabel;
    double total = 0.0;
    for (int32_t state = 0; state < given->variable.numStates; state++) {
        const uint32_t givenCount = given->counts[state];
        const size_t row = (size_t)state * numStates;
        // No listed row has this state, so its givenCount rows all fall in the zero cell and the
        // other cells of the row are already clear. One term then replaces a walk over numStates
        // cells. A state with no rows at all adds nothing.
        if (listed[state] == 0) {
            if (zeroRows && givenCount != 0) {
                const size_t cell = row + zero;
                total -= memoConditionalEntropyTerm(workspace, givenCount,
                                                    cellSum(context, tableSums, cell, givenCount),
                                                    givenCount, n);
                tableSums[cell] = 0.0;
            }
            continue;
        }
        // The listed rows of a state are a subset of its rows, so the unsigned subtraction cannot
        // wrap: 10 rows with 3 listed leave 7 for the zero cell. The listed count is cleared at
        // once because it is not read again.
        const uint32_t zeroCount = givenCount - listed[state];
        listed[state] = 0;
        for (uint32_t x = 0; x < numStates; x++) {
            const size_t cell = row + x;
            // The zero cell's count was never stored in tableCounts, so it is taken from zeroCount
            // here. The cells are still visited in ascending x, with zero's state in its own
            // place, since the order of the additions affects the rounding of total.
            const uint32_t count = zeroRows && x == zero ? zeroCount : tableCounts[cell];
            // A cell with no rows received neither a count nor a weight, so skipping it leaves
            // nothing behind to clear.
            if (count != 0) {
                total -= memoConditionalEntropyTerm(
                    workspace, count, cellSum(context, tableSums, cell, count), givenCount, n);
                tableCounts[cell] = 0;
                tableSums[cell] = 0.0;
            }
        }
    }
    return total;
}

} /* namespace */

bool hasSparseFeatures(const SelectionProblem *problem)
{
    // The search ends at the first sparse feature; a problem without features gives false.
    for (int32_t j = 0; j < problem->numFeatures; j++) {
        if (isSparse(problem->features[j])) {
            return true;
        }
    }
    return false;
}

bool sparseMutualInformationWith(const TermContext *context, Workspace *workspace,
                                 const Variable *candidate, const SharedVariable *other,
                                 double *value)
{
    const SelectionProblem *problem = context->problem;
    const int32_t numSamples = problem->numSamples;
    const SparseColumn &column = *candidate->sparse;
    const Variable &shared = other->variable;
    const uint32_t numStates = (uint32_t)candidate->numStates;
    // The product is taken in 64 bits so that two large state counts cannot overflow before the
    // size check. The check comes before any table is reserved, so a false return leaves the
    // workspace untouched.
    const int64_t cells = (int64_t)numStates * shared.numStates;
    if (!fitsDensely(context, cells)) {
        return false;
    }
    const EngineHost *host = workspace->cells.host;
    // These tables are not cleared here: the counting below relies on finding zeros, which the
    // summing loop restores as it goes.
    uint32_t *counts = reserve<uint32_t>(host, &workspace->counts, (size_t)cells);
    double *sums = reserve<double>(host, &workspace->sums, (size_t)cells);
    uint32_t *listed = reserve<uint32_t>(host, &workspace->listedCounts, (size_t)shared.numStates);
    uint32_t *stateCounts = reserve<uint32_t>(host, &workspace->candidateCounts, numStates);
    // Unlike the other tables, the candidate's state counts are left filled at the end, so they
    // must be cleared before use.
    memset(stateCounts, 0, numStates * sizeof(uint32_t));
    // With constant weights no weight is added up at all; cellSum is handed the count of each cell
    // as well as the sums table.
    const bool constant = context->constantWeightSums != nullptr;
    const double *weights = problem->weights;
    const int32_t numZero = zeroRowsOf(column, numSamples);
    const uint32_t zero = column.zeroLabel;
    withLabels(shared, [&](const auto *v) {
        withListedLabels(column, [&](const auto *x) {
            for (int32_t e = 0; e < column.numListed; e++) {
                const int32_t row = column.rows[e];
                const uint32_t state = v[row];
                // Cells are grouped by the shared state, with the candidate's label running
                // fastest: shared state 2 and label 3 with 4 candidate states give cell 2 * 4 + 3
                // = 11. Labels of x are indexed by list position e, but those of v by row.
                const size_t cell = (size_t)state * numStates + x[e];
                counts[cell]++;
                listed[state]++;
                stateCounts[x[e]]++;
                if (!constant) {
                    sums[cell] += weights[row];
                }
            }
        });
        // Counts of the zero cells can be had by subtraction, but their weight sums are added row
        // by row: subtracting floating-point sums could round differently from adding the weights
        // directly.
        if (numZero > 0 && !constant) {
            forUnlistedRows(column, numSamples, [&](int32_t i) {
                sums[(size_t)v[i] * numStates + zero] += weights[i];
            });
        }
    });
    // No listed row added to this entry, so it becomes exactly numZero. The guard matters because
    // zero is 0 when every row is listed, and entry 0 then belongs to an ordinary state.
    if (numZero > 0) {
        stateCounts[zero] += (uint32_t)numZero;
    }
    const double n = (double)numSamples;
    double sum = 0.0;
    for (uint32_t y = 0; y < (uint32_t)shared.numStates; y++) {
        const uint32_t secondCount = other->counts[y];
        const size_t row = (size_t)y * numStates;
        // All rows of this shared state are in zero's state, so its joint count is secondCount and
        // only one cell can contribute. The candidate's margin is still the count over all
        // samples, stateCounts[zero].
        if (listed[y] == 0) {
            if (numZero > 0 && secondCount != 0) {
                const size_t cell = row + zero;
                sum += cachedMutualInformationTerm(workspace, secondCount,
                                                   cellSum(context, sums, cell, secondCount),
                                                   stateCounts[zero], secondCount, n);
                sums[cell] = 0.0;
            }
            continue;
        }
        // For example, 8 rows of state y with 5 listed leave a zero count of 3. The count is used
        // only when numZero is positive; otherwise the cell at zero holds its own counted rows.
        const uint32_t zeroCount = secondCount - listed[y];
        listed[y] = 0;
        for (uint32_t x = 0; x < numStates; x++) {
            const size_t cell = row + x;
            const uint32_t count = numZero > 0 && x == zero ? zeroCount : counts[cell];
            if (count != 0) {
                sum += cachedMutualInformationTerm(workspace, count,
                                                   cellSum(context, sums, cell, count),
                                                   stateCounts[x], secondCount, n);
                counts[cell] = 0;
                sums[cell] = 0.0;
            }
        }
    }
    *value = sum / lnTwo;
    return true;
}

bool sparseConditionalTerm(const TermContext *context, Workspace *workspace,
                           const Variable *candidate, const SharedVariable *condition,
                           const SharedVariable *join, double *value)
{
    const SelectionProblem *problem = context->problem;
    const int32_t numSamples = problem->numSamples;
    const SparseColumn &column = *candidate->sparse;
    const uint32_t numStates = (uint32_t)candidate->numStates;
    const int32_t numConditions = condition->variable.numStates;
    const int64_t coarseCells = (int64_t)numConditions * numStates;
    const int64_t fineCells = (int64_t)join->variable.numStates * numStates;
    // Both tables must fit before either is reserved, because the value needs both sums and a
    // half-filled table would upset the next call.
    if (!fitsDensely(context, coarseCells) || !fitsDensely(context, fineCells)) {
        return false;
    }
    const EngineHost *host = workspace->cells.host;
    uint32_t *counts = reserve<uint32_t>(host, &workspace->counts, (size_t)coarseCells);
    double *sums = reserve<double>(host, &workspace->sums, (size_t)coarseCells);
    uint32_t *fineCounts = reserve<uint32_t>(host, &workspace->fineCounts, (size_t)fineCells);
    double *fineSums = reserve<double>(host, &workspace->fineSums, (size_t)fineCells);
    // One block holds the listed counts of both variables, the condition's first. With 3
    // conditions and 6 join states it has 9 counters and listedInJoin starts at index 3.
    uint32_t *listed = reserve<uint32_t>(host, &workspace->listedCounts,
                                         (size_t)numConditions + (size_t)join->variable.numStates);
    uint32_t *listedInJoin = listed + numConditions;
    const bool constant = context->constantWeightSums != nullptr;
    const double *weights = problem->weights;
    const uint32_t zero = column.zeroLabel;
    withLabels(condition->variable, [&](const auto *z) {
        withLabels(join->variable, [&](const auto *m) {
            withListedLabels(column, [&](const auto *x) {
                // One pass over the listed rows fills both tables, so row, label and weight are
                // read once for the two sums.
                for (int32_t e = 0; e < column.numListed; e++) {
                    const int32_t row = column.rows[e];
                    const size_t cell = (size_t)z[row] * numStates + x[e];
                    const size_t fineCell = (size_t)m[row] * numStates + x[e];
                    counts[cell]++;
                    fineCounts[fineCell]++;
                    listed[z[row]]++;
                    listedInJoin[m[row]]++;
                    if (!constant) {
                        sums[cell] += weights[row];
                        fineSums[fineCell] += weights[row];
                    }
                }
            });
            // Each unlisted row adds its weight to one zero cell in each table. The counts of
            // those cells are left out here because sparseConditionalSum derives them from the
            // totals of condition and join.
            if (zeroRowsOf(column, numSamples) > 0 && !constant) {
                forUnlistedRows(column, numSamples, [&](int32_t i) {
                    sums[(size_t)z[i] * numStates + zero] += weights[i];
                    fineSums[(size_t)m[i] * numStates + zero] += weights[i];
                });
            }
        });
    });
    // The value is the candidate's entropy given condition less its entropy given join. Each call
    // empties the tables and the part of listed that it is given, so both must run even if one
    // result were known.
    const double a = sparseConditionalSum(context, workspace, column, numStates, counts, sums,
                                          condition, listed);
    const double b = sparseConditionalSum(context, workspace, column, numStates, fineCounts,
                                          fineSums, join, listedInJoin);
    *value = a / lnTwo - b / lnTwo;
    return true;
}

void prepareSparsePairTables(const TermContext *context, const Variable *pick, PickGroups *groups)
{
    const SelectionProblem *problem = context->problem;
    const int32_t numSamples = problem->numSamples;
    const uint32_t numClassStates = (uint32_t)problem->classLabels.numStates;
    // The grouping supplies starts and order, through which sparsePairValue finds the first
    // unlisted row of each pick state.
    groupPickSamples(context, pick, groups);
    const size_t cells = (size_t)pick->numStates * numClassStates;
    // The class table is replaced only when it is too small, so picks with fewer states reuse the
    // block. Its old contents need not be copied, as every count is made afresh below.
    if (groups->classCountRoom < cells) {
        if (groups->classCounts != nullptr) {
            context->host->release(context->host->context, groups->classCounts);
        }
        groups->classCounts = scratchArray<uint32_t>(context->host, cells);
        groups->classCountRoom = cells;
    }
    uint32_t *classCounts = groups->classCounts;
    // Only the cells this pick uses are cleared; the block may be larger, and what lies beyond
    // them is not read for this pick.
    memset(classCounts, 0, cells * sizeof(uint32_t));
    withLabels(*pick, [&](const auto *s) {
        withLabels(problem->classLabels, [&](const auto *y) {
            for (int32_t i = 0; i < numSamples; i++) {
                // One row of numClassStates counters per pick state, the same layout as the listed
                // counts in sparsePairValue, so the two can be subtracted cell by cell.
                classCounts[(size_t)s[i] * numClassStates + y[i]]++;
            }
        });
    });
}

bool sparsePairValue(const TermContext *context, Workspace *workspace, const PairPick *pick,
                     const Variable *candidate, double *value)
{
    const SelectionProblem *problem = context->problem;
    const int32_t numSamples = problem->numSamples;
    const SparseColumn &column = *candidate->sparse;
    const uint32_t numClassStates = (uint32_t)problem->classLabels.numStates;
    const uint32_t numPickStates = (uint32_t)pick->variable->numStates;
    // A pair code is the candidate label times numPickStates plus the pick state, so all pairs
    // with zero's state form one contiguous run of codes.
    const size_t numPairCodes = (size_t)candidate->numStates * numPickStates;
    const int64_t tableCells = (int64_t)numPairCodes * numClassStates;
    if (!fitsDensely(context, tableCells)) {
        return false;
    }
    const EngineHost *host = workspace->cells.host;
    const PickGroups *tables = pick->sparseTables;
    uint32_t *counts = reserve<uint32_t>(host, &workspace->counts, (size_t)tableCells);
    double *sums = reserve<double>(host, &workspace->sums, (size_t)tableCells);
    const size_t pickClassCells = (size_t)numPickStates * numClassStates;
    // Here listed rows are counted by pick state and class, not by pick state alone, because each
    // zero pair needs a count for each class.
    uint32_t *listed = reserve<uint32_t>(host, &workspace->listedCounts, pickClassCells);
    uint32_t *totals = reserve<uint32_t>(host, &workspace->sparsePairTotals, numPairCodes);
    uint32_t *met = reserve<uint32_t>(host, &workspace->pairMet, numPairCodes);
    uint8_t *marks = reserve<uint8_t>(host, &workspace->listedRowMarks, (size_t)numSamples);
    // The room suffices because a listed row adds at most one entry and each pick state adds at
    // most one more for its pair with zero's state.
    uint64_t *appearances =
        reserve<uint64_t>(host, &workspace->appearances, (size_t)column.numListed + numPickStates);
    const bool constant = context->constantWeightSums != nullptr;
    const double *weights = problem->weights;
    const bool zeroRows = zeroRowsOf(column, numSamples) > 0;
    const uint32_t zero = column.zeroLabel;
    size_t numPairs = 0;
    withLabels(*pick->variable, [&](const auto *s) {
        withLabels(problem->classLabels, [&](const auto *y) {
            /* The listed rows' pairs, each met first at its first listed row. */
            withListedLabels(column, [&](const auto *x) {
                for (int32_t e = 0; e < column.numListed; e++) {
                    const int32_t row = column.rows[e];
                    // With 3 pick states, label 2 and pick state 1 give code 2 * 3 + 1 = 7; with 2
                    // classes, class 1 of that pair is cell 7 * 2 + 1 = 15.
                    const uint32_t code = (uint32_t)x[e] * numPickStates + s[row];
                    const size_t cell = (size_t)code * numClassStates + y[row];
                    counts[cell]++;
                    totals[code]++;
                    listed[(size_t)s[row] * numClassStates + y[row]]++;
                    if (!constant) {
                        sums[cell] += weights[row];
                    }
                    // The listed rows are walked in ascending order, so the row stored at the
                    // first meeting is the pair's smallest. The row goes in the upper 32 bits and
                    // the code in the lower, so comparing entries compares rows first: row 4 with
                    // code 100 comes before row 5 with code 7.
                    if (met[code] == 0) {
                        met[code] = 1;
                        appearances[numPairs++] = ((uint64_t)row << 32) | code;
                    }
                    marks[row] = 1;
                }
            });
            // Every row was listed, so no pair is left to derive and zero names an ordinary state
            // whose counts must not be overwritten. The listed counts are cleared here since the
            // loop that otherwise clears them is skipped. The return leaves only the lambda; the
            // terms are still summed below.
            if (!zeroRows) {
                memset(listed, 0, pickClassCells * sizeof(uint32_t));
                return;
            }
            /* The pairs (zero, s): the pick state's counts less the listed rows', met
             * first at the first row of its group that is not listed. */
            for (uint32_t state = 0; state < numPickStates; state++) {
                const uint32_t code = zero * numPickStates + state;
                uint32_t total = 0;
                for (uint32_t c = 0; c < numClassStates; c++) {
                    const size_t pickCell = (size_t)state * numClassStates + c;
                    // If the pick state has 9 rows of class c and 2 of them are listed, the zero
                    // pair gets 7. Assigning is enough, as no listed row counted into a zero pair.
                    const uint32_t count = tables->classCounts[pickCell] - listed[pickCell];
                    counts[(size_t)code * numClassStates + c] = count;
                    total += count;
                    listed[pickCell] = 0;
                }
                totals[code] = total;
                // A positive total means the group has at least one unmarked row, so the scan
                // stops inside the group. Without this test it could run on into the next group or
                // past the end of order.
                if (total != 0) {
                    int32_t slot = tables->starts[state];
                    while (marks[tables->order[slot]] != 0) {
                        slot++;
                    }
                    appearances[numPairs++] = ((uint64_t)tables->order[slot] << 32) | code;
                }
            }
            if (!constant) {
                forUnlistedRows(column, numSamples, [&](int32_t i) {
                    const uint32_t code = zero * numPickStates + s[i];
                    sums[(size_t)code * numClassStates + y[i]] += weights[i];
                });
            }
        });
    });
    // Undoing the marks row by row costs time in the listed rows rather than in all samples. It
    // must wait until the scans for first unlisted rows are done.
    for (int32_t e = 0; e < column.numListed; e++) {
        marks[column.rows[e]] = 0;
    }
    // Sorting merges the listed pairs and the zero pairs into one order of first appearance. No
    // two pairs share a first row, so the order is fully determined by the rows, and with it the
    // rounding of the sums below.
    std::sort(appearances, appearances + numPairs);
    const double n = (double)numSamples;
    double information = 0.0;
    double jointEntropy = 0.0;
    for (uint32_t c = 0; c < numClassStates; c++) {
        const uint32_t classCount = context->classCounts[c];
        for (size_t r = 0; r < numPairs; r++) {
            // The cast keeps the lower 32 bits, which are the pair code, and drops the row that
            // was needed only for sorting.
            const uint32_t code = (uint32_t)appearances[r];
            const size_t cell = (size_t)code * numClassStates + c;
            const uint32_t count = counts[cell];
            if (count != 0) {
                const double sum = cellSum(context, sums, cell, count);
                /* The pair memo where the counts are small (a listed pair's are), the cache
                 * of logarithms otherwise: the same term either way. */
                information += totals[code] < pairMemoSide && c < pairMemoClasses
                    ? memoMutualInformationTerm(workspace, count, sum, totals[code], c, classCount,
                                                n)
                    : cachedMutualInformationTerm(workspace, count, sum, totals[code], classCount,
                                                  n);
                // The joint entropy of pair and class is needed only as the divisor of the
                // normalised value, so the plain value skips its cost.
                if (pick->normalised) {
                    jointEntropy -= memoEntropyTerm(workspace, count, sum, n);
                }
            }
        }
    }
    // Only pairs in appearances can have left anything in the tables: a zero pair with total 0 has
    // a zero count in each class and no weights. Clearing by pair therefore restores the tables
    // without touching every cell.
    for (size_t r = 0; r < numPairs; r++) {
        const uint32_t code = (uint32_t)appearances[r];
        for (uint32_t c = 0; c < numClassStates; c++) {
            counts[(size_t)code * numClassStates + c] = 0;
            sums[(size_t)code * numClassStates + c] = 0.0;
        }
        totals[code] = 0;
        met[code] = 0;
    }
    *value =
        pick->normalised ? (information / lnTwo) / (jointEntropy / lnTwo) : information / lnTwo;
    return true;
}

} /* namespace weighted_engine */
