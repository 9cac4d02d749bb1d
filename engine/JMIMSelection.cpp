#include <math.h>

#include "engine/SelectionState.h"

/* JMIM and NJMIM: the first pick has the highest I_w(X;Y); at a later position, with
 * the picks S_1 .. S_m in pick order and t_p the pair value of (S_p, X) as JMI (JMIM)
 * or DISR (NJMIM) computes it, I_w(S,X;Y) or I_w(S,X;Y) / H_w(S,X,Y),
 *   score(X) = M_m,  M_0 = +infinity,  M_p = (t_p < M_(p-1) or t_p is NaN) ? t_p : M_(p-1)
 * the minimum of the terms, NaN as soon as one term is NaN. */

namespace weighted_engine {

namespace {

struct JointMinimumState {
    /* M of every feature over the picks so far. */
    double *minimum;
    uint32_t *pickWithClass;
    PickGroups pickGroups;
    PairPick pick;
};

void jointMinimumTask(JointMinimumState *state, SelectionRun *run, int32_t worker, int32_t begin,
                      int32_t end)
{
    double *minimum = state->minimum;
    pairValuesInBatches(run, worker, &state->pick, begin, end,
                        [&](const int32_t *candidates, const double *values, int32_t count) {
                            for (int32_t c = 0; c < count; c++) {
                                const double term = values[c];
                                if (term < minimum[candidates[c]] || term != term) {
                                    minimum[candidates[c]] = term;
                                }
                            }
                        });
}

void createJointMinimum(JointMinimumState *state, SelectionRun *run)
{
    const EngineHost *host = run->terms.host;
    state->minimum = scratchArray<double>(host, (size_t)run->numFeatures);
    for (int32_t j = 0; j < run->numFeatures; j++) {
        state->minimum[j] = INFINITY;
    }
    state->pickWithClass = scratchArray<uint32_t>(host, (size_t)run->terms.problem->numSamples);
}

void addJointMinimumPick(JointMinimumState *state, SelectionRun *run,
                         const EngineParallel *parallel, const Variable *pick)
{
    state->pick =
        preparePairPick(&run->terms, pick, run->largestFeature, run->criterion == criterionNJMIM,
                        state->pickWithClass, &state->pickGroups);
    runOverFeatures<JointMinimumState, jointMinimumTask>(parallel, run, state);
}

SelectionCandidate bestJointMinimum(JointMinimumState *state, SelectionRun *run,
                                    const EngineParallel *, double floor)
{
    return bestOfScores(run, state->minimum, floor);
}

} /* namespace */

const CriterionFamily jointMinimumFamily =
    familyOver<JointMinimumState, createJointMinimum, addJointMinimumPick, bestJointMinimum>();

} /* namespace weighted_engine */
