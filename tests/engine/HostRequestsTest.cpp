/*
 * What a selection asks of its host: a bounded number of blocks, not one per term or
 * per position.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "EngineTestSupport.h"
#include "emulated_host/EmulatedHost.h"
#include "gateways/HostEngine.h"

namespace {

using coretest::inCleanCall;
using namespace enginetest;

TEST(EngineSelection, HostRequestsDoNotGrowWithKOrFeatures)
{
    std::mt19937 rng(11);
    SelectionData small = makeSelectionData(rng, 500, 6, 10, WeightKind::random, 1.0);
    SelectionData large = makeSelectionData(rng, 500, 60, 10, WeightKind::random, 1.0);
    std::vector<SelectionCriterion> criteria(allCriteria, allCriteria + 4);
    criteria.insert(criteria.end(), newCriteria, newCriteria + 4);
    for (SelectionCriterion criterion : criteria) {
        engineSelection(hostEngine(), criterion, 2, small);
        size_t fewRequests = emulated::allocationsInLastCall();
        engineSelection(hostEngine(), criterion, 40, large);
        size_t manyPositions = emulated::allocationsInLastCall();
        /* 40 positions over 60 features are 2,400 terms: a request per term, or per
         * position, would show far beyond these bounds; reused buffers grow by
         * doubling, a few times at most. */
        EXPECT_LE(fewRequests, 48u) << "criterion " << criterion;
        EXPECT_LE(manyPositions, 56u)
            << "criterion " << criterion << ": a per-term or per-position "
            << "allocation is back";
    }
}

} // namespace
