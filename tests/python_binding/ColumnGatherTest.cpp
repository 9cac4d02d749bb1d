/*
 * The gathering of row-major columns into a column-major buffer: the vector paths (four
 * by four doubles, sixteen by sixteen bytes) against the one-value-at-a-time loop, value
 * for value, on seeded matrices of several shapes, row ranges and buffer column lengths.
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

TEST(ColumnGather, BytePathCopiesTheBytesOfThePlainLoop)
{
    std::mt19937_64 rng(5);
    /* Row strides around the sixteen-byte blocks and the 32-row pairs of them, counts
     * below, at and past a group, sample counts around whole blocks; negative strides
     * read the rows from the last up. */
    const int32_t rowStrides[] = {16, 17, 31, 32, 33, 63, 100, 255, 256, 300, -40};
    const int32_t counts[] = {1, 2, 7, 15, 16, 17, 31, 32, 35};
    const int32_t sampleCounts[] = {1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 70, 4099};
    for (const ValueType type : {ValueType::UInt8, ValueType::Int8, ValueType::Bool}) {
        for (const int32_t rowStride : rowStrides) {
            const int32_t rowBytes = rowStride < 0 ? -rowStride : rowStride;
            for (const int32_t rows : sampleCounts) {
                std::vector<uint8_t> matrix((size_t)rows * rowBytes);
                for (uint8_t &value : matrix)
                    value = type == ValueType::Bool ? (uint8_t)(rng() & 1) : (uint8_t)rng();
                const uint8_t *firstRow =
                    rowStride < 0 ? matrix.data() + (size_t)(rows - 1) * rowBytes : matrix.data();
                for (const int32_t count : counts) {
                    if (count > rowBytes) continue;
                    /* Starts at the row's beginning and at an odd, unaligned column. */
                    for (const int32_t firstColumn : {0, std::min(3, rowBytes - count)}) {
                        for (const size_t length : {(size_t)rows, (size_t)rows + 37}) {
                            const StridedColumn first{firstRow + firstColumn, type, rowStride};
                            /* One byte of offset leaves the gathered columns unaligned. */
                            std::vector<uint8_t> fast(1 + length * count, 0xA5);
                            std::vector<uint8_t> plain(1 + length * count, 0xA5);
                            gatherColumnRows(first, 1, count, rows, fast.data() + 1, length);
                            gatherColumnRowsPlain(first, 1, count, rows, plain.data() + 1, length);
                            ASSERT_EQ(fast, plain)
                                << "type " << (int)type << ", row stride " << rowStride << ", "
                                << rows << " rows, " << count << " columns from " << firstColumn
                                << ", column length " << length;
                        }
                    }
                }
            }
        }
    }
}

} // namespace
