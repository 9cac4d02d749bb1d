/*
 * Checks numpy arguments and describes their data as typed, strided views, without copying any
 * values. columnOf and columnLayoutOf build such views from valueTypeOf and elementStride; the
 * views hold bare pointers, so the array must outlive them. For a column source, sourceBlockEnd
 * settles where a block ends and sourceColumnBlock fetches it and checks its shape. An argument
 * that does not fit ends in an exception that names it, so callers need not test the results.
 */
#include "python/src/ArrayInput.h"

namespace weightedinfo {

ValueType valueTypeOf(const py::array &array, const std::string &name)
{
    char kind = array.dtype().kind();
    py::ssize_t size = array.itemsize();
    const char order = array.dtype().byteorder();
    const char nativeOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? '<' : '>';
    // '=' means native order and '|' means that order does not apply, as for single bytes. On a
    // little-endian machine '<' passes as well and '>' is refused.
    if (order != '=' && order != '|' && order != nativeOrder) {
        throw py::type_error(name + ": values in the other byte order ("
                             + py::str(array.dtype()).cast<std::string>()
                             + ") cannot be read in place; convert them with astype");
    }
    if (kind == 'b' && size == 1) return ValueType::Bool;
    if (kind == 'i' && size == 1) return ValueType::Int8;
    if (kind == 'u' && size == 1) return ValueType::UInt8;
    if (kind == 'i' && size == 2) return ValueType::Int16;
    if (kind == 'u' && size == 2) return ValueType::UInt16;
    if (kind == 'i' && size == 4) return ValueType::Int32;
    if (kind == 'u' && size == 4) return ValueType::UInt32;
    if (kind == 'i' && size == 8) return ValueType::Int64;
    if (kind == 'u' && size == 8) return ValueType::UInt64;
    if (kind == 'f' && size == 4) return ValueType::Float32;
    if (kind == 'f' && size == 8) return ValueType::Float64;
    // Reached by kinds such as strings and by sizes without a case, for example 2-byte floats. The
    // -1 says that no particular column is meant.
    throw ArgumentRefusal(ArgumentRefusal::Kind::elementType, name, -1,
                          "unsupported element type " + py::str(array.dtype()).cast<std::string>());
}

std::ptrdiff_t elementStride(const py::array &array, py::ssize_t axis, const std::string &name)
{
    // numpy counts strides in bytes, the engine in values: every third double has a stride of 24
    // bytes, giving 3, and a reversed array gives -1. A stride of 12 bytes between doubles is
    // refused, since 12 % 8 is not 0.
    py::ssize_t bytes = array.strides(axis);
    if (bytes % array.itemsize() != 0
        || !(array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_)) {
        throw py::type_error(name
                             + ": the array's memory layout (unaligned values, or strides that "
                               "are not whole values) cannot be read in place");
    }
    return bytes / array.itemsize();
}

StridedColumn columnOf(const py::array &array, const std::string &name)
{
    if (array.ndim() != 1) throw py::value_error(name + " must be one-dimensional");
    // Braced initializers are evaluated left to right, so an unsupported type is refused before
    // elementStride divides by the item size.
    return StridedColumn{array.data(), valueTypeOf(array, name), elementStride(array, 0, name)};
}

int32_t sampleCount(py::ssize_t length, const std::string &name)
{
    // The upper bound keeps the cast to int32_t below from changing the length.
    if (length < 1 || length > INT32_MAX) {
        throw py::value_error(name + " must hold 1 to 2147483647 samples");
    }
    return (int32_t)length;
}

void requireLength(py::ssize_t length, int32_t numSamples, const std::string &name)
{
    if (length != numSamples) throw py::value_error(name + " does not hold one value per sample");
}

void requireWeights(const Weights &weights, int32_t numSamples)
{
    if (weights.ndim() != 1) throw py::value_error("weights must be one-dimensional");
    requireLength(weights.size(), numSamples, "weights");
}

py::array sourceColumnBlock(const py::object &source, int32_t begin, int32_t end,
                            int32_t numSamples)
{
    py::object returned = source.attr("column_block")(begin, end);
    if (!py::isinstance<py::array>(returned)) {
        throw py::type_error("X: column_block must return a numpy array");
    }
    // Takes its own reference, so the array stays alive after returned is gone.
    py::array block = py::reinterpret_borrow<py::array>(returned);
    // The number of dimensions is tested first, because shape(1) needs a second one. end is
    // exclusive: columns 8 to 12 make a block 4 wide.
    if (block.ndim() != 2 || block.shape(0) != numSamples || block.shape(1) != end - begin) {
        throw py::value_error("X: column_block(" + std::to_string(begin) + ", "
                              + std::to_string(end) + ") must return an array of shape ("
                              + std::to_string(numSamples) + ", " + std::to_string(end - begin)
                              + ")");
    }
    return block;
}

int32_t sourceBlockEnd(const py::object &source, int32_t begin, int32_t end, int32_t numFeatures)
{
    if (!py::hasattr(source, "block_end")) return end;
    // The answer may lie past end, up to numFeatures: asked for 0 to 64 of 1000 features, a source
    // with chunks of 100 may say 100. It must exceed begin, so that no block is empty.
    const int64_t chosen = source.attr("block_end")(begin, end).cast<int64_t>();
    if (chosen <= begin || chosen > numFeatures) {
        throw py::value_error("X: block_end(" + std::to_string(begin) + ", " + std::to_string(end)
                              + ") must lie above " + std::to_string(begin) + " and at most "
                              + std::to_string(numFeatures) + ", got " + std::to_string(chosen));
    }
    return (int32_t)chosen;
}

ColumnLayout columnLayoutOf(const py::array &array, int32_t first)
{
    // Axis 0 steps from sample to sample and axis 1 from column to column. A contiguous array of
    // 1000 rows by 20 columns gives 20 and 1 in C order, 1 and 1000 in Fortran order.
    return ColumnLayout{static_cast<const char *>(array.data()),
                        valueTypeOf(array, "X"),
                        elementStride(array, 0, "X"),
                        elementStride(array, 1, "X"),
                        first,
                        (int32_t)array.shape(1)};
}

} // namespace weightedinfo
