/*
 * The classes of array the emulated host can make, shared by the test interface
 * (EmulatedHost.h) and the host's inner state (HostState.h).
 */
#ifndef WEIGHTED_EMULATED_ARRAY_CLASS_H
#define WEIGHTED_EMULATED_ARRAY_CLASS_H

namespace emulated {

/* Classes of array the host can make; all but Double are refused by the gateways. */
enum class ArrayClass {
    Double,
    Single,
    Int32,
    Uint8,
    Logical,
    Char
};

} // namespace emulated

#endif /* WEIGHTED_EMULATED_ARRAY_CLASS_H */
