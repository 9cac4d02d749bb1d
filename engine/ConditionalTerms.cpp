#include "engine/SparseTerms.h"
#include "engine/TermKernels.h"

#include <string.h>

#include <algorithm>

/* The conditional terms I_w(X;Y|Z) of CMIM and CondMI, counted densely or reduced
 * group by group. */

namespace weighted_engine {

namespace {

/* Puts the numTouched distinct candidate states of a condition state in ascending
 * order: by insertion when they are few, by a scan of every state's count when they
 * cover much of the candidate's states, else by sorting. */
void orderTouchedStates(uint32_t *touched, uint32_t numTouched, const uint32_t *counts,
                        uint32_t numCandidateStates)
{
    if (numTouched <= 16) {
        for (uint32_t t = 1; t < numTouched; t++) {
            const uint32_t value = touched[t];
            uint32_t u = t;
            while (u > 0 && touched[u - 1] > value) {
                touched[u] = touched[u - 1];
                u--;
            }
            touched[u] = value;
        }
    } else if ((uint64_t)numTouched * 16 >= numCandidateStates) {
        uint32_t next = 0;
        for (uint32_t state = 0; next < numTouched; state++) {
            if (counts[state] != 0) {
                touched[next++] = state;
            }
        }
    } else {
        std::sort(touched, touched + numTouched);
    }
}

/* Most samples of a condition state whose cells groupedConditionalEntropySum finds by
 * sorting the state's samples in place. */
constexpr int32_t smallGroupSize = 32;

/* Candidate states gathered at once for the small condition states. */
constexpr size_t gatherBatch = 4096;

/* Subtracts from *total, one by one, the ln-terms of the cells of one condition state
 * of two to smallGroupSize samples (grouping's samples begin to end, whose candidate
 * states are gathered in gathered), found without tables: the samples' candidate
 * states and weights sorted by state (insertion, stable, so each state's weights stay
 * in sample order), each run a cell, the cells in ascending state. A state whose
 * samples share one candidate state adds nothing unless its weight sum is not finite
 * (as in the table path). */
void subtractSmallGroup(const TermContext *context, Workspace *workspace, const uint32_t *gathered,
                        const Grouping *grouping, int32_t begin, int32_t end, double *total)
{
    const double n = (double)context->problem->numSamples;
    const double *constantSums = context->constantWeightSums;
    const uint32_t groupCount = (uint32_t)(end - begin);
    uint32_t states[smallGroupSize] = {0};
    double weights[smallGroupSize];
    for (uint32_t g = 0; g < groupCount; g++) {
        const uint32_t state = gathered[g];
        const double weight = grouping->weights[begin + (int32_t)g];
        uint32_t u = g;
        while (u > 0 && states[u - 1] > state) {
            states[u] = states[u - 1];
            weights[u] = weights[u - 1];
            u--;
        }
        states[u] = state;
        weights[u] = weight;
    }
    if (states[0] == states[groupCount - 1]) {
        double sum = 0.0;
        for (uint32_t g = 0; g < groupCount; g++) {
            sum += weights[g];
        }
        sum = constantSums != nullptr ? constantSums[groupCount] : sum;
        if (!isfinite(sum)) {
            *total -= memoConditionalEntropyTerm(workspace, groupCount, sum, groupCount, n);
        }
        return;
    }
    uint32_t g = 0;
    while (g < groupCount) {
        const uint32_t state = states[g];
        uint32_t count = 0;
        double sum = 0.0;
        while (g < groupCount && states[g] == state) {
            sum += weights[g];
            count++;
            g++;
        }
        sum = constantSums != nullptr ? constantSums[count] : sum;
        *total -= memoConditionalEntropyTerm(workspace, count, sum, groupCount, n);
    }
}

/* Sum of the -ln-terms of H_w(X|G) (before the division by ln 2) for a candidate X
 * and a condition G given as its grouping, the cells of each condition state visited
 * in ascending candidate state. A condition state whose samples share one candidate
 * state holds one cell with p equal to q: its term is ln(1) * t, zero whenever the
 * cell's weight sum is finite, and such cells, the most common by far once the
 * condition is fine, are passed over. */
template <typename Label>
double groupedConditionalEntropySum(const TermContext *context, Workspace *workspace,
                                    const Label *x, int32_t numCandidateStates,
                                    const SharedVariable *condition, GroupPath path)
{
    const EngineHost *host = workspace->cells.host;
    const int32_t numSamples = context->problem->numSamples;
    const double n = (double)numSamples;
    const Grouping *grouping = condition->grouping;
    const double *constantSums = context->constantWeightSums;
    uint32_t *counts = reserve<uint32_t>(host, &workspace->counts, (size_t)numCandidateStates);
    double *sums = reserve<double>(host, &workspace->sums, (size_t)numCandidateStates);
    uint32_t *touched =
        reserve<uint32_t>(host, &workspace->touched, (size_t)numCandidateStates + 1);
    double total = 0.0;
    /* With every single sample's weight finite only the shared states can add a term. */
    const bool sharedOnly = grouping->singleWeightsFinite;
    const int32_t numVisited =
        sharedOnly ? grouping->numSharedStates : condition->variable.numStates;
    const bool sortSmallGroups = path == groupsSortedInPlace && numCandidateStates > 64;
    uint32_t *gathered = sortSmallGroups
        ? reserve<uint32_t>(host, &workspace->gatheredStates, gatherBatch)
        : nullptr;
    const uint32_t *nextGathered = gathered;
    int32_t gatheredUpTo = 0;
    for (int32_t visit = 0; visit < numVisited; visit++) {
        const int32_t state = sharedOnly ? grouping->sharedStates[visit] : visit;
        if (sortSmallGroups && visit == gatheredUpTo) {
            /* The candidate states of the next small condition states, gathered in one
             * loop of independent loads (the samples lie anywhere in the candidate). */
            size_t filled = 0;
            for (; gatheredUpTo < numVisited; gatheredUpTo++) {
                const int32_t next =
                    sharedOnly ? grouping->sharedStates[gatheredUpTo] : gatheredUpTo;
                const int32_t count = grouping->starts[next + 1] - grouping->starts[next];
                if (count < 2 || count > smallGroupSize) {
                    continue;
                }
                if (filled + (size_t)count > gatherBatch) {
                    break;
                }
                for (int32_t i = grouping->starts[next]; i < grouping->starts[next + 1]; i++) {
                    gathered[filled++] = x[grouping->order[i]];
                }
            }
            nextGathered = gathered;
        }
        const int32_t begin = grouping->starts[state];
        const int32_t end = grouping->starts[state + 1];
        const uint32_t groupCount = (uint32_t)(end - begin);
        if (groupCount == 1) {
            const double weight =
                constantSums != nullptr ? constantSums[1] : grouping->weights[begin];
            if (!isfinite(weight)) {
                total -= memoConditionalEntropyTerm(workspace, 1, weight, 1, n);
            }
            continue;
        }
        if (sortSmallGroups && groupCount <= (uint32_t)smallGroupSize) {
            subtractSmallGroup(context, workspace, nextGathered, grouping, begin, end, &total);
            nextGathered += groupCount;
            continue;
        }
        uint32_t numTouched = 0;
        if (numCandidateStates <= 64) {
            /* Few candidate states: a bit per state marks those met, and reading the
             * bits lowest first lists them in ascending order with no sort. */
            uint64_t met = 0;
            for (int32_t i = begin; i < end; i++) {
                const uint32_t a = x[grouping->order[i]];
                met |= (uint64_t)1 << a;
                counts[a]++;
                sums[a] += grouping->weights[i];
            }
            while (met != 0) {
                touched[numTouched++] = (uint32_t)__builtin_ctzll(met);
                met &= met - 1;
            }
        } else {
            for (int32_t i = begin; i < end; i++) {
                const uint32_t a = x[grouping->order[i]];
                touched[numTouched] = a;
                numTouched += counts[a] == 0;
                counts[a]++;
                sums[a] += grouping->weights[i];
            }
            if (numTouched > 1) {
                orderTouchedStates(touched, numTouched, counts, (uint32_t)numCandidateStates);
            }
        }
        if (numTouched == 1) {
            const uint32_t a = touched[0];
            const double sum = constantSums != nullptr ? constantSums[counts[a]] : sums[a];
            if (!isfinite(sum)) {
                total -= memoConditionalEntropyTerm(workspace, counts[a], sum, groupCount, n);
            }
        } else {
            for (uint32_t t = 0; t < numTouched; t++) {
                const uint32_t a = touched[t];
                const double sum = constantSums != nullptr ? constantSums[counts[a]] : sums[a];
                total -= memoConditionalEntropyTerm(workspace, counts[a], sum, groupCount, n);
            }
        }
        for (uint32_t t = 0; t < numTouched; t++) {
            counts[touched[t]] = 0;
            sums[touched[t]] = 0.0;
        }
    }
    return total;
}

} /* namespace */

double groupedConditionalEntropy(const TermContext *context, Workspace *workspace,
                                 const Variable *candidate, const SharedVariable *condition,
                                 GroupPath path)
{
    if (isSparse(*candidate)) {
        const Variable dense = denseView(workspace->cells.host, &workspace->expandedLabels,
                                         *candidate, context->problem->numSamples);
        return groupedConditionalEntropy(context, workspace, &dense, condition, path);
    }
    return withLabels(*candidate, [&](const auto *x) {
        return groupedConditionalEntropySum(context, workspace, x, candidate->numStates, condition,
                                            path)
            / lnTwo;
    });
}

double conditionalTerm(const TermContext *context, Workspace *workspace, const Variable *candidate,
                       const SharedVariable *condition, const SharedVariable *join)
{
    return conditionalTermOn(context, workspace, candidate, condition, join, coarseFromFine);
}

double conditionalTermOn(const TermContext *context, Workspace *workspace,
                         const Variable *candidate, const SharedVariable *condition,
                         const SharedVariable *join, CoarsePath coarsePath)
{
    const SelectionProblem *problem = context->problem;
    const int32_t numSamples = problem->numSamples;
    if (isSparse(*candidate)) {
        double value = 0.0;
        if (sparseConditionalTerm(context, workspace, candidate, condition, join, &value)) {
            return value;
        }
        const Variable dense =
            denseView(workspace->cells.host, &workspace->expandedLabels, *candidate, numSamples);
        return conditionalTermOn(context, workspace, &dense, condition, join, coarsePath);
    }
    const double n = (double)numSamples;
    const uint32_t numStates = (uint32_t)candidate->numStates;
    const int64_t coarseCells = (int64_t)condition->variable.numStates * numStates;
    const int64_t fineCells = (int64_t)join->variable.numStates * numStates;
    /* Dense tables are visited cell by cell: worth it while they are not much larger
     * than the samples. */
    if (condition->grouping != nullptr
        && !fitsDensely(context, coarseCells + fineCells, conditionalTermSlack)) {
        return withLabels(*candidate, [&](const auto *x) {
            double a = groupedConditionalEntropySum(context, workspace, x, candidate->numStates,
                                                    condition, groupsSortedInPlace)
                / lnTwo;
            double b = groupedConditionalEntropySum(context, workspace, x, candidate->numStates,
                                                    join, groupsSortedInPlace)
                / lnTwo;
            return a - b;
        });
    }
    if (!fitsDensely(context, coarseCells) || !fitsDensely(context, fineCells)) {
        JointCells givenCondition = collectJointCells(
            &workspace->cells, candidate, &condition->variable, problem->weights, numSamples);
        double a = conditionalEntropySum(&givenCondition, numSamples) / lnTwo;
        JointCells givenBoth = collectJointCells(&workspace->cells, candidate, &join->variable,
                                                 problem->weights, numSamples);
        double b = conditionalEntropySum(&givenBoth, numSamples) / lnTwo;
        return a - b;
    }
    const EngineHost *host = workspace->cells.host;
    uint32_t *counts = reserve<uint32_t>(host, &workspace->counts, (size_t)coarseCells);
    double *sums = reserve<double>(host, &workspace->sums, (size_t)coarseCells);
    uint32_t *fineCounts = reserve<uint32_t>(host, &workspace->fineCounts, (size_t)fineCells);
    double *fineSums = reserve<double>(host, &workspace->fineSums, (size_t)fineCells);
    const uint32_t *m = join->variable.labels;
    const double *weights = problem->weights;
    withLabels(*candidate, [&](const auto *x) {
        withLabels(condition->variable, [&](const auto *z) {
            /* Each join state holds one condition state, read where the join state
             * first appears: labelled by first appearance, the last join state appears
             * after all others. Each coarse cell's count is then the sum of its join
             * states' cells. */
            auto addUpCoarseCounts = [&]() {
                const uint32_t numJoins = (uint32_t)join->variable.numStates;
                uint32_t *conditionOfJoin =
                    reserve<uint32_t>(host, &workspace->conditionOfJoin, numJoins);
                int32_t i = 0;
                for (; m[i] != numJoins - 1; i++) {
                    conditionOfJoin[m[i]] = z[i];
                }
                conditionOfJoin[numJoins - 1] = z[i];
                for (uint32_t state = 0; state < numJoins; state++) {
                    uint32_t *row = counts + (size_t)conditionOfJoin[state] * numStates;
                    const uint32_t *fineRow = fineCounts + (size_t)state * numStates;
                    for (uint32_t a = 0; a < numStates; a++) {
                        row[a] += fineRow[a];
                    }
                }
            };
            if (context->constantWeightSums != nullptr) {
                countCells(x, m, numStates, numSamples, fineCounts, (size_t)fineCells,
                           spareCountTables(host, workspace, (size_t)fineCells, numSamples));
                if (coarsePath == coarseFromFine) {
                    addUpCoarseCounts();
                } else {
                    countCells(x, z, numStates, numSamples, counts, (size_t)coarseCells,
                               spareCountTables(host, workspace, (size_t)coarseCells, numSamples));
                }
            } else if (coarsePath == coarseFromFine) {
                /* The coarse sums in sample order, as the samples give them. */
                for (int32_t i = 0; i < numSamples; i++) {
                    uint32_t cell = z[i] * numStates + x[i];
                    uint32_t fineCell = m[i] * numStates + x[i];
                    sums[cell] += weights[i];
                    fineCounts[fineCell]++;
                    fineSums[fineCell] += weights[i];
                }
                addUpCoarseCounts();
            } else {
                for (int32_t i = 0; i < numSamples; i++) {
                    uint32_t cell = z[i] * numStates + x[i];
                    uint32_t fineCell = m[i] * numStates + x[i];
                    counts[cell]++;
                    sums[cell] += weights[i];
                    fineCounts[fineCell]++;
                    fineSums[fineCell] += weights[i];
                }
            }
        });
    });
    /* The cells by condition state, then candidate state, as the sums of H_w(X|Z) and
     * H_w(X|Y,Z) visit them. */
    auto conditionalSum = [&](uint32_t *tableCounts, double *tableSums,
                              const SharedVariable *given) {
        double total = 0.0;
        size_t cell = 0;
        for (int32_t state = 0; state < given->variable.numStates; state++) {
            const uint32_t givenCount = given->counts[state];
            for (uint32_t x = 0; x < numStates; x++, cell++) {
                const uint32_t count = tableCounts[cell];
                if (count != 0) {
                    total -= memoConditionalEntropyTerm(
                        workspace, count, cellSum(context, tableSums, cell, count), givenCount, n);
                    tableCounts[cell] = 0;
                    tableSums[cell] = 0.0;
                }
            }
        }
        return total;
    };
    double a = conditionalSum(counts, sums, condition);
    double b = conditionalSum(fineCounts, fineSums, join);
    return a / lnTwo - b / lnTwo;
}

} /* namespace weighted_engine */
