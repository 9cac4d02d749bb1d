/*
 * Turns a refusal thrown in C++ into a Python exception that carries its facts as attributes. When
 * a refusal reaches Python, its kind picks an exception type, and an instance of that type is
 * built, given its attributes and set as the current error. Module setup publishes the same type
 * objects from one shared record, so the class a caller names in an except clause is the class
 * raised.
 */
#include "python/src/Refusals.h"

namespace weightedinfo {

namespace {

// Column 0 is a real column, so only a negative one drops the column part: "X", 3 and "bad" give
// "X, column 3: bad", while -1 gives "X: bad".
std::string refusalMessage(const std::string &argument, int64_t column, const std::string &reason)
{
    if (column < 0) return argument + ": " + reason;
    return argument + ", column " + std::to_string(column) + ": " + reason;
}

/* The exception types, made on first use and kept for the life of the process. */
struct RefusalTypes {
    // Owned references that are never released, so whoever hands one out must borrow it.
    PyObject *argumentError;
    PyObject *tooManyStates;
    PyObject *oneClass;
    PyObject *argumentTypeError;
    PyObject *outOfMemory;
};

// Returns a new reference. On failure the pending Python error is rethrown as a C++ exception.
PyObject *newException(const char *name, PyObject *base, const char *doc)
{
    const std::string qualified = std::string("weightedinfo._engine.") + name;
    PyObject *type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, base, nullptr);
    if (type == nullptr) throw py::error_already_set();
    return type;
}

const RefusalTypes &refusalTypes()
{
    static const RefusalTypes types = [] {
        RefusalTypes made;
        // Made first because the next two types take it as their base.
        made.argumentError = newException(
            "ArgumentError", PyExc_ValueError,
            "A value the engine refuses. Attributes: argument (its name), column (the column "
            "of a matrix, or None), reason (the message without the argument's name).");
        made.tooManyStates =
            newException("TooManyStatesError", made.argumentError,
                         "A variable whose floors span more states than the data model holds.");
        made.oneClass = newException(
            "OneClassError", made.argumentError,
            "Class labels of one class only: no feature can be selected against them.");
        made.argumentTypeError = newException(
            "ArgumentTypeError", PyExc_TypeError,
            "An element type the engine does not read; attributes as ArgumentError's.");
        made.outOfMemory = newException("OutOfMemoryError", PyExc_MemoryError,
                                        "Memory the machine cannot give; attributes as "
                                        "ArgumentError's, argument and column None.");
        return made;
    }();
    return types;
}

PyObject *typeOf(ArgumentRefusal::Kind kind)
{
    const RefusalTypes &types = refusalTypes();
    switch (kind) {
    case ArgumentRefusal::Kind::tooManyStates: return types.tooManyStates;
    case ArgumentRefusal::Kind::oneClass: return types.oneClass;
    case ArgumentRefusal::Kind::elementType: return types.argumentTypeError;
    case ArgumentRefusal::Kind::outOfMemory: return types.outOfMemory;
    }
    // Reached only by a value outside the four enumerators.
    return types.argumentError;
}

} // namespace

// A given message replaces only what(); reason is stored unchanged either way.
ArgumentRefusal::ArgumentRefusal(Kind kind, const std::string &argument, int64_t column,
                                 const std::string &reason, const std::string &message)
    : py::builtin_exception(message.empty() ? refusalMessage(argument, column, reason) : message),
      kind(kind), argument(argument), column(column), reason(reason)
{
}

// Needs the GIL. The attributes go on the instance, not on the shared type.
void ArgumentRefusal::set_error() const
{
    PyObject *type = typeOf(kind);
    py::object error = py::reinterpret_borrow<py::object>(type)(what());
    error.attr("argument") =
        argument.empty() ? py::object(py::none()) : py::object(py::str(argument));
    error.attr("column") = column < 0 ? py::object(py::none()) : py::object(py::int_(column));
    error.attr("reason") = reason;
    // Takes its own reference, so the local one may go.
    PyErr_SetObject(type, error.ptr());
}

void defineRefusals(py::module_ &module)
{
    const RefusalTypes &types = refusalTypes();
    module.attr("ArgumentError") = py::reinterpret_borrow<py::object>(types.argumentError);
    module.attr("TooManyStatesError") = py::reinterpret_borrow<py::object>(types.tooManyStates);
    module.attr("OneClassError") = py::reinterpret_borrow<py::object>(types.oneClass);
    module.attr("ArgumentTypeError") = py::reinterpret_borrow<py::object>(types.argumentTypeError);
    module.attr("OutOfMemoryError") = py::reinterpret_borrow<py::object>(types.outOfMemory);
}

} // namespace weightedinfo
