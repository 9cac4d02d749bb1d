#include "SessionWorkers.h"

#include <R_ext/Rdynload.h>

namespace weightedinfo_r {

namespace {

weighted_bindings::WorkerThreads workers;

} // namespace

weighted_bindings::WorkerThreads &sessionWorkers() { return workers; }

} // namespace weightedinfo_r

/* Called by R before it unloads the package's library: the threads, which run its code,
 * are stopped and joined first. */
extern "C" void R_unload_weightedinfo(DllInfo *) { weightedinfo_r::sessionWorkers().stop(); }
