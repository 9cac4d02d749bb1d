#include "engine/SelectionState.h"

/* Weighted JMI and DISR: score(X) = the sum, in pick order from 0.0, of the pair
 * values of the picks S with X; the pair value I_w(S,X;Y) (JMI) or
 * I_w(S,X;Y) / H_w(S,X,Y) (DISR), each part divided by ln 2 before the division.
 * Each pair value is computed once, when its pick comes in. */

namespace weighted_engine {

namespace {

/* Candidates handed to pairValues at a time. */
constexpr int32_t pairBatch = 64;

struct PairSumState {
    /* The pair value of (position p's pick, candidate j) at p * numFeatures + j. */
    double *pairCache;
    uint32_t *pickWithClass;
    PickGroups pickGroups;
    PairPick pick;
};

struct PairSumJob {
    SelectionRun *run;
    PairSumState *state;
};

void pairRowTask(void *job, int32_t worker, int32_t begin, int32_t end)
{
    SelectionRun *run = static_cast<PairSumJob *>(job)->run;
    PairSumState *state = static_cast<PairSumJob *>(job)->state;
    double *row = state->pairCache + (size_t)(run->position - 1) * (size_t)run->numFeatures;
    int32_t batch[pairBatch];
    double values[pairBatch];
    int32_t numBatched = 0;
    for (int32_t j = begin; j <= end; j++) {
        if (j < end && !run->picked[j]) {
            batch[numBatched++] = j;
        }
        if (numBatched == pairBatch || (j == end && numBatched > 0)) {
            pairValues(&run->terms, &run->workspaces[worker], &state->pick, batch, numBatched,
                       values);
            for (int32_t c = 0; c < numBatched; c++) {
                row[batch[c]] = values[c];
            }
            numBatched = 0;
        }
    }
}

void *createPairSums(SelectionRun *run)
{
    const EngineHost *host = run->terms.host;
    PairSumState *state = scratchArray<PairSumState>(host, 1);
    state->pairCache = scratchArray<double>(host, (size_t)run->k * (size_t)run->numFeatures);
    state->pickWithClass = scratchArray<uint32_t>(host, (size_t)run->terms.problem->numSamples);
    return state;
}

void addPairSumPick(void *opaque, SelectionRun *run, const EngineParallel *parallel,
                    const Variable *pick)
{
    PairSumState *state = static_cast<PairSumState *>(opaque);
    state->pick =
        preparePairPick(&run->terms, pick, run->largestFeature, run->criterion == criterionDISR,
                        state->pickWithClass, &state->pickGroups);
    PairSumJob job = {run, state};
    runTask(parallel, run->numFeatures, pairRowTask, &job);
}

SelectionCandidate bestPairSum(void *opaque, SelectionRun *run, const EngineParallel *,
                               double floor)
{
    PairSumState *state = static_cast<PairSumState *>(opaque);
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

void releasePairSums(void *opaque, SelectionRun *run)
{
    PairSumState *state = static_cast<PairSumState *>(opaque);
    const EngineHost *host = run->terms.host;
    host->release(host->context, state->pairCache);
    host->release(host->context, state->pickWithClass);
    releasePickGroups(host, &state->pickGroups);
    host->release(host->context, state);
}

} /* namespace */

const CriterionFamily pairSumFamily = {createPairSums, addPairSumPick, bestPairSum,
                                       releasePairSums};

} /* namespace weighted_engine */
