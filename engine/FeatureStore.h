/*
 * The prepared features of a selection, kept as the selectors read them: a feature of
 * at most maxNarrowStates states as bytes, in one block of numSamples bytes per
 * feature, and a wider one as 32-bit labels in a block of its own. The engine's front
 * end on raw columns and the Python binding both prepare their features into one.
 */
#ifndef WEIGHTED_ENGINE_FEATURE_STORE_H
#define WEIGHTED_ENGINE_FEATURE_STORE_H

#include <stddef.h>
#include <stdint.h>

#include "engine/EngineHost.h"
#include "engine/Variables.h"

namespace weighted_engine {

struct FeatureStore {
    int32_t numSamples;
    int32_t numFeatures;
    /* The bytes of feature j at j * numSamples. */
    uint8_t *narrowBlock;
    /* The 32-bit labels of feature j, or null while it is narrow or not kept yet. */
    uint32_t **wideLabels;
    /* Feature j as kept. */
    Variable *features;
};

static_assert(std::is_trivially_destructible_v<FeatureStore>);

/* A store for numFeatures features of numSamples samples each, its blocks from host
 * (owned by the caller, who releases them with releaseFeatureStore through the same
 * host). */
FeatureStore newFeatureStore(const EngineHost *host, int32_t numSamples, int32_t numFeatures);

/* Where feature j is prepared when it is narrow. */
inline uint8_t *narrowLabelsOf(const FeatureStore *store, int32_t j)
{
    return store->narrowBlock + (size_t)store->numSamples * (size_t)j;
}

/* Keeps feature j, prepared into narrowLabelsOf(store, j) or, when wide, into *column
 * (numSamples 32-bit labels, a block from host): a wide feature keeps the block, and
 * *column is given a new one. Features may be kept from several threads at once, each
 * with a column of its own. */
void keepFeature(const EngineHost *host, FeatureStore *store, int32_t j, Variable prepared,
                 uint32_t **column);

/* Releases every block of store. */
void releaseFeatureStore(const EngineHost *host, FeatureStore *store);

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_FEATURE_STORE_H */
