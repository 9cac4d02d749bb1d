#include <string.h>

#include "engine/SelectionState.h"

/* Weighted CMIM: score(X) = min(I_w(X;Y), I_w(X;Y|S) over the picks S), each term
 * folded in pick order by "replace when strictly smaller" (a NaN term is passed
 * over), lazily: a candidate's partial score is folded only while it may still beat
 * the best so far. */

namespace weighted_engine {

namespace {

struct CMIMState {
    /* The score folded so far of every feature, and how many positions it holds. */
    double *partialScore;
    uint32_t *foldedCount;
    /* The best of each range of candidates, at the range's first index. */
    int32_t *rangeBestIndex;
    double *rangeBestScore;
    /* Per position q: the class joined with that position's pick at 2q, the pick at
     * 2q + 1, their labels in the block below, and their counts (with their two
     * groupings, in a block of the run's, when the terms reduce groups). */
    SharedVariable *positionJoins;
    uint32_t *joinLabelBlock;
    /* The positions whose join labels were written ahead of their pick (the memory
     * touched while nothing was left to fold ahead). */
    uint32_t joinsWrittenAhead;
    /* The counts of every position, each after the one before, as many as the join
     * and the pick have states; where the counts of each position's pair start. */
    Scratch countBlock;
    size_t *countStarts;
    /* Parallel: the score every range starts from, and whether some candidate's full
     * criterion equals it (it may then be tied). */
    double bound;
    bool boundReached;
    /* Parallel: the most promising open candidates of a round (at most one per
     * worker), highest first. */
    int32_t *batch;
    /* Parallel: a round's terms (one per worker), each of candidate roundFeatures[t]
     * at position roundPositions[t], worked out into roundTerms[t]; a candidate's
     * terms follow one another from its next one on. */
    int32_t *roundFeatures;
    uint32_t *roundPositions;
    double *roundTerms;
};

/* The term of candidate j at position q. */
double termAt(SelectionRun *run, const CMIMState *state, Workspace *workspace, int32_t j,
              uint32_t q)
{
    return conditionalTerm(&run->terms, workspace, &featureOf(&run->terms, j),
                           &state->positionJoins[2 * q + 1], &state->positionJoins[2 * q]);
}

/* Folds term, that of candidate j's next position, into its partial score. */
void foldTerm(CMIMState *state, int32_t j, double term)
{
    if (state->partialScore[j] > term) {
        state->partialScore[j] = term;
    }
    state->foldedCount[j]++;
}

/* Folds the term of candidate j's next position into its partial score. */
void foldOnce(SelectionRun *run, CMIMState *state, Workspace *workspace, int32_t j)
{
    foldTerm(state, j, termAt(run, state, workspace, j, state->foldedCount[j]));
}

/* Whether candidate j (unpicked, with positions left to fold) may still beat best:
 * its partial score, which its full criterion never exceeds, lies above best's score,
 * or equals it at a lower index. */
bool mayBeat(const CMIMState *state, int32_t j, SelectionCandidate best)
{
    const double partial = state->partialScore[j];
    return partial > best.score
        || (partial == best.score && best.feature != -1 && j < best.feature);
}

/* A round's terms, on the workers. */
struct RoundTerms {
    CMIMState *state;
    SelectionRun *run;
};

/* Works out the round's terms [begin, end). */
void roundTermsTask(RoundTerms *round, int32_t worker, int32_t begin, int32_t end)
{
    CMIMState *state = round->state;
    SelectionRun *run = round->run;
    for (int32_t t = begin; t < end; t++) {
        stopIfAsked(run->terms.host);
        state->roundTerms[t] = termAt(run, state, &run->workspaces[worker], state->roundFeatures[t],
                                      state->roundPositions[t]);
    }
}

/* Folds candidates [begin, end) against a best score starting at the position's
 * bound and records the range's winner: the lowest index with the largest full
 * criterion above the bound, or equal to it when the bound is some candidate's full
 * criterion (boundReached). */
void cmimRangeTask(CMIMState *state, SelectionRun *run, int32_t worker, int32_t begin, int32_t end)
{
    const uint32_t position = (uint32_t)run->position;
    double bestScore = state->bound;
    int32_t bestIndex = -1;
    for (int32_t j = begin; j < end; j++) {
        stopIfAsked(run->terms.host);
        if (run->picked[j]) {
            continue;
        }
        /* A candidate may still tie the bound while no candidate of the range holds it. */
        const bool tieWins = state->boundReached && bestIndex == -1;
        while (
            (state->partialScore[j] > bestScore || (tieWins && state->partialScore[j] == bestScore))
            && state->foldedCount[j] < position) {
            foldOnce(run, state, &run->workspaces[worker], j);
        }
        if (state->foldedCount[j] == position
            && (state->partialScore[j] > bestScore
                || (tieWins && state->partialScore[j] == bestScore))) {
            bestScore = state->partialScore[j];
            bestIndex = j;
        }
    }
    state->rangeBestIndex[begin] = bestIndex;
    state->rangeBestScore[begin] = bestScore;
}

void createCMIM(CMIMState *state, SelectionRun *run)
{
    const EngineHost *host = run->terms.host;
    const size_t numFeatures = (size_t)run->numFeatures;
    const size_t samples = (size_t)run->terms.problem->numSamples;
    const size_t k = (size_t)run->k;
    state->partialScore = scratchArray<double>(host, numFeatures);
    memcpy(state->partialScore, run->relevance, numFeatures * sizeof(double));
    state->foldedCount = scratchArray<uint32_t>(host, numFeatures);
    state->rangeBestIndex = scratchArray<int32_t>(host, numFeatures);
    state->rangeBestScore = scratchArray<double>(host, numFeatures);
    state->batch = scratchArray<int32_t>(host, (size_t)run->numWorkers);
    state->roundFeatures = scratchArray<int32_t>(host, (size_t)run->numWorkers);
    state->roundPositions = scratchArray<uint32_t>(host, (size_t)run->numWorkers);
    state->roundTerms = scratchArray<double>(host, (size_t)run->numWorkers);
    state->positionJoins = scratchArray<SharedVariable>(host, 2 * k);
    /* Each position's join writes its labels before its terms read them. */
    state->joinLabelBlock = uninitialisedArray<uint32_t>(host, (k - 1) * samples);
    state->countStarts = scratchArray<size_t>(host, k);
    /* Room for picks as wide as the widest feature; a wider pick (of another block's
     * features) grows it. */
    const size_t pickCounts =
        joinStateBound(&run->terms, run->largestFeature) + (size_t)run->largestFeature;
    reserve<uint32_t>(host, &state->countBlock, (k - 1) * pickCounts);
}

/* Room for needed counts of position q's pair after those of the earlier positions,
 * the count block grown when it is too small (keeping the earlier counts, to which
 * the earlier pairs are pointed again). */
uint32_t *positionCounts(CMIMState *state, SelectionRun *run, int32_t q, size_t needed)
{
    const size_t start = state->countStarts[q];
    const void *before = state->countBlock.block;
    uint32_t *counts =
        reserveKeeping<uint32_t>(run->terms.host, &state->countBlock, start + needed, start);
    if (state->countBlock.block != before) {
        for (int32_t p = 0; p < q; p++) {
            SharedVariable *pick = &state->positionJoins[2 * p + 1];
            const uint32_t *joinCounts = counts + state->countStarts[p];
            state->positionJoins[2 * p].counts = joinCounts;
            pick->counts = joinCounts + joinStateBound(&run->terms, pick->variable.numStates);
        }
    }
    state->countStarts[q + 1] = start + needed;
    return counts + start;
}

/* The class joined with the newest pick, kept for that position's terms. */
void addCMIMPick(CMIMState *state, SelectionRun *run, const EngineParallel *parallel,
                 const Variable *selected)
{
    const int32_t numSamples = run->terms.problem->numSamples;
    const int32_t q = run->position - 1;
    uint32_t *joinLabels = state->joinLabelBlock + (size_t)q * (size_t)numSamples;
    const size_t joinStates = joinStateBound(&run->terms, selected->numStates);
    uint32_t *joinCounts = positionCounts(state, run, q, joinStates + (size_t)selected->numStates);
    uint32_t *selectedCounts = joinCounts + joinStates;
    shareCondition(&run->terms, parallel, &run->workspaces[0].cells, selected, run->largestFeature,
                   joinLabels, selectedCounts, joinCounts, &state->positionJoins[2 * q + 1],
                   &state->positionJoins[2 * q]);
}

/* The scan of one worker: the most promising candidate folded first, then every
 * candidate in order against the best so far. */
SelectionCandidate scanCMIM(CMIMState *state, SelectionRun *run, double floor)
{
    const int32_t numFeatures = run->numFeatures;
    state->bound = floor;
    state->boundReached = false;
    /* The scan starts from a bound: the full criterion of the most promising
     * candidate, folded first, so that the others stop folding as soon as they fall to
     * it (a scan from 0 would fold many until some candidate's full criterion is met). */
    int32_t promising = -1;
    for (int32_t j = 0; j < numFeatures; j++) {
        if (!run->picked[j]
            && state->partialScore[j]
                > (promising == -1 ? floor : state->partialScore[promising])) {
            promising = j;
        }
    }
    if (promising != -1) {
        while (state->foldedCount[promising] < (uint32_t)run->position) {
            foldOnce(run, state, &run->workspaces[0], promising);
        }
        if (state->partialScore[promising] > floor) {
            state->bound = state->partialScore[promising];
            state->boundReached = true;
        }
    }
    cmimRangeTask(state, run, 0, 0, numFeatures);
    SelectionCandidate best = {-1, floor};
    offerCandidate(&best, state->rangeBestIndex[0], state->rangeBestScore[0]);
    return best;
}

/* The best unpicked candidate but the two excluded (-1: none) folded through the
 * position, under offerCandidate from {-1, floor}. */
SelectionCandidate bestFolded(const CMIMState *state, const SelectionRun *run, double floor,
                              int32_t excluded, int32_t alsoExcluded)
{
    SelectionCandidate best = {-1, floor};
    for (int32_t j = 0; j < run->numFeatures; j++) {
        if (!run->picked[j] && j != excluded && j != alsoExcluded
            && state->foldedCount[j] == (uint32_t)run->position) {
            offerCandidate(&best, j, state->partialScore[j]);
        }
    }
    return best;
}

/* The unpicked candidates that have positions left to fold and may beat best: how
 * many into numOpen, and the run->numWorkers of them with the highest partial scores
 * (the lower index first among equal ones) into state->batch, highest first; returns
 * how many went there. */
int32_t openCandidates(CMIMState *state, const SelectionRun *run, SelectionCandidate best,
                       int32_t *numOpen)
{
    const int32_t capacity = run->numWorkers;
    const double *partial = state->partialScore;
    int32_t *batch = state->batch;
    int32_t size = 0;
    *numOpen = 0;
    for (int32_t j = 0; j < run->numFeatures; j++) {
        if (run->picked[j] || state->foldedCount[j] == (uint32_t)run->position
            || !mayBeat(state, j, best)) {
            continue;
        }
        ++*numOpen;
        if (size == capacity && !(partial[j] > partial[batch[size - 1]])) {
            continue;
        }
        int32_t slot = size < capacity ? size++ : size - 1;
        for (; slot > 0 && partial[j] > partial[batch[slot - 1]]; slot--) {
            batch[slot] = batch[slot - 1];
        }
        batch[slot] = j;
    }
    return size;
}

/* The terms of a round, one per worker, from the numBatched candidates of the batch
 * in order: each takes its open positions, from its next one on, while workers are
 * left (the most promising candidate is then folded through the position soonest,
 * and its criterion bounds the others). Returns how many terms there are. */
int32_t planRound(CMIMState *state, const SelectionRun *run, int32_t numBatched)
{
    const uint32_t position = (uint32_t)run->position;
    int32_t numTerms = 0;
    for (int32_t b = 0; b < numBatched && numTerms < run->numWorkers; b++) {
        const int32_t j = state->batch[b];
        for (uint32_t q = state->foldedCount[j]; q < position && numTerms < run->numWorkers; q++) {
            state->roundFeatures[numTerms] = j;
            state->roundPositions[numTerms] = q;
            numTerms++;
        }
    }
    return numTerms;
}

/* Works out the terms of a round (planRound) of the numBatched candidates of the
 * batch on the workers and folds them in; returns how many there were. */
int32_t foldRound(CMIMState *state, SelectionRun *run, const EngineParallel *parallel,
                  int32_t numBatched)
{
    const int32_t numTerms = planRound(state, run, numBatched);
    RoundTerms round = {state, run};
    runSteps<RoundTerms, roundTermsTask>(parallel, numTerms, &round);
    for (int32_t t = 0; t < numTerms; t++) {
        foldTerm(state, state->roundFeatures[t], state->roundTerms[t]);
    }
    return numTerms;
}

/* The parallel search: rounds that work out at once, one per worker, the next terms
 * of the most promising open candidates (planRound) and fold them in each one's order
 * of positions, each round against the best candidate folded through the position
 * before it, until no candidate may beat that best; once many candidates are open,
 * ranges of them are folded apart against the best as their bound. Folding a
 * candidate further than a one-worker scan would lowers its partial score in the same
 * order of terms, and never below its full criterion, so the winner and its score are
 * the scan's: the lowest index with the largest full criterion above the floor. A
 * candidate may fold terms here that the scan leaves for a later position, never a
 * term twice. The search starts from the best candidate folded through the position
 * already (folded ahead), if any. */
SelectionCandidate searchCMIM(CMIMState *state, SelectionRun *run, const EngineParallel *parallel,
                              double floor)
{
    const int32_t numFeatures = run->numFeatures;
    SelectionCandidate best = bestFolded(state, run, floor, -1, -1);
    for (;;) {
        int32_t numOpen = 0;
        const int32_t numBatched = openCandidates(state, run, best, &numOpen);
        if (numOpen == 0) {
            return best;
        }
        /* Many open candidates: ranges of them fold in one task, each from the best as
         * its bound. A range's candidates stop folding at or below the bound, as they
         * would below the best of a one-range scan, and equal picks still go to the
         * lowest index. */
        if (best.feature != -1 && numOpen >= 4 * parallel->numWorkers) {
            for (int32_t j = 0; j < numFeatures; j++) {
                state->rangeBestIndex[j] = -1;
            }
            state->bound = best.score;
            state->boundReached = true;
            runOverFeatures<CMIMState, cmimRangeTask>(parallel, run, state);
            SelectionCandidate ranged = {-1, floor};
            for (int32_t begin = 0; begin < numFeatures; begin++) {
                offerCandidate(&ranged, state->rangeBestIndex[begin], state->rangeBestScore[begin]);
            }
            return ranged;
        }
        foldRound(state, run, parallel, numBatched);
        best = bestFolded(state, run, floor, -1, -1);
    }
}

/* Folds ahead of the next bests (the family's foldAhead): one round of the open
 * candidates whose partial scores lie above the second best candidate but offered
 * folded through the position, which the next scans would fold first were offered
 * picked, and then the best after it (a block may win positions one after the other).
 * Once none is left, the labels of the next pick's join are written over once, so that
 * the pick finds their memory mapped. */
int32_t foldCMIMAhead(CMIMState *state, SelectionRun *run, const EngineParallel *parallel,
                      double floor, int32_t offered)
{
    const SelectionCandidate next = bestFolded(state, run, floor, offered, -1);
    const SelectionCandidate after = bestFolded(state, run, floor, offered, next.feature);
    int32_t numOpen = 0;
    const int32_t numBatched = openCandidates(state, run, after, &numOpen);
    if (numBatched > 0) {
        return foldRound(state, run, parallel, numBatched);
    }
    const uint32_t q = (uint32_t)run->position;
    if (state->joinsWrittenAhead <= q) {
        const size_t numSamples = (size_t)run->terms.problem->numSamples;
        memset(state->joinLabelBlock + q * numSamples, 0, numSamples * sizeof(uint32_t));
        state->joinsWrittenAhead = q + 1;
    }
    return 0;
}

SelectionCandidate bestCMIM(CMIMState *state, SelectionRun *run, const EngineParallel *parallel,
                            double floor)
{
    if (parallel == nullptr || parallel->numWorkers <= 1) {
        return scanCMIM(state, run, floor);
    }
    return searchCMIM(state, run, parallel, floor);
}

} /* namespace */

const CriterionFamily cmimFamily =
    familyOver<CMIMState, createCMIM, addCMIMPick, bestCMIM, foldCMIMAhead>();

} /* namespace weighted_engine */
