/*
 * The state of one selection run, shared by every criterion: the problem's term
 * context, the workers' workspaces, the relevance I_w(X_j;Y) of every feature, which
 * features are picked and which position is being decided. Each criterion family
 * keeps its own state beside it, allocated, used and released in the family's file,
 * through the four steps of CriterionFamily.
 */
#ifndef WEIGHTED_ENGINE_SELECTION_STATE_H
#define WEIGHTED_ENGINE_SELECTION_STATE_H

#include <stdint.h>

#include "engine/Selection.h"
#include "engine/TermKernels.h"

namespace weighted_engine {

struct SelectionRun {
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

/* The steps of a criterion family. create allocates its state once the relevance is
 * known; addPick takes in the pick of position run->position - 1 (its variable stays
 * valid until release; it is marked in run->picked when it is one of the run's
 * features) and computes what the next position needs; best returns the unpicked
 * feature with the highest score at run->position >= 1 under offerCandidate from
 * {-1, floor}; release frees the state. Terms are computed on parallel's workers. */
struct CriterionFamily {
    void *(*create)(SelectionRun *run);
    void (*addPick)(void *state, SelectionRun *run, const EngineParallel *parallel,
                    const Variable *pick);
    SelectionCandidate (*best)(void *state, SelectionRun *run, const EngineParallel *parallel,
                               double floor);
    void (*release)(void *state, SelectionRun *run);
};

extern const CriterionFamily cmimFamily;
extern const CriterionFamily pairSumFamily;
extern const CriterionFamily conditionFamily;
extern const CriterionFamily relevanceFamily;
extern const CriterionFamily redundancyFamily;
extern const CriterionFamily jointMinimumFamily;

/* Runs task over [0, count) on the workers, or in this thread without parallel. */
void runTask(const EngineParallel *parallel, int32_t count, EngineTask task, void *job);

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_SELECTION_STATE_H */
