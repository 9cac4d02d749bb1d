/*
 * Sparse variables: a prepared column held as the rows whose state is not the state
 * of zero, ascending, with their labels; every other row holds zero's state. The
 * labels (and so the order of the states) are those that the dense preparation of
 * the same column gives, so a measure or selection reads either form and returns
 * the same bits. Memory grows with the listed rows, not with the samples.
 */
#ifndef WEIGHTED_ENGINE_SPARSE_VARIABLES_H
#define WEIGHTED_ENGINE_SPARSE_VARIABLES_H

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "engine/EngineHost.h"
#include "engine/Scratch.h"
#include "engine/Variables.h"

namespace weighted_engine {

/* The listed rows of a sparse variable: numListed rows, ascending, each with its
 * label as 32-bit labels or, for at most maxNarrowStates states, as bytes (the other
 * pointer null). Every row not listed holds zeroLabel; when every row is listed
 * zeroLabel names no row. Owned by whoever prepared the variable. */
struct SparseColumn {
    const int32_t *rows;
    const uint32_t *labels;
    const uint8_t *narrowLabels;
    int32_t numListed;
    uint32_t zeroLabel;
};

static_assert(std::is_trivially_destructible_v<SparseColumn>);

inline bool isSparse(const Variable &variable) { return variable.sparse != nullptr; }

/* The one rule by which a column is kept sparse: fewer than a quarter of its rows
 * hold a state other than zero's. */
inline bool keepsSparse(int64_t numListed, int32_t numSamples)
{
    return numListed * 4 < (int64_t)numSamples;
}

/* body(labels) with the listed rows' labels as they are stored, bytes or 32-bit. */
template <typename Body>
auto withListedLabels(const SparseColumn &column, Body body)
{
    return column.narrowLabels != nullptr ? body(column.narrowLabels) : body(column.labels);
}

/* The sparse variable of a column of numSamples rows of which numStored are given:
 * the value values[e] in row rows[e] (rows ascending and distinct), 0 in every other
 * row, discretised by the floor rule as prepareStrided does. Writes the listed rows
 * (those whose state is not zero's) into listedRows (numStored entries; it may be
 * rows itself), their labels into narrowLabels when the variable has at most
 * maxNarrowStates states and narrowLabels is not null, else into labels (numStored +
 * 1 entries, also used as scratch), and fills column; all owned by the caller. The
 * variable points at column. scratch is as for compactLabels. Ends the computation
 * through host with the "Too many states" message when the span leaves the data
 * model. */
template <typename Value>
Variable prepareSparseColumn(const EngineHost *host, Scratch *scratch, const Value *values,
                             const int32_t *rows, int32_t numStored, int32_t numSamples,
                             int32_t *listedRows, uint32_t *labels, uint8_t *narrowLabels,
                             SparseColumn *column);

/* The dense labels of sparse into narrowLabels (numSamples bytes) when it has at most
 * maxNarrowStates states and narrowLabels is not null, else into labels (numSamples
 * entries); both owned by the caller. Returns the dense variable. */
Variable expandSparse(const Variable &sparse, int32_t numSamples, uint8_t *narrowLabels,
                      uint32_t *labels);

/* variable itself when it is dense, else its dense labels in scratch (grown as
 * needed; valid until scratch is used again). */
Variable denseView(const EngineHost *host, Scratch *scratch, const Variable &variable,
                   int32_t numSamples);

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_SPARSE_VARIABLES_H */
