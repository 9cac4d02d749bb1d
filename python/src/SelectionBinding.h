/*
 * The selection functions of weightedinfo._engine: select (with an optional progress
 * callback), the scores of every feature, the class entropy the selections gate on,
 * and selection in blocks of features (SelectionBlock, reduce_best, decide_position)
 * for a client that holds the blocks apart, as a cluster does.
 */
#ifndef WEIGHTEDINFO_SELECTION_BINDING_H
#define WEIGHTEDINFO_SELECTION_BINDING_H

#include <pybind11/pybind11.h>

namespace weightedinfo {

/* Adds the selection functions and CRITERIA to module. */
void defineSelection(pybind11::module_ &module);

} // namespace weightedinfo

#endif /* WEIGHTEDINFO_SELECTION_BINDING_H */
