#include "SessionWorkers.h"

#include <Rcpp.h>

namespace weightedinfo_r {

namespace {

weighted_bindings::WorkerThreads workers;

} // namespace

weighted_bindings::WorkerThreads &sessionWorkers() { return workers; }

} // namespace weightedinfo_r

// Stops and joins the session's worker threads, which run the library's code (a later
// call starts them anew); the package calls it before its library is unloaded.
// [[Rcpp::export(name = ".wi_stop_workers")]]
void wiStopWorkers() { weightedinfo_r::sessionWorkers().stop(); }
