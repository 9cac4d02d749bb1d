/*
 * The gathering of row-major columns into a column-major buffer: the four-by-four vector
 * path against the one-value-at-a-time loop, value for value, on seeded matrices of
 * several shapes, row ranges and buffer column lengths.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "python/src/Columns.h"

namespace {

using weightedinfo::gatherColumnRows;
using weightedinfo::gatherColumnRowsPlain;
using weightedinfo::StridedColumn;
using weightedinfo::ValueType;

TEST(ColumnGather, VectorPathCopiesTheValuesOfThePlainLoop)
{
    std::mt19937_64 rng(3);
    struct Shape {
        int32_t rows;
        int32_t columns;
        int32_t firstColumn;
        int32_t count;
    };
    const Shape shapes[] = {{1, 4, 0, 4},      {3, 7, 1, 5},    {257, 16, 0, 16},
                            {1000, 30, 3, 13}, {4099, 9, 2, 7}, {513, 40, 8, 32}};
    for (const Shape &shape : shapes) {
        std::vector<double> matrix((size_t)shape.rows * shape.columns);
        for (double &value : matrix) {
            uint64_t bits = rng();
            std::memcpy(&value, &bits, sizeof value); /* any bits: NaNs, denormals, -0.0 */
        }
        for (size_t length : {(size_t)shape.rows, (size_t)shape.rows + 5}) {
            const StridedColumn first{matrix.data() + shape.firstColumn, ValueType::Float64,
                                      shape.columns};
            std::vector<double> fast(length * shape.count, 0.0);
            std::vector<double> plain(length * shape.count, 0.0);
            gatherColumnRows(first, 1, shape.count, shape.rows, fast.data(), length);
            gatherColumnRowsPlain(first, 1, shape.count, shape.rows, plain.data(), length);
            ASSERT_EQ(0, std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(double)))
                << shape.rows << " x " << shape.columns;
        }
    }
}

} // namespace
