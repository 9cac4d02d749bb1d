#include "engine/Variables.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "engine/Scratch.h"

namespace weighted_engine {

#ifdef __SSE2__
/* floorToState of values[0] and values[1] in lanes 0 and 1 (lanes 2 and 3 repeat
 * lane 0): truncate the values inside the 32-bit range (others count as 0.0 there),
 * subtract one where the truncation lies above the value, and put INT32_MIN where the
 * value was outside (or NaN). */
static inline __m128i twoFloors(const double *values)
{
    const __m128d value = _mm_loadu_pd(values);
    const __m128d inRange = _mm_and_pd(_mm_cmpge_pd(value, _mm_set1_pd(-2147483648.0)),
                                       _mm_cmplt_pd(value, _mm_set1_pd(2147483648.0)));
    const __m128d inside = _mm_and_pd(value, inRange);
    const __m128i truncated = _mm_cvttpd_epi32(inside);
    const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(truncated), inside);
    /* 64-bit lane masks to the two low 32-bit lanes. */
    const __m128i aboveMask = _mm_shuffle_epi32(_mm_castpd_si128(above), _MM_SHUFFLE(3, 3, 2, 0));
    const __m128i inRangeMask =
        _mm_shuffle_epi32(_mm_castpd_si128(inRange), _MM_SHUFFLE(3, 3, 2, 0));
    const __m128i floored = _mm_add_epi32(truncated, aboveMask);
    const __m128i state = _mm_or_si128(_mm_and_si128(inRangeMask, floored),
                                       _mm_andnot_si128(inRangeMask, _mm_set1_epi32(INT32_MIN)));
    return _mm_shuffle_epi32(state, _MM_SHUFFLE(0, 0, 1, 0));
}

/* Lane by lane, the lower (or higher) of value and kept. */
static inline __m128i lowerLanes(__m128i value, __m128i kept)
{
    const __m128i isLower = _mm_cmplt_epi32(value, kept);
    return _mm_or_si128(_mm_and_si128(isLower, value), _mm_andnot_si128(isLower, kept));
}

static inline __m128i higherLanes(__m128i value, __m128i kept)
{
    const __m128i isHigher = _mm_cmpgt_epi32(value, kept);
    return _mm_or_si128(_mm_and_si128(isHigher, value), _mm_andnot_si128(isHigher, kept));
}

/* The lowest and the highest of the four lanes of lows and highs, folded into *low
 * and *high. */
static void foldLanes(__m128i lows, __m128i highs, int32_t *low, int32_t *high)
{
    int32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), lows);
    for (int32_t lane : lanes) {
        *low = std::min(*low, lane);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), highs);
    for (int32_t lane : lanes) {
        *high = std::max(*high, lane);
    }
}
#endif

void floorsOfDoubles(const double *samples, int32_t numSamples, int32_t *floors, int32_t *smallest,
                     int32_t *largest)
{
    int32_t low = INT32_MAX;
    int32_t high = INT32_MIN;
    int32_t i = 0;
#ifdef __SSE2__
    __m128i lows = _mm_set1_epi32(INT32_MAX);
    __m128i highs = _mm_set1_epi32(INT32_MIN);
    for (; i + 2 <= numSamples; i += 2) {
        const __m128i state = twoFloors(samples + i);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(floors + i), state);
        lows = lowerLanes(state, lows);
        highs = higherLanes(state, highs);
    }
    foldLanes(lows, highs, &low, &high);
#endif
    for (; i < numSamples; i++) {
        const int32_t floored = floorToState(samples[i]);
        floors[i] = floored;
        low = std::min(low, floored);
        high = std::max(high, floored);
    }
    *smallest = low;
    *largest = high;
}

int32_t discretiseFloors(const EngineHost *host, const int32_t *floors, int32_t numSamples,
                         int32_t smallest, int32_t largest, uint32_t *labels)
{
    if (numSamples <= 0) {
        return 0;
    }
    if ((int64_t)largest - (int64_t)smallest >= (int64_t)INT32_MAX) {
        host->fail(host->context, tooManyStatesMessage);
    }
    for (int64_t begin = 0, end = 0; begin < numSamples; begin = end) {
        stopIfAsked(host);
        end = stopBlockEnd(begin, (int64_t)numSamples);
        for (int32_t i = (int32_t)begin; i < (int32_t)end; i++) {
            labels[i] = (uint32_t)floors[i] - (uint32_t)smallest;
        }
    }
    return largest - smallest + 1;
}

/* Spans up to this multiple of the number of samples are compacted through a table
 * of one entry per state; wider ones by sorting the labels. */
constexpr int64_t denseSpanFactor = 4;

int32_t compactLabels(const EngineHost *host, Scratch *scratch, uint32_t *labels,
                      int32_t numSamples, int32_t span)
{
    if (numSamples <= 0) {
        return 0;
    }
    if ((int64_t)span <= denseSpanFactor * numSamples + 1024) {
        uint32_t *newLabel = reserve<uint32_t>(host, scratch, (size_t)span);
        for (int64_t begin = 0, end = 0; begin < numSamples; begin = end) {
            stopIfAsked(host);
            end = stopBlockEnd(begin, (int64_t)numSamples);
            for (int32_t i = (int32_t)begin; i < (int32_t)end; i++) {
                newLabel[labels[i]] = 1;
            }
        }
        uint32_t numStates = 0;
        for (int32_t state = 0; state < span; state++) {
            uint32_t present = newLabel[state];
            newLabel[state] = numStates;
            numStates += present;
        }
        if ((int32_t)numStates != span) {
            for (int64_t begin = 0, end = 0; begin < numSamples; begin = end) {
                stopIfAsked(host);
                end = stopBlockEnd(begin, (int64_t)numSamples);
                for (int32_t i = (int32_t)begin; i < (int32_t)end; i++) {
                    labels[i] = newLabel[labels[i]];
                }
            }
        }
        memset(newLabel, 0, (size_t)span * sizeof(uint32_t));
        return (int32_t)numStates;
    }
    uint32_t *distinct = reserve<uint32_t>(host, scratch, (size_t)numSamples);
    std::copy(labels, labels + numSamples, distinct);
    std::sort(distinct, distinct + numSamples);
    uint32_t *end = std::unique(distinct, distinct + numSamples);
    for (int32_t i = 0; i < numSamples; i++) {
        labels[i] = (uint32_t)(std::lower_bound(distinct, end, labels[i]) - distinct);
    }
    int32_t numStates = (int32_t)(end - distinct);
    memset(distinct, 0, (size_t)numSamples * sizeof(uint32_t));
    return numStates;
}

/* The scan for present states stops once all span of them are met: the labels are
 * then compact already. */
int32_t compactNarrow(uint8_t *narrowLabels, int32_t numSamples, int32_t span)
{
    uint8_t present[maxNarrowStates] = {0};
    /* The labels are only read here: no store to present can change them. */
    const uint8_t *__restrict labels = narrowLabels;
    int32_t numPresent = 0;
    for (int32_t i = 0; i < numSamples && numPresent < span; i++) {
        numPresent += present[labels[i]] ^ 1;
        present[labels[i]] = 1;
    }
    if (numPresent == span) {
        return span;
    }
    uint8_t newLabel[maxNarrowStates];
    int32_t numStates = 0;
    for (int32_t state = 0; state < span; state++) {
        newLabel[state] = (uint8_t)numStates;
        numStates += present[state];
    }
    for (int32_t i = 0; i < numSamples; i++) {
        narrowLabels[i] = newLabel[narrowLabels[i]];
    }
    return numStates;
}

/* Subtracts shift from each of numSamples bytes, sixteen at a time where the
 * processor allows. */
static void lowerBytes(uint8_t *bytes, int32_t numSamples, uint8_t shift)
{
    int32_t i = 0;
#ifdef __SSE2__
    const __m128i shifts = _mm_set1_epi8((char)shift);
    for (; i + 16 <= numSamples; i += 16) {
        __m128i *block = reinterpret_cast<__m128i *>(bytes + i);
        _mm_storeu_si128(block, _mm_sub_epi8(_mm_loadu_si128(block), shifts));
    }
#endif
    for (; i < numSamples; i++) {
        bytes[i] = (uint8_t)(bytes[i] - shift);
    }
}

/* A one-byte value's floor minus the smallest floor its type holds: order-keeping
 * bytes. */
template <typename Value>
static inline uint8_t byteKey(Value value)
{
    return (uint8_t)(floorToState(value) - floorToState(std::numeric_limits<Value>::min()));
}

#ifdef __SSE2__
/* byteKey of sixteen stored values of Value: int8_t has its sign bit flipped, bool
 * counts every nonzero byte as true. */
template <typename Value>
static inline __m128i sixteenKeys(const uint8_t *stored)
{
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(stored));
    if constexpr (std::is_same_v<Value, bool>) {
        return _mm_min_epu8(bytes, _mm_set1_epi8(1));
    } else if constexpr (std::is_signed_v<Value>) {
        return _mm_xor_si128(bytes, _mm_set1_epi8((char)0x80));
    } else {
        return bytes;
    }
}
#endif

template <typename Value>
Variable prepareByteColumn(const Value *samples, ptrdiff_t stride, int32_t numSamples,
                           uint8_t *narrowLabels)
{
    static_assert(sizeof(Value) == 1, "one-byte values only");
    Variable variable = {nullptr, 0, narrowLabels};
    if (numSamples <= 0) {
        return variable;
    }
    uint8_t low = UINT8_MAX;
    uint8_t high = 0;
    int32_t i = 0;
    if (stride == 1) {
#ifdef __SSE2__
        /* Stored bytes are read as bytes: a bool byte other than 0 and 1 is then
         * still true. */
        const uint8_t *stored = reinterpret_cast<const uint8_t *>(samples);
        __m128i lows = _mm_set1_epi8((char)UINT8_MAX);
        __m128i highs = _mm_setzero_si128();
        for (; i + 16 <= numSamples; i += 16) {
            const __m128i keys = sixteenKeys<Value>(stored + i);
            lows = _mm_min_epu8(lows, keys);
            highs = _mm_max_epu8(highs, keys);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(narrowLabels + i), keys);
        }
        uint8_t lanes[16];
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), lows);
        for (uint8_t lane : lanes) {
            low = std::min(low, lane);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), highs);
        for (uint8_t lane : lanes) {
            high = std::max(high, lane);
        }
#endif
    }
    for (; i < numSamples; i++) {
        const uint8_t key = byteKey(samples[(ptrdiff_t)i * stride]);
        narrowLabels[i] = key;
        low = std::min(low, key);
        high = std::max(high, key);
    }
    if (low != 0) {
        lowerBytes(narrowLabels, numSamples, low);
    }
    variable.numStates = compactNarrow(narrowLabels, numSamples, (int32_t)high - (int32_t)low + 1);
    return variable;
}

int32_t compactByteStates(const uint8_t *bytes, int32_t numSamples)
{
    if (numSamples <= 0) {
        return 0;
    }
    uint8_t high = 0;
    int32_t i = 0;
#ifdef __SSE2__
    __m128i highs = _mm_setzero_si128();
    for (; i + 16 <= numSamples; i += 16) {
        highs = _mm_max_epu8(highs, _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + i)));
    }
    uint8_t lanes[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), highs);
    for (uint8_t lane : lanes) {
        high = std::max(high, lane);
    }
#endif
    for (; i < numSamples; i++) {
        high = std::max(high, bytes[i]);
    }
    const int32_t span = (int32_t)high + 1;
    uint8_t present[maxNarrowStates] = {0};
    int32_t numPresent = 0;
    for (i = 0; i < numSamples && numPresent < span; i++) {
        numPresent += present[bytes[i]] ^ 1;
        present[bytes[i]] = 1;
    }
    return numPresent == span ? span : 0;
}

template Variable prepareByteColumn<bool>(const bool *, ptrdiff_t, int32_t, uint8_t *);
template Variable prepareByteColumn<int8_t>(const int8_t *, ptrdiff_t, int32_t, uint8_t *);
template Variable prepareByteColumn<uint8_t>(const uint8_t *, ptrdiff_t, int32_t, uint8_t *);

/* Narrow labels of floors spanning at most maxNarrowStates states from smallest.
 * Returns the number of states. */
static int32_t narrowFromFloors(const int32_t *floors, int32_t numSamples, int32_t smallest,
                                int32_t span, uint8_t *narrowLabels)
{
    for (int32_t i = 0; i < numSamples; i++) {
        narrowLabels[i] = (uint8_t)(floors[i] - smallest);
    }
    return compactNarrow(narrowLabels, numSamples, span);
}

/* windowOffsetsPlain of either element type. */
template <typename Value>
static bool plainWindowOffsets(const Value *samples, int32_t numSamples, int32_t windowStart,
                               uint8_t *offsets, int32_t *lowest, int32_t *highest)
{
    int32_t low = maxNarrowStates;
    int32_t high = -1;
    for (int32_t i = 0; i < numSamples; i++) {
        const int64_t offset = (int64_t)floorToState(samples[i]) - windowStart;
        if (offset < 0 || offset >= maxNarrowStates) {
            return false;
        }
        offsets[i] = (uint8_t)offset;
        low = std::min(low, (int32_t)offset);
        high = std::max(high, (int32_t)offset);
    }
    *lowest = low;
    *highest = high;
    return true;
}

bool windowOffsetsPlain(const double *samples, int32_t numSamples, int32_t windowStart,
                        uint8_t *offsets, int32_t *lowest, int32_t *highest)
{
    return plainWindowOffsets(samples, numSamples, windowStart, offsets, lowest, highest);
}

bool windowOffsetsPlain(const int32_t *samples, int32_t numSamples, int32_t windowStart,
                        uint8_t *offsets, int32_t *lowest, int32_t *highest)
{
    return plainWindowOffsets(samples, numSamples, windowStart, offsets, lowest, highest);
}

#if defined(__SSE2__) || (defined(__x86_64__) && defined(__GNUC__))
/* windowOffsets once a vector path has done the values before i, their offsets lying
 * in [low, high]: the rest one value at a time, and the extremes of all. */
template <typename Value>
static bool finishWindowOffsets(const Value *samples, int32_t numSamples, int32_t i,
                                int32_t windowStart, uint8_t *offsets, int32_t low, int32_t high,
                                int32_t *lowest, int32_t *highest)
{
    int32_t tailLow = maxNarrowStates;
    int32_t tailHigh = -1;
    if (!windowOffsetsPlain(samples + i, numSamples - i, windowStart, offsets + i, &tailLow,
                            &tailHigh)) {
        return false;
    }
    *lowest = std::min(low, tailLow);
    *highest = std::max(high, tailHigh);
    return true;
}
#endif

#ifdef __SSE2__
/* A floor's offset from a window start within the 32-bit range, taken modulo 2^32,
 * falls in [0, 256) only when the true difference does: the vector paths compare
 * wrapped 32-bit offsets. */

/* windowOffsetsPlain two values at a time with SSE2. */
static bool windowOffsetsSse2(const double *samples, int32_t numSamples, int32_t windowStart,
                              uint8_t *offsets, int32_t *lowest, int32_t *highest)
{
    const __m128i start = _mm_set1_epi32(windowStart);
    const __m128i lastOffset = _mm_set1_epi32(maxNarrowStates - 1);
    __m128i outside = _mm_setzero_si128();
    __m128i lows = _mm_set1_epi32(maxNarrowStates);
    __m128i highs = _mm_set1_epi32(-1);
    int32_t i = 0;
    for (; i + 2 <= numSamples; i += 2) {
        const __m128i offset = _mm_sub_epi32(twoFloors(samples + i), start);
        outside = _mm_or_si128(outside, _mm_cmplt_epi32(offset, _mm_setzero_si128()));
        outside = _mm_or_si128(outside, _mm_cmpgt_epi32(offset, lastOffset));
        lows = lowerLanes(offset, lows);
        highs = higherLanes(offset, highs);
        offsets[i] = (uint8_t)_mm_cvtsi128_si32(offset);
        offsets[i + 1] = (uint8_t)_mm_cvtsi128_si32(_mm_srli_si128(offset, 4));
    }
    if (_mm_movemask_epi8(outside) != 0) {
        return false;
    }
    int32_t low = maxNarrowStates;
    int32_t high = -1;
    foldLanes(lows, highs, &low, &high);
    return finishWindowOffsets(samples, numSamples, i, windowStart, offsets, low, high, lowest,
                               highest);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
/* How far ahead of the values being turned into offsets the next are fetched, in
 * bytes. */
constexpr uintptr_t prefetchDistance = 8192;

/* Clears the upper halves of the vector registers before code without AVX runs again
 * (the compiler leaves them set on some paths out of a function, and code without AVX
 * then runs slowly on this thread). */
__attribute__((target("avx2"))) static inline void leaveAvx2() { _mm256_zeroupper(); }

/* Each lane rounded toward minus infinity, exactly. */
__attribute__((target("avx2"))) static inline __m256d roundDown(__m256d values)
{
    return _mm256_round_pd(values, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

/* windowOffsetsPlain sixteen values at a time with AVX2: the floor instruction rounds
 * toward minus infinity exactly, and the truncating conversion of a value outside the
 * 32-bit range (or NaN) gives INT32_MIN, which is floorToState's answer there. */
__attribute__((target("avx2"))) static bool windowOffsetsAvx2(const double *samples,
                                                              int32_t numSamples,
                                                              int32_t windowStart, uint8_t *offsets,
                                                              int32_t *lowest, int32_t *highest)
{
    const __m256i start = _mm256_set1_epi32(windowStart);
    __m256i lows = _mm256_set1_epi32(maxNarrowStates);
    __m256i highs = _mm256_set1_epi32(-1);
    int32_t i = 0;
    for (; i + 16 <= numSamples; i += 16) {
        /* The two lines of values 8 kB ahead, fetched while these are worked on (a
         * hint: an address past the column is never read). */
        const uintptr_t ahead = reinterpret_cast<uintptr_t>(samples + i) + prefetchDistance;
        _mm_prefetch(reinterpret_cast<const char *>(ahead), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(ahead + 64), _MM_HINT_T0);
        const __m128i floor0 = _mm256_cvttpd_epi32(roundDown(_mm256_loadu_pd(samples + i)));
        const __m128i floor1 = _mm256_cvttpd_epi32(roundDown(_mm256_loadu_pd(samples + i + 4)));
        const __m128i floor2 = _mm256_cvttpd_epi32(roundDown(_mm256_loadu_pd(samples + i + 8)));
        const __m128i floor3 = _mm256_cvttpd_epi32(roundDown(_mm256_loadu_pd(samples + i + 12)));
        const __m256i first = _mm256_sub_epi32(_mm256_set_m128i(floor1, floor0), start);
        const __m256i second = _mm256_sub_epi32(_mm256_set_m128i(floor3, floor2), start);
        lows = _mm256_min_epi32(lows, _mm256_min_epi32(first, second));
        highs = _mm256_max_epi32(highs, _mm256_max_epi32(first, second));
        const __m128i low16 =
            _mm_packs_epi32(_mm256_castsi256_si128(first), _mm256_extracti128_si256(first, 1));
        const __m128i high16 =
            _mm_packs_epi32(_mm256_castsi256_si128(second), _mm256_extracti128_si256(second, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(offsets + i), _mm_packus_epi16(low16, high16));
    }
    int32_t lanes[8];
    int32_t low = maxNarrowStates;
    int32_t high = -1;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(lanes), lows);
    for (int32_t lane : lanes) {
        low = std::min(low, lane);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(lanes), highs);
    for (int32_t lane : lanes) {
        high = std::max(high, lane);
    }
    leaveAvx2();
    if (low < 0 || high >= maxNarrowStates) {
        return false;
    }
    return finishWindowOffsets(samples, numSamples, i, windowStart, offsets, low, high, lowest,
                               highest);
}

/* windowOffsetsPlain of 32-bit integers thirty-two at a time with AVX2: the offsets
 * are packed to bytes (their order restored across the 128-bit lanes) and checked all
 * at once, an offset outside [0, 256) setting a bit above the lowest eight. */
__attribute__((target("avx2"))) static bool windowOffsetsAvx2(const int32_t *samples,
                                                              int32_t numSamples,
                                                              int32_t windowStart, uint8_t *offsets,
                                                              int32_t *lowest, int32_t *highest)
{
    const __m256i start = _mm256_set1_epi32(windowStart);
    const __m256i laneOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    __m256i outside = _mm256_setzero_si256();
    __m256i lows = _mm256_set1_epi8((char)UINT8_MAX);
    __m256i highs = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 32 <= numSamples; i += 32) {
        const __m256i *values = reinterpret_cast<const __m256i *>(samples + i);
        const __m256i first = _mm256_sub_epi32(_mm256_loadu_si256(values), start);
        const __m256i second = _mm256_sub_epi32(_mm256_loadu_si256(values + 1), start);
        const __m256i third = _mm256_sub_epi32(_mm256_loadu_si256(values + 2), start);
        const __m256i fourth = _mm256_sub_epi32(_mm256_loadu_si256(values + 3), start);
        outside = _mm256_or_si256(
            outside,
            _mm256_or_si256(_mm256_or_si256(first, second), _mm256_or_si256(third, fourth)));
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(_mm256_packus_epi32(first, second),
                                                            _mm256_packus_epi32(third, fourth)),
                                        laneOrder);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(offsets + i), bytes);
        lows = _mm256_min_epu8(lows, bytes);
        highs = _mm256_max_epu8(highs, bytes);
    }
    const bool inside = _mm256_testz_si256(outside, _mm256_set1_epi32(~(maxNarrowStates - 1)));
    uint8_t lanes[32];
    int32_t low = maxNarrowStates;
    int32_t high = -1;
    if (i > 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(lanes), lows);
        low = *std::min_element(lanes, lanes + 32);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(lanes), highs);
        high = *std::max_element(lanes, lanes + 32);
    }
    leaveAvx2();
    if (!inside) {
        return false;
    }
    return finishWindowOffsets(samples, numSamples, i, windowStart, offsets, low, high, lowest,
                               highest);
}
#endif

VectorPath widestVectorPath()
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (__builtin_cpu_supports("avx2")) {
        return vectorAvx2;
    }
#endif
#ifdef __SSE2__
    return vectorSse2;
#else
    return vectorPlain;
#endif
}

bool windowOffsets(const double *samples, int32_t numSamples, int32_t windowStart, uint8_t *offsets,
                   int32_t *lowest, int32_t *highest, VectorPath path)
{
    switch (path) {
#if defined(__x86_64__) && defined(__GNUC__)
    case vectorAvx2:
        return windowOffsetsAvx2(samples, numSamples, windowStart, offsets, lowest, highest);
#endif
#ifdef __SSE2__
    case vectorSse2:
        return windowOffsetsSse2(samples, numSamples, windowStart, offsets, lowest, highest);
#endif
    default: return windowOffsetsPlain(samples, numSamples, windowStart, offsets, lowest, highest);
    }
}

bool windowOffsets(const int32_t *samples, int32_t numSamples, int32_t windowStart,
                   uint8_t *offsets, int32_t *lowest, int32_t *highest, VectorPath path)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (path == vectorAvx2) {
        return windowOffsetsAvx2(samples, numSamples, windowStart, offsets, lowest, highest);
    }
#endif
    (void)path;
    return windowOffsetsPlain(samples, numSamples, windowStart, offsets, lowest, highest);
}

/* Narrow labels of samples whose floors all lie in the window of 256 states starting
 * at windowStart: each floor's offset from the start as a byte, then the bytes shifted
 * down by the smallest offset and compacted. Returns the number of states, or 0 when a
 * floor leaves the window (nothing useful is written then). */
template <typename Sample>
static int32_t narrowFromWindow(const Sample *samples, int32_t numSamples, int32_t windowStart,
                                uint8_t *narrowLabels)
{
    int32_t lowest = 0;
    int32_t highest = 0;
    if (!windowOffsets(samples, numSamples, windowStart, narrowLabels, &lowest, &highest,
                       widestVectorPath())) {
        return 0;
    }
    if (lowest != 0) {
        lowerBytes(narrowLabels, numSamples, (uint8_t)lowest);
    }
    return compactNarrow(narrowLabels, numSamples, highest - lowest + 1);
}

int32_t narrowIntegersInWindow(const int32_t *samples, int32_t numSamples, uint8_t *narrowLabels)
{
    if (numSamples <= 0) {
        return 0;
    }
    const int32_t first = samples[0];
    if (first <= INT32_MIN + maxNarrowStates / 2 || first > INT32_MAX - maxNarrowStates / 2) {
        return 0;
    }
    return narrowFromWindow(samples, numSamples, first - maxNarrowStates / 2, narrowLabels);
}

/* Narrow labels of a column whose floors all lie within 128 states of its first
 * sample's floor, in one pass over the values (see narrowFromWindow). */
static int32_t narrowInWindow(const double *samples, int32_t numSamples, uint8_t *narrowLabels)
{
    const int32_t first = floorToState(samples[0]);
    if (first < INT32_MIN + maxNarrowStates / 2 || first > INT32_MAX - maxNarrowStates / 2) {
        return 0;
    }
    return narrowFromWindow(samples, numSamples, first - maxNarrowStates / 2, narrowLabels);
}

Variable prepareVariable(const EngineHost *host, Scratch *scratch, const double *samples,
                         int32_t numSamples, uint32_t *labels, uint8_t *narrowLabels)
{
    Variable variable = {labels, 0, nullptr};
    if (narrowLabels != nullptr && numSamples > 0) {
        variable.numStates = narrowInWindow(samples, numSamples, narrowLabels);
        if (variable.numStates > 0) {
            variable.labels = nullptr;
            variable.narrowLabels = narrowLabels;
            return variable;
        }
    }
    int32_t *floors = (int32_t *)labels;
    int32_t smallest = 0;
    int32_t largest = 0;
    floorsOf(samples, 1, numSamples, floors, &smallest, &largest);
    if (narrowLabels != nullptr && numSamples > 0
        && (int64_t)largest - (int64_t)smallest < maxNarrowStates) {
        variable.labels = nullptr;
        variable.narrowLabels = narrowLabels;
        variable.numStates =
            narrowFromFloors(floors, numSamples, smallest, largest - smallest + 1, narrowLabels);
        return variable;
    }
    int32_t span = discretiseFloors(host, floors, numSamples, smallest, largest, labels);
    variable.numStates = compactLabels(host, scratch, labels, numSamples, span);
    return narrowed(variable, numSamples, narrowLabels);
}

} /* namespace weighted_engine */
