/*
 * Runs feature selection one position at a time over a block of features that may be part of a
 * larger set. Relevance is computed first, either here across the workers or beforehand by the
 * caller, and a criterion family then builds its state on it. For each position a caller takes
 * bestOfBlock, may use the wait for foldAheadInBlock, and passes the pick to addPickToBlock, which
 * moves the block on. All memory but the workspaces' own hangs on one block list, released at the
 * end.
 */
#include <math.h>

#include "engine/SelectionState.h"
#include "engine/SparseVariables.h"

namespace weighted_engine {

/* A block of the run's own list, with everything the run holds. */
struct SelectionBlock {
    SelectionRun run;
    const CriterionFamily *family;
    void *state;
    // Added to a run index to give the feature number used outside the block; the run itself
    // counts from 0.
    int32_t firstFeature;
    /* A position without a pick ended the selection. */
    bool ended;
    /* The run index of the candidate the block's best offered at its position (-1:
     * none, or not asked yet). */
    int32_t offered;
    /* Each sparse pick with its labels expanded, by position (its labels in a block of
     * the run's list): the criteria keep the picks of earlier positions. */
    Variable *densePicks;
};

static_assert(std::is_trivially_destructible_v<SelectionBlock>);

/* What a selection's first pass needs, made before the features are prepared: its
 * blocks, the class and the weights (problem's features unused), the workers'
 * workspaces and the relevance of every feature. */
struct PreparedRelevance {
    BlockList *blocks;
    SelectionProblem problem;
    TermContext terms;
    // At least 1, and the length of workspaces: each worker number must stay below it.
    int32_t numWorkers;
    Workspace *workspaces;
    double *relevance;
};

static_assert(std::is_trivially_destructible_v<PreparedRelevance>);

namespace {

/* A selection's own relevance pass: every feature of problem into relevance. */
struct RelevancePass {
    // Shared by all workers; each writes only its own workspace and the relevance entries of its
    // range.
    PreparedRelevance *relevance;
    const SelectionProblem *problem;
};

/* The relevance of features [begin, end), each worker's workspace made at its first
 * range. */
void relevanceTask(RelevancePass *pass, int32_t worker, int32_t begin, int32_t end)
{
    for (int32_t j = begin; j < end; j++) {
        // Asked before each feature, so a stop waits for at most one relevance term per worker.
        stopIfAsked(pass->relevance->terms.host);
        computePreparedRelevance(pass->relevance, worker, j, &pass->problem->features[j]);
    }
}

// Criteria that share a family remain distinguishable through run->criterion, which is set before
// the family's create.
const CriterionFamily *familyOf(SelectionCriterion criterion)
{
    switch (criterion) {
    case criterionCMIM: return &cmimFamily;
    case criterionJMI:
    case criterionDISR: return &pairSumFamily;
    case criterionCondMI: return &conditionFamily;
    case criterionMIM: return &relevanceFamily;
    case criterionMRMR: return &redundancyFamily;
    case criterionJMIM:
    case criterionNJMIM: return &jointMinimumFamily;
    }
    return &relevanceFamily;
}

} /* namespace */

// The score a position's search starts from. For JMI, DISR and CondMI a relevance of 0.0 lies
// above the first floor of -1.0, but is only level with the floor of 0.0 used later.
double positionFloor(SelectionCriterion criterion, int32_t position)
{
    switch (criterion) {
    case criterionCMIM: return 0.0;
    case criterionJMI:
    case criterionDISR:
    case criterionCondMI: return position == 0 ? -1.0 : 0.0;
    default: return -INFINITY;
    }
}

// Turns the winner of a position into its outcome; a winner.feature of -1 means that no candidate
// was taken, and what follows then depends on the criterion and the position.
PositionOutcome decidePosition(SelectionCriterion criterion, int32_t position,
                               SelectionCandidate winner)
{
    if (winner.feature != -1) {
        return PositionOutcome{winner.feature, winner.score, winner.feature, false, 0, true};
    }
    if (criterion == criterionCMIM) {
        return PositionOutcome{position == 0 ? -1 : 0, 0.0, -1, true, 0, false};
    }
    // JMI and DISR go on after the first position: feature 0 stands in with score 0.0, even if it
    // was picked before. At position 0 they fall through to the -1 outcome below.
    if ((criterion == criterionJMI || criterion == criterionDISR) && position > 0) {
        return PositionOutcome{0, 0.0, 0, false, 0, false};
    }
    return PositionOutcome{-1, 0.0, -1, true, -1, false};
}

PreparedRelevance *newPreparedRelevance(const EngineHost *host, int32_t numSamples,
                                        int32_t numFeatures, const Variable *classLabels,
                                        const double *weights, int32_t numWorkers)
{
    BlockList *blocks = newBlockList(host);
    const EngineHost *listed = &blocks->host;
    PreparedRelevance *prepared = scratchArray<PreparedRelevance>(listed, 1);
    prepared->blocks = blocks;
    // The class variable's struct is copied but weights is kept as a pointer, so the weights must
    // outlive this object. The null features are harmless here because each feature is passed in
    // by argument.
    prepared->problem = SelectionProblem{numSamples, numFeatures, nullptr, *classLabels, weights};
    uint32_t *classCounts = scratchArray<uint32_t>(listed, (size_t)classLabels->numStates);
    countStates(classLabels, numSamples, classCounts);
    // Points at the problem inside the listed block, not at a local, so the address holds until
    // release.
    prepared->terms = TermContext{listed, &prepared->problem, classCounts,
                                  constantWeightSums(listed, weights, numSamples)};
    prepared->numWorkers = numWorkers > 1 ? numWorkers : 1;
    prepared->workspaces = scratchArray<Workspace>(listed, (size_t)prepared->numWorkers);
    prepared->relevance = scratchArray<double>(listed, (size_t)numFeatures);
    return prepared;
}

void computePreparedRelevance(PreparedRelevance *relevance, int32_t worker, int32_t j,
                              const Variable *feature)
{
    Workspace *workspace = workerWorkspace(relevance->workspaces, worker, relevance->blocks->caller,
                                           relevance->problem.numSamples);
    relevance->relevance[j] = mutualInformationWithClass(&relevance->terms, workspace, feature);
}

void releasePreparedRelevance(PreparedRelevance *relevance)
{
    // The workspaces go first: their array lies in the block list that the next call releases.
    releaseMadeWorkspaces(relevance->workspaces, relevance->numWorkers);
    releaseBlockList(relevance->blocks);
}

SelectionBlock *newSelectionBlock(const EngineHost *host, const EngineParallel *parallel,
                                  SelectionCriterion criterion, int32_t k,
                                  const SelectionProblem *problem, int32_t firstFeature)
{
    return newPreparedSelectionBlock(host, parallel, criterion, k, problem, firstFeature, nullptr);
}

// Takes over relevance when given: the block's release frees its workspaces and list, so
// releasePreparedRelevance must not be called as well. The problem is kept by pointer and must
// outlive the block.
SelectionBlock *newPreparedSelectionBlock(const EngineHost *host, const EngineParallel *parallel,
                                          SelectionCriterion criterion, int32_t k,
                                          const SelectionProblem *problem, int32_t firstFeature,
                                          PreparedRelevance *relevance)
{
    if (relevance == nullptr) {
        const int32_t numWorkers =
            parallel != nullptr && parallel->numWorkers > 1 ? parallel->numWorkers : 1;
        relevance = newPreparedRelevance(host, problem->numSamples, problem->numFeatures,
                                         &problem->classLabels, problem->weights, numWorkers);
        RelevancePass pass = {relevance, problem};
        // The pass lives on this stack frame and its results are used below, so the work must be
        // finished when this returns.
        runSteps<RelevancePass, relevanceTask>(parallel, problem->numFeatures, &pass);
    }
    BlockList *blocks = relevance->blocks;
    const EngineHost *listed = &blocks->host;
    SelectionBlock *block = scratchArray<SelectionBlock>(listed, 1);
    block->firstFeature = firstFeature;
    block->offered = -1;
    SelectionRun *run = &block->run;
    run->blocks = blocks;
    // The prepared terms point at a problem without features, so new ones are built on the full
    // problem; the class counts and weight sums carry over.
    run->terms = TermContext{listed, problem, relevance->terms.classCounts,
                             relevance->terms.constantWeightSums};
    run->criterion = criterion;
    run->k = k;
    run->numFeatures = problem->numFeatures;
    run->numWorkers = relevance->numWorkers;
    run->workspaces = relevance->workspaces;
    run->relevance = relevance->relevance;
    run->picked = scratchArray<unsigned char>(listed, (size_t)problem->numFeatures);
    run->largestFeature = mostStates(problem);
    // Later steps index the workspaces directly, as pairValuesInBatches does, so none may be left
    // unmade.
    makeMissingWorkspaces(run->workspaces, run->numWorkers, host, problem->numSamples);
    block->family = familyOf(criterion);
    block->state = block->family->create(run);
    return block;
}

SelectionCandidate bestOfBlock(SelectionBlock *block, const EngineParallel *parallel)
{
    SelectionRun *run = &block->run;
    const double floor = positionFloor(run->criterion, run->position);
    SelectionCandidate best = {-1, floor};
    if (block->ended || run->position >= run->k) {
        return best;
    }
    if (run->position == 0) {
        for (int32_t j = 0; j < run->numFeatures; j++) {
            offerCandidate(&best, j, run->relevance[j]);
        }
    } else {
        best = block->family->best(block->state, run, parallel, floor);
    }
    // Kept as a run index for foldAhead, before the shift. With firstFeature 100, run index 7 is
    // stored as 7 and returned as 107.
    block->offered = best.feature;
    if (best.feature != -1) {
        best.feature += block->firstFeature;
    }
    return best;
}

int32_t foldAheadInBlock(SelectionBlock *block, const EngineParallel *parallel)
{
    SelectionRun *run = &block->run;
    // Folding ahead only serves a later best, so the last position has nothing to gain.
    if (block->ended || run->position + 1 >= run->k || block->family->foldAhead == nullptr) {
        return 0;
    }
    return block->family->foldAhead(block->state, run, parallel,
                                    positionFloor(run->criterion, run->position), block->offered);
}

// Takes the position's pick, which may come from another block, by its outside feature number. A
// dense pick is used in place, so its variable must stay valid until the run ends.
void addPickToBlock(SelectionBlock *block, const EngineParallel *parallel, const Variable *pick,
                    int32_t feature)
{
    SelectionRun *run = &block->run;
    block->offered = -1;
    if (feature == -1) {
        block->ended = true;
        return;
    }
    // With firstFeature 100, feature 107 gives 7 and is marked; feature 40 gives -60 and is not,
    // yet its labels still reach the family. The 64-bit type keeps the subtraction from
    // overflowing.
    const int64_t local = (int64_t)feature - block->firstFeature;
    if (local >= 0 && local < run->numFeatures) {
        run->picked[local] = 1;
    }
    // The last pick never reaches the family, so it is not expanded.
    if (isSparse(*pick) && run->position + 1 < run->k) {
        const EngineHost *listed = run->terms.host;
        const size_t numSamples = (size_t)run->terms.problem->numSamples;
        // Allocated once with k entries and never moved, since the family keeps pointers to
        // earlier picks.
        if (block->densePicks == nullptr) {
            block->densePicks = scratchArray<Variable>(listed, (size_t)run->k);
        }
        const bool narrow = pick->numStates <= maxNarrowStates;
        block->densePicks[run->position] =
            expandSparse(*pick, (int32_t)numSamples,
                         narrow ? scratchArray<uint8_t>(listed, numSamples) : nullptr,
                         narrow ? nullptr : scratchArray<uint32_t>(listed, numSamples));
        pick = &block->densePicks[run->position];
    }
    // Advanced first because addPick expects the new pick at position - 1. With k = 3, the picks
    // of positions 0 and 1 reach the family; the third only moves position to 3, after which
    // bestOfBlock offers nothing.
    run->position++;
    if (run->position < run->k) {
        block->family->addPick(block->state, run, parallel, pick);
    }
}

// The block itself lies in the list, so the pointer is dead afterwards.
void releaseSelectionBlock(SelectionBlock *block)
{
    SelectionRun *run = &block->run;
    releaseMadeWorkspaces(run->workspaces, run->numWorkers);
    releaseBlockList(run->blocks);
}

} /* namespace weighted_engine */
