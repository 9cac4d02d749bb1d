/*
 * Lists the occupied cells of the joint table of two label vectors, each with its count and weight
 * sum, and renumbers pairs of labels as one new variable. A chooser picks a path from the table's
 * size and the number of samples, the matching On function runs it for the stored label types, and
 * the collecting paths all end in finishCells, whose result the entropy sums read. Scratch buffers
 * are shared between routines through one CellWorkspace. The count, sum and label tables must be
 * all zero on entry, so a routine that fills one clears it again before it returns.
 */
#include "engine/JointCells.h"

#include <string.h>

#include <algorithm>

#include "engine/Reductions.h"
#include "engine/Stopping.h"

namespace weighted_engine {

CellWorkspace newCellWorkspace(const EngineHost *caller)
{
    CellWorkspace workspace;
    // Every Scratch starts as all zero bytes, so this must come before blocks and host are set.
    memset(&workspace, 0, sizeof(workspace));
    workspace.blocks = newBlockList(caller);
    // This points at the host kept inside the block list, not at caller and not into the local
    // struct, so it stays valid when workspace is returned by value.
    workspace.host = &workspace.blocks->host;
    return workspace;
}

// The host pointer of the workspace points into the list released here, so neither the workspace
// nor any cells handed out from it may be used afterwards.
void releaseCellWorkspace(CellWorkspace *workspace) { releaseBlockList(workspace->blocks); }

int64_t denseCellLimit(const EngineHost *host, int32_t numSamples)
{
    // A positive setting of the host replaces the default altogether; zero or less selects the
    // default.
    if (host->maxDenseCells > 0) {
        return host->maxDenseCells;
    }
    // For 1,000 samples this gives 4 * 1,000 + 65,536 = 69,536 cells. The cast comes before the
    // product, so a large sample count does not overflow 32 bits.
    return 4 * (int64_t)numSamples + 65536;
}

bool countsDensely(const EngineHost *host, int64_t cells, int32_t numSamples, int64_t slack)
{
    // Both bounds must hold. With the default limit, 1,000 samples and a slack of 4,096, a table
    // of 5,096 cells is dense and one of 5,097 is not. Because anySlack is half of INT64_MAX,
    // adding the samples to it cannot overflow.
    return cells <= denseCellLimit(host, numSamples) && cells <= (int64_t)numSamples + slack;
}

namespace {

/* The smallest power-of-two exponent whose power is at least count. */
uint32_t bitsFor(size_t count)
{
    // Counts of 0 and 1 give 0 bits, 5 gives 3, and 8 also gives 3, since the labels 0 to 7 fit in
    // three bits.
    uint32_t bits = 0;
    while (((size_t)1 << bits) < count) {
        bits++;
    }
    return bits;
}

/* Stable counting sort of the samples in order[0..numSamples) by key[sample] (each
 * below numKeys) into sorted. */
template <typename Label>
void countingSortByKey(CellWorkspace *workspace, const Label *key, int32_t numKeys,
                       const int32_t *order, int32_t *sorted, int32_t numSamples)
{
    // The extra entry lets the count of key k be stored at k + 1, so that the running sum leaves
    // the start of key k at index k. The buffer is reused by the next sort, hence the clearing on
    // every call.
    int32_t *start =
        reserve<int32_t>(workspace->host, &workspace->stateStarts, (size_t)numKeys + 1);
    memset(start, 0, ((size_t)numKeys + 1) * sizeof(int32_t));
    stopIfAsked(workspace->host);
    for (int32_t i = 0; i < numSamples; i++) {
        start[key[order[i]] + 1]++;
    }
    for (int32_t k = 0; k < numKeys; k++) {
        start[k + 1] += start[k];
    }
    stopIfAsked(workspace->host);
    // Each write moves its key's start on by one, and reading order from front to back keeps equal
    // keys in their incoming order. Keys 1, 0, 1 give starts 0, 1, 3, so samples 0, 1, 2 land at
    // places 1, 0, 2. The arrays order and sorted must not overlap.
    for (int32_t i = 0; i < numSamples; i++) {
        sorted[start[key[order[i]]]++] = order[i];
    }
}

/* Room for the cells handed out in JointCells, capacity of them. */
struct CellLists {
    // The four arrays are parallel: index c describes one cell in each. They point into the
    // workspace's scratch and own nothing.
    uint32_t *first;
    uint32_t *second;
    uint32_t *counts;
    double *sums;
};

CellLists reserveCellLists(CellWorkspace *workspace, size_t capacity)
{
    const EngineHost *host = workspace->host;
    CellLists lists;
    lists.first = reserve<uint32_t>(host, &workspace->cellFirst, capacity);
    lists.second = reserve<uint32_t>(host, &workspace->cellSecond, capacity);
    lists.counts = reserve<uint32_t>(host, &workspace->cellCounts, capacity);
    lists.sums = reserve<double>(host, &workspace->cellSums, capacity);
    return lists;
}

/* The JointCells of numCells listed cells, with the samples of every state of each
 * side counted from them. */
JointCells finishCells(CellWorkspace *workspace, const CellLists &lists, int32_t numCells,
                       int32_t numFirst, int32_t numSecond)
{
    const EngineHost *host = workspace->host;
    // The totals per state are added up from the cells and not from the samples, which costs one
    // step per occupied cell. A state without samples keeps the zero set here.
    uint32_t *firstCounts = reserve<uint32_t>(host, &workspace->firstCounts, (size_t)numFirst);
    uint32_t *secondCounts = reserve<uint32_t>(host, &workspace->secondCounts, (size_t)numSecond);
    memset(firstCounts, 0, (size_t)numFirst * sizeof(uint32_t));
    memset(secondCounts, 0, (size_t)numSecond * sizeof(uint32_t));
    for (int32_t c = 0; c < numCells; c++) {
        firstCounts[lists.first[c]] += lists.counts[c];
        secondCounts[lists.second[c]] += lists.counts[c];
    }
    JointCells cells;
    // The result only borrows the workspace's arrays, so nothing is copied and the caller has
    // nothing to free.
    cells.numCells = numCells;
    cells.first = lists.first;
    cells.second = lists.second;
    cells.counts = lists.counts;
    cells.sums = lists.sums;
    cells.firstCounts = firstCounts;
    cells.secondCounts = secondCounts;
    return cells;
}

/* Counts the samples of (a, b) densely into the workspace's table and lists its
 * occupied cells. */
template <typename FirstLabel, typename SecondLabel>
JointCells collectDensely(CellWorkspace *workspace, const FirstLabel *a, int32_t numFirst,
                          const SecondLabel *b, int32_t numSecond, const double *weights,
                          int32_t numSamples)
{
    const EngineHost *host = workspace->host;
    const uint32_t width = (uint32_t)numFirst;
    const size_t tableCells = (size_t)numFirst * (size_t)numSecond;
    // The table is not cleared here: the loop below adds straight into it and relies on
    // listTableCells having zeroed every cell that an earlier call occupied.
    uint32_t *counts = reserve<uint32_t>(host, &workspace->tableCounts, tableCells);
    double *sums = reserve<double>(host, &workspace->tableSums, tableCells);
    // The samples are handled in blocks so that the host is asked about stopping once per block
    // and not once per sample.
    for (int64_t begin = 0, end = 0; begin < numSamples; begin = end) {
        stopIfAsked(host);
        end = stopBlockEnd(begin, (int64_t)numSamples);
        for (int32_t i = (int32_t)begin; i < (int32_t)end; i++) {
            // Rows are second states and columns first states: with width 10, the pair (3, 2) is
            // cell 23. The number is formed in 32 bits, so it must fit there.
            uint32_t cell = (uint32_t)b[i] * width + a[i];
            counts[cell]++;
            // Weights are added in sample order, as on the other paths. Floating-point addition
            // depends on its order, so another order could change the last bits of a sum.
            sums[cell] += weights[i];
        }
    }
    // No more cells can be occupied than the table has, nor more than there are samples, so the
    // smaller of the two bounds the lists.
    return listTableCells(workspace, counts, sums, width, (uint32_t)numSecond, nullptr,
                          std::min(tableCells, (size_t)numSamples));
}

/* Sorts the samples by (second, first), each pair's samples in sample order (two
 * stable counting sorts), and lists the runs of equal pairs. */
template <typename FirstLabel, typename SecondLabel>
JointCells collectByCountingSorts(CellWorkspace *workspace, const FirstLabel *a, int32_t numFirst,
                                  const SecondLabel *b, int32_t numSecond, const double *weights,
                                  int32_t numSamples)
{
    const EngineHost *host = workspace->host;
    CellLists lists = reserveCellLists(workspace, (size_t)numSamples + 1);
    int32_t *order = reserve<int32_t>(host, &workspace->sampleOrder, (size_t)numSamples);
    int32_t *byFirst = reserve<int32_t>(host, &workspace->orderByFirst, (size_t)numSamples);
    for (int32_t i = 0; i < numSamples; i++) {
        order[i] = i;
    }
    // The less significant key is sorted first. The second sort is stable, so samples with equal
    // second state keep the order by first state made here. After this sort the identity in order
    // is no longer needed, and the array takes the final result.
    countingSortByKey(workspace, a, numFirst, order, byFirst, numSamples);
    countingSortByKey(workspace, b, numSecond, byFirst, order, numSamples);
    int32_t numCells = 0;
    int32_t i = 0;
    while (i < numSamples) {
        const uint32_t x = a[order[i]];
        const uint32_t y = b[order[i]];
        uint32_t count = 0;
        double sum = 0.0;
        // Equal pairs are now adjacent, so one run is one cell. The bound on i is tested first,
        // which keeps the last run from reading past the end of order.
        while (i < numSamples && a[order[i]] == x && b[order[i]] == y) {
            sum += weights[order[i]];
            count++;
            i++;
        }
        lists.first[numCells] = x;
        lists.second[numCells] = y;
        lists.counts[numCells] = count;
        lists.sums[numCells] = sum;
        numCells++;
    }
    return finishCells(workspace, lists, numCells, numFirst, numSecond);
}

/* Bits of one digit of the radix sort: 2,048 buckets, whose write positions stay in
 * cache. */
constexpr uint32_t radixDigitBits = 11;

/* Sorts the samples by their key (second, first), packed with the sample into one
 * 64-bit word (key above, sample below), least significant key digit first (each
 * pass stable, so each pair's samples stay in sample order), and lists the runs of
 * equal keys: the words are read in order, only the weights by sample. */
template <typename FirstLabel, typename SecondLabel>
JointCells collectRadixSorted(CellWorkspace *workspace, const FirstLabel *a, int32_t numFirst,
                              const SecondLabel *b, int32_t numSecond, const double *weights,
                              int32_t numSamples)
{
    const EngineHost *host = workspace->host;
    const size_t samples = (size_t)numSamples;
    // With 100,000 samples, 3,000 first states and 500 second states, the sample takes 17 bits and
    // the key 12 + 9 = 21, so the word uses 38 bits and the sort needs (21 + 10) / 11 = 2 passes.
    // The caller must have checked that the word fits 64 bits.
    const uint32_t sampleBits = bitsFor(samples);
    const uint32_t firstBits = bitsFor((size_t)numFirst);
    const uint32_t keyBits = firstBits + bitsFor((size_t)numSecond);
    const uint32_t numPasses = (keyBits + radixDigitBits - 1) / radixDigitBits;
    const size_t numBuckets = (size_t)1 << radixDigitBits;
    // The two halves serve in turn as source and target of the passes.
    uint64_t *words = reserve<uint64_t>(host, &workspace->orderedKeys, 2 * samples);
    uint32_t *starts = reserve<uint32_t>(host, &workspace->orderStarts, numPasses * numBuckets + 1);
    memset(starts, 0, numPasses * numBuckets * sizeof(uint32_t));
    for (size_t i = 0; i < samples; i++) {
        const uint64_t key = ((uint64_t)b[i] << firstBits) | (uint64_t)a[i];
        words[i] = (key << sampleBits) | i;
        // The digit counts of all passes are taken in this one read, because a pass only reorders
        // the words and leaves the number of each digit unchanged.
        for (uint32_t pass = 0; pass < numPasses; pass++) {
            starts[pass * numBuckets + ((key >> (pass * radixDigitBits)) & (numBuckets - 1))]++;
        }
    }
    uint64_t *from = words;
    uint64_t *to = words + samples;
    for (uint32_t pass = 0; pass < numPasses; pass++) {
        stopIfAsked(host);
        uint32_t *bucket = starts + pass * numBuckets;
        // Turns the counts of this pass into write positions: counts 2, 0, 3 become 0, 2, 2.
        uint32_t position = 0;
        for (size_t digit = 0; digit < numBuckets; digit++) {
            const uint32_t count = bucket[digit];
            bucket[digit] = position;
            position += count;
        }
        // The sample bits lie below the key and are skipped, since the words start out in sample
        // order and stable passes keep it within equal keys.
        const uint32_t shift = sampleBits + pass * radixDigitBits;
        for (size_t j = 0; j < samples; j++) {
            const uint64_t word = from[j];
            to[bucket[(word >> shift) & (numBuckets - 1)]++] = word;
        }
        // After the swap, from is the half written last. With a single pair of states there are no
        // passes, and from is still the first half in sample order, which is already sorted.
        std::swap(from, to);
    }
    /* The weights in sorted order first, in a loop of independent loads. */
    const uint64_t sampleMask = ((uint64_t)1 << sampleBits) - 1;
    double *sortedWeights = reserve<double>(host, &workspace->sortedWeights, samples);
    stopIfAsked(host);
    for (size_t j = 0; j < samples; j++) {
        sortedWeights[j] = weights[from[j] & sampleMask];
    }
    CellLists lists = reserveCellLists(workspace, samples + 1);
    const uint64_t firstMask = ((uint64_t)1 << firstBits) - 1;
    int32_t numCells = 0;
    size_t j = 0;
    while (j < samples) {
        // Dropping the sample bits leaves the key alone, so words of one pair compare equal
        // whatever their samples.
        const uint64_t key = from[j] >> sampleBits;
        uint32_t count = 0;
        double sum = 0.0;
        while (j < samples && (from[j] >> sampleBits) == key) {
            sum += sortedWeights[j];
            count++;
            j++;
        }
        // Undoes the packing of the key: the low firstBits bits are the first state, the rest the
        // second. With one first state firstBits is 0, the mask is 0 and the state comes out as 0.
        lists.first[numCells] = (uint32_t)(key & firstMask);
        lists.second[numCells] = (uint32_t)(key >> firstBits);
        lists.counts[numCells] = count;
        lists.sums[numCells] = sum;
        numCells++;
    }
    return finishCells(workspace, lists, numCells, numFirst, numSecond);
}

/* Whether a key of (second, first) and a sample fit one 64-bit word together. */
bool keyAndSampleFitAWord(int32_t numFirstStates, int32_t numSecondStates, int32_t numSamples)
{
    return bitsFor((size_t)numFirstStates) + bitsFor((size_t)numSecondStates)
        + bitsFor((size_t)numSamples)
        <= 64;
}

} /* namespace */

CollectPath chooseCollectPath(const EngineHost *host, int32_t numFirstStates,
                              int32_t numSecondStates, int32_t numSamples)
{
    // The product is taken in 64 bits because two 32-bit state counts can exceed 32 bits. With
    // anySlack only the host's budget decides.
    if (countsDensely(host, (int64_t)numFirstStates * numSecondStates, numSamples, anySlack)) {
        return collectDense;
    }
    // The radix sort is used from 65,536 samples on. Shorter input, or keys too wide to share a
    // word with the sample, goes to the counting sorts.
    return numSamples >= ((int32_t)1 << 16)
            && keyAndSampleFitAWord(numFirstStates, numSecondStates, numSamples)
        ? collectRadix
        : collectSorted;
}

JointCells collectJointCellsOn(CellWorkspace *workspace, CollectPath path, const Variable *first,
                               const Variable *second, const double *weights, int32_t numSamples)
{
    // The nested calls give the generic lambdas the label pointers in their stored types, so each
    // routine is instantiated per combination of types and does not test the width for each
    // sample.
    return withLabels(*first, [&](const auto *a) {
        return withLabels(*second, [&](const auto *b) {
            switch (path) {
            case collectDense:
                return collectDensely(workspace, a, first->numStates, b, second->numStates, weights,
                                      numSamples);
            case collectSorted:
                return collectByCountingSorts(workspace, a, first->numStates, b, second->numStates,
                                              weights, numSamples);
            case collectRadix:
                // A caller can force this path without going through chooseCollectPath, so the fit
                // is checked again. Packing a key that is too wide would push its top bits out of
                // the word and mix up pairs.
                if (!keyAndSampleFitAWord(first->numStates, second->numStates, numSamples)) {
                    break;
                }
                return collectRadixSorted(workspace, a, first->numStates, b, second->numStates,
                                          weights, numSamples);
            }
            return collectByCountingSorts(workspace, a, first->numStates, b, second->numStates,
                                          weights, numSamples);
        });
    });
}

JointCells listTableCells(CellWorkspace *workspace, uint32_t *counts, double *sums, uint32_t width,
                          uint32_t numRows, const uint32_t *rowOrder, size_t maxCells)
{
    // When given, rowOrder must name every row exactly once: the cells of a row left out would
    // stay in the table for the next call, and a row named twice would be listed twice.
    CellLists lists = reserveCellLists(workspace, maxCells + 1);
    /* The occupied cells in order, found without a branch per cell (the lists have
     * room for one more than the occupied cells), then their sums. */
    int32_t numCells = 0;
    for (uint32_t rank = 0; rank < numRows; rank++) {
        const uint32_t *row =
            counts + (size_t)(rowOrder != nullptr ? rowOrder[rank] : rank) * width;
        for (uint32_t x = 0; x < width; x++) {
            const uint32_t count = row[x];
            // The write happens for every cell, but numCells moves on only when the count is
            // nonzero, so an empty cell is overwritten by the next one. Counts 0, 3, 0, 2 leave x
            // = 1 and x = 3 in the list. Once all occupied cells are found, the writes still go to
            // the place after them, which is why the lists have one extra.
            lists.first[numCells] = x;
            lists.second[numCells] = rank;
            lists.counts[numCells] = count;
            numCells += count != 0;
        }
    }
    // Only occupied cells are read and zeroed here, so restoring the table costs one step per
    // listed cell. The row has to be looked up through rowOrder again because second holds the
    // rank, not the row.
    for (int32_t c = 0; c < numCells; c++) {
        const uint32_t rank = lists.second[c];
        const size_t cell =
            (size_t)(rowOrder != nullptr ? rowOrder[rank] : rank) * width + lists.first[c];
        lists.sums[c] = sums[cell];
        counts[cell] = 0;
        sums[cell] = 0.0;
    }
    return finishCells(workspace, lists, numCells, (int32_t)width, (int32_t)numRows);
}

JointCells collectJointCellsWithinGroups(CellWorkspace *workspace, const Variable *first,
                                         const Variable *second, const int32_t *order,
                                         const int32_t *starts, const double *groupedWeights,
                                         int32_t numSamples)
{
    const EngineHost *host = workspace->host;
    const size_t samples = (size_t)numSamples;
    /* Each sample as its first state above its place in the group order: sorting a
     * group's words sorts its samples by first state, each state's in sample order. */
    uint64_t *words = reserve<uint64_t>(host, &workspace->orderedKeys, samples);
    withLabels(*first, [&](const auto *x) {
        for (size_t j = 0; j < samples; j++) {
            words[j] = ((uint64_t)x[order[j]] << 32) | j;
        }
    });
    CellLists lists = reserveCellLists(workspace, samples + 1);
    int32_t numCells = 0;
    // Groups are taken by ascending second state and sorted separately, which yields the same cell
    // order as the other paths. starts needs numStates + 1 entries; an empty group has begin equal
    // to end and adds no cell. The labels of second itself are not read.
    for (int32_t g = 0; g < second->numStates; g++) {
        uint64_t *begin = words + starts[g];
        uint64_t *end = words + starts[g + 1];
        std::sort(begin, end);
        for (const uint64_t *word = begin; word < end;) {
            const uint32_t x = (uint32_t)(*word >> 32);
            uint32_t count = 0;
            double sum = 0.0;
            for (; word < end && (uint32_t)(*word >> 32) == x; word++) {
                // The low half is a place in the group order, not a sample number, so it indexes
                // groupedWeights directly.
                sum += groupedWeights[(uint32_t)*word];
                count++;
            }
            lists.first[numCells] = x;
            lists.second[numCells] = (uint32_t)g;
            lists.counts[numCells] = count;
            lists.sums[numCells] = sum;
            numCells++;
        }
    }
    return finishCells(workspace, lists, numCells, first->numStates, second->numStates);
}

JointCells collectJointCells(CellWorkspace *workspace, const Variable *first,
                             const Variable *second, const double *weights, int32_t numSamples)
{
    const CollectPath path =
        chooseCollectPath(workspace->host, first->numStates, second->numStates, numSamples);
    return collectJointCellsOn(workspace, path, first, second, weights, numSamples);
}

namespace {

/* Marks a pair not met yet in the lookup tables. */
constexpr uint32_t notMet = 0;

/* The key of a pair, second state in the high half. */
inline uint64_t pairKey(uint32_t x, uint32_t y) { return ((uint64_t)y << 32) | x; }

// The multiplier is odd, so different keys give different products modulo 2^64. The low 32 bits of
// a product depend on the first state alone, which is why the callers take slots and parts from
// the top bits.
inline uint64_t pairHash(uint64_t key) { return key * 0x9E3779B97F4A7C15ull; }

/* The number of bits set in word (a portable count: the processor's instruction is
 * not part of the baseline instruction set). */
inline uint32_t bitsSet(uint64_t word)
{
    // The counts are gathered in ever wider fields: two bits, four bits, then bytes. The final
    // product adds all eight bytes into the top one, where the largest total, 64, fits.
    word = word - ((word >> 1) & 0x5555555555555555ull);
    word = (word & 0x3333333333333333ull) + ((word >> 2) & 0x3333333333333333ull);
    word = (word + (word >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (uint32_t)((word * 0x0101010101010101ull) >> 56);
}

// Uses the table as a direct map from pair cell to label. Storing the label plus one leaves 0 free
// to mean that the pair was not met, so pairs p, q, p store 1 and 2 and give the labels 0, 1, 0.
template <typename FirstLabel, typename SecondLabel>
uint32_t mergeDensely(CellWorkspace *workspace, const FirstLabel *a, int32_t numFirst,
                      const SecondLabel *b, int32_t numSecond, int32_t numSamples, uint32_t *merged)
{
    const EngineHost *host = workspace->host;
    const uint32_t width = (uint32_t)numFirst;
    const size_t tableCells = (size_t)numFirst * (size_t)numSecond;
    uint32_t *labelPlusOne = reserve<uint32_t>(host, &workspace->pairLabels, tableCells);
    // Every sample can bring at most one new pair, so numSamples entries are enough.
    uint32_t *cellOfLabel = reserve<uint32_t>(host, &workspace->labelSlots, (size_t)numSamples);
    uint32_t numMerged = 0;
    for (int64_t begin = 0, end = 0; begin < numSamples; begin = end) {
        stopIfAsked(host);
        end = stopBlockEnd(begin, (int64_t)numSamples);
        for (int32_t i = (int32_t)begin; i < (int32_t)end; i++) {
            uint32_t cell = (uint32_t)b[i] * width + a[i];
            if (labelPlusOne[cell] == notMet) {
                cellOfLabel[numMerged] = cell;
                labelPlusOne[cell] = ++numMerged;
            }
            // Both labels of sample i were read before this write and are not read again, so
            // merged may be the array of either input.
            merged[i] = labelPlusOne[cell] - 1;
        }
    }
    // Only the cells that received a label are reset, which spares a sweep over the whole table
    // and leaves it zero for the next merge.
    for (uint32_t label = 0; label < numMerged; label++) {
        labelPlusOne[cellOfLabel[label]] = notMet;
    }
    return numMerged;
}

/* Numbers the pairs that occur through one hash table, open addressing with linear
 * probing. */
template <typename FirstLabel, typename SecondLabel>
uint32_t mergeThroughOneTable(CellWorkspace *workspace, const FirstLabel *a, const SecondLabel *b,
                              int32_t numSamples, uint32_t *merged)
{
    const EngineHost *host = workspace->host;
    // At least twice as many slots as samples keeps the table at most half full, so probing always
    // reaches an empty slot. 100 samples get 256 slots. The minimum of 4 bits also keeps the shift
    // by 64 - bits below 64, as a shift by 64 would be undefined.
    const uint32_t bits = std::max(4u, bitsFor(2 * (size_t)numSamples));
    const size_t mask = ((size_t)1 << bits) - 1;
    uint64_t *keys = reserve<uint64_t>(host, &workspace->hashKeys, mask + 1);
    uint32_t *labelPlusOne = reserve<uint32_t>(host, &workspace->hashLabels, mask + 1);
    uint32_t *slotOfLabel = reserve<uint32_t>(host, &workspace->labelSlots, (size_t)numSamples);
    uint32_t numMerged = 0;
    for (int64_t begin = 0, end = 0; begin < numSamples; begin = end) {
        stopIfAsked(host);
        end = stopBlockEnd(begin, (int64_t)numSamples);
        for (int32_t i = (int32_t)begin; i < (int32_t)end; i++) {
            const uint64_t key = pairKey(a[i], b[i]);
            size_t slot = (size_t)(pairHash(key) >> (64 - bits));
            // The label is tested before the key, because the key of an empty slot means nothing.
            // The mask wraps the probe from the last slot to the first.
            while (labelPlusOne[slot] != notMet && keys[slot] != key) {
                slot = (slot + 1) & mask;
            }
            if (labelPlusOne[slot] == notMet) {
                keys[slot] = key;
                slotOfLabel[numMerged] = (uint32_t)slot;
                labelPlusOne[slot] = ++numMerged;
            }
            merged[i] = labelPlusOne[slot] - 1;
        }
    }
    for (uint32_t label = 0; label < numMerged; label++) {
        labelPlusOne[slotOfLabel[label]] = notMet;
        keys[slotOfLabel[label]] = 0;
    }
    return numMerged;
}

/* The label of every sample from the first sample of its pair (firstOfSlot, by slot
 * of order), the first samples marked in firstBits (numWords words): the number of
 * first samples before its pair's. */
template <typename Sample>
uint32_t labelsFromFirstSamples(CellWorkspace *workspace, const uint32_t *firstOfSlot,
                                const Sample *order, const uint64_t *firstBits, size_t numWords,
                                size_t samples, uint32_t *merged)
{
    uint32_t *firstBefore =
        reserve<uint32_t>(workspace->host, &workspace->firstSamplesBefore, numWords);
    uint32_t numMerged = 0;
    for (size_t word = 0; word < numWords; word++) {
        // With first samples 0, 3 and 70, word 0 has two bits set, so firstBefore becomes 0, 2.
        // Each entry excludes its own word's bits.
        firstBefore[word] = numMerged;
        numMerged += bitsSet(firstBits[word]);
    }
    for (size_t j = 0; j < samples; j++) {
        const uint32_t first = firstOfSlot[j];
        // Keeps the bits below the pair's first sample in its word. In the example above, sample 3
        // has one bit below it and gets label 1, while sample 70 has none in word 1 and gets 2 + 0
        // = 2. Labels thus follow sample order, whatever order the pairs were found in.
        const uint64_t earlier = firstBits[first / 64] & (((uint64_t)1 << (first % 64)) - 1);
        merged[order[j]] = firstBefore[first / 64] + bitsSet(earlier);
    }
    return numMerged;
}

/* Samples per part that the partitioned merge aims at: its hash table of twice as
 * many slots then stays in the processor's second-level cache. */
constexpr uint32_t samplesPerPartBits = 12;

/* Most parts: more would scatter the samples over too many places at once. */
constexpr uint32_t maxPartBits = 10;

/*
 * The partitioned merge. The samples are first spread over parts by the top bits of
 * their pair's hash, keeping sample order within a part, so each pair's samples all
 * fall into one part; each part's pairs are found through a hash table that stays in
 * cache, and the first sample of every pair is marked in a bit set. A pair's label is
 * the number of first samples before its own, counted from that bit set, and each
 * sample gets its pair's label.
 */
template <typename FirstLabel, typename SecondLabel>
uint32_t mergeByParts(CellWorkspace *workspace, const FirstLabel *a, const SecondLabel *b,
                      int32_t numSamples, uint32_t *merged)
{
    const EngineHost *host = workspace->host;
    const size_t samples = (size_t)numSamples;
    // 100,000 samples need 17 bits, so 5 part bits make 32 parts of about 3,125 samples each on
    // average. Above 2^22 samples the limit of 10 bits holds and the parts grow instead.
    const uint32_t partBits = std::min(
        maxPartBits,
        bitsFor(samples) > samplesPerPartBits ? bitsFor(samples) - samplesPerPartBits : 0u);
    const size_t numParts = (size_t)1 << partBits;
    uint32_t *partStarts = reserve<uint32_t>(host, &workspace->orderStarts, numParts + 1);
    uint64_t *partKeys = reserve<uint64_t>(host, &workspace->orderedKeys, samples);
    uint32_t *partSamples = reserve<uint32_t>(host, &workspace->orderedSamples, samples);
    uint32_t *partFirstSamples = reserve<uint32_t>(host, &workspace->partFirstSamples, samples);
    const size_t numWords = samples / 64 + 1;
    uint64_t *firstBits = reserve<uint64_t>(host, &workspace->firstSampleBits, numWords);
    // These buffers also serve other routines and keep what was last written to them, so both are
    // cleared before counting and marking.
    memset(partStarts, 0, (numParts + 1) * sizeof(uint32_t));
    memset(firstBits, 0, numWords * sizeof(uint64_t));
    /* Parts by the top partBits of the hash (none when partBits is 0). */
    const uint32_t partShift = 64 - partBits;
    auto partOf = [&](uint64_t hash) {
        // Without part bits the shift would be by 64, which is undefined, so the single part is
        // returned directly.
        return partBits == 0 ? (size_t)0 : (size_t)(hash >> partShift);
    };
    for (int32_t i = 0; i < numSamples; i++) {
        partStarts[partOf(pairHash(pairKey(a[i], b[i]))) + 1]++;
    }
    uint32_t largestPart = 0;
    for (size_t part = 0; part < numParts; part++) {
        // The maximum must be taken before the running sum is added, while partStarts[part + 1] is
        // still the bare count of this part.
        largestPart = std::max(largestPart, partStarts[part + 1]);
        partStarts[part + 1] += partStarts[part];
    }
    /* partStarts[part] runs ahead as the part fills, ending at the next part's start. */
    for (int32_t i = 0; i < numSamples; i++) {
        const uint64_t key = pairKey(a[i], b[i]);
        const uint32_t slot = partStarts[partOf(pairHash(key))]++;
        partKeys[slot] = key;
        partSamples[slot] = (uint32_t)i;
    }
    // Filling has moved each entry on to the start of the next part, so moving the entries up by
    // one restores the starts. Starts 0, 3, 5 have become 3, 5, 5 and turn back into 0, 3, 5.
    // Going from the top down reads each entry before it is overwritten.
    for (size_t part = numParts; part > 0; part--) {
        partStarts[part] = partStarts[part - 1];
    }
    partStarts[0] = 0;
    /* The slots of a part's table below the part bits of the hash. */
    const uint32_t tableBits = std::max(4u, bitsFor(2 * (size_t)largestPart));
    const size_t tableMask = ((size_t)1 << tableBits) - 1;
    // All pairs of a part agree in the top part bits, so the slot comes from the bits just below
    // them. With 5 part bits and 13 table bits the shift is 46, and the mask drops the part bits
    // that remain on top.
    const uint32_t tableShift = 64 - partBits - tableBits;
    uint64_t *keys = reserve<uint64_t>(host, &workspace->hashKeys, tableMask + 1);
    uint32_t *firstPlusOne = reserve<uint32_t>(host, &workspace->hashLabels, tableMask + 1);
    for (size_t part = 0; part < numParts; part++) {
        stopIfAsked(host);
        const uint32_t begin = partStarts[part];
        const uint32_t end = partStarts[part + 1];
        for (uint32_t j = begin; j < end; j++) {
            const uint64_t key = partKeys[j];
            size_t slot = (size_t)(pairHash(key) >> tableShift) & tableMask;
            while (firstPlusOne[slot] != notMet && keys[slot] != key) {
                slot = (slot + 1) & tableMask;
            }
            if (firstPlusOne[slot] == notMet) {
                // Samples keep their order within a part, so the sample that opens a slot is the
                // earliest of its pair. The slot stores that sample plus one, not a label, since
                // labels can be given only after all parts are done.
                const uint32_t sample = partSamples[j];
                keys[slot] = key;
                firstPlusOne[slot] = sample + 1;
                firstBits[sample / 64] |= (uint64_t)1 << (sample % 64);
            }
            partFirstSamples[j] = firstPlusOne[slot] - 1;
        }
        /* Clear the slots this part filled: a sparse part by its keys, a full one at once. */
        if ((size_t)(end - begin) * 8 < tableMask + 1) {
            // Each walk runs from a key's first slot to the next empty one. A pair's slot is
            // reached from its first slot without a gap, so whichever walk first enters that
            // stretch also clears the pair's slot. The keys may stay, because an empty slot's key
            // is never compared.
            for (uint32_t j = begin; j < end; j++) {
                size_t slot = (size_t)(pairHash(partKeys[j]) >> tableShift) & tableMask;
                while (firstPlusOne[slot] != notMet) {
                    firstPlusOne[slot] = notMet;
                    slot = (slot + 1) & tableMask;
                }
            }
        } else {
            // From an eighth as many samples as slots, one sweep is used instead: with 8,192
            // slots, that is 1,024 samples or more.
            memset(firstPlusOne, 0, (tableMask + 1) * sizeof(uint32_t));
        }
    }
    return labelsFromFirstSamples(workspace, partFirstSamples, partSamples, firstBits, numWords,
                                  samples, merged);
}

} /* namespace */

Variable mergeWithinGroups(CellWorkspace *workspace, const int32_t *order, const int32_t *starts,
                           int32_t numGroups, const Variable *second, int32_t numSamples,
                           uint32_t *merged)
{
    const EngineHost *host = workspace->host;
    const size_t samples = (size_t)numSamples;
    const size_t numWords = samples / 64 + 1;
    // One entry per second state serves all groups in turn. The group number inside the entry
    // shows whether it is current, so nothing has to be cleared between groups.
    uint64_t *stamps = reserve<uint64_t>(host, &workspace->groupStamps, (size_t)second->numStates);
    uint32_t *firstOfSlot = reserve<uint32_t>(host, &workspace->partFirstSamples, samples);
    uint64_t *firstBits = reserve<uint64_t>(host, &workspace->firstSampleBits, numWords);
    memset(stamps, 0, (size_t)second->numStates * sizeof(uint64_t));
    memset(firstBits, 0, numWords * sizeof(uint64_t));
    /* The second states in group order first, in a loop of independent loads. */
    uint32_t *grouped = reserve<uint32_t>(host, &workspace->orderedSamples, samples);
    // This copy is complete before merged is written, so merged may share its storage with the
    // labels of second.
    withLabels(*second, [&](const auto *x) {
        for (size_t j = 0; j < samples; j++) {
            grouped[j] = x[order[j]];
        }
    });
    for (int32_t g = 0; g < numGroups; g++) {
        // Counting groups from 1 keeps the zeroed stamps from matching group 0.
        const uint64_t group = (uint64_t)(g + 1) << 32;
        for (int32_t j = starts[g]; j < starts[g + 1]; j++) {
            uint64_t stamp = stamps[grouped[j]];
            // A different high half means that this state was not yet met in this group, so the
            // sample opens a new pair. Sample 7 in group 0 stores 2^32 + 7; group 1 compares
            // against 2 * 2^32 and so starts afresh. Samples come in ascending order within a
            // group, which makes the stored one the earliest.
            if ((stamp & ~(uint64_t)0xFFFFFFFFu) != group) {
                const uint32_t i = (uint32_t)order[j];
                stamp = group | i;
                stamps[grouped[j]] = stamp;
                firstBits[i / 64] |= (uint64_t)1 << (i % 64);
            }
            firstOfSlot[j] = (uint32_t)stamp;
        }
    }
    const uint32_t numMerged =
        labelsFromFirstSamples(workspace, firstOfSlot, order, firstBits, numWords, samples, merged);
    Variable result = {merged, (int32_t)numMerged, nullptr};
    return result;
}

MergePath chooseMergePath(const EngineHost *host, int32_t numFirstStates, int32_t numSecondStates,
                          int32_t numSamples)
{
    if (countsDensely(host, (int64_t)numFirstStates * numSecondStates, numSamples, anySlack)) {
        return mergeDense;
    }
    // The partitioned merge starts at 2^14 = 16,384 samples, where mergeByParts makes four parts;
    // shorter input uses the single table.
    return numSamples >= ((int32_t)1 << (samplesPerPartBits + 2)) ? mergePartitioned : mergeHashed;
}

Variable mergeByFirstAppearanceOn(CellWorkspace *workspace, MergePath path, const Variable *first,
                                  const Variable *second, int32_t numSamples, uint32_t *merged)
{
    const uint32_t numMerged = withLabels(*first, [&](const auto *a) {
        return withLabels(*second, [&](const auto *b) {
            switch (path) {
            case mergeDense:
                return mergeDensely(workspace, a, first->numStates, b, second->numStates,
                                    numSamples, merged);
            case mergeHashed: return mergeThroughOneTable(workspace, a, b, numSamples, merged);
            case mergePartitioned: return mergeByParts(workspace, a, b, numSamples, merged);
            }
            // Reached only when path is none of the three listed values; the result then has no
            // states and merged is left unwritten.
            return 0u;
        });
    });
    Variable result = {merged, (int32_t)numMerged, nullptr};
    return result;
}

Variable mergeByFirstAppearance(CellWorkspace *workspace, const Variable *first,
                                const Variable *second, int32_t numSamples, uint32_t *merged)
{
    const MergePath path =
        chooseMergePath(workspace->host, first->numStates, second->numStates, numSamples);
    return mergeByFirstAppearanceOn(workspace, path, first, second, numSamples, merged);
}

// Cells are added in their listed order, which is the same for every collecting path, so rounding
// does not depend on the path. Without cells the sum is 0.
double jointEntropySum(const JointCells *cells, int32_t numSamples)
{
    const double n = (double)numSamples;
    double sum = 0.0;
    for (int32_t c = 0; c < cells->numCells; c++) {
        sum -= entropyTerm(cells->counts[c], cells->sums[c], n);
    }
    return sum;
}

double conditionalEntropySum(const JointCells *cells, int32_t numSamples)
{
    const double n = (double)numSamples;
    double sum = 0.0;
    for (int32_t c = 0; c < cells->numCells; c++) {
        sum -= conditionalEntropyTerm(cells->counts[c], cells->sums[c],
                                      cells->secondCounts[cells->second[c]], n);
    }
    return sum;
}

double mutualInformationSum(const JointCells *cells, int32_t numSamples)
{
    const double n = (double)numSamples;
    double sum = 0.0;
    for (int32_t c = 0; c < cells->numCells; c++) {
        // Terms are added here, not subtracted as in the two entropy sums, and each needs the
        // sample totals of both of the cell's states.
        sum += mutualInformationTerm(cells->counts[c], cells->sums[c],
                                     cells->firstCounts[cells->first[c]],
                                     cells->secondCounts[cells->second[c]], n);
    }
    return sum;
}

} /* namespace weighted_engine */
