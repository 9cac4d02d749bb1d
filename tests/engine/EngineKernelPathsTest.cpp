/*
 * The engine's vector and fast kernels against their plain one-value-at-a-time
 * versions on seeded data, each path forced in turn: the same bytes, the same counts
 * and the same bits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/Variables.h"

namespace {

const VectorPath vectorPaths[] = {vectorPlain, vectorSse2, vectorAvx2};

/* Columns of every length up to past a few vector blocks, with values inside a window
 * of 256 states and, in some, one value that leaves it (below, above, NaN, infinite,
 * beyond the 32-bit range) at every kind of position: in a vector block, in the tail. */
TEST(EngineKernelPaths, WindowOffsetsAgreeOnEveryPath)
{
    if (widestVectorPath() < vectorAvx2) {
        GTEST_LOG_(INFO) << "this processor runs no AVX2; its path is not checked";
    }
    std::mt19937 rng(20261224);
    const double outsiders[] = {-1.0, 256.0, std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(), -1e300, 4294967296.5};
    for (int n = 1; n <= 70; ++n) {
        for (int variant = 0; variant <= 6; ++variant) {
            const int32_t windowStart = (int32_t)(rng() % 2001) - 1000;
            std::uniform_real_distribution<double> inside(0.0, 255.999);
            std::vector<double> column(n);
            for (double &value : column) {
                value = windowStart + inside(rng);
            }
            if (variant > 0) {
                column[rng() % n] = windowStart + outsiders[variant - 1];
            }
            std::vector<uint8_t> expected(n);
            int32_t expectedLow = 0;
            int32_t expectedHigh = 0;
            bool expectedInside =
                windowOffsetsPlain(column.data(), n, windowStart, expected.data(), &expectedLow, &expectedHigh);
            for (VectorPath path : vectorPaths) {
                if (path > widestVectorPath()) {
                    continue;
                }
                std::vector<uint8_t> offsets(n);
                int32_t low = 0;
                int32_t high = 0;
                bool isInside = windowOffsets(column.data(), n, windowStart, offsets.data(), &low, &high, path);
                const std::string what = "n " + std::to_string(n) + ", variant " + std::to_string(variant) + ", path " + std::to_string(path);
                ASSERT_EQ(isInside, expectedInside) << what;
                if (isInside) {
                    EXPECT_EQ(offsets, expected) << what;
                    EXPECT_EQ(low, expectedLow) << what;
                    EXPECT_EQ(high, expectedHigh) << what;
                }
            }
        }
    }
}

} // namespace
