#include "engine/SelectionState.h"

/* mRMR: the first pick has the highest I_w(X;Y); at a later position, with the m
 * picks S_1 .. S_m in pick order,
 *   R(X) = ((0.0 + I_w(X;S_1)) + I_w(X;S_2)) + ... + I_w(X;S_m)
 *   score(X) = I_w(X;Y) - R(X) / m
 * with m as a double and each I_w(X;S) the measure of (X, S), candidate first, in
 * bits. */

namespace weighted_engine {

namespace {

struct RedundancyState {
    /* R(X) of every feature over the picks so far. */
    double *redundancy;
    uint32_t *pickCounts;
    /* The pick's samples grouped by state, where its states are many (blocks from the
     * first such pick on). */
    Grouping pickGrouping;
    SharedVariable pick;
};

void redundancyTask(RedundancyState *state, SelectionRun *run, int32_t worker, int32_t begin,
                    int32_t end)
{
    for (int32_t j = begin; j < end; j++) {
        stopIfAsked(run->terms.host);
        if (!run->picked[j]) {
            state->redundancy[j] += mutualInformationWith(&run->terms, &run->workspaces[worker],
                                                          &featureOf(&run->terms, j), &state->pick);
        }
    }
}

void createRedundancy(RedundancyState *state, SelectionRun *run)
{
    const EngineHost *host = run->terms.host;
    state->redundancy = scratchArray<double>(host, (size_t)run->numFeatures);
    state->pickCounts = scratchArray<uint32_t>(host, (size_t)run->terms.problem->numSamples);
}

void addRedundancyPick(RedundancyState *state, SelectionRun *run, const EngineParallel *parallel,
                       const Variable *pick)
{
    const int32_t numSamples = run->terms.problem->numSamples;
    countStates(pick, numSamples, state->pickCounts);
    state->pick = SharedVariable{*pick, state->pickCounts, nullptr};
    if ((int64_t)pick->numStates * smallGroupSamples >= numSamples) {
        Grouping *grouping = &state->pickGrouping;
        if (grouping->order == nullptr) {
            const EngineHost *host = run->terms.host;
            grouping->order = scratchArray<int32_t>(host, (size_t)numSamples);
            grouping->starts = scratchArray<int32_t>(host, (size_t)numSamples + 1);
            grouping->weights = scratchArray<double>(host, (size_t)numSamples);
            grouping->sharedStates = scratchArray<int32_t>(host, (size_t)numSamples);
        }
        groupByState(pick, state->pickCounts, run->terms.problem->weights, numSamples,
                     &state->pickGrouping);
        state->pick.grouping = &state->pickGrouping;
    }
    runOverFeatures<RedundancyState, redundancyTask>(parallel, run, state);
}

SelectionCandidate bestRedundancy(RedundancyState *state, SelectionRun *run, const EngineParallel *,
                                  double floor)
{
    const double numPicks = (double)run->position;
    SelectionCandidate best = {-1, floor};
    for (int32_t j = 0; j < run->numFeatures; j++) {
        if (!run->picked[j]) {
            offerCandidate(&best, j, run->relevance[j] - state->redundancy[j] / numPicks);
        }
    }
    return best;
}

} /* namespace */

const CriterionFamily redundancyFamily =
    familyOver<RedundancyState, createRedundancy, addRedundancyPick, bestRedundancy>();

} /* namespace weighted_engine */
