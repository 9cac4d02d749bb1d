#include "engine/SparseVariables.h"

#include <type_traits>

namespace weighted_engine {

template <typename Value>
Variable prepareSparseColumn(const EngineHost *host, Scratch *scratch, const Value *values,
                             const int32_t *rows, int32_t numStored, int32_t numSamples,
                             int32_t *listedRows, uint32_t *labels, uint8_t *narrowLabels,
                             SparseColumn *column)
{
    // For an empty sample this is returned as it stands, with 0 states and a column that lists
    // nothing.
    Variable variable = {nullptr, 0, nullptr, column};
    *column = SparseColumn{listedRows, labels, nullptr, 0, 0};
    if (numSamples <= 0) {
        return variable;
    }
    /* The floors of the stored values, and one floor 0 more when some row holds
     * zero's state (a row not stored, or a stored value in [0, 1)): the states present
     * are then those of the whole column, and that last label is zero's. */
    int32_t *floors = reinterpret_cast<int32_t *>(labels);
    // The labels array first serves as storage for the floors, one entry per stored value and
    // possibly one for zero, so it needs room for numStored + 1 entries even when the narrow
    // labels are the ones kept.
    int32_t smallest = 0;
    int32_t largest = 0;
    floorsOf(values, 1, numStored, floors, &smallest, &largest);
    bool zeroRows = numStored < numSamples;
    // The stored values need searching only when every row is stored; a missing row already proves
    // that zero's state occurs.
    for (int32_t e = 0; e < numStored && !zeroRows; e++) {
        zeroRows = floors[e] == 0;
    }
    const int32_t numFloors = numStored + (zeroRows ? 1 : 0);
    if (zeroRows) {
        floors[numStored] = 0;
        // The range must take in the added 0, or the discretising would get a floor outside it:
        // floors from 3 to 7 become the range 0 to 7, and -5 to -2 becomes -5 to 0. With nothing
        // stored the range is just 0.
        smallest = numStored == 0 || smallest > 0 ? 0 : smallest;
        largest = numStored == 0 || largest < 0 ? 0 : largest;
    }
    const int32_t span = discretiseFloors(host, floors, numFloors, smallest, largest, labels);
    variable.numStates = compactLabels(host, scratch, labels, numFloors, span);
    // Without rows of zero's state the label is set to the number of states, which no entry has,
    // so the loop below lists every row. With values 2.5 and 0.3 stored among 5 rows, the floors
    // are 2, 0 and the added 0; 0.3 shares zero's label and only the row of 2.5 is listed.
    const uint32_t zeroLabel = zeroRows ? labels[numStored] : (uint32_t)variable.numStates;
    const bool narrow = narrowLabels != nullptr && variable.numStates <= maxNarrowStates;
    int32_t numListed = 0;
    for (int32_t e = 0; e < numStored; e++) {
        const uint32_t label = labels[e];
        // Dropping entries in place is sound because numListed never passes e, so no label is
        // overwritten before it is read. The listed rows keep the order of rows, which must ascend
        // for the walks over unlisted rows.
        if (label != zeroLabel) {
            listedRows[numListed] = rows[e];
            if (narrow) {
                narrowLabels[numListed] = (uint8_t)label;
            } else {
                labels[numListed] = label;
            }
            numListed++;
        }
    }
    column->numListed = numListed;
    column->zeroLabel = zeroRows ? zeroLabel : 0;
    if (narrow) {
        column->labels = nullptr;
        column->narrowLabels = narrowLabels;
    }
    return variable;
}

// The template's body is in this file, so each value type that other files use has to be
// instantiated here; a new type needs its own line.
#define WEIGHTED_SPARSE_PREPARATION(Value)                                                         \
    template Variable prepareSparseColumn<Value>(const EngineHost *, Scratch *, const Value *,     \
                                                 const int32_t *, int32_t, int32_t, int32_t *,     \
                                                 uint32_t *, uint8_t *, SparseColumn *);
WEIGHTED_SPARSE_PREPARATION(bool)
WEIGHTED_SPARSE_PREPARATION(int8_t)
WEIGHTED_SPARSE_PREPARATION(uint8_t)
WEIGHTED_SPARSE_PREPARATION(int16_t)
WEIGHTED_SPARSE_PREPARATION(uint16_t)
WEIGHTED_SPARSE_PREPARATION(int32_t)
WEIGHTED_SPARSE_PREPARATION(uint32_t)
WEIGHTED_SPARSE_PREPARATION(int64_t)
WEIGHTED_SPARSE_PREPARATION(uint64_t)
WEIGHTED_SPARSE_PREPARATION(float)
WEIGHTED_SPARSE_PREPARATION(double)
#undef WEIGHTED_SPARSE_PREPARATION

Variable expandSparse(const Variable &sparse, int32_t numSamples, uint8_t *narrowLabels,
                      uint32_t *labels)
{
    const SparseColumn &column = *sparse.sparse;
    const bool narrow = narrowLabels != nullptr && sparse.numStates <= maxNarrowStates;
    Variable dense = {narrow ? nullptr : labels, sparse.numStates, narrow ? narrowLabels : nullptr};
    // Written once for both label widths; only the array of the chosen width is touched, so the
    // other pointer may be null. With 5 rows, zero's label 1 and labels 0 and 2 listed at rows 1
    // and 3, the result is 1 0 1 2 1. If every row is listed, the fill is overwritten completely.
    auto scatter = [&](auto *target) {
        using Label = std::remove_pointer_t<decltype(target)>;
        for (int32_t i = 0; i < numSamples; i++) {
            target[i] = (Label)column.zeroLabel;
        }
        withListedLabels(column, [&](const auto *listed) {
            for (int32_t e = 0; e < column.numListed; e++) {
                target[column.rows[e]] = (Label)listed[e];
            }
        });
    };
    if (narrow) {
        scatter(narrowLabels);
    } else {
        scatter(labels);
    }
    return dense;
}

Variable denseView(const EngineHost *host, Scratch *scratch, const Variable &variable,
                   int32_t numSamples)
{
    // A dense variable is passed through with its own label pointers and leaves scratch unused; an
    // expanded one points into scratch and is valid only as long as that block is.
    if (!isSparse(variable)) {
        return variable;
    }
    if (variable.numStates <= maxNarrowStates) {
        return expandSparse(variable, numSamples,
                            reserve<uint8_t>(host, scratch, (size_t)numSamples), nullptr);
    }
    return expandSparse(variable, numSamples, nullptr,
                        reserve<uint32_t>(host, scratch, (size_t)numSamples));
}

} /* namespace weighted_engine */
