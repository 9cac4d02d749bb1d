/*
 * The state of one selection run, shared by every criterion: the problem's term
 * context, the workers' workspaces, the relevance I_w(X_j;Y) of every feature, which
 * features are picked and which position is being decided. Each criterion family
 * keeps its own typed state beside it, created and used in the family's file through
 * the three steps of CriterionFamily; every block of the run is released with it.
 */
#ifndef WEIGHTED_ENGINE_SELECTION_STATE_H
#define WEIGHTED_ENGINE_SELECTION_STATE_H

#include <stdint.h>

#include <type_traits>

#include "engine/Scratch.h"
#include "engine/Selection.h"
#include "engine/Stopping.h"
#include "engine/TermKernels.h"

namespace weighted_engine {

struct SelectionRun {
    /* The run's blocks, but for the workers' (each workspace keeps its own list):
     * terms.host takes them. */
    BlockList *blocks;
    TermContext terms;
    SelectionCriterion criterion;
    int32_t k;
    int32_t numFeatures;
    int32_t numWorkers;
    Workspace *workspaces;
    /* I_w(X_j;Y) of every feature j, in bits. */
    double *relevance;
    /* 1 for a feature picked at an earlier position. */
    unsigned char *picked;
    /* The position being decided: the picks of positions 0 to position - 1 are in. */
    int32_t position;
    /* The most states of any feature. */
    int32_t largestFeature;
};

static_assert(std::is_trivially_destructible_v<SelectionRun>);

/* The steps of a criterion family, made by familyOver from its functions over its
 * state. create fills the state (zero-filled, in a block of the run) once the
 * relevance is known; addPick takes in the pick of position run->position - 1 (its
 * variable stays valid until the run ends; it is marked in run->picked when it is one
 * of the run's features) and computes what the next position needs; best returns the
 * unpicked feature with the highest score at run->position >= 1 under offerCandidate
 * from {-1, floor}. foldAhead, of a family whose best is lazy (null for the others),
 * works out between two calls one round of the terms a later best would work out
 * first, were the feature offered (a run index, -1 for none) picked, and returns how
 * many; the answers of best never depend on it. The state's blocks come from
 * run->terms.host and go with the run's. Terms are computed on parallel's workers. */
struct CriterionFamily {
    void *(*create)(SelectionRun *run);
    void (*addPick)(void *state, SelectionRun *run, const EngineParallel *parallel,
                    const Variable *pick);
    SelectionCandidate (*best)(void *state, SelectionRun *run, const EngineParallel *parallel,
                               double floor);
    int32_t (*foldAhead)(void *state, SelectionRun *run, const EngineParallel *parallel,
                         double floor, int32_t offered);
};

/* The family whose state is a State, stepped by create, addPick, best and, when
 * given, foldAhead. A run that ends through the host's fail is left to the host, and
 * a finished one releases its blocks without looking inside them: no destructor of
 * State ever runs, so it must have none. */
template <typename State, void (*create)(State *, SelectionRun *),
          void (*addPick)(State *, SelectionRun *, const EngineParallel *, const Variable *),
          SelectionCandidate (*best)(State *, SelectionRun *, const EngineParallel *, double),
          int32_t (*foldAhead)(State *, SelectionRun *, const EngineParallel *, double,
                               int32_t) = nullptr>
constexpr CriterionFamily familyOver()
{
    static_assert(std::is_trivially_destructible_v<State>);
    CriterionFamily family{
        [](SelectionRun *run) -> void * {
            State *state = scratchArray<State>(run->terms.host, 1);
            create(state, run);
            return state;
        },
        [](void *state, SelectionRun *run, const EngineParallel *parallel, const Variable *pick) {
            addPick(static_cast<State *>(state), run, parallel, pick);
        },
        [](void *state, SelectionRun *run, const EngineParallel *parallel, double floor) {
            return best(static_cast<State *>(state), run, parallel, floor);
        },
        nullptr};
    if constexpr (foldAhead != nullptr) {
        family.foldAhead = [](void *state, SelectionRun *run, const EngineParallel *parallel,
                              double floor, int32_t offered) {
            return foldAhead(static_cast<State *>(state), run, parallel, floor, offered);
        };
    }
    return family;
}

extern const CriterionFamily cmimFamily;
extern const CriterionFamily pairSumFamily;
extern const CriterionFamily conditionFamily;
extern const CriterionFamily relevanceFamily;
extern const CriterionFamily redundancyFamily;
extern const CriterionFamily jointMinimumFamily;

/* The workspace of worker in workspaces (zero-filled until made), made at its first
 * use for numSamples samples (its memos filled on the worker's own thread), its blocks
 * from caller through a list of its own (newWorkspace). */
inline Workspace *workerWorkspace(Workspace *workspaces, int32_t worker, const EngineHost *caller,
                                  int32_t numSamples)
{
    Workspace *workspace = &workspaces[worker];
    if (workspace->cells.blocks == nullptr) {
        *workspace = newWorkspace(caller, numSamples);
    }
    return workspace;
}

/* workerWorkspace of every one of numWorkers workers not made yet, on the calling
 * thread (a worker that took no part of the first task). */
inline void makeMissingWorkspaces(Workspace *workspaces, int32_t numWorkers,
                                  const EngineHost *caller, int32_t numSamples)
{
    for (int32_t worker = 0; worker < numWorkers; worker++) {
        workerWorkspace(workspaces, worker, caller, numSamples);
    }
}

/* Releases every one of numWorkers workspaces that was made (workerWorkspace). */
inline void releaseMadeWorkspaces(Workspace *workspaces, int32_t numWorkers)
{
    for (int32_t worker = 0; worker < numWorkers; worker++) {
        if (workspaces[worker].cells.blocks != nullptr) {
            releaseWorkspace(&workspaces[worker]);
        }
    }
}

/* step(state, run, worker, begin, end) over the run's features [0, numFeatures) by
 * runTask: a criterion's work on its state, feature by feature. */
template <typename State,
          void (*step)(State *state, SelectionRun *run, int32_t worker, int32_t begin, int32_t end)>
void runOverFeatures(const EngineParallel *parallel, SelectionRun *run, State *state)
{
    struct Job {
        SelectionRun *run;
        State *state;
    };
    Job job = {run, state};
    runTask(
        parallel, run->numFeatures,
        [](void *opaque, int32_t worker, int32_t begin, int32_t end) {
            const Job *job = static_cast<const Job *>(opaque);
            step(job->state, job->run, worker, begin, end);
        },
        &job);
}

/* The unpicked feature of the highest score (scores, one per feature) under
 * offerCandidate from {-1, floor}. */
inline SelectionCandidate bestOfScores(const SelectionRun *run, const double *scores, double floor)
{
    SelectionCandidate best = {-1, floor};
    for (int32_t j = 0; j < run->numFeatures; j++) {
        if (!run->picked[j]) {
            offerCandidate(&best, j, scores[j]);
        }
    }
    return best;
}

/* Candidates handed to pairValues at a time. */
inline constexpr int32_t pairBatch = 64;

/* The pair values of pick with the unpicked candidates of [begin, end), computed on
 * worker's workspace pairBatch at a time in feature order, each batch handed to
 * take(candidates, values, count). */
template <typename Take>
void pairValuesInBatches(SelectionRun *run, int32_t worker, const PairPick *pick, int32_t begin,
                         int32_t end, Take take)
{
    int32_t batch[pairBatch];
    double values[pairBatch];
    int32_t numBatched = 0;
    for (int32_t j = begin; j <= end; j++) {
        stopIfAsked(run->terms.host);
        if (j < end && !run->picked[j]) {
            batch[numBatched++] = j;
        }
        if (numBatched == pairBatch || (j == end && numBatched > 0)) {
            pairValues(&run->terms, &run->workspaces[worker], pick, batch, numBatched, values);
            take(batch, values, numBatched);
            numBatched = 0;
        }
    }
}

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_SELECTION_STATE_H */
