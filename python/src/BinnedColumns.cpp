/*
 * Decides for one column whether its values are kept or cut into bins, and prepares the engine's
 * labels from the result. binAndPrepareColumn tries the cheap decisions first: by type and sample
 * count alone, then by counting the states of integers, and only then by converting to doubles and
 * learning cuts. What was decided is reported in the caller's ColumnBinning, while BinningBuffers
 * carries working memory from one column to the next. Labels are written only when the caller
 * supplies an array for them.
 */
#include "python/src/BinnedColumns.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

using namespace weighted_engine;
using weighted_engine::maxNarrowStates;

namespace weightedinfo {

namespace {

/* Integers doubles hold exactly: at most 2^53 in magnitude. */
const double exactIntegers = 9007199254740992.0;

bool isFloat(ValueType type) { return type == ValueType::Float32 || type == ValueType::Float64; }

// Copies the whole column in any case; the result is false when a converted 64-bit integer lies
// outside exactIntegers.
template <typename Value>
bool copyAsDoubles(const Value *values, std::ptrdiff_t stride, int32_t numSamples, double *copy)
{
    bool exact = true;
    for (int32_t i = 0; i < numSamples; i++) {
        const Value value = values[(std::ptrdiff_t)i * stride];
        copy[i] = (double)value;
        // Smaller integers and both float types convert to double without loss, so the test is
        // compiled for 8-byte integers only.
        if constexpr (std::is_integral_v<Value> && sizeof(Value) == 8) {
            exact = exact && copy[i] <= exactIntegers && copy[i] >= -exactIntegers;
        }
    }
    return exact;
}

/* True when every value of a column of integers lies in the 32-bit signed range, so that
 * the floor rule's number of states is its number of distinct values. */
bool fitsFloorRule(const StridedColumn &column, int32_t numSamples)
{
    // typed is a null pointer that only carries the element type and is not dereferenced.
    auto within = [&](auto typed) {
        using Value = std::remove_const_t<std::remove_pointer_t<decltype(typed)>>;
        const Value *values = static_cast<const Value *>(column.data);
        // Reads a value before the loop, so the column must hold at least one sample.
        Value low = values[0];
        Value high = values[0];
        for (int32_t i = 0; i < numSamples; i++) {
            const Value value = values[(std::ptrdiff_t)i * column.stride];
            low = value < low ? value : low;
            high = value > high ? value : high;
        }
        // Unsigned values are compared as unsigned: cast to int64_t, 2^63 would turn negative and
        // pass the upper bound. Their low end needs no test.
        if constexpr (std::is_unsigned_v<Value>) {
            return (uint64_t)high <= (uint64_t)INT32_MAX;
        } else {
            return (int64_t)low >= INT32_MIN && (int64_t)high <= INT32_MAX;
        }
    };
    switch (column.type) {
    case ValueType::Int8:
    case ValueType::UInt8:
    case ValueType::Int16:
    case ValueType::UInt16:
    case ValueType::Int32: return true;
    case ValueType::UInt32: return within(static_cast<const uint32_t *>(nullptr));
    case ValueType::Int64: return within(static_cast<const int64_t *>(nullptr));
    case ValueType::UInt64: return within(static_cast<const uint64_t *>(nullptr));
    // Floats and Bool end here; binAndPrepareColumn deals with Bool before it asks.
    default: return false;
    }
}

} // namespace

// A byte column has at most 256 distinct values, so type, rule and sample count can settle the
// matter with no value read. Either the rule's numBins or the floored square root of the sample
// count must reach maxNarrowStates; 70000 samples, for instance, give 264 for the comparison.
bool keptWithoutLooking(BinRule rule, ValueType type, int32_t numSamples)
{
    const bool bytes = type == ValueType::UInt8 || type == ValueType::Int8;
    return bytes && rule.strategy == weighted_engine::binAuto
        && (rule.numBins >= maxNarrowStates
            || std::floor(std::sqrt((double)numSamples)) >= maxNarrowStates);
}

// Gives back the engine's scratch memory through the host; the doubles and cuts buffers are left
// as they are.
void BinningBuffers::release(const EngineHost *host)
{
    releaseBinScratch(host, &binScratch);
    releaseScratch(host, &scratch);
}

// Returns the column's own data when it is already contiguous doubles, otherwise buffer filled
// with converted values, so the result lasts only until buffer is next used. Null means that a
// 64-bit integer column failed the exactness test.
const double *doublesOf(const StridedColumn &column, int32_t numSamples,
                        std::vector<double> &buffer)
{
    if (column.type == ValueType::Float64 && column.stride == 1) {
        return static_cast<const double *>(column.data);
    }
    buffer.resize((size_t)numSamples);
    bool exact = true;
    // There is no default case: a new ValueType needs its own, or buffer would be returned without
    // the column's values.
    switch (column.type) {
    case ValueType::Bool:
        exact = copyAsDoubles(static_cast<const bool *>(column.data), column.stride, numSamples,
                              buffer.data());
        break;
    case ValueType::Int8:
        exact = copyAsDoubles(static_cast<const int8_t *>(column.data), column.stride, numSamples,
                              buffer.data());
        break;
    case ValueType::UInt8:
        exact = copyAsDoubles(static_cast<const uint8_t *>(column.data), column.stride, numSamples,
                              buffer.data());
        break;
    case ValueType::Int16:
        exact = copyAsDoubles(static_cast<const int16_t *>(column.data), column.stride, numSamples,
                              buffer.data());
        break;
    case ValueType::UInt16:
        exact = copyAsDoubles(static_cast<const uint16_t *>(column.data), column.stride, numSamples,
                              buffer.data());
        break;
    case ValueType::Int32:
        exact = copyAsDoubles(static_cast<const int32_t *>(column.data), column.stride, numSamples,
                              buffer.data());
        break;
    case ValueType::UInt32:
        exact = copyAsDoubles(static_cast<const uint32_t *>(column.data), column.stride, numSamples,
                              buffer.data());
        break;
    case ValueType::Int64:
        exact = copyAsDoubles(static_cast<const int64_t *>(column.data), column.stride, numSamples,
                              buffer.data());
        break;
    case ValueType::UInt64:
        exact = copyAsDoubles(static_cast<const uint64_t *>(column.data), column.stride, numSamples,
                              buffer.data());
        break;
    case ValueType::Float32:
        exact = copyAsDoubles(static_cast<const float *>(column.data), column.stride, numSamples,
                              buffer.data());
        break;
    case ValueType::Float64:
        exact = copyAsDoubles(static_cast<const double *>(column.data), column.stride, numSamples,
                              buffer.data());
        break;
    }
    return exact ? buffer.data() : nullptr;
}

// An empty variable comes back in three cases: no labels were asked for, the column holds
// non-finite values (binning.bins.numNonFinite), or it could not be converted exactly
// (binning.inexact). Callers tell them apart through binning.
Variable binAndPrepareColumn(const EngineHost *host, BinningBuffers &buffers,
                             const StridedColumn &column, int32_t numSamples, BinRule rule,
                             bool keep, ColumnBinning &binning, uint32_t *labels,
                             uint8_t *narrowLabels)
{
    Variable variable = {nullptr, 0, nullptr};
    // Resets what an earlier column may have left. The early returns below rely on this starting
    // state, a kept column without cuts.
    binning.bins = {keptColumn, 0, -1, false};
    binning.cuts.clear();
    binning.inexact = false;
    const bool prepare = labels != nullptr;
    if (keep || column.type == ValueType::Bool
        || keptWithoutLooking(rule, column.type, numSamples)) {
        // Only floats can hold NaN or infinity, so kept integers skip the scan. doublesOf does not
        // return null for floats, so its result is passed on untested.
        if (isFloat(column.type)) {
            binning.bins =
                findNonFinite(doublesOf(column, numSamples, buffers.doubles), numSamples);
            if (binning.bins.numNonFinite > 0) return variable;
        }
        if (!prepare) return variable;
        // Works from the column in its own type rather than from doubles, so kept 64-bit integers
        // do not go through the exactness test.
        return prepareNarrowingColumn(host, &buffers.scratch, column, numSamples, labels,
                                      narrowLabels);
    }
    // Needs labels, because the state count is a by-product of preparing them; without labels the
    // decision is left to learnBins.
    if (prepare && rule.strategy == weighted_engine::binAuto && fitsFloorRule(column, numSamples)) {
        /* Integers under "auto": their floor-rule states, counted by the preparation
         * itself, decide whether they are kept. */
        variable = prepareNarrowingColumn(host, &buffers.scratch, column, numSamples, labels,
                                          narrowLabels);
        if (autoKeepsWholeNumbers(variable.numStates, numSamples, rule.numBins)) return variable;
        // Too many states to keep: the result is dropped, and the preparation further down writes
        // the same label arrays again.
        variable = Variable{nullptr, 0, nullptr};
    }
    const double *values = doublesOf(column, numSamples, buffers.doubles);
    if (values == nullptr) {
        binning.inexact = true;
        return variable;
    }
    // Room for the cuts is bounded by the sample count as well as by numBins: 10 bins over 4
    // samples reserve min(10, 5) = 5 entries.
    buffers.cuts.resize((size_t)std::min(rule.numBins, numSamples + 1));
    binning.bins =
        learnBins(host, &buffers.binScratch, values, numSamples, rule, buffers.cuts.data());
    // Tested before the cuts are looked at, so a column with non-finite values gets neither cuts
    // nor labels.
    if (binning.bins.numNonFinite > 0) return variable;
    // The rule may still decide to keep the column once its values are seen; the labels then come
    // from the values themselves.
    if (binning.bins.numCuts == keptColumn) {
        if (!prepare) return variable;
        return prepareVariable(host, &buffers.scratch, values, numSamples, labels, narrowLabels);
    }
    // The shared buffer is sized for the largest case, so only its first numCuts entries belong to
    // this column. The copy outlasts the buffer's reuse for the next column.
    binning.cuts.assign(buffers.cuts.begin(), buffers.cuts.begin() + binning.bins.numCuts);
    if (!prepare) return variable;
    // Uses the copied cuts, so the labels agree with the cuts reported to the caller.
    return prepareBinnedColumn(host, &buffers.scratch, values, numSamples, binning.cuts.data(),
                               binning.bins.numCuts, labels, narrowLabels);
}

} // namespace weightedinfo
