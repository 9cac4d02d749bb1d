/*
 * The engine's host for one call from R: the tracked blocks of CallBlocks, with
 * failures turned into C++ exceptions that the entry points hand to R as errors. The
 * stop question asks R for a pending interrupt, on the calling thread only, so no
 * worker ever calls into R.
 */
#ifndef WEIGHTEDINFO_R_CALL_HOST_H
#define WEIGHTEDINFO_R_CALL_HOST_H

#include "bindings/CallBlocks.h"

namespace weightedinfo_r {

using namespace weighted_engine;
using weighted_bindings::EngineFailure;

class CallHost : public weighted_bindings::CallBlocks {
public:
    /* A host for a call made on the current thread, which alone asks R to stop. A block
     * the machine cannot give, and every engine failure (a stop too), throws
     * EngineFailure. */
    CallHost();

private:
    [[noreturn]] void noBlock() const override;
    [[noreturn]] void failed(const char *message) const override;
};

} // namespace weightedinfo_r

#endif /* WEIGHTEDINFO_R_CALL_HOST_H */
