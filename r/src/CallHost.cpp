#include "CallHost.h"

#define R_NO_REMAP
#include <R_ext/Boolean.h>
#include <R_ext/Utils.h>
#include <Rinternals.h>

#include "host/RefusalTexts.h"

namespace weightedinfo_r {

namespace {

/* Lets R handle a pending interrupt; R_ToplevelExec keeps its jump out of C++ frames. */
void checkInterrupt(void *) { R_CheckUserInterrupt(); }

/* Whether R has an interrupt pending (which R_ToplevelExec then reports as FALSE). */
bool interruptPending() { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }

} // namespace

CallHost::CallHost() : CallBlocks(&interruptPending) {}

void CallHost::noBlock() const { throw EngineFailure(failedAllocationMessage); }

void CallHost::failed(const char *message) const { throw EngineFailure(message); }

} // namespace weightedinfo_r
