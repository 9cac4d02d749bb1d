#include "engine/SelectionState.h"

/* Weighted CondMI: score(X) = I_w(X;Y|Z), Z the running condition: the first pick,
 * then each later pick S merged with it as (S, Z) by first appearance. */

namespace weighted_engine {

namespace {

struct ConditionState {
    /* The scores of the current position. */
    double *values;
    uint32_t *conditionLabels;
    uint32_t *joinLabels;
    uint32_t *conditionCounts;
    uint32_t *joinCounts;
    Grouping groupings[2];
    Variable condition;
    SharedVariable sharedCondition;
    SharedVariable conditionWithClass;
};

struct ConditionJob {
    SelectionRun *run;
    ConditionState *state;
};

void conditionTermTask(void *job, int32_t worker, int32_t begin, int32_t end)
{
    SelectionRun *run = static_cast<ConditionJob *>(job)->run;
    ConditionState *state = static_cast<ConditionJob *>(job)->state;
    for (int32_t j = begin; j < end; j++) {
        if (!run->picked[j]) {
            state->values[j] =
                conditionalTerm(&run->terms, &run->workspaces[worker], &featureOf(&run->terms, j),
                                &state->sharedCondition, &state->conditionWithClass);
        }
    }
}

void *createCondition(SelectionRun *run)
{
    const EngineHost *host = run->terms.host;
    const size_t samples = (size_t)run->terms.problem->numSamples;
    ConditionState *state = scratchArray<ConditionState>(host, 1);
    state->values = scratchArray<double>(host, (size_t)run->numFeatures);
    state->conditionLabels = scratchArray<uint32_t>(host, samples);
    state->joinLabels = scratchArray<uint32_t>(host, samples);
    state->conditionCounts = scratchArray<uint32_t>(host, samples);
    state->joinCounts = scratchArray<uint32_t>(host, samples);
    for (Grouping &grouping : state->groupings) {
        grouping.order = scratchArray<int32_t>(host, samples);
        grouping.starts = scratchArray<int32_t>(host, samples + 1);
        grouping.weights = scratchArray<double>(host, samples);
        grouping.sharedStates = scratchArray<int32_t>(host, samples);
    }
    return state;
}

void addConditionPick(void *opaque, SelectionRun *run, const EngineParallel *parallel,
                      const Variable *pick)
{
    ConditionState *state = static_cast<ConditionState *>(opaque);
    const SelectionProblem *problem = run->terms.problem;
    const int32_t numSamples = problem->numSamples;
    CellWorkspace *cells = &run->workspaces[0].cells;
    if (run->position == 1) {
        withLabels(*pick, [&](const auto *labels) {
            for (int32_t i = 0; i < numSamples; i++) {
                state->conditionLabels[i] = labels[i];
            }
        });
        state->condition = Variable{state->conditionLabels, pick->numStates, nullptr};
    } else {
        state->condition = mergeByFirstAppearance(cells, pick, &state->condition, numSamples,
                                                  state->conditionLabels);
    }
    Variable join = mergeByFirstAppearance(cells, &problem->classLabels, &state->condition,
                                           numSamples, state->joinLabels);
    countStates(&state->condition, numSamples, state->conditionCounts);
    countStates(&join, numSamples, state->joinCounts);
    groupByState(&state->condition, state->conditionCounts, problem->weights, numSamples,
                 &state->groupings[0]);
    groupByState(&join, state->joinCounts, problem->weights, numSamples, &state->groupings[1]);
    state->sharedCondition =
        SharedVariable{state->condition, state->conditionCounts, &state->groupings[0]};
    state->conditionWithClass = SharedVariable{join, state->joinCounts, &state->groupings[1]};
    ConditionJob job = {run, state};
    runTask(parallel, run->numFeatures, conditionTermTask, &job);
}

SelectionCandidate bestCondition(void *opaque, SelectionRun *run, const EngineParallel *,
                                 double floor)
{
    ConditionState *state = static_cast<ConditionState *>(opaque);
    SelectionCandidate best = {-1, floor};
    for (int32_t j = 0; j < run->numFeatures; j++) {
        if (!run->picked[j]) {
            offerCandidate(&best, j, state->values[j]);
        }
    }
    return best;
}

void releaseCondition(void *opaque, SelectionRun *run)
{
    ConditionState *state = static_cast<ConditionState *>(opaque);
    const EngineHost *host = run->terms.host;
    for (Grouping &grouping : state->groupings) {
        void *blocks[] = {grouping.order, grouping.starts, grouping.weights, grouping.sharedStates};
        for (void *block : blocks) {
            host->release(host->context, block);
        }
    }
    void *blocks[] = {state->values, state->conditionLabels, state->joinLabels,
                      state->conditionCounts, state->joinCounts};
    for (void *block : blocks) {
        host->release(host->context, block);
    }
    host->release(host->context, state);
}

} /* namespace */

const CriterionFamily conditionFamily = {createCondition, addConditionPick, bestCondition,
                                         releaseCondition};

} /* namespace weighted_engine */
