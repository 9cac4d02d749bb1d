/*
 * Ctrl-C in a long call: the question that a call's CallMemory asks on the calling
 * thread (is a signal pending?), and the exception that the call then ends with.
 */
#ifndef WEIGHTEDINFO_INTERRUPTS_H
#define WEIGHTEDINFO_INTERRUPTS_H

namespace weightedinfo {

/* Runs the Python signal handlers of pending signals (PyErr_CheckSignals, with the GIL
 * taken for it) and returns true when one raised: its exception (KeyboardInterrupt for
 * Ctrl-C) stays set on the calling thread, for raiseStopped to raise when the call has
 * ended and released its blocks. Called on the thread that made the call, which does
 * not hold the GIL. */
bool pythonSignalRaised();

/* Sets the exception of a call that ended on CallStopped: the one that a signal
 * handler raised, or KeyboardInterrupt when none is set. Called with the GIL held. */
void raiseStopped();

} // namespace weightedinfo

#endif /* WEIGHTEDINFO_INTERRUPTS_H */
