#include "python/src/Columns.h"

#include <type_traits>

namespace weightedinfo {

namespace {

/* Calls visit with a null pointer of the column's element type. */
template <typename Visit>
auto withElementType(ValueType type,
                     Visit visit)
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

Variable prepareColumn(const EngineHost *host,
                       Scratch *scratch,
                       const StridedColumn &column,
                       int32_t numSamples,
                       uint32_t *labels)
{
    return withElementType(column.type, [&](auto typed) {
        using Value = std::remove_const_t<std::remove_pointer_t<decltype(typed)>>;
        return prepareStrided<Value>(host, scratch, static_cast<const Value *>(column.data), column.stride,
                                     numSamples, labels);
    });
}

int32_t discretiseColumn(const EngineHost *host,
                         const StridedColumn &column,
                         int32_t numSamples,
                         uint32_t *labels)
{
    return withElementType(column.type, [&](auto typed) {
        using Value = std::remove_const_t<std::remove_pointer_t<decltype(typed)>>;
        return discretiseStrided<Value>(host, static_cast<const Value *>(column.data), column.stride, numSamples,
                                        labels);
    });
}

} // namespace weightedinfo
