/*
 * Builds what the candidates of a selection position share and computes the weighted mutual
 * information of a candidate with a shared variable. A worker first gets a workspace of scratch
 * tables and logarithm memos. Once per position, shareCondition then joins the class with the
 * running condition, either in one pass on the caller or by chunks on the workers, and groups the
 * samples by state when the widest candidate's tables cannot be dense. mutualInformationWith reads
 * those shared counts and groupings and picks a sparse, collected or dense route for each
 * candidate. Scratch tables are reused from call to call, so a routine that adds into one must
 * leave it zero again.
 */
#include "engine/TermKernels.h"

#include <string.h>

#include <algorithm>

#include "engine/SparseTerms.h"

namespace weighted_engine {

// The job's results are read as soon as this returns, so the run hook has to finish every range
// first. Without several workers, or with at most one item, the task is called once as worker 0
// over the whole range, which is empty when count is 0.
void runTask(const EngineParallel *parallel, int32_t count, EngineTask task, void *job)
{
    if (parallel == nullptr || parallel->numWorkers <= 1 || count <= 1) {
        task(job, 0, 0, count);
    } else {
        parallel->run(parallel->context, count, task, job);
    }
}

Workspace newWorkspace(const EngineHost *caller, int32_t numSamples)
{
    Workspace workspace;
    // Clears every pointer, so that pairLogMemo and logOfCount start null, which is how
    // readyPairMemos knows that they are still to be made.
    memset(&workspace, 0, sizeof(workspace));
    workspace.cells = newCellWorkspace(caller);
    // The memos are taken from the cells' host and not from caller directly, because
    // releaseWorkspace hands back only what the cell workspace keeps track of.
    const EngineHost *host = workspace.cells.host;
    workspace.logMemo = scratchArray<double>(host, (size_t)logMemoSide * logMemoSide);
    for (uint32_t entry = 0; entry < logMemoSide * logMemoSide; entry++) {
        workspace.logMemo[entry] = notComputedLog;
    }
    // A slot whose key is 0 is empty. No real cell can have that key, since its count is at least
    // 1 and fills the lowest bits.
    workspace.ratioLogKeys = scratchArray<uint64_t>(host, ratioLogCacheSize);
    workspace.ratioLogs = scratchArray<double>(host, ratioLogCacheSize);
    // One entry more than the samples, because a count may equal numSamples: 1000 samples need
    // entries 0 to 1000. The cap of 65536 bounds the memory, and memoEntropyTerm computes larger
    // counts directly.
    workspace.logOfCountSize = numSamples < 65535 ? (uint32_t)numSamples + 1 : 65536;
    return workspace;
}

// Both memos are made together, so pairLogMemo alone tells whether they exist. Entries depend on
// the sample count of the call and stay valid for the life of the workspace, hence the early
// return on later positions.
void readyPairMemos(Workspace *workspace)
{
    if (workspace->pairLogMemo != nullptr) {
        return;
    }
    const EngineHost *host = workspace->cells.host;
    const size_t pairMemoEntries = (size_t)pairMemoClasses * pairMemoSide * pairMemoSide;
    workspace->pairLogMemo = scratchArray<double>(host, pairMemoEntries);
    for (size_t entry = 0; entry < pairMemoEntries; entry++) {
        workspace->pairLogMemo[entry] = notComputedLog;
    }
    workspace->logOfCount = scratchArray<double>(host, workspace->logOfCountSize);
    for (uint32_t count = 0; count < workspace->logOfCountSize; count++) {
        workspace->logOfCount[count] = notComputedLog;
    }
}

void releaseWorkspace(Workspace *workspace) { releaseCellWorkspace(&workspace->cells); }

uint32_t *spareCountTables(const EngineHost *host, Workspace *workspace, size_t cells,
                           int32_t numSamples)
{
    // Clearing and adding up three more tables costs work per cell, which pays only with at least
    // 8 samples per cell: a table of 100 cells gets them from 800 samples on. The limit on cells
    // also keeps each cell index within the 16 bits that countCells uses for its blocks.
    if (cells > splitCountCells || (size_t)numSamples < 8 * cells) {
        return nullptr;
    }
    // The block always has room for the largest table, whatever cells is, so it never has to grow.
    // countCells uses the first 3 * cells entries and zeroes them again before it returns.
    return reserve<uint32_t>(host, &workspace->spareCounts, 3 * splitCountCells);
}

void countStates(const Variable *variable, int32_t numSamples, uint32_t *counts)
{
    memset(counts, 0, (size_t)variable->numStates * sizeof(uint32_t));
    withLabels(*variable, [&](const auto *labels) {
        for (int32_t i = 0; i < numSamples; i++) {
            counts[labels[i]]++;
        }
    });
}

Grouping *newGroupingPair(const EngineHost *host, int32_t numSamples)
{
    const size_t samples = (size_t)numSamples;
    // Per grouping: three int32_t arrays and one double array of numSamples entries, plus the one
    // extra entry of starts. With 10 samples that is 10 * 20 + 4 = 204 bytes each, after the two
    // structs. There is room for at most numSamples states.
    const size_t bytes = 2 * sizeof(Grouping)
        + 2 * (samples * (3 * sizeof(int32_t) + sizeof(double)) + sizeof(int32_t));
    unsigned char *block = scratchArray<unsigned char>(host, bytes);
    // The structs sit at the start of the block, so the returned pointer is also the one to
    // release, and releasing it frees all the arrays with it.
    Grouping *groupings = reinterpret_cast<Grouping *>(block);
    /* The doubles first, so that every array is aligned for its type. */
    unsigned char *next = block + 2 * sizeof(Grouping);
    for (int g = 0; g < 2; g++) {
        groupings[g].weights = reinterpret_cast<double *>(next);
        next += samples * sizeof(double);
    }
    for (int g = 0; g < 2; g++) {
        groupings[g].order = reinterpret_cast<int32_t *>(next);
        next += samples * sizeof(int32_t);
        groupings[g].sharedStates = reinterpret_cast<int32_t *>(next);
        next += samples * sizeof(int32_t);
        groupings[g].starts = reinterpret_cast<int32_t *>(next);
        next += (samples + 1) * sizeof(int32_t);
    }
    return groupings;
}

// A counting sort: counts give the start of each state's run, then one pass drops every sample
// into the next free slot of its state. The pass goes in sample order, so weights within a state
// are later added in that same order, on which the exact bits of a sum depend. counts must match
// the labels exactly.
void groupByState(const Variable *variable, const uint32_t *counts, const double *weights,
                  int32_t numSamples, Grouping *grouping)
{
    int32_t *starts = grouping->starts;
    starts[0] = 0;
    for (int32_t state = 0; state < variable->numStates; state++) {
        starts[state + 1] = starts[state] + (int32_t)counts[state];
    }
    withLabels(*variable, [&](const auto *labels) {
        for (int32_t i = 0; i < numSamples; i++) {
            // starts serves as the write cursor here, so after the pass starts[g] holds the end of
            // state g, which is the start of g + 1.
            int32_t slot = starts[labels[i]]++;
            grouping->order[slot] = i;
            grouping->weights[slot] = weights[i];
        }
    });
    // Moves the cursors back by one state to restore the starts. With counts 2 and 1, starts is 0,
    // 2, 3 before the pass, 2, 3, 3 after it, and 0, 2, 3 again here. Going downwards reads each
    // entry before it is overwritten.
    for (int32_t state = variable->numStates; state > 0; state--) {
        starts[state] = starts[state - 1];
    }
    starts[0] = 0;
    grouping->numSharedStates = 0;
    grouping->singleWeightsFinite = true;
    for (int32_t state = 0; state < variable->numStates; state++) {
        // A state that is not shared is taken to have exactly one sample, at starts[state], so
        // every state of the variable must occur.
        if (counts[state] > 1) {
            grouping->sharedStates[grouping->numSharedStates++] = state;
        } else if (!isfinite(grouping->weights[starts[state]])) {
            grouping->singleWeightsFinite = false;
        }
    }
}

namespace {

/* A join by chunks: chunk c holds samples [c * n / numChunks, (c + 1) * n /
 * numChunks); pair code condition * numClassStates + class. */
struct ChunkedJoin {
    const EngineHost *host;
    const Variable *classLabels;
    const Variable *condition;
    int32_t numSamples;
    int32_t numChunks;
    uint32_t numCodes;
    /* Per chunk, from chunkTables + chunk * tableStride: numCodes counts and then
     * numCodes first samples (valid where the count is not zero). Each chunk's table
     * starts a cache line of its own, so that the workers counting their chunks never
     * write to one line. */
    uint32_t *chunkTables;
    size_t tableStride;
    /* The label of every code, unlabelledCode for a code not met yet. */
    uint32_t *labelOfCode;
    // Output, one entry per sample, in the caller's memory. Each chunk writes only its own range,
    // so the workers need no locking.
    uint32_t *joinLabels;
};

/* The mark of a code without a label in labelOfCode, and the base above which a
 * sample's entry in joinLabels holds its code (unlabelledBase + code) until the code
 * gets its label. Codes stay below 2^31 (chooseJoinPath). */
constexpr uint32_t unlabelledCode = UINT32_MAX;
// Labels are below 2^31 too, so an entry at or above this base can only be a waiting code: code 5
// is stored as 0x80000005.
constexpr uint32_t unlabelledBase = 0x80000000u;

// The 64-bit product keeps chunk * numSamples from overflowing. Ten samples in four chunks start
// at 0, 2, 5 and 7, and chunk 4 gives 10, the end of the last one, so neighbouring chunks meet
// without gap or overlap.
int32_t chunkStart(const ChunkedJoin *join, int32_t chunk)
{
    return (int32_t)((int64_t)chunk * join->numSamples / join->numChunks);
}

/* The table of chunk: its counts, then its first samples. */
uint32_t *chunkTable(const ChunkedJoin *join, int32_t chunk)
{
    return join->chunkTables + (size_t)chunk * join->tableStride;
}

/* The labels of the codes met in the first samples, by first appearance, up to the
 * end of the first chunk or until every code is met; returns how many. */
uint32_t labelLeadingCodes(ChunkedJoin *join)
{
    const uint32_t width = (uint32_t)join->classLabels->numStates;
    for (uint32_t code = 0; code < join->numCodes; code++) {
        join->labelOfCode[code] = unlabelledCode;
    }
    uint32_t numMet = 0;
    const int32_t last = chunkStart(join, 1);
    withLabels(*join->classLabels, [&](const auto *y) {
        withLabels(*join->condition, [&](const auto *z) {
            for (int32_t i = 0; i < last && numMet < join->numCodes; i++) {
                // One row of width class states per condition state: with 3 classes, condition
                // state 2 and class 1 make code 7. The same formula is used in labelChunksTask,
                // and the merge divides by width to get the condition state back.
                const uint32_t code = (uint32_t)z[i] * width + y[i];
                if (join->labelOfCode[code] == unlabelledCode) {
                    join->labelOfCode[code] = numMet++;
                }
            }
        });
    });
    return numMet;
}

/* The labels of the chunks' samples into joinLabels (unlabelledBase + code where the
 * code has none yet), with each chunk's counts and first samples. */
void labelChunksTask(ChunkedJoin *join, int32_t, int32_t begin, int32_t end)
{
    const uint32_t width = (uint32_t)join->classLabels->numStates;
    const uint32_t *labelOfCode = join->labelOfCode;
    for (int32_t chunk = begin; chunk < end; chunk++) {
        stopIfAsked(join->host);
        uint32_t *counts = chunkTable(join, chunk);
        uint32_t *firstSamples = counts + join->numCodes;
        // Cleared by the worker that fills it, as the scratch block may hold tables of an earlier
        // join. The first samples need no clearing, since they are read only where the count is
        // not zero.
        memset(counts, 0, join->numCodes * sizeof(uint32_t));
        const int32_t last = chunkStart(join, chunk + 1);
        uint32_t *labels = join->joinLabels;
        withLabels(*join->classLabels, [&](const auto *y) {
            withLabels(*join->condition, [&](const auto *z) {
                for (int32_t i = chunkStart(join, chunk); i < last; i++) {
                    const uint32_t code = (uint32_t)z[i] * width + y[i];
                    // labelOfCode is only read during this pass, which lets all workers share it.
                    // New codes get their labels on the calling thread afterwards, because their
                    // order depends on all chunks.
                    const uint32_t label = labelOfCode[code];
                    labels[i] = label != unlabelledCode ? label : unlabelledBase + code;
                    if (counts[code]++ == 0) {
                        firstSamples[code] = (uint32_t)i;
                    }
                }
            });
        });
    }
}

/* The samples of codes labelled after the first pass given their labels, in the
 * chunks that hold such codes (lateCounts: their samples per chunk). */
struct LateLabels {
    ChunkedJoin *join;
    const uint32_t *lateCounts;
};

void relabelChunksTask(LateLabels *late, int32_t, int32_t begin, int32_t end)
{
    ChunkedJoin *join = late->join;
    for (int32_t chunk = begin; chunk < end; chunk++) {
        // Chunks without late samples already hold final labels, so their samples are not read
        // again.
        if (late->lateCounts[chunk] == 0) {
            continue;
        }
        stopIfAsked(join->host);
        const int32_t last = chunkStart(join, chunk + 1);
        for (int32_t i = chunkStart(join, chunk); i < last; i++) {
            const uint32_t entry = join->joinLabels[i];
            if (entry >= unlabelledBase) {
                join->joinLabels[i] = join->labelOfCode[entry - unlabelledBase];
            }
        }
    }
}

/* The class joined with condition by chunks of samples on parallel's workers. The
 * codes met in the first samples are labelled first, on the calling thread, so that
 * one pass over the chunks labels almost every sample; a code first met later (after
 * all of those, so its label comes after theirs) is ordered by its first sample in the
 * first chunk that holds it and labelled by a second pass over the chunks that hold
 * it. A code's count is the sum of the chunks' counts. */
Variable joinByChunksOnWorkers(const TermContext *context, const EngineParallel *parallel,
                               CellWorkspace *cells, const Variable *condition,
                               uint32_t *joinLabels, uint32_t *conditionCounts,
                               uint32_t *joinCounts)
{
    const SelectionProblem *problem = context->problem;
    const uint32_t width = (uint32_t)problem->classLabels.numStates;
    const uint32_t numCodes = width * (uint32_t)condition->numStates;
    const int32_t numChunks = parallel->numWorkers;
    /* The late codes, each packed with its first sample (to be ordered by it), the
     * chunks' tables from the next cache line on, the label of every code and the late
     * samples of every chunk. */
    constexpr size_t lineBytes = 64;
    constexpr size_t lineEntries = lineBytes / sizeof(uint32_t);
    // The stride is rounded up to whole cache lines: 10 codes need 20 entries and get 32.
    const size_t tableStride = (2 * (size_t)numCodes + lineEntries - 1) / lineEntries * lineEntries;
    const size_t tableEntries = (size_t)numChunks * tableStride;
    // The block is counted in 64-bit entries: numCodes for the late codes, then half as many as
    // there are 32-bit entries behind them, the + 1 rounding up. The extra lineEntries make room
    // for moving the tables up to the next line boundary.
    uint64_t *firstOfCode = reserve<uint64_t>(
        cells->host, &cells->chunkTables,
        numCodes + (lineEntries + tableEntries + numCodes + (size_t)numChunks + 1) / 2);
    const uintptr_t tablesStart = (uintptr_t)(firstOfCode + numCodes);
    uint32_t *chunkTables =
        reinterpret_cast<uint32_t *>((tablesStart + lineBytes - 1) & ~(uintptr_t)(lineBytes - 1));
    uint32_t *labelOfCode = chunkTables + tableEntries;
    uint32_t *lateCounts = labelOfCode + numCodes;
    ChunkedJoin join = {
        context->host, &problem->classLabels, condition,   problem->numSamples, numChunks,
        numCodes,      chunkTables,           tableStride, labelOfCode,         joinLabels};
    // Has to come before the chunk pass, which reads labelOfCode. It covers the whole first chunk
    // unless all codes are met sooner, so a code still unlabelled afterwards first occurs in a
    // later chunk.
    const uint32_t numLeading = labelLeadingCodes(&join);
    runSteps<ChunkedJoin, labelChunksTask>(parallel, numChunks, &join);
    uint32_t numLate = 0;
    for (uint32_t code = 0; code < numCodes; code++) {
        if (labelOfCode[code] != unlabelledCode) {
            continue;
        }
        for (int32_t chunk = 0; chunk < numChunks; chunk++) {
            const uint32_t *counts = chunkTable(&join, chunk);
            if (counts[code] != 0) {
                // Chunks are visited in ascending order, so the first one holding the code also
                // holds its first sample overall. That sample goes into the high half, so sorting
                // the packed values sorts by first appearance. No two codes share a first sample.
                firstOfCode[numLate++] = (uint64_t)counts[numCodes + code] << 32 | code;
                break;
            }
        }
    }
    std::sort(firstOfCode, firstOfCode + numLate);
    for (uint32_t late = 0; late < numLate; late++) {
        // The low half is the code. With 20 leading labels and late codes 7 and 3 first seen at
        // samples 9000 and 8500, code 3 gets label 20 and code 7 gets 21, as a single pass over
        // the samples would give.
        labelOfCode[(uint32_t)firstOfCode[late]] = numLeading + late;
    }
    memset(conditionCounts, 0, (size_t)condition->numStates * sizeof(uint32_t));
    for (int32_t chunk = 0; chunk < numChunks; chunk++) {
        lateCounts[chunk] = 0;
    }
    for (uint32_t code = 0; code < numCodes; code++) {
        const uint32_t label = labelOfCode[code];
        // Still without a label here means that no sample has this pair of states, so it adds
        // nothing to either count.
        if (label == unlabelledCode) {
            continue;
        }
        uint32_t count = 0;
        for (int32_t chunk = 0; chunk < numChunks; chunk++) {
            const uint32_t inChunk = chunkTable(&join, chunk)[code];
            count += inChunk;
            if (label >= numLeading) {
                lateCounts[chunk] += inChunk;
            }
        }
        joinCounts[label] = count;
        conditionCounts[code / width] += count;
    }
    if (numLate > 0) {
        LateLabels late = {&join, lateCounts};
        runSteps<LateLabels, relabelChunksTask>(parallel, numChunks, &late);
    }
    return Variable{joinLabels, (int32_t)(numLeading + numLate), nullptr};
}

} /* namespace */

JoinPath chooseJoinPath(const TermContext *context, const EngineParallel *parallel,
                        int32_t conditionStates)
{
    const int64_t numSamples = context->problem->numSamples;
    if (parallel == nullptr || parallel->numWorkers <= 1 || numSamples < chunkedJoinSamples) {
        return joinOnCaller;
    }
    const int64_t pairs = (int64_t)context->problem->classLabels.numStates * conditionStates;
    // For 2 classes, 100 condition states and 8 workers the left side is 200 * 8 * 4 = 6400, so
    // 10000 samples are joined by chunks. With two workers or more this also holds the codes to an
    // eighth of the samples, far below the 2^31 that the marking in joinLabels needs.
    return pairs * parallel->numWorkers * chunkedJoinSamplesPerPair <= numSamples ? joinByChunks
                                                                                  : joinOnCaller;
}

void shareCondition(const TermContext *context, const EngineParallel *parallel,
                    CellWorkspace *cells, const Variable *condition, int32_t largestFeature,
                    uint32_t *joinLabels, uint32_t *conditionCounts, uint32_t *joinCounts,
                    SharedVariable *sharedCondition, SharedVariable *conditionWithClass)
{
    shareConditionOn(context, parallel, chooseJoinPath(context, parallel, condition->numStates),
                     cells, condition, largestFeature, joinLabels, conditionCounts, joinCounts,
                     sharedCondition, conditionWithClass);
}

void shareConditionOn(const TermContext *context, const EngineParallel *parallel, JoinPath path,
                      CellWorkspace *cells, const Variable *condition, int32_t largestFeature,
                      uint32_t *joinLabels, uint32_t *conditionCounts, uint32_t *joinCounts,
                      SharedVariable *sharedCondition, SharedVariable *conditionWithClass)
{
    const SelectionProblem *problem = context->problem;
    const int32_t numSamples = problem->numSamples;
    Variable join;
    if (path == joinByChunks) {
        join = joinByChunksOnWorkers(context, parallel, cells, condition, joinLabels,
                                     conditionCounts, joinCounts);
    } else {
        join =
            mergeByFirstAppearance(cells, &problem->classLabels, condition, numSamples, joinLabels);
        // The one-pass merge gives labels only, so both counts are taken here; the join by chunks
        // has already filled them from its tables.
        countStates(&join, numSamples, joinCounts);
        countStates(condition, numSamples, conditionCounts);
    }
    *sharedCondition = SharedVariable{*condition, conditionCounts, nullptr};
    *conditionWithClass = SharedVariable{join, joinCounts, nullptr};
    // Judged by the widest candidate, since the groupings are shared by all. A narrower one may
    // still fit densely and then leaves them unused.
    const int64_t widestCells = (int64_t)largestFeature * (condition->numStates + join.numStates);
    if (!fitsDensely(context, widestCells, conditionalTermSlack)) {
        Grouping *groupings = newGroupingPair(context->host, numSamples);
        groupByState(&join, joinCounts, problem->weights, numSamples, &groupings[0]);
        groupByState(condition, conditionCounts, problem->weights, numSamples, &groupings[1]);
        // The join takes the first grouping, so conditionWithClass->grouping is the address of the
        // whole block, the one to release. Both grouping pointers stay null when the tables are
        // dense.
        conditionWithClass->grouping = &groupings[0];
        sharedCondition->grouping = &groupings[1];
    }
}

// Tries the routes from most to least specialised: the sparse kernel, then cells collected by
// sorting, hashing or within groups when the table would be too large, then a dense table. The
// result is in bits, the natural logarithms being divided by lnTwo at the end.
double mutualInformationWith(const TermContext *context, Workspace *workspace,
                             const Variable *candidate, const SharedVariable *other)
{
    const SelectionProblem *problem = context->problem;
    const int32_t numSamples = problem->numSamples;
    if (isSparse(*candidate)) {
        double value = 0.0;
        if (sparseMutualInformationWith(context, workspace, candidate, other, &value)) {
            return value;
        }
        // The sparse kernel declined, so the labels are written out and the call repeated. The
        // expanded variable is dense, so this recurses once only. Its labels live in
        // expandedLabels and must not outlast the next use of that scratch.
        const Variable dense =
            denseView(workspace->cells.host, &workspace->expandedLabels, *candidate, numSamples);
        return mutualInformationWith(context, workspace, &dense, other);
    }
    const Variable *second = &other->variable;
    const int64_t cells = (int64_t)candidate->numStates * second->numStates;
    if (!fitsDensely(context, cells)) {
        const Grouping *grouping = other->grouping;
        JointCells joint = grouping != nullptr
            ? collectJointCellsWithinGroups(&workspace->cells, candidate, second, grouping->order,
                                            grouping->starts, grouping->weights, numSamples)
            : collectJointCells(&workspace->cells, candidate, second, problem->weights, numSamples);
        /* mutualInformationSum, its logarithms from the workspace's cache. */
        const double n = (double)numSamples;
        double sum = 0.0;
        for (int32_t c = 0; c < joint.numCells; c++) {
            sum += cachedMutualInformationTerm(workspace, joint.counts[c], joint.sums[c],
                                               joint.firstCounts[joint.first[c]],
                                               joint.secondCounts[joint.second[c]], n);
        }
        return sum / lnTwo;
    }
    const EngineHost *host = workspace->cells.host;
    const uint32_t numStates = (uint32_t)candidate->numStates;
    // The loops below add to what the tables hold, so counts and sums must be all zero here. The
    // reduction puts them back to zero cell by cell, which is why nothing may leave between
    // counting and reduction.
    uint32_t *counts = reserve<uint32_t>(host, &workspace->counts, (size_t)cells);
    double *sums = reserve<double>(host, &workspace->sums, (size_t)cells);
    uint32_t *stateCounts = reserve<uint32_t>(host, &workspace->candidateCounts, numStates);
    const double *weights = problem->weights;
    withLabels(*candidate, [&](const auto *x) {
        withLabels(*second, [&](const auto *y) {
            // With one constant weight the sum of a cell follows from its count, so sums is not
            // touched and cellSum looks the value up.
            if (context->constantWeightSums != nullptr) {
                countCells(x, y, numStates, numSamples, counts, (size_t)cells,
                           spareCountTables(host, workspace, (size_t)cells, numSamples));
            } else {
                for (int32_t i = 0; i < numSamples; i++) {
                    uint32_t cell = (uint32_t)y[i] * numStates + x[i];
                    counts[cell]++;
                    sums[cell] += weights[i];
                }
            }
        });
    });
    // The candidate's own counts are added up from the table instead of from another pass over the
    // samples. This must precede the reduction, which clears the cells.
    for (uint32_t state = 0; state < numStates; state++) {
        uint32_t total = 0;
        for (int32_t c = 0; c < second->numStates; c++) {
            total += counts[(uint32_t)c * numStates + state];
        }
        stateCounts[state] = total;
    }
    const double n = (double)numSamples;
    double sum = 0.0;
    size_t cell = 0;
    for (uint32_t y = 0; y < (uint32_t)second->numStates; y++) {
        const uint32_t secondCount = other->counts[y];
        for (uint32_t x = 0; x < numStates; x++, cell++) {
            const uint32_t count = counts[cell];
            // An empty cell adds nothing, and its term would divide by a zero count. For 8 samples
            // of weight 1 in two cells of 4, on the diagonal of a 2 by 2 table, each term is 0.5 *
            // ln(0.5 / 0.5 / 0.5), and the sum divided by lnTwo is 1 bit.
            if (count != 0) {
                sum += cachedMutualInformationTerm(workspace, count,
                                                   cellSum(context, sums, cell, count),
                                                   stateCounts[x], secondCount, n);
                counts[cell] = 0;
                sums[cell] = 0.0;
            }
        }
    }
    return sum / lnTwo;
}

double mutualInformationWithClass(const TermContext *context, Workspace *workspace,
                                  const Variable *candidate)
{
    // The class comes without a grouping, so a candidate whose table is not dense goes through
    // collectJointCells over all samples.
    const SharedVariable classLabels = {context->problem->classLabels, context->classCounts,
                                        nullptr};
    return mutualInformationWith(context, workspace, candidate, &classLabels);
}

double *constantWeightSums(const EngineHost *host, const double *weights, int32_t numSamples)
{
    for (int32_t i = 1; i < numSamples; i++) {
        // Compares bits, not values: 0.0 and -0.0 count as different, and equal NaN patterns as
        // the same, so every sum in the table is what adding the actual weights would give.
        if (memcmp(&weights[i], &weights[0], sizeof(double)) != 0) {
            return nullptr;
        }
    }
    double *sums = scratchArray<double>(host, (size_t)numSamples + 1);
    double sum = 0.0;
    for (int32_t k = 1; k <= numSamples; k++) {
        // Repeated addition, not k * weight, as the two can round differently: 0.1 added ten times
        // gives 0.9999999999999999, while 10 * 0.1 gives 1.0.
        sum += weights[0];
        sums[k] = sum;
    }
    return sums;
}

} /* namespace weighted_engine */
