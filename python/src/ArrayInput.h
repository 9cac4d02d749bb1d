/*
 * Reading numpy arguments in place: element types, strides, one-dimensional columns,
 * sample counts, and engine failures named after the argument they came from.
 */
#ifndef WEIGHTEDINFO_ARRAY_INPUT_H
#define WEIGHTEDINFO_ARRAY_INPUT_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "python/src/CallMemory.h"
#include "python/src/Columns.h"
#include "python/src/Refusals.h"

namespace weightedinfo {

namespace py = pybind11;

using Weights = py::array_t<double, py::array::c_style | py::array::forcecast>;

/* The element type of array; TypeError naming name for a type the engine does not read
 * or values in the other byte order. */
ValueType valueTypeOf(const py::array &array, const std::string &name);

/* Groups of columns (columnsPerGroup each) read from a column source per worker at a
 * time. */
inline constexpr int32_t sourceGroupsPerWorker = 4;

/* Columns begin .. end of a column source (its column_block), checked to be a numpy array
 * of numSamples rows and those columns; TypeError or ValueError naming X otherwise. */
py::array sourceColumnBlock(const py::object &source, int32_t begin, int32_t end,
                            int32_t numSamples);

/* Where a block of a column source that starts at begin ends: end, or what the source's
 * block_end(begin, end) gives when it has one (a source of chunks ends its blocks where
 * its chunks end, so that none is copied); ValueError naming X unless that lies past
 * begin and at most numFeatures. */
int32_t sourceBlockEnd(const py::object &source, int32_t begin, int32_t end, int32_t numFeatures);

/* Element stride of an aligned array along axis; TypeError when a stride is not a whole
 * number of values or the values are not aligned. */
std::ptrdiff_t elementStride(const py::array &array, py::ssize_t axis, const std::string &name);

/* The layout of the columns of a two-dimensional array as first .. (TypeError or
 * ValueError naming X as valueTypeOf and elementStride give them). */
ColumnLayout columnLayoutOf(const py::array &array, int32_t first);

/* A one-dimensional array as a column (the array keeps owning its data). */
StridedColumn columnOf(const py::array &array, const std::string &name);

/* length as a number of samples; ValueError outside 1 to 2^31 - 1. */
int32_t sampleCount(py::ssize_t length, const std::string &name);

/* ValueError naming name unless length equals numSamples. */
void requireLength(py::ssize_t length, int32_t numSamples, const std::string &name);

/* ValueError unless weights is one weight per sample. */
void requireWeights(const Weights &weights, int32_t numSamples);

/* Runs step, the preparation of argument (or of its column, when column is 0 or more):
 * an engine failure other than exhausted memory, a span of too many states, becomes an
 * ArgumentRefusal that names it. */
template <typename Step>
auto naming(const std::string &argument, int64_t column, Step step)
{
    try {
        return step();
    } catch (const EngineFailure &failure) {
        if (failure.outOfMemory()) throw;
        throw ArgumentRefusal(ArgumentRefusal::Kind::tooManyStates, argument, column,
                              failure.what());
    }
}

} // namespace weightedinfo

#endif /* WEIGHTEDINFO_ARRAY_INPUT_H */
