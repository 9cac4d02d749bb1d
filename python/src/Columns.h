/*
 * Columns of any numeric element type read in place: the element type, where the
 * first value is and how many elements lie between two samples. Preparing a column
 * turns it into the engine's labels without converting it to doubles first.
 */
#ifndef WEIGHTEDINFO_COLUMNS_H
#define WEIGHTEDINFO_COLUMNS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "engine/EngineHost.h"
#include "engine/Scratch.h"
#include "engine/Variables.h"

namespace weightedinfo {

enum class ValueType {
    Bool,
    Int8,
    UInt8,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Float32,
    Float64
};

/* numSamples values at data, data + stride, ... (stride in elements, may be negative). */
struct StridedColumn {
    const void *data;
    ValueType type;
    std::ptrdiff_t stride;
};

/* Columns first .. first + count - 1 of the whole input, laid out as an array: where
 * they start, their element type and the element strides between samples and between
 * features. */
struct ColumnLayout {
    const char *data;
    ValueType type;
    std::ptrdiff_t sampleStride;
    std::ptrdiff_t featureStride;
    int32_t first;
    int32_t count;

    /* True when a sample's values of neighbouring features lie closer together than a
     * feature's values of neighbouring samples: reading column by column would then
     * revisit the same memory once per column. */
    bool rowMajor() const { return std::abs(featureStride) < std::abs(sampleStride); }
};

/* Bytes of one value of type. */
std::size_t valueSize(ValueType type);

/* Columns that one worker prepares or bins together: in row-major input they are
 * gathered into a column-major buffer with one pass over their rows. */
inline constexpr int32_t columnsPerGroup = 16;

/* Copies count columns of numSamples values, column c starting columnStride elements
 * after column c - 1 (the first is first), into buffer (count * numSamples values of
 * the same type, owned by the caller) one column after another, reading a row of the
 * columns at a time: columns that lie side by side in memory are then read once, in
 * order. The values keep their type. */
void gatherColumns(const StridedColumn &first, std::ptrdiff_t columnStride, int32_t count,
                   int32_t numSamples, void *buffer);

/* gatherColumns into columns of bufferColumnLength values each (numSamples of them
 * written), so that row ranges of the same columns can be gathered apart. */
void gatherColumnRows(const StridedColumn &first, std::ptrdiff_t columnStride, int32_t count,
                      int32_t numSamples, void *buffer, std::size_t bufferColumnLength);

/* gatherColumnRows one value at a time: the plain version of the vector paths that
 * gatherColumnRows takes for doubles and for one-byte values side by side, which must
 * copy the same values. */
void gatherColumnRowsPlain(const StridedColumn &first, std::ptrdiff_t columnStride, int32_t count,
                           int32_t numSamples, void *buffer, std::size_t bufferColumnLength);

/* Compact labels of the first numSamples values of column into labels (numSamples
 * entries, owned by the caller), with scratch as the engine's compactLabels takes it;
 * ends through host when the span leaves the data model. */
weighted_engine::Variable prepareColumn(const weighted_engine::EngineHost *host,
                                        weighted_engine::Scratch *scratch,
                                        const StridedColumn &column, int32_t numSamples,
                                        uint32_t *labels);

/* prepareColumn, except that a variable of at most maxNarrowStates states gets its
 * labels as bytes in narrowLabels (numSamples bytes, owned by the caller; labels then
 * serves as scratch) and points at them. One-byte values go straight to bytes. */
weighted_engine::Variable prepareNarrowingColumn(const weighted_engine::EngineHost *host,
                                                 weighted_engine::Scratch *scratch,
                                                 const StridedColumn &column, int32_t numSamples,
                                                 uint32_t *labels, uint8_t *narrowLabels);

/* Uncompacted labels (floor minus the smallest floor) of column into labels; returns
 * the span. Ends through host when the span leaves the data model. */
int32_t discretiseColumn(const weighted_engine::EngineHost *host, const StridedColumn &column,
                         int32_t numSamples, uint32_t *labels);

} // namespace weightedinfo

#endif /* WEIGHTEDINFO_COLUMNS_H */
