#include "engine/SelectionState.h"

/* Weighted JMI and DISR: score(X) = the sum, in pick order from 0.0, of the pair
 * values of the picks S with X; the pair value I_w(S,X;Y) (JMI) or
 * I_w(S,X;Y) / H_w(S,X,Y) (DISR), each part divided by ln 2 before the division.
 * Each pair value is computed once, when its pick comes in. */

namespace weighted_engine {

namespace {

struct PairSumState {
    /* The pair value of (position p's pick, candidate j) at p * numFeatures + j. */
    double *pairCache;
    uint32_t *pickWithClass;
    PickGroups pickGroups;
    PairPick pick;
};

void pairRowTask(PairSumState *state, SelectionRun *run, int32_t worker, int32_t begin, int32_t end)
{
    double *row = state->pairCache + (size_t)(run->position - 1) * (size_t)run->numFeatures;
    pairValuesInBatches(run, worker, &state->pick, begin, end,
                        [&](const int32_t *candidates, const double *values, int32_t count) {
                            for (int32_t c = 0; c < count; c++) {
                                row[candidates[c]] = values[c];
                            }
                        });
}

void createPairSums(PairSumState *state, SelectionRun *run)
{
    const EngineHost *host = run->terms.host;
    state->pairCache = scratchArray<double>(host, (size_t)run->k * (size_t)run->numFeatures);
    state->pickWithClass = scratchArray<uint32_t>(host, (size_t)run->terms.problem->numSamples);
}

void addPairSumPick(PairSumState *state, SelectionRun *run, const EngineParallel *parallel,
                    const Variable *pick)
{
    state->pick =
        preparePairPick(&run->terms, pick, run->largestFeature, run->criterion == criterionDISR,
                        state->pickWithClass, &state->pickGroups);
    runOverFeatures<PairSumState, pairRowTask>(parallel, run, state);
}

SelectionCandidate bestPairSum(PairSumState *state, SelectionRun *run, const EngineParallel *,
                               double floor)
{
    const size_t numFeatures = (size_t)run->numFeatures;
    SelectionCandidate best = {-1, floor};
    for (int32_t j = 0; j < run->numFeatures; j++) {
        if (run->picked[j]) {
            continue;
        }
        double sum = 0.0;
        for (int32_t p = 0; p < run->position; p++) {
            sum += state->pairCache[(size_t)p * numFeatures + (size_t)j];
        }
        offerCandidate(&best, j, sum);
    }
    return best;
}

} /* namespace */

const CriterionFamily pairSumFamily =
    familyOver<PairSumState, createPairSums, addPairSumPick, bestPairSum>();

} /* namespace weighted_engine */
