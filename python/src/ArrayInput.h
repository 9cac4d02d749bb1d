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
#include <stdexcept>
#include <string>

#include "python/src/CallMemory.h"
#include "python/src/Columns.h"

namespace weightedinfo {

namespace py = pybind11;

using Weights = py::array_t<double, py::array::c_style | py::array::forcecast>;

/* The element type of array; TypeError naming name for a type the engine does not read. */
ValueType valueTypeOf(const py::array &array, const std::string &name);

/* Element stride of an aligned, native-order array along axis; ValueError otherwise. */
std::ptrdiff_t elementStride(const py::array &array, py::ssize_t axis, const std::string &name);

/* A one-dimensional array as a column (the array keeps owning its data). */
StridedColumn columnOf(const py::array &array, const std::string &name);

/* length as a number of samples; ValueError outside 1 to 2^31 - 1. */
int32_t sampleCount(py::ssize_t length, const std::string &name);

/* ValueError naming name unless length equals numSamples. */
void requireLength(py::ssize_t length, int32_t numSamples, const std::string &name);

/* ValueError unless weights is one weight per sample. */
void requireWeights(const Weights &weights, int32_t numSamples);

/* A refusal of one argument, or of one column of a matrix argument: the module raises it
 * as the Python exception of its kind (weightedinfo._engine.TooManyStatesError,
 * OneClassError, ArgumentTypeError) with the argument, the column (None for a whole
 * variable) and the reason as attributes; what() is the whole message. */
class ArgumentRefusal : public std::runtime_error {
public:
    enum class Kind {
        tooManyStates,
        oneClass,
        elementType
    };
    /* The refusal of argument (column -1: the whole argument) for reason, with the
     * message "argument, column j: reason" (or "argument: reason"), or message itself
     * when given. */
    ArgumentRefusal(Kind kind, const std::string &argument, int64_t column,
                    const std::string &reason, const std::string &message = std::string());

    const Kind kind;
    const std::string argument;
    const int64_t column;
    const std::string reason;
};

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
