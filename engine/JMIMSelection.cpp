#include <math.h>

#include "engine/SelectionState.h"

/* JMIM and NJMIM: the first pick has the highest I_w(X;Y); at a later position, with
 * the picks S_1 .. S_m in pick order and t_p the pair value of (S_p, X) as JMI (JMIM)
 * or DISR (NJMIM) computes it, I_w(S,X;Y) or I_w(S,X;Y) / H_w(S,X,Y),
 *   score(X) = M_m,  M_0 = +infinity,  M_p = (t_p < M_(p-1) or t_p is NaN) ? t_p : M_(p-1)
 * the minimum of the terms, NaN as soon as one term is NaN. */

namespace weighted_engine {

namespace {

/* Candidates handed to pairValues at a time. */
constexpr int32_t minimumBatch = 64;

struct JointMinimumState {
    /* M of every feature over the picks so far. */
    double *minimum;
    uint32_t *pickWithClass;
    PickGroups pickGroups;
    PairPick pick;
};

struct JointMinimumJob {
    SelectionRun *run;
    JointMinimumState *state;
};

void jointMinimumTask(void *job, int32_t worker, int32_t begin, int32_t end)
{
    SelectionRun *run = static_cast<JointMinimumJob *>(job)->run;
    JointMinimumState *state = static_cast<JointMinimumJob *>(job)->state;
    int32_t batch[minimumBatch];
    double values[minimumBatch];
    int32_t numBatched = 0;
    for (int32_t j = begin; j <= end; j++) {
        if (j < end && !run->picked[j]) {
            batch[numBatched++] = j;
        }
        if (numBatched == minimumBatch || (j == end && numBatched > 0)) {
            pairValues(&run->terms, &run->workspaces[worker], &state->pick, batch, numBatched,
                       values);
            for (int32_t c = 0; c < numBatched; c++) {
                double &minimum = state->minimum[batch[c]];
                const double term = values[c];
                if (term < minimum || term != term) {
                    minimum = term;
                }
            }
            numBatched = 0;
        }
    }
}

void *createJointMinimum(SelectionRun *run)
{
    const EngineHost *host = run->terms.host;
    JointMinimumState *state = scratchArray<JointMinimumState>(host, 1);
    state->minimum = scratchArray<double>(host, (size_t)run->numFeatures);
    for (int32_t j = 0; j < run->numFeatures; j++) {
        state->minimum[j] = INFINITY;
    }
    state->pickWithClass = scratchArray<uint32_t>(host, (size_t)run->terms.problem->numSamples);
    return state;
}

void addJointMinimumPick(void *opaque, SelectionRun *run, const EngineParallel *parallel,
                         const Variable *pick)
{
    JointMinimumState *state = static_cast<JointMinimumState *>(opaque);
    state->pick =
        preparePairPick(&run->terms, pick, run->largestFeature, run->criterion == criterionNJMIM,
                        state->pickWithClass, &state->pickGroups);
    JointMinimumJob job = {run, state};
    runTask(parallel, run->numFeatures, jointMinimumTask, &job);
}

SelectionCandidate bestJointMinimum(void *opaque, SelectionRun *run, const EngineParallel *,
                                    double floor)
{
    JointMinimumState *state = static_cast<JointMinimumState *>(opaque);
    SelectionCandidate best = {-1, floor};
    for (int32_t j = 0; j < run->numFeatures; j++) {
        if (!run->picked[j]) {
            offerCandidate(&best, j, state->minimum[j]);
        }
    }
    return best;
}

void releaseJointMinimum(void *opaque, SelectionRun *run)
{
    JointMinimumState *state = static_cast<JointMinimumState *>(opaque);
    const EngineHost *host = run->terms.host;
    host->release(host->context, state->minimum);
    host->release(host->context, state->pickWithClass);
    releasePickGroups(host, &state->pickGroups);
    host->release(host->context, state);
}

} /* namespace */

const CriterionFamily jointMinimumFamily = {createJointMinimum, addJointMinimumPick,
                                            bestJointMinimum, releaseJointMinimum};

} /* namespace weighted_engine */
