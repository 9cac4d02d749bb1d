/*
 * Connects long calls to Ctrl-C by running pending signal handlers and setting the resulting
 * Python exception.
 */
#include "python/src/Interrupts.h"

#include <pybind11/pybind11.h>

namespace weightedinfo {

bool pythonSignalRaised()
{
    pybind11::gil_scoped_acquire gil;
    return PyErr_CheckSignals() != 0;
}

void raiseStopped()
{
    if (PyErr_Occurred() == nullptr) PyErr_SetNone(PyExc_KeyboardInterrupt);
}

} // namespace weightedinfo
