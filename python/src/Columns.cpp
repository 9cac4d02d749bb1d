#include "python/src/Columns.h"

#include <algorithm>
#include <cstdlib>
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
    _mm256_zeroupper();
    return wholeFours;
}

/* Sixteen rows of sixteen bytes turned into their sixteen columns, within each 128-bit
 * lane: afterwards rows[k] holds byte k of every row, in row order. Each interleaving
 * step rotates the eight bits of a byte's row number (high) and place (low) left by one,
 * so four steps swap the two. */
static inline void transposeBytes(__m128i rows[16])
{
#pragma GCC unroll 16
    for (int step = 0; step < 4; step++) {
        __m128i next[16];
#pragma GCC unroll 16
        for (int j = 0; j < 8; j++) {
            next[2 * j] = _mm_unpacklo_epi8(rows[j], rows[j + 8]);
            next[2 * j + 1] = _mm_unpackhi_epi8(rows[j], rows[j + 8]);
        }
#pragma GCC unroll 16
        for (int j = 0; j < 16; j++) rows[j] = next[j];
    }
}

/* transposeBytes in both lanes of sixteen 256-bit rows at once. */
__attribute__((target("avx2"))) static inline void transposeByteLanes(__m256i rows[16])
{
#pragma GCC unroll 16
    for (int step = 0; step < 4; step++) {
        __m256i next[16];
#pragma GCC unroll 16
        for (int j = 0; j < 8; j++) {
            next[2 * j] = _mm256_unpacklo_epi8(rows[j], rows[j + 8]);
            next[2 * j + 1] = _mm256_unpackhi_epi8(rows[j], rows[j + 8]);
        }
#pragma GCC unroll 16
        for (int j = 0; j < 16; j++) rows[j] = next[j];
    }
}

/* How many rows ahead of the rows being transposed the byte gathers fetch the next, when
 * rows lie at least fetchAheadRowBytes apart: far enough for memory to answer. Rows that
 * far apart defeat the processor's own prefetching (measured); closer rows are fetched
 * faster without the extra instructions. */
constexpr int32_t byteRowsAhead = 128;
constexpr std::ptrdiff_t fetchAheadRowBytes = 1536;

/* Rows begin .. end - 1 of sixteen one-byte columns side by side, one value at a time. */
static void gatherByteRowsPlain(const uint8_t *source, std::ptrdiff_t rowStride, int32_t begin,
                                int32_t end, uint8_t *target, std::size_t bufferColumnLength)
{
    for (int32_t k = 0; k < columnsPerGroup; k++) {
        for (int32_t i = begin; i < end; i++)
            target[(std::size_t)k * bufferColumnLength + i] =
                source[(std::ptrdiff_t)i * rowStride + k];
    }
}

/* gatherColumnRows of one-byte values whose columns lie side by side in each row,
 * sixteen rows by sixteen columns at a time with SSE2: each block is read as sixteen
 * rows and transposed into sixteen columns (values are moved, never computed on).
 * Returns the number of columns gathered, a multiple of sixteen; the caller gathers
 * the rest. */
static int32_t gatherByteRowsSse2(const uint8_t *source, std::ptrdiff_t rowStride, int32_t count,
                                  int32_t numSamples, uint8_t *target,
                                  std::size_t bufferColumnLength)
{
    const int32_t wholeGroups = count - count % columnsPerGroup;
    const int32_t wholeRows = numSamples - numSamples % 16;
    const bool farRows = std::abs(rowStride) >= fetchAheadRowBytes;
    for (int32_t i = 0; i < wholeRows; i += 16) {
        for (int32_t c = 0; c < wholeGroups; c += columnsPerGroup) {
            const uint8_t *row = source + (std::ptrdiff_t)i * rowStride + c;
            const bool fetchAhead = farRows && i + 16 + byteRowsAhead <= numSamples;
            __m128i block[16];
#pragma GCC unroll 16
            for (int r = 0; r < 16; r++) {
                const uint8_t *values = row + (std::ptrdiff_t)r * rowStride;
                if (fetchAhead)
                    _mm_prefetch(reinterpret_cast<const char *>(values + byteRowsAhead * rowStride),
                                 _MM_HINT_T0);
                block[r] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(values));
            }
            transposeBytes(block);
            uint8_t *copy = target + (std::size_t)c * bufferColumnLength + i;
#pragma GCC unroll 16
            for (int k = 0; k < 16; k++)
                _mm_storeu_si128(
                    reinterpret_cast<__m128i *>(copy + (std::size_t)k * bufferColumnLength),
                    block[k]);
        }
    }
    for (int32_t c = 0; c < wholeGroups; c += columnsPerGroup)
        gatherByteRowsPlain(source + c, rowStride, wholeRows, numSamples,
                            target + (std::size_t)c * bufferColumnLength, bufferColumnLength);
    return wholeGroups;
}

/* gatherByteRowsSse2 thirty-two rows at a time with AVX2: rows i and i + 16 share a
 * register, one in each lane, so that a transposed register holds thirty-two rows of a
 * column. */
__attribute__((target("avx2"))) static int32_t gatherByteRowsAvx2(const uint8_t *source,
                                                                  std::ptrdiff_t rowStride,
                                                                  int32_t count, int32_t numSamples,
                                                                  uint8_t *target,
                                                                  std::size_t bufferColumnLength)
{
    const int32_t wholeGroups = count - count % columnsPerGroup;
    const int32_t wholeRows = numSamples - numSamples % 32;
    const bool farRows = std::abs(rowStride) >= fetchAheadRowBytes;
    for (int32_t i = 0; i < wholeRows; i += 32) {
        for (int32_t c = 0; c < wholeGroups; c += columnsPerGroup) {
            const uint8_t *row = source + (std::ptrdiff_t)i * rowStride + c;
            const bool fetchAhead = farRows && i + 32 + byteRowsAhead <= numSamples;
            __m256i block[16];
#pragma GCC unroll 16
            for (int r = 0; r < 16; r++) {
                const uint8_t *low = row + (std::ptrdiff_t)r * rowStride;
                const uint8_t *high = low + 16 * rowStride;
                if (fetchAhead) {
                    _mm_prefetch(reinterpret_cast<const char *>(low + byteRowsAhead * rowStride),
                                 _MM_HINT_T0);
                    _mm_prefetch(reinterpret_cast<const char *>(high + byteRowsAhead * rowStride),
                                 _MM_HINT_T0);
                }
                block[r] = _mm256_inserti128_si256(
                    _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(low))),
                    _mm_loadu_si128(reinterpret_cast<const __m128i *>(high)), 1);
            }
            transposeByteLanes(block);
            uint8_t *copy = target + (std::size_t)c * bufferColumnLength + i;
#pragma GCC unroll 16
            for (int k = 0; k < 16; k++)
                _mm256_storeu_si256(
                    reinterpret_cast<__m256i *>(copy + (std::size_t)k * bufferColumnLength),
                    block[k]);
        }
    }
    _mm256_zeroupper();
    if (wholeRows == numSamples) return wholeGroups;
    gatherByteRowsSse2(source + (std::ptrdiff_t)wholeRows * rowStride, rowStride, wholeGroups,
                       numSamples - wholeRows, target + wholeRows, bufferColumnLength);
    return wholeGroups;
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
    if (valueSize(first.type) == 1 && columnStride == 1 && count >= columnsPerGroup) {
        const uint8_t *source = static_cast<const uint8_t *>(first.data);
        uint8_t *target = static_cast<uint8_t *>(buffer);
        const int32_t gathered = widestVectorPath() == vectorAvx2
            ? gatherByteRowsAvx2(source, first.stride, count, numSamples, target,
                                 bufferColumnLength)
            : gatherByteRowsSse2(source, first.stride, count, numSamples, target,
                                 bufferColumnLength);
        if (gathered == count) return;
        const StridedColumn rest{source + gathered, first.type, first.stride};
        gatherColumnRowsPlain(rest, columnStride, count - gathered, numSamples,
                              target + (std::size_t)gathered * bufferColumnLength,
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
