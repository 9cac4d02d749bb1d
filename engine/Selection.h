/*
 * Greedy weighted feature selection on prepared variables by CMIM, JMI, DISR or CondMI
 * (the picks and scores bit for bit those of the reference selectors) or by
 * MIM, mRMR, JMIM or NJMIM; the scores of every feature in one call; and selection in
 * blocks of features whose bests are reduced by the caller (a cluster). The engine
 * gets there with one workspace per worker, one fused pass over the samples per term,
 * and the merges that do not depend on the candidate built once per position.
 */
#ifndef WEIGHTED_ENGINE_SELECTION_H
#define WEIGHTED_ENGINE_SELECTION_H

#include <stdint.h>

#include "engine/EngineHost.h"
#include "engine/Variables.h"

namespace weighted_engine {

enum SelectionCriterion {
    criterionCMIM,
    criterionJMI,
    criterionDISR,
    criterionCondMI,
    criterionMIM,
    criterionMRMR,
    criterionJMIM,
    criterionNJMIM
};

/* The number of criteria; codes run from 0 to numCriteria - 1. */
inline constexpr int32_t numCriteria = 8;

/* What a selection reads: numFeatures prepared features and the prepared class
 * labels, each of numSamples labels, and one weight per sample; all owned by the
 * caller and only read. */
struct SelectionProblem {
    int32_t numSamples;
    int32_t numFeatures;
    const Variable *features;
    Variable classLabels;
    const double *weights;
};

static_assert(std::is_trivially_destructible_v<SelectionProblem>);

/* A task over the items [begin, end) run by worker number worker (0-based, below the
 * number of workers); job is passed through. */
using EngineTask = void (*)(void *job, int32_t worker, int32_t begin, int32_t end);

/* Optional parallel scoring: run(context, count, task, job) must call task on
 * disjoint ranges covering [0, count), each worker number used by one thread at a
 * time, and return when all calls are done. betweenPositions, when not null, is
 * called with positionContext after each position of selectFeatures is decided, with
 * the position, its pick (-1 for a position without one) and the score written; it
 * may end the computation (an interrupt). Results do not depend on numWorkers. */
struct EngineParallel {
    void *context;
    int32_t numWorkers;
    void (*run)(void *context, int32_t count, EngineTask task, void *job);
    void (*betweenPositions)(void *positionContext, int32_t position, int32_t feature,
                             double score);
    void *positionContext;
};

static_assert(std::is_trivially_destructible_v<EngineParallel>);

/* A candidate of a position: a feature (-1 for none) and its score. */
struct SelectionCandidate {
    int32_t feature;
    double score;
};

static_assert(std::is_trivially_destructible_v<SelectionCandidate>);

/* The tie rule of every selection: a candidate replaces best only when its score is
 * strictly greater, so among equal scores the first offered, in feature order, wins,
 * and a NaN score never wins. Offering no feature (-1) changes nothing. */
inline void offerCandidate(SelectionCandidate *best, int32_t feature, double score)
{
    if (feature != -1 && score > best->score) {
        best->feature = feature;
        best->score = score;
    }
}

/* The score a candidate of position must beat under criterion: 0 for CMIM, -1 at the
 * first position and 0 later for JMI, DISR and CondMI, -infinity for MIM, mRMR,
 * JMIM and NJMIM. */
double positionFloor(SelectionCriterion criterion, int32_t position);

/* What a position writes once its winner (offerCandidate from {-1, positionFloor}) is
 * known: the index and score at the position, the feature whose state enters the
 * later positions (-1: none), whether the selection ends there, every later position
 * then holding laterIndex and score 0, and whether the position holds a pick (it has
 * a winner; no later position of an ended selection holds one). A winner is written as it is. Without
 * one: CMIM writes index -1 at the first position, index 0 later, and ends (later
 * positions hold 0); JMI and DISR end with -1 at every position when it is the first,
 * and later write index 0 with score 0 and go on with feature 0 as the pick; CondMI
 * and the other four write -1 and end, later positions holding -1. */
struct PositionOutcome {
    int32_t index;
    double score;
    int32_t pick;
    bool ends;
    int32_t laterIndex;
    bool picked;
};

static_assert(std::is_trivially_destructible_v<PositionOutcome>);

PositionOutcome decidePosition(SelectionCriterion criterion, int32_t position,
                               SelectionCandidate winner);

/* Selects k features (1 <= k <= numFeatures, numSamples >= 1) by criterion and writes
 * the 0-based picks into selectedIndices and their scores (bits) into featureScores
 * (k entries each, owned by the caller), positions without a pick as decidePosition
 * writes them (for CMIM, JMI, DISR and CondMI the reference selectors' rules), and
 * into positionPicked, unless it is null, whether each position holds a pick (k
 * entries, owned by the caller). parallel may be null (one thread). Ends the
 * computation through host when memory runs out. */
void selectFeatures(const EngineHost *host, const EngineParallel *parallel,
                    SelectionCriterion criterion, int32_t k, const SelectionProblem *problem,
                    int32_t *selectedIndices, double *featureScores, bool *positionPicked);

/* The selection front end on raw columns: prepares numFeatures columns of numSamples
 * doubles and the class column, runs selectFeatures, and writes the picks as doubles
 * (0-based, -1 as -1.0) into selectedFeatures and the scores into featureScores
 * (k entries each, owned by the caller, featureScores passed zero-filled), exactly as
 * the reference front ends do. Writes nothing when k, numSamples or numFeatures is
 * below 1. */
void selectFromColumns(const EngineHost *host, SelectionCriterion criterion, int32_t k,
                       int32_t numSamples, int32_t numFeatures, const double *const *featureColumns,
                       const double *classColumn, const double *weights, double *selectedFeatures,
                       double *featureScores);

/* The relevance I_w(X_j;Y) in bits of the features of a selection, computed feature by
 * feature as the caller prepares them (on the worker that prepared each, while its
 * labels are at hand), for a selection to adopt instead of a pass of its own. */
struct PreparedRelevance;

/* A relevance of numFeatures features of numSamples samples against classLabels
 * (copied; its labels stay owned by the caller) on weights (owned by the caller and
 * valid until the relevance is adopted or released), computed by numWorkers workers.
 * Ends the computation through host when memory runs out. */
PreparedRelevance *newPreparedRelevance(const EngineHost *host, int32_t numSamples,
                                        int32_t numFeatures, const Variable *classLabels,
                                        const double *weights, int32_t numWorkers);

/* Computes and keeps the relevance of feature j from its prepared labels in feature, on
 * worker (below the relevance's workers; each worker number used by one thread at a
 * time), the same bits as the pass of newSelectionBlock. */
void computePreparedRelevance(PreparedRelevance *relevance, int32_t worker, int32_t j,
                              const Variable *feature);

/* Releases a relevance that no selection adopted. */
void releasePreparedRelevance(PreparedRelevance *relevance);

/* selectFeatures adopting relevance, computed for every feature of problem (against its
 * class labels and weights, for parallel's number of workers); null: computed here.
 * The relevance is released whatever happens, but when the computation ends through
 * host (then the host's blocks hold it). */
void selectPreparedFeatures(const EngineHost *host, const EngineParallel *parallel,
                            SelectionCriterion criterion, int32_t k,
                            const SelectionProblem *problem, PreparedRelevance *relevance,
                            int32_t *selectedIndices, double *featureScores, bool *positionPicked);

/* The features of a selection held apart from the others: its running state, a few
 * doubles per feature plus what the criterion keeps per position. */
struct SelectionBlock;

/* A block of problem's features, feature j of it being feature firstFeature + j of
 * the whole selection, for a selection of k positions by criterion. Computes the
 * relevance of its features on parallel's workers (null: one thread; every later call
 * on the block passes the same number of workers). problem and its arrays stay owned
 * by the caller and valid until the block is released. Ends the computation through
 * host when memory runs out. */
SelectionBlock *newSelectionBlock(const EngineHost *host, const EngineParallel *parallel,
                                  SelectionCriterion criterion, int32_t k,
                                  const SelectionProblem *problem, int32_t firstFeature);

/* newSelectionBlock adopting relevance (as selectPreparedFeatures takes it; null: the
 * block computes its own), which the block owns from then on. */
SelectionBlock *newPreparedSelectionBlock(const EngineHost *host, const EngineParallel *parallel,
                                          SelectionCriterion criterion, int32_t k,
                                          const SelectionProblem *problem, int32_t firstFeature,
                                          PreparedRelevance *relevance);

/* The block's best unpicked candidate at its current position (the winner of
 * offerCandidate over its features in order from {-1, positionFloor}), feature as a
 * whole-selection index; {-1, floor} when none beats the floor or the selection has
 * ended. */
SelectionCandidate bestOfBlock(SelectionBlock *block, const EngineParallel *parallel);

/* Works out, between the block's calls, one round of terms (one per worker of
 * parallel) that its next bests would need first were the candidate its last best
 * offered picked (CMIM, whose search is lazy; no other criterion has such terms), and
 * once none is left touches the memory the next pick's join takes; returns how many
 * terms, 0 when none is left before the next pick. The block's answers are the same
 * bits whether and however often it is called. Ends the computation through host when
 * memory runs out. */
int32_t foldAheadInBlock(SelectionBlock *block, const EngineParallel *parallel);

/* Ends the block's current position with the pick decidePosition named (feature, a
 * whole-selection index, with its prepared labels in pick, which stay owned by the
 * caller and valid until the block is released), or with none (feature -1: the
 * selection has ended). */
void addPickToBlock(SelectionBlock *block, const EngineParallel *parallel, const Variable *pick,
                    int32_t feature);

/* Releases the block and everything it holds. */
void releaseSelectionBlock(SelectionBlock *block);

/* The scores of every feature of problem in bits into scores (numFeatures entries,
 * owned by the caller): I_w(X_j;Y) of feature j and the class when given is null,
 * I_w(X_j;Y|Z) given the prepared variable Z otherwise; each the same bits as
 * weightedMeasure of that feature. Computed on parallel's workers (null: one
 * thread). Ends the computation through host when memory runs out. */
void scoreFeatures(const EngineHost *host, const EngineParallel *parallel,
                   const SelectionProblem *problem, const Variable *given, double *scores);

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_SELECTION_H */
