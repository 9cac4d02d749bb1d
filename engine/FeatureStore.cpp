/*
 * Holds prepared features in two forms: narrow ones share a single block, while each wide one
 * takes over the buffer it was prepared in. Releasing relies on the wide pointers to tell which
 * features own a block.
 */
#include "engine/FeatureStore.h"

#include "engine/Scratch.h"

namespace weighted_engine {

FeatureStore newFeatureStore(const EngineHost *host, int32_t numSamples, int32_t numFeatures)
{
    FeatureStore store;
    store.numSamples = numSamples;
    store.numFeatures = numFeatures;
    /* Each feature's preparation writes its narrow labels, or leaves its slot unread. */
    store.narrowBlock = uninitialisedArray<uint8_t>(host, (size_t)numSamples * (size_t)numFeatures);
    // Entries must start null, as the release loop treats any other value as an owned block.
    store.wideLabels = scratchArray<uint32_t *>(host, (size_t)numFeatures);
    store.features = scratchArray<Variable>(host, (size_t)numFeatures);
    return store;
}

void keepFeature(const EngineHost *host, FeatureStore *store, int32_t j, Variable prepared,
                 uint32_t **column)
{
    if (prepared.narrowLabels == nullptr) {
        // Ownership moves to the store; without the fresh buffer below, the caller's next wide
        // feature would overwrite these labels.
        store->wideLabels[j] = *column;
        prepared.labels = *column;
        *column = scratchArray<uint32_t>(host, (size_t)store->numSamples);
    }
    store->features[j] = prepared;
}

void releaseFeatureStore(const EngineHost *host, FeatureStore *store)
{
    for (int32_t j = 0; j < store->numFeatures; j++) {
        if (store->wideLabels[j] != nullptr) {
            host->release(host->context, store->wideLabels[j]);
        }
    }
    // Freed only after the loop above has read its pointers.
    host->release(host->context, store->wideLabels);
    host->release(host->context, store->features);
    host->release(host->context, store->narrowBlock);
}

} /* namespace weighted_engine */
