/*
 * The engine's selections on parallel workers: the ranges are cut differently for
 * each chunk size and handed to three workers in turn, and the answers must not move
 * by a bit, for all eight criteria and every weight kind.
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

/* Copies of the engine's selections run on parallel workers: the ranges are cut
 * differently for each worker count, and the answers must not move. */
TEST(EngineSelection, WorkerRangesDoNotChangeABit)
{
    std::mt19937 rng(31);
    SelectionData data = makeSelectionData(rng, 800, 23, 6, WeightKind::random, 1.0);
    for (SelectionCriterion criterion : allCriteria) {
        const int k = 8;
        Selected expected = referenceSelection(criterion, k, data);
        for (int32_t chunk : {1, 4, 23}) {
            ThreadlessPool pool{chunk};
            EngineParallel parallel{&pool, 3, runInChunks, nullptr, nullptr};
            expectSameSelection(preparedSelection(&parallel, criterion, k, data), expected,
                                "criterion " + std::to_string(criterion) + ", chunk "
                                    + std::to_string(chunk));
        }
    }
}

TEST(EngineSelection, WorkerRangesDoNotChangeABitOfTheNewCriteria)
{
    std::mt19937 rng(32);
    for (WeightKind weightKind : allWeights) {
        SelectionData data = makeSelectionData(rng, 700, 19, 6, weightKind, 1.0);
        for (SelectionCriterion criterion : newCriteria) {
            for (int k : {2, 7, 19}) {
                Selected expected = naiveSelection(criterion, k, data);
                for (int32_t chunk : {1, 4, 19}) {
                    ThreadlessPool pool{chunk};
                    EngineParallel parallel{&pool, 3, runInChunks, nullptr, nullptr};
                    expectSameSelection(preparedSelection(&parallel, criterion, k, data), expected,
                                        "criterion " + std::to_string(criterion) + ", weights "
                                            + nameOf(weightKind) + ", k " + std::to_string(k)
                                            + ", chunk " + std::to_string(chunk));
                }
            }
        }
    }
}

/* The position hook sees every position once, in order, with the pick and the score
 * written there (-1 for a position without a pick). */
TEST(EngineSelection, ThePositionHookReportsEveryPosition)
{
    std::mt19937 rng(33);
    SelectionData data = makeSelectionData(rng, 300, 9, 5, WeightKind::random, 1.0);
    struct Report {
        int32_t position;
        int32_t feature;
        double score;
    };
    std::vector<SelectionCriterion> criteria(allCriteria, allCriteria + 4);
    criteria.insert(criteria.end(), newCriteria, newCriteria + 4);
    for (SelectionCriterion criterion : criteria) {
        std::vector<Report> reports;
        ThreadlessPool pool{4};
        EngineParallel parallel{
            &pool, 3, runInChunks,
            [](void *context, int32_t position, int32_t feature, double score) {
                static_cast<std::vector<Report> *>(context)->push_back({position, feature, score});
            },
            &reports};
        const int k = 9;
        Selected selected = preparedSelection(&parallel, criterion, k, data);
        ASSERT_EQ(reports.size(), (size_t)k) << "criterion " << criterion;
        for (int i = 0; i < k; ++i) {
            EXPECT_EQ(reports[i].position, i);
            if (reports[i].feature != -1) {
                EXPECT_EQ(reports[i].feature, selected.features[i]) << "criterion " << criterion;
            }
            EXPECT_TRUE(sameBits(reports[i].score, selected.scores[i]))
                << "criterion " << criterion;
        }
    }
}

} // namespace
