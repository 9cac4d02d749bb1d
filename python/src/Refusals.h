/*
 * Refusals that carry their facts: an argument (or one column of a matrix argument) the
 * binding or the engine refuses, raised in Python as weightedinfo._engine's
 * TooManyStatesError or OneClassError (ArgumentError, a ValueError), ArgumentTypeError
 * (a TypeError) or OutOfMemoryError (a MemoryError), each with the attributes argument,
 * column (None for a whole argument) and reason.
 */
#ifndef WEIGHTEDINFO_REFUSALS_H
#define WEIGHTEDINFO_REFUSALS_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace weightedinfo {

namespace py = pybind11;

/* A refusal of argument (column -1: the whole argument) for reason. pybind11 raises it
 * as the Python exception of its kind wherever it is thrown; what() is the message. */
class ArgumentRefusal : public py::builtin_exception {
public:
    enum class Kind {
        tooManyStates,
        oneClass,
        elementType,
        outOfMemory
    };
    /* The message is "argument, column j: reason" ("argument: reason" for the whole
     * argument), or message itself when given. */
    ArgumentRefusal(Kind kind, const std::string &argument, int64_t column,
                    const std::string &reason, const std::string &message = std::string());

    void set_error() const override;

    const Kind kind;
    const std::string argument;
    const int64_t column;
    const std::string reason;
};

/* Sets the exception types on module as ArgumentError, TooManyStatesError,
 * OneClassError, ArgumentTypeError and OutOfMemoryError. */
void defineRefusals(py::module_ &module);

} // namespace weightedinfo

#endif /* WEIGHTEDINFO_REFUSALS_H */
