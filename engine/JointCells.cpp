#include "engine/JointCells.h"

#include <string.h>

#include "engine/Reductions.h"

CellWorkspace newCellWorkspace(const EngineHost *host)
{
    CellWorkspace workspace;
    memset(&workspace, 0, sizeof(workspace));
    workspace.host = host;
    return workspace;
}

void releaseCellWorkspace(CellWorkspace *workspace)
{
    Scratch *buffers[] = {&workspace->tableCounts, &workspace->tableSums, &workspace->order,
                          &workspace->sortedOrder, &workspace->buckets, &workspace->cellFirst,
                          &workspace->cellSecond, &workspace->cellCounts, &workspace->cellSums,
                          &workspace->firstCounts, &workspace->secondCounts, &workspace->runLabels};
    for (Scratch *buffer : buffers) {
        releaseScratch(workspace->host, buffer);
    }
}

int64_t denseCellLimit(const EngineHost *host,
                       int32_t numSamples)
{
    if (host->maxDenseCells > 0) {
        return host->maxDenseCells;
    }
    return 4 * (int64_t)numSamples + 65536;
}

/* Stable counting sort of the samples in order[0..numSamples) by key[sample] (each
 * below numKeys) into sorted. */
static void countingSortByKey(CellWorkspace *workspace,
                              const uint32_t *key,
                              int32_t numKeys,
                              const int32_t *order,
                              int32_t *sorted,
                              int32_t numSamples)
{
    int32_t *start = reserve<int32_t>(workspace->host, &workspace->buckets, (size_t)numKeys + 1);
    memset(start, 0, ((size_t)numKeys + 1) * sizeof(int32_t));
    for (int32_t i = 0; i < numSamples; i++) {
        start[key[order[i]] + 1]++;
    }
    for (int32_t k = 0; k < numKeys; k++) {
        start[k + 1] += start[k];
    }
    for (int32_t i = 0; i < numSamples; i++) {
        sorted[start[key[order[i]]]++] = order[i];
    }
}

/* The samples sorted by (second, first), each pair's samples in sample order. */
static const int32_t *sortByPair(CellWorkspace *workspace,
                                 const Variable *first,
                                 const Variable *second,
                                 int32_t numSamples)
{
    int32_t *order = reserve<int32_t>(workspace->host, &workspace->order, (size_t)numSamples);
    int32_t *sorted = reserve<int32_t>(workspace->host, &workspace->sortedOrder, (size_t)numSamples);
    for (int32_t i = 0; i < numSamples; i++) {
        order[i] = i;
    }
    countingSortByKey(workspace, first->labels, first->numStates, order, sorted, numSamples);
    countingSortByKey(workspace, second->labels, second->numStates, sorted, order, numSamples);
    return order;
}

JointCells collectJointCells(CellWorkspace *workspace,
                             const Variable *first,
                             const Variable *second,
                             const double *weights,
                             int32_t numSamples)
{
    const EngineHost *host = workspace->host;
    const size_t samples = (size_t)numSamples;
    uint32_t *cellFirst = reserve<uint32_t>(host, &workspace->cellFirst, samples);
    uint32_t *cellSecond = reserve<uint32_t>(host, &workspace->cellSecond, samples);
    uint32_t *cellCounts = reserve<uint32_t>(host, &workspace->cellCounts, samples);
    double *cellSums = reserve<double>(host, &workspace->cellSums, samples);
    uint32_t *firstCounts = reserve<uint32_t>(host, &workspace->firstCounts, (size_t)first->numStates);
    uint32_t *secondCounts = reserve<uint32_t>(host, &workspace->secondCounts, (size_t)second->numStates);
    memset(firstCounts, 0, (size_t)first->numStates * sizeof(uint32_t));
    memset(secondCounts, 0, (size_t)second->numStates * sizeof(uint32_t));
    const uint32_t *a = first->labels;
    const uint32_t *b = second->labels;
    int32_t numCells = 0;
    const int64_t tableCells = (int64_t)first->numStates * second->numStates;
    if (tableCells <= denseCellLimit(host, numSamples)) {
        const uint32_t numFirst = (uint32_t)first->numStates;
        uint32_t *counts = reserve<uint32_t>(host, &workspace->tableCounts, (size_t)tableCells);
        double *sums = reserve<double>(host, &workspace->tableSums, (size_t)tableCells);
        for (int32_t i = 0; i < numSamples; i++) {
            uint32_t cell = b[i] * numFirst + a[i];
            counts[cell]++;
            sums[cell] += weights[i];
        }
        for (int64_t cell = 0; cell < tableCells; cell++) {
            if (counts[cell] != 0) {
                cellFirst[numCells] = (uint32_t)(cell % numFirst);
                cellSecond[numCells] = (uint32_t)(cell / numFirst);
                cellCounts[numCells] = counts[cell];
                cellSums[numCells] = sums[cell];
                numCells++;
                counts[cell] = 0;
                sums[cell] = 0.0;
            }
        }
    } else {
        const int32_t *order = sortByPair(workspace, first, second, numSamples);
        int32_t i = 0;
        while (i < numSamples) {
            const uint32_t x = a[order[i]];
            const uint32_t y = b[order[i]];
            uint32_t count = 0;
            double sum = 0.0;
            while (i < numSamples && a[order[i]] == x && b[order[i]] == y) {
                sum += weights[order[i]];
                count++;
                i++;
            }
            cellFirst[numCells] = x;
            cellSecond[numCells] = y;
            cellCounts[numCells] = count;
            cellSums[numCells] = sum;
            numCells++;
        }
    }
    for (int32_t c = 0; c < numCells; c++) {
        firstCounts[cellFirst[c]] += cellCounts[c];
        secondCounts[cellSecond[c]] += cellCounts[c];
    }
    JointCells cells;
    cells.numCells = numCells;
    cells.first = cellFirst;
    cells.second = cellSecond;
    cells.counts = cellCounts;
    cells.sums = cellSums;
    cells.firstCounts = firstCounts;
    cells.secondCounts = secondCounts;
    return cells;
}

/* Marks a pair not met yet in the dense lookup table. */
static const uint32_t notMet = 0;

Variable mergeByFirstAppearance(CellWorkspace *workspace,
                                const Variable *first,
                                const Variable *second,
                                int32_t numSamples,
                                uint32_t *merged)
{
    const EngineHost *host = workspace->host;
    const uint32_t *a = first->labels;
    const uint32_t *b = second->labels;
    uint32_t numMerged = 0;
    const int64_t tableCells = (int64_t)first->numStates * second->numStates;
    if (tableCells <= denseCellLimit(host, numSamples)) {
        const uint32_t numFirst = (uint32_t)first->numStates;
        uint32_t *labelPlusOne = reserve<uint32_t>(host, &workspace->tableCounts, (size_t)tableCells);
        uint32_t *cellOfLabel = reserve<uint32_t>(host, &workspace->runLabels, (size_t)numSamples);
        for (int32_t i = 0; i < numSamples; i++) {
            uint32_t cell = b[i] * numFirst + a[i];
            if (labelPlusOne[cell] == notMet) {
                cellOfLabel[numMerged] = cell;
                labelPlusOne[cell] = ++numMerged;
            }
            merged[i] = labelPlusOne[cell] - 1;
        }
        for (uint32_t label = 0; label < numMerged; label++) {
            labelPlusOne[cellOfLabel[label]] = notMet;
        }
        Variable result = {merged, (int32_t)numMerged, nullptr};
        return result;
    }
    /* Too many pairs for a table of one entry each: number them through a hash table
     * of the pairs that occur, open addressing with linear probing. */
    uint32_t bits = 4;
    while (((size_t)1 << bits) < 2 * (size_t)numSamples) {
        bits++;
    }
    const size_t mask = ((size_t)1 << bits) - 1;
    uint64_t *keys = reserve<uint64_t>(host, &workspace->tableSums, mask + 1);
    uint32_t *labelPlusOne = reserve<uint32_t>(host, &workspace->tableCounts, mask + 1);
    uint32_t *slotOfLabel = reserve<uint32_t>(host, &workspace->runLabels, (size_t)numSamples);
    for (int32_t i = 0; i < numSamples; i++) {
        const uint64_t key = ((uint64_t)b[i] << 32) | a[i];
        size_t slot = (size_t)((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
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
    for (uint32_t label = 0; label < numMerged; label++) {
        labelPlusOne[slotOfLabel[label]] = notMet;
        keys[slotOfLabel[label]] = 0;
    }
    Variable result = {merged, (int32_t)numMerged, nullptr};
    return result;
}

double jointEntropySum(const JointCells *cells,
                       int32_t numSamples)
{
    const double n = (double)numSamples;
    double sum = 0.0;
    for (int32_t c = 0; c < cells->numCells; c++) {
        sum -= entropyTerm(cells->counts[c], cells->sums[c], n);
    }
    return sum;
}

double conditionalEntropySum(const JointCells *cells,
                             int32_t numSamples)
{
    const double n = (double)numSamples;
    double sum = 0.0;
    for (int32_t c = 0; c < cells->numCells; c++) {
        sum -= conditionalEntropyTerm(cells->counts[c], cells->sums[c], cells->secondCounts[cells->second[c]], n);
    }
    return sum;
}

double mutualInformationSum(const JointCells *cells,
                            int32_t numSamples)
{
    const double n = (double)numSamples;
    double sum = 0.0;
    for (int32_t c = 0; c < cells->numCells; c++) {
        sum += mutualInformationTerm(cells->counts[c], cells->sums[c], cells->firstCounts[cells->first[c]],
                                     cells->secondCounts[cells->second[c]], n);
    }
    return sum;
}
