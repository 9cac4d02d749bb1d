/*
 * The worker threads of the R session: one set of threads serves every call of the
 * package that asks for more than one thread, so a call neither starts nor joins any.
 * They start with the first call that needs them and stop before the package's library
 * is unloaded (.wi_stop_workers).
 */
#ifndef WEIGHTEDINFO_R_SESSION_WORKERS_H
#define WEIGHTEDINFO_R_SESSION_WORKERS_H

#include "bindings/WorkerPool.h"

namespace weightedinfo_r {

/* The session's threads, for a WorkerPool of one call (on R's thread only). */
weighted_bindings::WorkerThreads &sessionWorkers();

} // namespace weightedinfo_r

#endif /* WEIGHTEDINFO_R_SESSION_WORKERS_H */
