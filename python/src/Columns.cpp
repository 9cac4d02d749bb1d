#include "python/src/Columns.h"

#include <algorithm>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

using namespace weighted_engine;

namespace weightedinfo {

namespace {

/* Calls visit with a null pointer of the column's element type. */
template <typename Visit>
auto withElementType(ValueType type, Visit visit)
{
    switch (type) {
    case ValueType::Bool: return visit(static_cast<const bool *>(nullptr));
    case ValueType::Int8: return visit(static_cast<const int8_t *>(nullptr));
    case ValueType::UInt8: return visit(static_cast<const uint8_t *>(nullptr));
    case ValueType::Int16: return visit(static_cast<const int16_t *>(nullptr));
    case ValueType::UInt16: return visit(static_cast<const uint16_t *>(nullptr));
    case ValueType::Int32: return visit(static_cast<const int32_t *>(nullptr));
    case ValueType::UInt32: return visit(static_cast<const uint32_t *>(nullptr));
    case ValueType::Int64: return visit(static_cast<const int64_t *>(nullptr));
    case ValueType::UInt64: return visit(static_cast<const uint64_t *>(nullptr));
    case ValueType::Float32: return visit(static_cast<const float *>(nullptr));
    case ValueType::Float64: break;
    }
    return visit(static_cast<const double *>(nullptr));
}

} // namespace

std::size_t valueSize(ValueType type)
{
    return withElementType(type, [](auto typed) { return sizeof(*typed); });
}

void gatherColumns(const StridedColumn &first, std::ptrdiff_t columnStride, int32_t count,
                   int32_t numSamples, void *buffer)
{
    gatherColumnRows(first, columnStride, count, numSamples, buffer, (std::size_t)numSamples);
}

#if defined(__x86_64__) && defined(__GNUC__)
/* gatherColumnRows of doubles whose columns lie side by side in each row, four rows by
 * four columns at a time with AVX2: each block of sixteen values is read as four rows
 * and transposed into four columns (values are moved, never computed on). Returns the
 * number of columns gathered, a multiple of four; the caller gathers the rest. */
__attribute__((target("avx2"))) int32_t gatherDoubleRowsAvx2(const double *source,
                                                             std::ptrdiff_t rowStride,
                                                             int32_t count, int32_t numSamples,
                                                             double *target,
                                                             std::size_t bufferColumnLength)
{
    const int32_t wholeFours = count - count % 4;
    const int32_t rowsPerBlock = 256;
    for (int32_t begin = 0; begin < numSamples; begin += rowsPerBlock) {
        const int32_t end = std::min(numSamples, begin + rowsPerBlock);
        for (int32_t c = 0; c < wholeFours; c += 4) {
            double *copy = target + (std::size_t)c * bufferColumnLength;
            int32_t i = begin;
            for (; i + 4 <= end; i += 4) {
                const double *row = source + (std::ptrdiff_t)i * rowStride + c;
                const __m256d r0 = _mm256_loadu_pd(row);
                const __m256d r1 = _mm256_loadu_pd(row + rowStride);
                const __m256d r2 = _mm256_loadu_pd(row + 2 * rowStride);
                const __m256d r3 = _mm256_loadu_pd(row + 3 * rowStride);
                const __m256d low01 = _mm256_unpacklo_pd(r0, r1);
                const __m256d high01 = _mm256_unpackhi_pd(r0, r1);
                const __m256d low23 = _mm256_unpacklo_pd(r2, r3);
                const __m256d high23 = _mm256_unpackhi_pd(r2, r3);
                _mm256_storeu_pd(copy + i, _mm256_permute2f128_pd(low01, low23, 0x20));
                _mm256_storeu_pd(copy + bufferColumnLength + i,
                                 _mm256_permute2f128_pd(high01, high23, 0x20));
                _mm256_storeu_pd(copy + 2 * bufferColumnLength + i,
                                 _mm256_permute2f128_pd(low01, low23, 0x31));
                _mm256_storeu_pd(copy + 3 * bufferColumnLength + i,
                                 _mm256_permute2f128_pd(high01, high23, 0x31));
            }
            for (; i < end; i++) {
                for (int32_t k = 0; k < 4; k++) {
                    copy[(std::size_t)k * bufferColumnLength + i] =
                        source[(std::ptrdiff_t)i * rowStride + c + k];
                }
            }
        }
    }
    return wholeFours;
}
#endif

void gatherColumnRows(const StridedColumn &first, std::ptrdiff_t columnStride, int32_t count,
                      int32_t numSamples, void *buffer, std::size_t bufferColumnLength)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (first.type == ValueType::Float64 && columnStride == 1 && first.stride > 4
        && widestVectorPath() == vectorAvx2) {
        const int32_t gathered =
            gatherDoubleRowsAvx2(static_cast<const double *>(first.data), first.stride, count,
                                 numSamples, static_cast<double *>(buffer), bufferColumnLength);
        if (gathered == count) return;
        const StridedColumn rest{static_cast<const double *>(first.data) + gathered, first.type,
                                 first.stride};
        gatherColumnRowsPlain(rest, columnStride, count - gathered, numSamples,
                              static_cast<double *>(buffer)
                                  + (std::size_t)gathered * bufferColumnLength,
                              bufferColumnLength);
        return;
    }
#endif
    gatherColumnRowsPlain(first, columnStride, count, numSamples, buffer, bufferColumnLength);
}

void gatherColumnRowsPlain(const StridedColumn &first, std::ptrdiff_t columnStride, int32_t count,
                           int32_t numSamples, void *buffer, std::size_t bufferColumnLength)
{
    withElementType(first.type, [&](auto typed) {
        using Value = std::remove_const_t<std::remove_pointer_t<decltype(typed)>>;
        const Value *source = static_cast<const Value *>(first.data);
        Value *target = static_cast<Value *>(buffer);
        /* Blocks of rows small enough that their cache lines stay near while every
         * column of the group is copied out of them. */
        const int32_t rowsPerBlock = 256;
        for (int32_t begin = 0; begin < numSamples; begin += rowsPerBlock) {
            const int32_t end = std::min(numSamples, begin + rowsPerBlock);
            for (int32_t c = 0; c < count; c++) {
                const Value *column = source + (std::ptrdiff_t)c * columnStride;
                Value *copy = target + (std::size_t)c * bufferColumnLength;
                for (int32_t i = begin; i < end; i++)
                    copy[i] = column[(std::ptrdiff_t)i * first.stride];
            }
        }
        return 0;
    });
}

Variable prepareColumn(const EngineHost *host, Scratch *scratch, const StridedColumn &column,
                       int32_t numSamples, uint32_t *labels)
{
    return withElementType(column.type, [&](auto typed) {
        using Value = std::remove_const_t<std::remove_pointer_t<decltype(typed)>>;
        return prepareStrided<Value>(host, scratch, static_cast<const Value *>(column.data),
                                     column.stride, numSamples, labels);
    });
}

Variable prepareNarrowingColumn(const EngineHost *host, Scratch *scratch,
                                const StridedColumn &column, int32_t numSamples, uint32_t *labels,
                                uint8_t *narrowLabels)
{
    return withElementType(column.type, [&](auto typed) {
        using Value = std::remove_const_t<std::remove_pointer_t<decltype(typed)>>;
        return prepareNarrowing<Value>(host, scratch, static_cast<const Value *>(column.data),
                                       column.stride, numSamples, labels, narrowLabels);
    });
}

int32_t discretiseColumn(const EngineHost *host, const StridedColumn &column, int32_t numSamples,
                         uint32_t *labels)
{
    return withElementType(column.type, [&](auto typed) {
        using Value = std::remove_const_t<std::remove_pointer_t<decltype(typed)>>;
        return discretiseStrided<Value>(host, static_cast<const Value *>(column.data),
                                        column.stride, numSamples, labels);
    });
}

} // namespace weightedinfo
