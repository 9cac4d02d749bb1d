#include "engine/Variables.h"

#include <string.h>

#include <algorithm>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/Scratch.h"

void floorsOfDoubles(const double *samples,
                     int32_t numSamples,
                     int32_t *floors,
                     int32_t *smallest,
                     int32_t *largest)
{
    int32_t low = INT32_MAX;
    int32_t high = INT32_MIN;
    int32_t i = 0;
#ifdef __SSE2__
    /* floorToState on two values per step: truncate the values inside the 32-bit range
     * (others count as 0.0 there), subtract one where the truncation lies above the
     * value, and put INT32_MIN where the value was outside (or NaN). */
    const __m128d lowest = _mm_set1_pd(-2147483648.0);
    const __m128d beyond = _mm_set1_pd(2147483648.0);
    const __m128i outsideState = _mm_set1_epi32(INT32_MIN);
    __m128i lows = _mm_set1_epi32(INT32_MAX);
    __m128i highs = _mm_set1_epi32(INT32_MIN);
    for (; i + 2 <= numSamples; i += 2) {
        const __m128d value = _mm_loadu_pd(samples + i);
        const __m128d inRange = _mm_and_pd(_mm_cmpge_pd(value, lowest), _mm_cmplt_pd(value, beyond));
        const __m128d inside = _mm_and_pd(value, inRange);
        const __m128i truncated = _mm_cvttpd_epi32(inside);
        const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(truncated), inside);
        /* 64-bit lane masks to the two low 32-bit lanes. */
        const __m128i aboveMask = _mm_shuffle_epi32(_mm_castpd_si128(above), _MM_SHUFFLE(3, 3, 2, 0));
        const __m128i inRangeMask = _mm_shuffle_epi32(_mm_castpd_si128(inRange), _MM_SHUFFLE(3, 3, 2, 0));
        const __m128i floored = _mm_add_epi32(truncated, aboveMask);
        __m128i state = _mm_or_si128(_mm_and_si128(inRangeMask, floored), _mm_andnot_si128(inRangeMask, outsideState));
        /* The two upper lanes repeat lane 0, so they change no extreme. */
        state = _mm_shuffle_epi32(state, _MM_SHUFFLE(0, 0, 1, 0));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(floors + i), state);
        const __m128i isLower = _mm_cmplt_epi32(state, lows);
        lows = _mm_or_si128(_mm_and_si128(isLower, state), _mm_andnot_si128(isLower, lows));
        const __m128i isHigher = _mm_cmpgt_epi32(state, highs);
        highs = _mm_or_si128(_mm_and_si128(isHigher, state), _mm_andnot_si128(isHigher, highs));
    }
    int32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), lows);
    for (int32_t lane : lanes) {
        low = std::min(low, lane);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), highs);
    for (int32_t lane : lanes) {
        high = std::max(high, lane);
    }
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

int32_t discretiseFloors(const EngineHost *host,
                         const int32_t *floors,
                         int32_t numSamples,
                         int32_t smallest,
                         int32_t largest,
                         uint32_t *labels)
{
    if (numSamples <= 0) {
        return 0;
    }
    if ((int64_t)largest - (int64_t)smallest >= (int64_t)INT32_MAX) {
        host->fail(host->context, tooManyStatesMessage);
    }
    for (int32_t i = 0; i < numSamples; i++) {
        labels[i] = (uint32_t)floors[i] - (uint32_t)smallest;
    }
    return largest - smallest + 1;
}

/* Spans up to this multiple of the number of samples are compacted through a table
 * of one entry per state; wider ones by sorting the labels. */
static const int64_t denseSpanFactor = 4;

int32_t compactLabels(const EngineHost *host,
                      Scratch *scratch,
                      uint32_t *labels,
                      int32_t numSamples,
                      int32_t span)
{
    if (numSamples <= 0) {
        return 0;
    }
    if ((int64_t)span <= denseSpanFactor * numSamples + 1024) {
        uint32_t *newLabel = reserve<uint32_t>(host, scratch, (size_t)span);
        for (int32_t i = 0; i < numSamples; i++) {
            newLabel[labels[i]] = 1;
        }
        uint32_t numStates = 0;
        for (int32_t state = 0; state < span; state++) {
            uint32_t present = newLabel[state];
            newLabel[state] = numStates;
            numStates += present;
        }
        if ((int32_t)numStates != span) {
            for (int32_t i = 0; i < numSamples; i++) {
                labels[i] = newLabel[labels[i]];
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

/* Narrow labels of floors spanning at most maxNarrowStates states from smallest:
 * written as offsets while the present ones are marked, then compacted through a
 * table of one entry per state when some are absent. Returns the number of states. */
static int32_t narrowFromFloors(const int32_t *floors,
                                int32_t numSamples,
                                int32_t smallest,
                                int32_t span,
                                uint8_t *narrowLabels)
{
    uint8_t present[maxNarrowStates] = {0};
    for (int32_t i = 0; i < numSamples; i++) {
        const uint8_t offset = (uint8_t)(floors[i] - smallest);
        narrowLabels[i] = offset;
        present[offset] = 1;
    }
    uint8_t newLabel[maxNarrowStates];
    int32_t numStates = 0;
    for (int32_t state = 0; state < span; state++) {
        newLabel[state] = (uint8_t)numStates;
        numStates += present[state];
    }
    if (numStates != span) {
        for (int32_t i = 0; i < numSamples; i++) {
            narrowLabels[i] = newLabel[narrowLabels[i]];
        }
    }
    return numStates;
}

Variable prepareVariable(const EngineHost *host,
                         Scratch *scratch,
                         const double *samples,
                         int32_t numSamples,
                         uint32_t *labels,
                         uint8_t *narrowLabels)
{
    int32_t *floors = (int32_t *)labels;
    int32_t smallest = 0;
    int32_t largest = 0;
    floorsOf(samples, 1, numSamples, floors, &smallest, &largest);
    Variable variable = {labels, 0, nullptr};
    if (narrowLabels != nullptr && numSamples > 0 && (int64_t)largest - (int64_t)smallest < maxNarrowStates) {
        variable.labels = nullptr;
        variable.narrowLabels = narrowLabels;
        variable.numStates = narrowFromFloors(floors, numSamples, smallest, largest - smallest + 1, narrowLabels);
        return variable;
    }
    int32_t span = discretiseFloors(host, floors, numSamples, smallest, largest, labels);
    variable.numStates = compactLabels(host, scratch, labels, numSamples, span);
    if (narrowLabels != nullptr && variable.numStates <= maxNarrowStates) {
        for (int32_t i = 0; i < numSamples; i++) {
            narrowLabels[i] = (uint8_t)labels[i];
        }
        variable.labels = nullptr;
        variable.narrowLabels = narrowLabels;
    }
    return variable;
}
