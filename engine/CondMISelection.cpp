/*
 * Keeps one condition that stands for all picks so far and scores every unpicked feature against
 * it afresh after each pick. addConditionPick rebuilds the condition, its join with the class,
 * their counts and groupings, and only then starts the tasks that fill the scores; bestCondition
 * just reads what the last pick left. The tasks share the condition read-only and write to
 * separate score slots.
 */
#include "engine/SelectionState.h"

/* Weighted CondMI: score(X) = I_w(X;Y|Z), Z the running condition: the first pick,
 * then each later pick S merged with it as (S, Z) by first appearance. */

namespace weighted_engine {

namespace {

// The variables point into the label, count and grouping members here, so a copied or moved state
// would still refer to the old one's groupings.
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

void conditionTermTask(ConditionState *state, SelectionRun *run, int32_t worker, int32_t begin,
                       int32_t end)
{
    for (int32_t j = begin; j < end; j++) {
        stopIfAsked(run->terms.host);
        // A picked feature is passed over, so its slot keeps a score from an earlier position.
        if (!run->picked[j]) {
            state->values[j] =
                conditionalTerm(&run->terms, &run->workspaces[worker], &featureOf(&run->terms, j),
                                &state->sharedCondition, &state->conditionWithClass);
        }
    }
}

void createCondition(ConditionState *state, SelectionRun *run)
{
    const EngineHost *host = run->terms.host;
    const size_t samples = (size_t)run->terms.problem->numSamples;
    state->values = scratchArray<double>(host, (size_t)run->numFeatures);
    state->conditionLabels = scratchArray<uint32_t>(host, samples);
    state->joinLabels = scratchArray<uint32_t>(host, samples);
    state->conditionCounts = scratchArray<uint32_t>(host, samples);
    state->joinCounts = scratchArray<uint32_t>(host, samples);
    for (Grouping &grouping : state->groupings) {
        grouping.order = scratchArray<int32_t>(host, samples);
        // One entry more than the samples: the end of state s is read at starts[s + 1], so 5
        // samples in 5 states need starts[5].
        grouping.starts = scratchArray<int32_t>(host, samples + 1);
        grouping.weights = scratchArray<double>(host, samples);
        grouping.sharedStates = scratchArray<int32_t>(host, samples);
    }
}

void addConditionPick(ConditionState *state, SelectionRun *run, const EngineParallel *parallel,
                      const Variable *pick)
{
    const SelectionProblem *problem = run->terms.problem;
    const int32_t numSamples = problem->numSamples;
    CellWorkspace *cells = &run->workspaces[0].cells;
    // The first pick's labels are copied, not pointed to, because later merges overwrite
    // conditionLabels.
    if (run->position == 1) {
        withLabels(*pick, [&](const auto *labels) {
            for (int32_t i = 0; i < numSamples; i++) {
                state->conditionLabels[i] = labels[i];
            }
        });
        state->condition = Variable{state->conditionLabels, pick->numStates, nullptr};
    } else {
        // Merges in place: the old condition's labels are both input and output. Pick labels
        // 0,1,1,0 with condition 0,0,0,1 give 0,1,1,2.
        state->condition = mergeByFirstAppearance(cells, pick, &state->condition, numSamples,
                                                  state->conditionLabels);
    }
    // Needs the updated condition. conditionalTermOn relies on this numbering by first appearance
    // when it looks up each join state's condition state.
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
    runOverFeatures<ConditionState, conditionTermTask>(parallel, run, state);
}

SelectionCandidate bestCondition(ConditionState *state, SelectionRun *run, const EngineParallel *,
                                 double floor)
{
    return bestOfScores(run, state->values, floor);
}

} /* namespace */

// No fold-ahead function is given, as each pick already works out all scores in full.
const CriterionFamily conditionFamily =
    familyOver<ConditionState, createCondition, addConditionPick, bestCondition>();

} /* namespace weighted_engine */
