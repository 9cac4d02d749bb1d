#include "engine/Binning.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace weighted_engine {

namespace {

/* Buckets of the value range by which order statistics are found, and values whose
 * buckets are found at a time. */
constexpr int32_t numBuckets = 4096;
constexpr int32_t bucketRunLength = 256;

/* Whole numbers within this span are counted through a table of the numbers present. */
constexpr double shortWholeSpan = 65536.0;

/* Columns this short are binned by the plain way. */
constexpr int32_t shortColumn = 1024;

/* Cuts that a value is compared with one by one (more are searched), and values
 * binned at a time. */
constexpr int32_t fewCuts = 16;
constexpr int32_t binRunLength = 256;

/* The fast way counts distinct values up to this many, and takes rules of at most this
 * many bins. */
constexpr int32_t mostTracked = 2047;
constexpr int32_t mostFastBins = 257;

/* A value's bits with -0.0 read as +0.0: equal values, equal keys. */
inline uint64_t keyOf(double value)
{
    const double normal = value + 0.0;
    uint64_t key;
    memcpy(&key, &normal, sizeof key);
    return key;
}

inline double valueOfKey(uint64_t key)
{
    double value;
    memcpy(&value, &key, sizeof value);
    return value;
}

/* True when value is a whole number, for every finite double. */
inline bool isWhole(double value)
{
    const bool huge = fabs(value) >= 4503599627370496.0;
    const double inside = huge ? 0.0 : value;
    return huge || (double)(int64_t)inside == inside;
}

/* The extremes of a column, whether its values are whole numbers, and its NaN and
 * infinite values. */
struct ColumnScan {
    double low;
    double high;
    bool whole;
    ColumnBins refusal;
};

/* One value at a time, counting the values that are not finite. */
ColumnScan scanColumnPlain(const double *values, int32_t numSamples)
{
    ColumnScan scan = {INFINITY, -INFINITY, true, {0, 0, -1, false}};
    double low = INFINITY;
    double high = -INFINITY;
    bool whole = true;
    int32_t numNonFinite = 0;
    for (int32_t i = 0; i < numSamples; i++) {
        const double value = values[i];
        if (!(value - value == 0.0)) {
            if (numNonFinite == 0) {
                scan.refusal.firstNonFinite = i;
                scan.refusal.firstIsNaN = value != value;
            }
            numNonFinite++;
            continue;
        }
        low = value < low ? value : low;
        high = value > high ? value : high;
        whole = whole && isWhole(value);
    }
    scan.low = low;
    scan.high = high;
    scan.whole = whole;
    scan.refusal.numNonFinite = numNonFinite;
    return scan;
}

#if defined(__x86_64__) && defined(__GNUC__)
/* The extremes and whether every value is finite and whole, four values at a time with
 * AVX2: a finite value t = |x| below 2^52 is whole when (t + 2^52) - 2^52, which rounds
 * it to the nearest integer, gives t back. False when a value is not finite. */
__attribute__((target("avx2"))) bool scanFiniteAvx2(const double *values, int32_t numSamples,
                                                    double *low, double *high, bool *whole)
{
    const __m256d magnitudeMask = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    const __m256d twoTo52 = _mm256_set1_pd(4503599627370496.0);
    __m256d lows = _mm256_set1_pd(INFINITY);
    __m256d highs = _mm256_set1_pd(-INFINITY);
    __m256d finite = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    __m256d wholes = finite;
    int32_t i = 0;
    for (; i + 4 <= numSamples; i += 4) {
        const __m256d four = _mm256_loadu_pd(values + i);
        const __m256d magnitude = _mm256_and_pd(four, magnitudeMask);
        finite = _mm256_and_pd(
            finite, _mm256_cmp_pd(_mm256_sub_pd(four, four), _mm256_setzero_pd(), _CMP_EQ_OQ));
        const __m256d rounded = _mm256_sub_pd(_mm256_add_pd(magnitude, twoTo52), twoTo52);
        wholes = _mm256_and_pd(wholes,
                               _mm256_or_pd(_mm256_cmp_pd(rounded, magnitude, _CMP_EQ_OQ),
                                            _mm256_cmp_pd(magnitude, twoTo52, _CMP_GE_OQ)));
        lows = _mm256_min_pd(lows, four);
        highs = _mm256_max_pd(highs, four);
    }
    if (_mm256_movemask_pd(finite) != 0xF) return false;
    double lanes[4];
    _mm256_storeu_pd(lanes, lows);
    double lowest = std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
    _mm256_storeu_pd(lanes, highs);
    double highest = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    bool allWhole = _mm256_movemask_pd(wholes) == 0xF;
    for (; i < numSamples; i++) {
        const double value = values[i];
        if (!(value - value == 0.0)) return false;
        lowest = value < lowest ? value : lowest;
        highest = value > highest ? value : highest;
        allWhole = allWhole && isWhole(value);
    }
    *low = lowest;
    *high = highest;
    *whole = allWhole;
    return true;
}
#endif

ColumnScan scanColumn(const double *values, int32_t numSamples)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (widestVectorPath() == vectorAvx2) {
        ColumnScan scan = {INFINITY, -INFINITY, true, {0, 0, -1, false}};
        if (scanFiniteAvx2(values, numSamples, &scan.low, &scan.high, &scan.whole)) return scan;
    }
#endif
    return scanColumnPlain(values, numSamples);
}

/* The most distinct values that decide a column under rule. */
int64_t distinctLimit(const ColumnScan &scan, int32_t numSamples, BinRule rule)
{
    if (rule.strategy == binAuto && scan.whole) {
        return std::max<int64_t>(rule.numBins, (int64_t)floor(sqrt((double)numSamples)));
    }
    return rule.numBins;
}

/* Sorted distinct values at the front of sorted (count values, zeros read as +0.0),
 * their counts into counts; returns their number. */
int64_t distinctOfSorted(double *sorted, int64_t count, int64_t *counts)
{
    int64_t numDistinct = 0;
    for (int64_t i = 0; i < count; i++) {
        if (numDistinct > 0 && sorted[i] == sorted[numDistinct - 1]) {
            counts[numDistinct - 1]++;
            continue;
        }
        sorted[numDistinct] = sorted[i] + 0.0;
        counts[numDistinct] = 1;
        numDistinct++;
    }
    return numDistinct;
}

/* Sorts count cuts, drops repeats and reads zero as +0.0; returns how many are left. */
int32_t distinctCuts(double *cuts, int32_t count)
{
    std::sort(cuts, cuts + count);
    int32_t kept = 0;
    for (int32_t i = 0; i < count; i++) {
        if (kept == 0 || cuts[i] != cuts[kept - 1]) cuts[kept++] = cuts[i] + 0.0;
    }
    return kept;
}

/* The target i * n / numBins of quantile cut i, as the division of the product. */
inline double quantileTarget(int32_t numSamples, int32_t i, int32_t numBins)
{
    return (double)((int64_t)numSamples * i) / (double)numBins;
}

int32_t uniformCuts(double low, double high, int32_t numBins, double *cuts)
{
    for (int32_t i = 1; i < numBins; i++) {
        cuts[i - 1] = low + (high - low) * ((double)i / (double)numBins);
    }
    return distinctCuts(cuts, numBins - 1);
}

/* Distinct values of a column, counted up to limit + 1. */
struct DistinctCount {
    int64_t count;
    /* The distinct values (count of them) when count <= limit, in no order. */
    double *values;
};

DistinctCount countDistinct(const EngineHost *host, BinScratch *scratch, const double *values,
                            int32_t numSamples, const ColumnScan &scan, int64_t limit)
{
    double *found = reserve<double>(host, &scratch->values, (size_t)limit + 1);
    int64_t count = 0;
    if (scan.whole && scan.high - scan.low < shortWholeSpan) {
        /* Whole numbers in a short range: a table of the numbers present. */
        const size_t span = (size_t)(scan.high - scan.low) + 1;
        uint8_t *present = reserve<uint8_t>(host, &scratch->table, span);
        for (int32_t i = 0; i < numSamples; i++) present[(size_t)(values[i] - scan.low)] = 1;
        for (size_t state = 0; state < span; state++) {
            if (present[state] != 0 && count <= limit) found[count] = scan.low + (double)state;
            count += present[state];
        }
        memset(present, 0, span);
        return {count, found};
    }
    /* Open addressing on the value's bits; key 0 (zero) is kept apart. */
    size_t size = 1;
    while (size < 2 * ((size_t)limit + 1)) size *= 2;
    uint64_t *table = reserve<uint64_t>(host, &scratch->table, size);
    int shift = 64;
    for (size_t bits = size; bits > 1; bits /= 2) shift--;
    bool zeroSeen = false;
    for (int32_t i = 0; i < numSamples && count <= limit; i++) {
        const uint64_t key = keyOf(values[i]);
        if (key == 0) {
            if (!zeroSeen) {
                zeroSeen = true;
                found[count++] = 0.0;
            }
            continue;
        }
        size_t slot = (size_t)((key * 0x9E3779B97F4A7C15ull) >> shift);
        while (table[slot] != 0 && table[slot] != key) slot = (slot + 1) & (size - 1);
        if (table[slot] == 0) {
            table[slot] = key;
            found[count++] = valueOfKey(key);
        }
    }
    memset(table, 0, size * sizeof(uint64_t));
    return {count, found};
}

/* What a quantile cut needs to know of the order statistic at one rank: its value, the
 * samples below it and at or below it, and the next distinct value above it. */
struct RankFacts {
    double value;
    int64_t below;
    int64_t atMost;
    double next;
};

/* The bucket of value among numBuckets of equal width from low: never decreasing in
 * value. */
inline int32_t bucketOf(double value, double low, double scale)
{
    const int32_t bucket = (int32_t)((value - low) * scale);
    return bucket < numBuckets ? bucket : numBuckets - 1;
}

#if defined(__x86_64__) && defined(__GNUC__)
/* bucketOf of count values (at most bucketRunLength) into buckets, four at a time with
 * AVX2: the same products, truncated by the same conversion. */
__attribute__((target("avx2"))) void bucketRunAvx2(const double *values, int32_t count, double low,
                                                   double scale, int32_t *buckets)
{
    const __m256d lows = _mm256_set1_pd(low);
    const __m256d scales = _mm256_set1_pd(scale);
    const __m128i lastBucket = _mm_set1_epi32(numBuckets - 1);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d scaled =
            _mm256_mul_pd(_mm256_sub_pd(_mm256_loadu_pd(values + i), lows), scales);
        const __m128i bucket = _mm_min_epi32(_mm256_cvttpd_epi32(scaled), lastBucket);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(buckets + i), bucket);
    }
    for (; i < count; i++) buckets[i] = bucketOf(values[i], low, scale);
}
#endif

/* Calls visit(i, bucketOf(values[i])) for every value in order. */
template <typename Visit>
void forEachBucket(const double *values, int32_t numSamples, double low, double scale, Visit visit)
{
    int32_t buckets[bucketRunLength];
    for (int32_t begin = 0; begin < numSamples; begin += bucketRunLength) {
        const int32_t count = std::min(bucketRunLength, numSamples - begin);
#if defined(__x86_64__) && defined(__GNUC__)
        if (widestVectorPath() == vectorAvx2) {
            bucketRunAvx2(values + begin, count, low, scale, buckets);
        } else
#endif
        {
            for (int32_t i = 0; i < count; i++)
                buckets[i] = bucketOf(values[begin + i], low, scale);
        }
        for (int32_t i = 0; i < count; i++) visit(begin + i, buckets[i]);
    }
}

/* Order statistics by buckets of the value range: the facts of each of numRanks ranks
 * (sorted) into facts, and of the largest value below high into beforeHigh (its value
 * and the samples below it; needed, and found, only when a rank's value is high).
 * False when the range cannot be cut into buckets. */
bool factsByBuckets(const EngineHost *host, BinScratch *scratch, const double *values,
                    int32_t numSamples, double low, double high, const int64_t *ranks,
                    int32_t numRanks, RankFacts *facts, RankFacts *beforeHigh)
{
    const double scale = (double)numBuckets / (high - low);
    if (!(scale > 0.0) || !isfinite(scale)) return false;
    /* starts[b]: the samples in buckets before b; slots[b]: 1 + the number of b's copy
     * among the copied buckets, 0 for a bucket that is not copied. Both small enough to
     * stay in the first-level cache. */
    const size_t startBytes = ((size_t)numBuckets + 1) * sizeof(int32_t);
    char *table = reserve<char>(host, &scratch->table, startBytes + (size_t)numBuckets * 2);
    int32_t *starts = reinterpret_cast<int32_t *>(table);
    int16_t *slots = reinterpret_cast<int16_t *>(table + startBytes);
    forEachBucket(values, numSamples, low, scale,
                  [&](int32_t, int32_t bucket) { starts[bucket]++; });
    int32_t total = 0;
    for (int32_t b = 0; b <= numBuckets; b++) {
        const int32_t count = b < numBuckets ? starts[b] : 0;
        starts[b] = total;
        total += count;
    }
    auto sizeOf = [&](int32_t b) { return (int64_t)starts[b + 1] - starts[b]; };
    auto nextFilled = [&](int32_t b) {
        for (b++; b < numBuckets && sizeOf(b) == 0; b++) {
        }
        return b;
    };
    int32_t lastFilled = numBuckets - 1;
    while (sizeOf(lastFilled) == 0) lastFilled--;
    int32_t beforeLast = lastFilled - 1;
    while (beforeLast >= 0 && sizeOf(beforeLast) == 0) beforeLast--;

    /* The buckets of the ranks, the next filled bucket after each (where the next
     * distinct value may lie) and, when a rank falls in the last one, the filled bucket
     * before it are copied, in the order of the buckets. */
    int32_t rankBuckets[mostFastBins];
    bool needsBeforeLast = false;
    int32_t bucket = 0;
    for (int32_t r = 0; r < numRanks; r++) {
        while (starts[bucket + 1] <= ranks[r]) bucket++;
        rankBuckets[r] = bucket;
        slots[bucket] = 1;
        const int32_t next = nextFilled(bucket);
        if (next < numBuckets) slots[next] = 1;
        needsBeforeLast = needsBeforeLast || bucket == lastFilled;
    }
    if (needsBeforeLast && beforeLast >= 0) slots[beforeLast] = 1;
    int64_t slotStarts[3 * mostFastBins];
    int64_t cursors[3 * mostFastBins];
    int16_t numSlots = 0;
    int64_t copied = 0;
    for (int32_t b = 0; b < numBuckets; b++) {
        if (slots[b] == 0) continue;
        slotStarts[numSlots] = copied;
        cursors[numSlots] = copied;
        slots[b] = ++numSlots;
        copied += sizeOf(b);
    }
    double *copy = reserve<double>(host, &scratch->values, (size_t)copied);
    forEachBucket(values, numSamples, low, scale, [&](int32_t i, int32_t bucket) {
        const int16_t slot = slots[bucket];
        if (slot != 0) copy[cursors[slot - 1]++] = values[i];
    });
    auto regionOf = [&](int32_t b) { return copy + slotStarts[slots[b] - 1]; };

    for (int32_t r = 0; r < numRanks; r++) {
        const int32_t b = rankBuckets[r];
        double *region = regionOf(b);
        const int64_t size = sizeOf(b);
        const int64_t local = ranks[r] - starts[b];
        std::nth_element(region, region + local, region + size);
        const double value = region[local];
        int64_t below = 0;
        int64_t atMost = 0;
        double next = INFINITY;
        for (int64_t i = 0; i < size; i++) {
            const double other = region[i];
            below += other < value;
            atMost += other <= value;
            next = other > value && other < next ? other : next;
        }
        const int32_t after = nextFilled(b);
        if (next == INFINITY && after < numBuckets) {
            const double *following = regionOf(after);
            next = *std::min_element(following, following + sizeOf(after));
        }
        facts[r] = {value, starts[b] + below, starts[b] + atMost, next};
    }
    if (needsBeforeLast) {
        int32_t holder = lastFilled;
        double before = -INFINITY;
        const double *last = regionOf(lastFilled);
        for (int64_t i = 0; i < sizeOf(lastFilled); i++) {
            before = last[i] < high && last[i] > before ? last[i] : before;
        }
        if (before == -INFINITY && beforeLast >= 0) {
            holder = beforeLast;
            const double *previous = regionOf(beforeLast);
            before = *std::max_element(previous, previous + sizeOf(beforeLast));
        }
        const double *region = regionOf(holder);
        int64_t below = 0;
        for (int64_t i = 0; i < sizeOf(holder); i++) below += region[i] < before;
        *beforeHigh = {before, starts[holder] + below, 0, 0.0};
    }
    memset(table, 0, startBytes + (size_t)numBuckets * 2);
    return true;
}

/* Quantile cuts by order statistics; -1 when the range cannot be cut into buckets. */
int32_t quantileCuts(const EngineHost *host, BinScratch *scratch, const double *values,
                     int32_t numSamples, const ColumnScan &scan, int32_t numBins, double *cuts)
{
    int64_t ranks[mostFastBins];
    RankFacts facts[mostFastBins];
    const int32_t numTargets = numBins - 1;
    for (int32_t i = 1; i <= numTargets; i++) {
        ranks[i - 1] = (int64_t)ceil(quantileTarget(numSamples, i, numBins)) - 1;
    }
    RankFacts beforeHigh = {0.0, 0, 0, 0.0};
    if (!factsByBuckets(host, scratch, values, numSamples, scan.low, scan.high, ranks, numTargets,
                        facts, &beforeHigh)) {
        return -1;
    }
    /* The walk over the distinct values of the plain way, read off the facts: the rank's
     * value is the first distinct value whose count at or below it reaches the target;
     * the cut lies above the nearer of the counts below and at or below it. */
    for (int32_t i = 1; i <= numTargets; i++) {
        const double target = quantileTarget(numSamples, i, numBins);
        const RankFacts &fact = facts[i - 1];
        double cut;
        if (fact.value == scan.low) {
            cut = fact.next;
        } else if (fact.value == scan.high) {
            const bool lower =
                fabs((double)beforeHigh.below - target) <= fabs((double)fact.below - target);
            cut = lower ? beforeHigh.value : scan.high;
        } else {
            const bool lower =
                fabs((double)fact.below - target) <= fabs((double)fact.atMost - target);
            cut = lower ? fact.value : fact.next;
        }
        cuts[i - 1] = cut;
    }
    return distinctCuts(cuts, numTargets);
}

/* The bin of value: the number of the numCuts sorted cuts at or below it. */
inline int32_t binOf(double value, const double *cuts, int32_t numCuts)
{
    if (numCuts <= fewCuts) {
        int32_t bin = 0;
        for (int32_t j = 0; j < numCuts; j++) bin += cuts[j] <= value;
        return bin;
    }
    return (int32_t)(std::upper_bound(cuts, cuts + numCuts, value) - cuts);
}

#if defined(__x86_64__) && defined(__GNUC__)
/* binOf of four values at a time with AVX2, for at most fewCuts cuts: each cut at or
 * below a lane subtracts its all-ones mask, -1, from the lane's count. */
__attribute__((target("avx2"))) void binRunAvx2(const double *values, int32_t count,
                                                const double *cuts, int32_t numCuts, int32_t *bins)
{
    __m256d broadcast[fewCuts];
    for (int32_t j = 0; j < numCuts; j++) broadcast[j] = _mm256_set1_pd(cuts[j]);
    const __m256i evenLanes = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d four = _mm256_loadu_pd(values + i);
        __m256i counts = _mm256_setzero_si256();
        for (int32_t j = 0; j < numCuts; j++) {
            const __m256d atOrBelow = _mm256_cmp_pd(broadcast[j], four, _CMP_LE_OQ);
            counts = _mm256_sub_epi64(counts, _mm256_castpd_si256(atOrBelow));
        }
        const __m256i packed = _mm256_permutevar8x32_epi32(counts, evenLanes);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(bins + i), _mm256_castsi256_si128(packed));
    }
    for (; i < count; i++) bins[i] = binOf(values[i], cuts, numCuts);
}
#endif

/* The bins of count values (at most binRun of them) into bins. */
void binRun(const double *values, int32_t count, const double *cuts, int32_t numCuts, int32_t *bins)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (numCuts <= fewCuts && widestVectorPath() == vectorAvx2) {
        binRunAvx2(values, count, cuts, numCuts, bins);
        return;
    }
#endif
    for (int32_t i = 0; i < count; i++) bins[i] = binOf(values[i], cuts, numCuts);
}

/* Calls take(begin, bins) for runs of at most binRunLength values, bins holding their
 * bins. */
template <typename Take>
void forEachBinRun(const double *values, int32_t numSamples, const double *cuts, int32_t numCuts,
                   Take take)
{
    int32_t bins[binRunLength];
    for (int32_t begin = 0; begin < numSamples; begin += binRunLength) {
        const int32_t count = std::min(binRunLength, numSamples - begin);
        binRun(values + begin, count, cuts, numCuts, bins);
        take(begin, count, bins);
    }
}

/* The bins of a column of numSamples values given its numDistinct distinct values
 * (sorted, zero as +0.0) and their counts (overwritten), and whether they are whole
 * numbers: the cuts into cuts, or keptColumn. */
int32_t cutsOfDistinct(const double *distinct, int64_t *counts, int64_t numDistinct,
                       int32_t numSamples, bool whole, BinRule rule, double *cuts)
{
    if (rule.strategy == binAuto && whole
        && autoKeepsWholeNumbers(numDistinct, numSamples, rule.numBins)) {
        return keptColumn;
    }
    if (numDistinct <= rule.numBins) {
        if (numDistinct == 0) return 0;
        std::copy(distinct + 1, distinct + numDistinct, cuts);
        return (int32_t)numDistinct - 1;
    }
    if (rule.strategy == binUniform) {
        return uniformCuts(distinct[0], distinct[numDistinct - 1], rule.numBins, cuts);
    }
    /* below[j]: the samples at or below distinct value j, for all but the last. */
    int64_t *below = counts;
    for (int64_t j = 1; j < numDistinct; j++) below[j] += below[j - 1];
    const int64_t numBelow = numDistinct - 1;
    for (int32_t i = 1; i < rule.numBins; i++) {
        const double target = quantileTarget(numSamples, i, rule.numBins);
        const int64_t *first = std::partition_point(
            below, below + numBelow, [&](int64_t atMost) { return (double)atMost < target; });
        const int64_t upper = std::min<int64_t>(first - below, numBelow - 1);
        const int64_t lower = std::max<int64_t>(upper - 1, 0);
        const bool nearerLower =
            fabs((double)below[lower] - target) <= fabs((double)below[upper] - target);
        cuts[i - 1] = distinct[(nearerLower ? lower : upper) + 1];
    }
    return distinctCuts(cuts, rule.numBins - 1);
}

/* The cuts of a sparse column by sorting a copy of its stored values and walking its
 * distinct values with zero among them. */
int32_t sparseCutsBySorting(const EngineHost *host, BinScratch *scratch, const double *stored,
                            int32_t numStored, int32_t numSamples, const ColumnScan &scan,
                            BinRule rule, double *cuts)
{
    /* Room for zero's value and count besides the stored ones. */
    const size_t room = (size_t)numStored + 1;
    double *sorted = reserve<double>(host, &scratch->values, room);
    if (numStored > 0) memcpy(sorted, stored, (size_t)numStored * sizeof(double));
    std::sort(sorted, sorted + numStored);
    int64_t *counts = reserve<int64_t>(host, &scratch->table, room);
    int64_t numDistinct = distinctOfSorted(sorted, numStored, counts);
    const int64_t zeros = (int64_t)numSamples - numStored;
    if (zeros > 0) {
        const int64_t at = std::lower_bound(sorted, sorted + numDistinct, 0.0) - sorted;
        if (at < numDistinct && sorted[at] == 0.0) {
            counts[at] += zeros;
        } else {
            std::copy_backward(sorted + at, sorted + numDistinct, sorted + numDistinct + 1);
            std::copy_backward(counts + at, counts + numDistinct, counts + numDistinct + 1);
            sorted[at] = 0.0;
            counts[at] = zeros;
            numDistinct++;
        }
    }
    const int32_t numCuts =
        cutsOfDistinct(sorted, counts, numDistinct, numSamples, scan.whole, rule, cuts);
    memset(counts, 0, room * sizeof(int64_t));
    return numCuts;
}

/* The cuts of a sparse column with rows not stored and more distinct values than the
 * rule keeps or cuts one by one, found without sorting where the column allows: uniform
 * cuts from its extremes, and quantile cuts when every target's rank lies among its
 * zeros and a value above zero is stored (the walk of the plain way then stops at zero,
 * cutting at zero or at the smallest value above it): their number into numCuts.
 * False when the column has few distinct values or the quantile targets do not allow. */
bool sparseCutsAtZero(const EngineHost *host, BinScratch *scratch, const double *stored,
                      int32_t numStored, int32_t numSamples, const ColumnScan &scan, BinRule rule,
                      double *cuts, int32_t *numCuts)
{
    const int64_t limit = distinctLimit(scan, numSamples, rule);
    if (limit > mostTracked || rule.numBins > mostFastBins) return false;
    const DistinctCount distinct = countDistinct(host, scratch, stored, numStored, scan, limit);
    if (distinct.count <= limit) {
        /* Zero, when no stored value is zero, is one distinct value more. */
        bool zeroStored = false;
        for (int64_t d = 0; d < distinct.count; d++)
            zeroStored = zeroStored || distinct.values[d] == 0.0;
        if (distinct.count + (zeroStored ? 0 : 1) <= limit) return false;
    }
    if (rule.strategy == binUniform) {
        const double low = scan.low < 0.0 ? scan.low : 0.0;
        const double high = scan.high > 0.0 ? scan.high : 0.0;
        *numCuts = uniformCuts(low, high, rule.numBins, cuts);
        return true;
    }
    int64_t numNegative = 0;
    int64_t numZeros = (int64_t)numSamples - numStored;
    double smallestPositive = INFINITY;
    for (int32_t i = 0; i < numStored; i++) {
        const double value = stored[i];
        numNegative += value < 0.0;
        numZeros += value == 0.0;
        smallestPositive = value > 0.0 && value < smallestPositive ? value : smallestPositive;
    }
    if (smallestPositive == INFINITY) return false;
    const int64_t atMostZero = numNegative + numZeros;
    for (int32_t i = 1; i < rule.numBins; i++) {
        const double target = quantileTarget(numSamples, i, rule.numBins);
        const int64_t rank = (int64_t)ceil(target) - 1;
        if (rank < numNegative || rank >= atMostZero) return false;
        const bool nearerLower = numNegative > 0
            && fabs((double)numNegative - target) <= fabs((double)atMostZero - target);
        cuts[i - 1] = nearerLower ? 0.0 : smallestPositive;
    }
    *numCuts = distinctCuts(cuts, rule.numBins - 1);
    return true;
}

} // namespace

void releaseBinScratch(const EngineHost *host, BinScratch *scratch)
{
    releaseScratch(host, &scratch->values);
    releaseScratch(host, &scratch->table);
}

ColumnBins learnBinsPlain(const EngineHost *host, BinScratch *scratch, const double *values,
                          int32_t numSamples, BinRule rule, double *cuts)
{
    const ColumnScan scan = scanColumn(values, numSamples);
    ColumnBins bins = scan.refusal;
    if (bins.numNonFinite > 0) return bins;
    const size_t count = (size_t)numSamples;
    double *sorted = reserve<double>(host, &scratch->values, count);
    memcpy(sorted, values, count * sizeof(double));
    std::sort(sorted, sorted + count);
    int64_t *counts = reserve<int64_t>(host, &scratch->table, count);
    const int64_t numDistinct = distinctOfSorted(sorted, (int64_t)count, counts);
    bins.numCuts = cutsOfDistinct(sorted, counts, numDistinct, numSamples, scan.whole, rule, cuts);
    memset(counts, 0, count * sizeof(int64_t));
    return bins;
}

ColumnBins learnSparseBins(const EngineHost *host, BinScratch *scratch, const double *stored,
                           int32_t numStored, int32_t numSamples, BinRule rule, double *cuts)
{
    const ColumnScan scan = scanColumn(stored, numStored);
    ColumnBins bins = scan.refusal;
    if (bins.numNonFinite > 0) return bins;
    const bool atZero = numStored > 0 && numStored < numSamples
        && sparseCutsAtZero(host, scratch, stored, numStored, numSamples, scan, rule, cuts,
                            &bins.numCuts);
    if (!atZero) {
        bins.numCuts =
            sparseCutsBySorting(host, scratch, stored, numStored, numSamples, scan, rule, cuts);
    }
    return bins;
}

ColumnBins learnBins(const EngineHost *host, BinScratch *scratch, const double *values,
                     int32_t numSamples, BinRule rule, double *cuts)
{
    if (numSamples < shortColumn || rule.numBins > mostFastBins) {
        return learnBinsPlain(host, scratch, values, numSamples, rule, cuts);
    }
    const ColumnScan scan = scanColumn(values, numSamples);
    ColumnBins bins = scan.refusal;
    if (bins.numNonFinite > 0) return bins;
    const int64_t limit = distinctLimit(scan, numSamples, rule);
    if (limit > mostTracked) return learnBinsPlain(host, scratch, values, numSamples, rule, cuts);
    const DistinctCount distinct = countDistinct(host, scratch, values, numSamples, scan, limit);
    if (rule.strategy == binAuto && scan.whole
        && autoKeepsWholeNumbers(distinct.count, numSamples, rule.numBins)) {
        bins.numCuts = keptColumn;
    } else if (distinct.count <= rule.numBins) {
        std::sort(distinct.values, distinct.values + distinct.count);
        std::copy(distinct.values + 1, distinct.values + distinct.count, cuts);
        bins.numCuts = (int32_t)distinct.count - 1;
    } else if (rule.strategy == binUniform) {
        bins.numCuts = uniformCuts(scan.low, scan.high, rule.numBins, cuts);
    } else {
        bins.numCuts = quantileCuts(host, scratch, values, numSamples, scan, rule.numBins, cuts);
        if (bins.numCuts < 0) return learnBinsPlain(host, scratch, values, numSamples, rule, cuts);
    }
    return bins;
}

bool autoKeepsWholeNumbers(int64_t numDistinct, int32_t numSamples, int32_t numBins)
{
    return numDistinct <= numBins || (double)numDistinct <= sqrt((double)numSamples);
}

ColumnBins findNonFinite(const double *values, int32_t numSamples)
{
    ColumnBins bins = scanColumn(values, numSamples).refusal;
    bins.numCuts = keptColumn;
    return bins;
}

void binNumbersOf(const double *values, int32_t numSamples, const double *cuts, int32_t numCuts,
                  int32_t *binNumbers, ptrdiff_t stride)
{
    forEachBinRun(values, numSamples, cuts, numCuts,
                  [&](int32_t begin, int32_t count, const int32_t *bins) {
                      for (int32_t i = 0; i < count; i++) {
                          binNumbers[(ptrdiff_t)(begin + i) * stride] = bins[i];
                      }
                  });
}

void sparseBinNumbersOf(const double *stored, int32_t numStored, const double *cuts,
                        int32_t numCuts, int32_t *states)
{
    const int32_t zeroBin = binOf(0.0, cuts, numCuts);
    binNumbersOf(stored, numStored, cuts, numCuts, states, 1);
    for (int32_t i = 0; i < numStored; i++) states[i] -= zeroBin;
}

Variable prepareBinnedColumn(const EngineHost *host, Scratch *scratch, const double *values,
                             int32_t numSamples, const double *cuts, int32_t numCuts,
                             uint32_t *labels, uint8_t *narrowLabels)
{
    if (narrowLabels != nullptr && numCuts < maxNarrowStates) {
        forEachBinRun(values, numSamples, cuts, numCuts,
                      [&](int32_t begin, int32_t count, const int32_t *bins) {
                          for (int32_t i = 0; i < count; i++) {
                              narrowLabels[begin + i] = (uint8_t)bins[i];
                          }
                      });
        return {nullptr, compactNarrow(narrowLabels, numSamples, numCuts + 1), narrowLabels};
    }
    binNumbersOf(values, numSamples, cuts, numCuts, reinterpret_cast<int32_t *>(labels), 1);
    Variable variable = {labels, compactLabels(host, scratch, labels, numSamples, numCuts + 1),
                         nullptr};
    if (narrowLabels != nullptr && variable.numStates <= maxNarrowStates) {
        for (int32_t i = 0; i < numSamples; i++) narrowLabels[i] = (uint8_t)labels[i];
        variable.labels = nullptr;
        variable.narrowLabels = narrowLabels;
    }
    return variable;
}

} /* namespace weighted_engine */
