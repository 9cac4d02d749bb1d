#include "engine/SelectionState.h"

/* MIM: score(X) = I_w(X;Y), the relevance every run computes first; each position
 * takes the unpicked feature of the highest score, so the picks are the k highest in
 * order of score (the first in feature order among equal scores, NaN never). */

namespace weighted_engine {

namespace {

void *createRelevance(SelectionRun *) { return nullptr; }

void addRelevancePick(void *, SelectionRun *, const EngineParallel *, const Variable *) {}

SelectionCandidate bestRelevance(void *, SelectionRun *run, const EngineParallel *, double floor)
{
    SelectionCandidate best = {-1, floor};
    for (int32_t j = 0; j < run->numFeatures; j++) {
        if (!run->picked[j]) {
            offerCandidate(&best, j, run->relevance[j]);
        }
    }
    return best;
}

void releaseRelevance(void *, SelectionRun *) {}

} /* namespace */

const CriterionFamily relevanceFamily = {createRelevance, addRelevancePick, bestRelevance,
                                         releaseRelevance};

} /* namespace weighted_engine */
