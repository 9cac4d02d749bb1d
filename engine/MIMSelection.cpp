#include "engine/SelectionState.h"

/* MIM: score(X) = I_w(X;Y), the relevance every run computes first; each position
 * takes the unpicked feature of the highest score, so the picks are the k highest in
 * order of score (the first in feature order among equal scores, NaN never). */

namespace weighted_engine {

namespace {

/* MIM keeps nothing beyond the run's relevance. */
struct RelevanceState {};

void createRelevance(RelevanceState *, SelectionRun *) {}

void addRelevancePick(RelevanceState *, SelectionRun *, const EngineParallel *, const Variable *) {}

SelectionCandidate bestRelevance(RelevanceState *, SelectionRun *run, const EngineParallel *,
                                 double floor)
{
    return bestOfScores(run, run->relevance, floor);
}

} /* namespace */

const CriterionFamily relevanceFamily =
    familyOver<RelevanceState, createRelevance, addRelevancePick, bestRelevance>();

} /* namespace weighted_engine */
