/*
 * The texts with which a call ends, shared by the engine, the reference routines and
 * the front ends, so that each failure reads the same wherever it is raised. A leaf
 * header: it includes nothing and declares only constants.
 */
#ifndef WEIGHTED_REFUSAL_TEXTS_H
#define WEIGHTED_REFUSAL_TEXTS_H

/* Exhausted memory: a request that the host, or the machine, cannot meet. */
inline constexpr char failedAllocationMessage[] = "Failed to allocate memory\n";

/* A variable whose floors span more states than the data model holds. */
inline constexpr char tooManyStatesMessage[] =
    "Too many states: a variable spans more than 2147483647 states "
    "(NaN or infinite values among finite ones, or values too far apart)\n";

/* printf format of a joint table of more cells than the data model holds; its two
 * arguments are the numbers of states of the first and the second variable, as long
 * long. */
inline constexpr char tooManyJointCellsFormat[] =
    "Too many states: a joint table of %lld by %lld states exceeds 2147483647 cells\n";

/* A computation that its caller asked to stop (EngineHost::shouldStop). */
inline constexpr char stoppedMessage[] = "Interrupted\n";

#endif /* WEIGHTED_REFUSAL_TEXTS_H */
