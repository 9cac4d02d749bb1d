#include "engine/Variables.h"

#include <string.h>

#include <algorithm>

#include "engine/Scratch.h"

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

Variable prepareVariable(const EngineHost *host,
                         Scratch *scratch,
                         const double *samples,
                         int32_t numSamples,
                         uint32_t *labels)
{
    return prepareStrided(host, scratch, samples, 1, numSamples, labels);
}
