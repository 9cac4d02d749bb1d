/*
 * Greedy weighted feature selection by CMIM, JMI, DISR or CondMI on prepared
 * variables. The picks and scores are bit for bit those of the core's reference
 * selectors; the engine gets there with one workspace per call (or per worker), one
 * fused pass over the samples per term, and the merges that do not depend on the
 * candidate built once per position.
 */
#ifndef WEIGHTED_ENGINE_SELECTION_H
#define WEIGHTED_ENGINE_SELECTION_H

#include <stdint.h>

#include "engine/EngineHost.h"
#include "engine/Variables.h"

typedef enum SelectionCriterion {
    criterionCMIM,
    criterionJMI,
    criterionDISR,
    criterionCondMI
} SelectionCriterion;

/* What a selection reads: numFeatures prepared features and the prepared class
 * labels, each of numSamples labels, and one weight per sample; all owned by the
 * caller and only read. */
typedef struct SelectionProblem {
    int32_t numSamples;
    int32_t numFeatures;
    const Variable *features;
    Variable classLabels;
    const double *weights;
} SelectionProblem;

/* A task over the items [begin, end) run by worker number worker (0-based, below the
 * number of workers); job is passed through. */
typedef void (*EngineTask)(void *job,
                           int32_t worker,
                           int32_t begin,
                           int32_t end);

/* Optional parallel scoring: run(context, count, task, job) must call task on
 * disjoint ranges covering [0, count), each worker number used by one thread at a
 * time, and return when all calls are done. betweenPositions, when not null, is
 * called after each position is decided; it may end the computation (an interrupt).
 * Results do not depend on numWorkers. */
typedef struct EngineParallel {
    void *context;
    int32_t numWorkers;
    void (*run)(void *context,
                int32_t count,
                EngineTask task,
                void *job);
    void (*betweenPositions)(void *context);
} EngineParallel;

/* Selects k features (1 <= k <= numFeatures, numSamples >= 1) by criterion and writes
 * the 0-based picks into selectedIndices and their scores into featureScores (k
 * entries each, owned by the caller), with the reference selectors' rules for
 * positions without a pick: CMIM leaves them unwritten (callers pass
 * selectedIndices and featureScores zero-filled), JMI and DISR write index 0 and
 * score 0, CondMI writes -1 and score 0 from the first such position on. A first pick
 * that finds no feature gives -1 and score 0 at every position (JMI, DISR, CondMI) or
 * at position 0 (CMIM). parallel may be null (one thread). Ends the computation
 * through host when memory runs out. */
void selectFeatures(const EngineHost *host,
                    const EngineParallel *parallel,
                    SelectionCriterion criterion,
                    int32_t k,
                    const SelectionProblem *problem,
                    int32_t *selectedIndices,
                    double *featureScores);

/* The selection front end on raw columns: prepares numFeatures columns of numSamples
 * doubles and the class column, runs selectFeatures, and writes the picks as doubles
 * (0-based, -1 as -1.0) into selectedFeatures and the scores into featureScores
 * (k entries each, owned by the caller, featureScores passed zero-filled), exactly as
 * the reference front ends do. Writes nothing when k, numSamples or numFeatures is
 * below 1. */
void selectFromColumns(const EngineHost *host,
                       SelectionCriterion criterion,
                       int32_t k,
                       int32_t numSamples,
                       int32_t numFeatures,
                       const double *const *featureColumns,
                       const double *classColumn,
                       const double *weights,
                       double *selectedFeatures,
                       double *featureScores);

#endif /* WEIGHTED_ENGINE_SELECTION_H */
