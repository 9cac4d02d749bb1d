#include "python/src/Columns.h"

#include <algorithm>
#include <type_traits>

using namespace weighted_engine;

namespace weightedinfo {

namespace {

/* Calls visit with a null pointer of the column's element type. */
template <typename Visit>
auto withElementType(ValueType type, Visit visit)
{
    switch (type) {
    case ValueType::Bool: return visit(static_cast<const bool *>(nullptr));
    case ValueType::Int8: return visit(static_cast<const int8_t *>(nullptr));
    case ValueType::UInt8: return visit(static_cast<const uint8_t *>(nullptr));
    case ValueType::Int16: return visit(static_cast<const int16_t *>(nullptr));
    case ValueType::UInt16: return visit(static_cast<const uint16_t *>(nullptr));
    case ValueType::Int32: return visit(static_cast<const int32_t *>(nullptr));
    case ValueType::UInt32: return visit(static_cast<const uint32_t *>(nullptr));
    case ValueType::Int64: return visit(static_cast<const int64_t *>(nullptr));
    case ValueType::UInt64: return visit(static_cast<const uint64_t *>(nullptr));
    case ValueType::Float32: return visit(static_cast<const float *>(nullptr));
    case ValueType::Float64: break;
    }
    return visit(static_cast<const double *>(nullptr));
}

} // namespace

std::size_t valueSize(ValueType type)
{
    return withElementType(type, [](auto typed) { return sizeof(*typed); });
}

void gatherColumns(const StridedColumn &first, std::ptrdiff_t columnStride, int32_t count,
                   int32_t numSamples, void *buffer)
{
    withElementType(first.type, [&](auto typed) {
        using Value = std::remove_const_t<std::remove_pointer_t<decltype(typed)>>;
        const Value *source = static_cast<const Value *>(first.data);
        Value *target = static_cast<Value *>(buffer);
        /* Blocks of rows small enough that their cache lines stay near while every
         * column of the group is copied out of them. */
        const int32_t rowsPerBlock = 256;
        for (int32_t begin = 0; begin < numSamples; begin += rowsPerBlock) {
            const int32_t end = std::min(numSamples, begin + rowsPerBlock);
            for (int32_t c = 0; c < count; c++) {
                const Value *column = source + (std::ptrdiff_t)c * columnStride;
                Value *copy = target + (std::size_t)c * (std::size_t)numSamples;
                for (int32_t i = begin; i < end; i++)
                    copy[i] = column[(std::ptrdiff_t)i * first.stride];
            }
        }
        return 0;
    });
}

Variable prepareColumn(const EngineHost *host, Scratch *scratch, const StridedColumn &column,
                       int32_t numSamples, uint32_t *labels)
{
    return withElementType(column.type, [&](auto typed) {
        using Value = std::remove_const_t<std::remove_pointer_t<decltype(typed)>>;
        return prepareStrided<Value>(host, scratch, static_cast<const Value *>(column.data),
                                     column.stride, numSamples, labels);
    });
}

Variable prepareNarrowingColumn(const EngineHost *host, Scratch *scratch,
                                const StridedColumn &column, int32_t numSamples, uint32_t *labels,
                                uint8_t *narrowLabels)
{
    return withElementType(column.type, [&](auto typed) {
        using Value = std::remove_const_t<std::remove_pointer_t<decltype(typed)>>;
        return prepareNarrowing<Value>(host, scratch, static_cast<const Value *>(column.data),
                                       column.stride, numSamples, labels, narrowLabels);
    });
}

int32_t discretiseColumn(const EngineHost *host, const StridedColumn &column, int32_t numSamples,
                         uint32_t *labels)
{
    return withElementType(column.type, [&](auto typed) {
        using Value = std::remove_const_t<std::remove_pointer_t<decltype(typed)>>;
        return discretiseStrided<Value>(host, static_cast<const Value *>(column.data),
                                        column.stride, numSamples, labels);
    });
}

} // namespace weightedinfo
