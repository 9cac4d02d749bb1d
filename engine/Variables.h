/*
 * Prepared variables: a column of raw values turned once into compact labels that
 * keep the order of its states. The smallest present state becomes label 0, the next
 * label 1, and so on, so a variable of n samples has at most n states whatever the
 * span of its values. Every measure and selector of the engine reads these labels.
 *
 * Discretisation is the floor rule of the core: each value's floor, as a 32-bit
 * signed integer, minus the smallest floor. NaN, infinities and floors outside the
 * 32-bit range all floor to -2^31; a column whose floors span more states than the
 * data model holds ends the computation with the "Too many states" message.
 */
#ifndef WEIGHTED_ENGINE_VARIABLES_H
#define WEIGHTED_ENGINE_VARIABLES_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include <type_traits>

#include "engine/EngineHost.h"
#include "engine/Scratch.h"
#include "engine/Stopping.h"
#include "host/RefusalTexts.h"

namespace weighted_engine {

struct SparseColumn;

/* A prepared variable: numSamples compact labels 0..numStates-1, every one present
 * (numStates is 0 only for a variable of no samples), as 32-bit labels or, for at
 * most 256 states, as bytes in narrowLabels (the selectors read either; labels may
 * then be null), or, for a sparse variable (engine/SparseVariables.h), as its listed
 * rows in sparse with both label pointers null. The labels are owned by whoever
 * prepared them. */
struct Variable {
    const uint32_t *labels;
    int32_t numStates;
    const uint8_t *narrowLabels;
    const SparseColumn *sparse = nullptr;
};

static_assert(std::is_trivially_destructible_v<Variable>);

/* body(labels) with the variable's labels as they are stored, bytes or 32-bit: one
 * routine, written once as a template over the label type, serves both. */
template <typename Body>
auto withLabels(const Variable &variable, Body body)
{
    return variable.narrowLabels != nullptr ? body(variable.narrowLabels) : body(variable.labels);
}

/* Most states that narrow labels hold. */
inline constexpr int32_t maxNarrowStates = 256;

/* Floor of a value as a 32-bit signed integer; NaN, infinities and floors outside
 * the 32-bit signed range give INT32_MIN. Exact for every double, and free of
 * branches so that a loop over a column vectorises. */
inline int32_t floorToState(double value)
{
    const bool inRange = value >= -2147483648.0 && value < 2147483648.0;
    const double inside = inRange ? value : 0.0;
    const int32_t truncated = (int32_t)inside;
    const int32_t floored = truncated - ((double)truncated > inside ? 1 : 0);
    return inRange ? floored : INT32_MIN;
}

inline int32_t floorToState(float value) { return floorToState((double)value); }

inline int32_t floorToState(int64_t value)
{
    return (value >= INT32_MIN && value <= INT32_MAX) ? (int32_t)value : INT32_MIN;
}

inline int32_t floorToState(uint64_t value)
{
    return value <= (uint64_t)INT32_MAX ? (int32_t)value : INT32_MIN;
}

inline int32_t floorToState(int32_t value) { return value; }
inline int32_t floorToState(uint32_t value) { return floorToState((uint64_t)value); }
inline int32_t floorToState(int16_t value) { return value; }
inline int32_t floorToState(uint16_t value) { return value; }
inline int32_t floorToState(int8_t value) { return value; }
inline int32_t floorToState(uint8_t value) { return value; }
inline int32_t floorToState(bool value) { return value ? 1 : 0; }

/* Writes floors[i] - smallest into labels for the numSamples floors (labels owned
 * by the caller; it may be the floors' own block), smallest and largest being the
 * extremes of the floors, and returns the number of states that span covers (0 for
 * no samples). Ends the computation through host when the span leaves the data
 * model. */
int32_t discretiseFloors(const EngineHost *host, const int32_t *floors, int32_t numSamples,
                         int32_t smallest, int32_t largest, uint32_t *labels);

/* Relabels the numSamples labels (each below span) in place to compact labels in
 * the same order and returns the number of distinct labels. Its table lives in
 * scratch (owned by the caller, who releases it with releaseScratch and may reuse it
 * for any number of columns). */
int32_t compactLabels(const EngineHost *host, Scratch *scratch, uint32_t *labels,
                      int32_t numSamples, int32_t span);

/* Relabels numSamples narrow labels, each below span, in place: the states present
 * keep their order and are numbered from 0. Returns the number of states. */
int32_t compactNarrow(uint8_t *narrowLabels, int32_t numSamples, int32_t span);

/* floorsOf for a contiguous column of doubles, two values at a time where the
 * processor allows. */
void floorsOfDoubles(const double *samples, int32_t numSamples, int32_t *floors, int32_t *smallest,
                     int32_t *largest);

/* The floors of numSamples values at samples, samples + stride, ... into floors, and
 * their extremes. */
template <typename Value>
void floorsOf(const Value *samples, ptrdiff_t stride, int32_t numSamples, int32_t *floors,
              int32_t *smallest, int32_t *largest)
{
    if constexpr (sizeof(Value) == sizeof(double) && (Value)0.5 != (Value)0) {
        if (stride == 1) {
            floorsOfDoubles(samples, numSamples, floors, smallest, largest);
            return;
        }
    }
    int32_t low = INT32_MAX;
    int32_t high = INT32_MIN;
    if (stride == 1) {
        for (int32_t i = 0; i < numSamples; i++) {
            const int32_t floored = floorToState(samples[i]);
            floors[i] = floored;
            low = floored < low ? floored : low;
            high = floored > high ? floored : high;
        }
    } else {
        for (int32_t i = 0; i < numSamples; i++) {
            const int32_t floored = floorToState(samples[(ptrdiff_t)i * stride]);
            floors[i] = floored;
            low = floored < low ? floored : low;
            high = floored > high ? floored : high;
        }
    }
    *smallest = low;
    *largest = high;
}

/* Discretised labels of a strided column (stride in elements) into labels (owned by
 * the caller), uncompacted: a sample's label is its floor minus the smallest floor,
 * absent states kept. Returns the span, the number of states it covers; ends the
 * computation through host when the span leaves the data model. */
template <typename Value>
int32_t discretiseStrided(const EngineHost *host, const Value *samples, ptrdiff_t stride,
                          int32_t numSamples, uint32_t *labels)
{
    int32_t *floors = (int32_t *)labels;
    int32_t smallest = INT32_MAX;
    int32_t largest = INT32_MIN;
    for (int64_t begin = 0, end = 0; begin < numSamples; begin = end) {
        stopIfAsked(host);
        end = stopBlockEnd(begin, (int64_t)numSamples);
        int32_t low = 0;
        int32_t high = 0;
        floorsOf(samples + (ptrdiff_t)begin * stride, stride, (int32_t)(end - begin),
                 floors + begin, &low, &high);
        smallest = low < smallest ? low : smallest;
        largest = high > largest ? high : largest;
    }
    return discretiseFloors(host, floors, numSamples, smallest, largest, labels);
}

/* The vector instructions a preparation loop may use. */
enum VectorPath {
    vectorPlain,
    vectorSse2,
    vectorAvx2
};

/* The widest path this processor runs. */
VectorPath widestVectorPath();

/* The offsets floorToState(samples[i]) - windowStart of numSamples values as bytes
 * into offsets (owned by the caller), and their smallest and largest; false, with
 * offsets and extremes unspecified, as soon as an offset falls outside [0, 256).
 * Every path gives the same bytes; windowOffsetsPlain is the one-value-at-a-time
 * loop the others are checked against. */
bool windowOffsets(const double *samples, int32_t numSamples, int32_t windowStart, uint8_t *offsets,
                   int32_t *lowest, int32_t *highest, VectorPath path);
bool windowOffsetsPlain(const double *samples, int32_t numSamples, int32_t windowStart,
                        uint8_t *offsets, int32_t *lowest, int32_t *highest);

/* windowOffsets and windowOffsetsPlain of 32-bit integers, each value its own floor
 * (the SSE2 path is the plain loop). */
bool windowOffsets(const int32_t *samples, int32_t numSamples, int32_t windowStart,
                   uint8_t *offsets, int32_t *lowest, int32_t *highest, VectorPath path);
bool windowOffsetsPlain(const int32_t *samples, int32_t numSamples, int32_t windowStart,
                        uint8_t *offsets, int32_t *lowest, int32_t *highest);

/* narrowStridedInWindow of a contiguous column of 32-bit integers, on the widest
 * vector path. */
int32_t narrowIntegersInWindow(const int32_t *samples, int32_t numSamples, uint8_t *narrowLabels);

/* Compact labels of a strided column into labels (owned by the caller); returns the
 * prepared variable. scratch is as for compactLabels. Ends the computation through
 * host when the span leaves the data model. */
template <typename Value>
Variable prepareStrided(const EngineHost *host, Scratch *scratch, const Value *samples,
                        ptrdiff_t stride, int32_t numSamples, uint32_t *labels)
{
    int32_t span = discretiseStrided(host, samples, stride, numSamples, labels);
    Variable variable;
    variable.labels = labels;
    variable.numStates = compactLabels(host, scratch, labels, numSamples, span);
    variable.narrowLabels = nullptr;
    return variable;
}

/* Narrow labels of a strided column of one-byte values (bool, int8_t or uint8_t;
 * stride in elements) into narrowLabels (owned by the caller), in one pass over the
 * values and without 32-bit floors: the same labels and number of states as
 * prepareStrided gives. Such a column never has more than maxNarrowStates states. */
template <typename Value>
Variable prepareByteColumn(const Value *samples, ptrdiff_t stride, int32_t numSamples,
                           uint8_t *narrowLabels);

/* The number of states of numSamples bytes that are compact labels already (their
 * largest plus one, every state below it present), so that they can be read in place
 * as narrow labels; 0 when they are not. Reads the bytes once, stopping the search for
 * absent states as soon as every state is met. */
int32_t compactByteStates(const uint8_t *bytes, int32_t numSamples);

/* prepareStrided for a contiguous column of doubles. When the variable has at most
 * maxNarrowStates states and narrowLabels is not null, its labels are written there
 * as bytes instead (labels then serves as scratch) and the variable points at them. */
Variable prepareVariable(const EngineHost *host, Scratch *scratch, const double *samples,
                         int32_t numSamples, uint32_t *labels, uint8_t *narrowLabels = nullptr);

/* variable, prepared over numSamples samples, with its labels copied into
 * narrowLabels as bytes when it has at most maxNarrowStates states and narrowLabels is
 * not null; as it is otherwise. */
inline Variable narrowed(Variable variable, int32_t numSamples, uint8_t *narrowLabels)
{
    if (narrowLabels != nullptr && variable.numStates <= maxNarrowStates) {
        for (int32_t i = 0; i < numSamples; i++) {
            narrowLabels[i] = (uint8_t)variable.labels[i];
        }
        variable.labels = nullptr;
        variable.narrowLabels = narrowLabels;
    }
    return variable;
}

/* Narrow labels of a strided column (stride in elements) whose floors all lie within
 * 128 states of its first sample's floor, in one pass over the values: each floor's
 * offset from that window's start is written as a byte, then the bytes are shifted
 * down by the smallest offset and compacted, which gives the labels and the number of
 * states that prepareStrided gives. Returns the number of states, or 0 when a floor
 * leaves the window (nothing useful is written then). The window never holds
 * INT32_MIN, the floor of NaN and of every value outside the 32-bit range, so a column
 * it takes holds none of them. */
template <typename Value>
int32_t narrowStridedInWindow(const Value *samples, ptrdiff_t stride, int32_t numSamples,
                              uint8_t *narrowLabels)
{
    if (numSamples <= 0) {
        return 0;
    }
    if constexpr (std::is_same_v<Value, int32_t>) {
        if (stride == 1) {
            return narrowIntegersInWindow(samples, numSamples, narrowLabels);
        }
    }
    const int32_t first = floorToState(samples[0]);
    if (first <= INT32_MIN + maxNarrowStates / 2 || first > INT32_MAX - maxNarrowStates / 2) {
        return 0;
    }
    /* An offset taken modulo 2^32 falls below 256 only when the true one does. */
    const uint32_t windowStart = (uint32_t)(first - maxNarrowStates / 2);
    uint32_t outside = 0;
    uint8_t lowest = UINT8_MAX;
    uint8_t highest = 0;
    for (int32_t i = 0; i < numSamples; i++) {
        const uint32_t offset =
            (uint32_t)floorToState(samples[(ptrdiff_t)i * stride]) - windowStart;
        outside |= offset;
        const uint8_t byte = (uint8_t)offset;
        narrowLabels[i] = byte;
        lowest = byte < lowest ? byte : lowest;
        highest = byte > highest ? byte : highest;
    }
    if (outside >= (uint32_t)maxNarrowStates) {
        return 0;
    }
    if (lowest != 0) {
        for (int32_t i = 0; i < numSamples; i++) {
            narrowLabels[i] = (uint8_t)(narrowLabels[i] - lowest);
        }
    }
    return compactNarrow(narrowLabels, numSamples, (int32_t)highest - (int32_t)lowest + 1);
}

/* A strided column prepared as prepareStrided prepares it, its labels as bytes in
 * narrowLabels (owned by the caller) when it has at most maxNarrowStates states and
 * as 32-bit labels in labels (owned by the caller; scratch otherwise) when it has
 * more: one-byte values without 32-bit floors (prepareByteColumn), contiguous doubles
 * by prepareVariable's narrowing passes, other columns in a window first
 * (narrowStridedInWindow). */
template <typename Value>
Variable prepareNarrowing(const EngineHost *host, Scratch *scratch, const Value *samples,
                          ptrdiff_t stride, int32_t numSamples, uint32_t *labels,
                          uint8_t *narrowLabels)
{
    if constexpr (sizeof(Value) == 1) {
        return prepareByteColumn(samples, stride, numSamples, narrowLabels);
    } else {
        if constexpr (std::is_same_v<Value, double>) {
            if (stride == 1) {
                return prepareVariable(host, scratch, samples, numSamples, labels, narrowLabels);
            }
        }
        if (narrowLabels != nullptr) {
            const int32_t numStates =
                narrowStridedInWindow(samples, stride, numSamples, narrowLabels);
            if (numStates > 0) {
                return Variable{nullptr, numStates, narrowLabels};
            }
        }
        return narrowed(prepareStrided(host, scratch, samples, stride, numSamples, labels),
                        numSamples, narrowLabels);
    }
}

} /* namespace weighted_engine */

#endif /* WEIGHTED_ENGINE_VARIABLES_H */
