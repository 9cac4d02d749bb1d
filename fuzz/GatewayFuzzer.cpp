// libFuzzer target for one gateway (WeightedNivoraMex or WeightedTalvexMex,
// chosen when compiling): the input bytes become one call through the emulated
// host, with the host's allocations capped. A crash, a sanitizer report, a write
// into an output slot beyond those provided, a write into an input, a foreign
// free, an array left outside the output slots, a block left held that the host
// is not meant to reclaim, an abort without one of the known messages, or printed
// text that does not end its line is a failure (abort).
//
// Byte layout of one call (bytes past the end read as 0):
//   numOutputs % 11, numInputs % 8, then per input:
//   kind: 224 and above an array of another class (single, int32, uint8, logical,
//         char, complex double, sparse double), followed by rows and columns;
//         otherwise a real double matrix, 1-by-1 when (kind / 4) % 4 is 0, else
//         rows and columns follow; its values follow as kind % 4 says:
//         0 runs of one value, 1 an arithmetic progression (start, step),
//         2 offset + (i mod m) (m, offset), 3 one value per element.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "emulated_host/EmulatedHost.h"

namespace {

/* Most bytes of mxCalloc blocks and created matrices one call may hold, and most
 * columns of one input. A selection computes up to k times numFeatures measures,
 * each over tables as large as the numbers of states make them (labels are not
 * compacted), so its work is bounded by both: a smaller cap and fewer columns keep
 * every call of the selection gateway within a second or so. */
#ifdef FUZZ_NIVORA
const std::size_t allocationLimitBytes = 64u << 20;
const std::size_t maxColumns = 455;
#else
const std::size_t allocationLimitBytes = 256u << 10;
const std::size_t maxColumns = 64;
#endif

/* Most elements of one input matrix. */
const std::size_t maxElements = 4096;

/* Turns the fuzzer's bytes into values; reads zeros once the bytes run out. */
class ByteReader {
public:
    ByteReader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() { return position_ < size_ ? data_[position_++] : 0; }

    double rawDouble()
    {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | byte();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

/* Awkward doubles: the special values, the edges of the 32-bit range, the flags and
 * small integers, values far apart, and any bit pattern. Byte 0 gives 0.0. */
double awkwardValue(ByteReader &reader)
{
    static const double palette[] = {0.0,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     -0.0,
                                     1.0,
                                     2.0,
                                     3.0,
                                     4.0,
                                     5.0,
                                     6.0,
                                     7.0,
                                     10.0,
                                     -1.0,
                                     0.5,
                                     -0.5,
                                     2.9,
                                     1e300,
                                     -1e300,
                                     1e-300,
                                     4.9e-324,
                                     2147483647.0,
                                     2147483648.0,
                                     -2147483648.0,
                                     -2147483649.0,
                                     4294967296.0,
                                     65536.0,
                                     65537.0,
                                     1e9,
                                     -1e9,
                                     1e15,
                                     0.1};
    const std::uint8_t choice = reader.byte();
    const std::size_t paletteSize = sizeof palette / sizeof palette[0];
    if (choice < paletteSize) return palette[choice];
    if (choice < 200) return static_cast<double>(choice % 16);
    if (choice < 250) return static_cast<double>(choice) - 225.0;
    return reader.rawDouble();
}

std::size_t dimension(ByteReader &reader)
{
    const std::uint8_t size = reader.byte();
    if (size < 200) return size % 9;
    if (size < 250) return size % 64;
    return 200 + reader.byte();
}

/* Rows and columns, the columns cut to maxColumns and so that the matrix stays
 * within maxElements. */
void readShape(ByteReader &reader, std::size_t &rows, std::size_t &columns)
{
    rows = dimension(reader);
    columns = dimension(reader);
    if (columns > maxColumns) columns = maxColumns;
    if (rows != 0 && rows * columns > maxElements) columns = maxElements / rows;
}

std::vector<double> readValues(ByteReader &reader, unsigned pattern, std::size_t count)
{
    std::vector<double> values(count);
    switch (pattern) {
    case 0: {
        const double first = awkwardValue(reader);
        for (std::size_t i = 0; i < count; ++i)
            values[i] = i % 3 == 0 && i != 0 ? awkwardValue(reader) : first;
        break;
    }
    case 1: {
        const double start = awkwardValue(reader);
        const double step = awkwardValue(reader);
        for (std::size_t i = 0; i < count; ++i) values[i] = start + static_cast<double>(i) * step;
        break;
    }
    case 2: {
        const std::size_t modulus = reader.byte() % 64 + 1;
        const double offset = awkwardValue(reader);
        for (std::size_t i = 0; i < count; ++i)
            values[i] = offset + static_cast<double>(i % modulus);
        break;
    }
    default:
        for (std::size_t i = 0; i < count; ++i) values[i] = awkwardValue(reader);
        break;
    }
    return values;
}

emulated::ArrayPtr makeInput(ByteReader &reader)
{
    const std::uint8_t kind = reader.byte();
    std::size_t rows = 1;
    std::size_t columns = 1;
    if (kind >= 224) {
        static const emulated::ArrayClass others[] = {
            emulated::ArrayClass::Single, emulated::ArrayClass::Int32,
            emulated::ArrayClass::Uint8,  emulated::ArrayClass::Logical,
            emulated::ArrayClass::Char,   emulated::ArrayClass::Double,
            emulated::ArrayClass::Double};
        const unsigned which = kind % 7;
        readShape(reader, rows, columns);
        return emulated::makeArray(others[which], rows, columns, which == 5, which == 6);
    }
    if ((kind / 4) % 4 != 0) readShape(reader, rows, columns);
    return emulated::makeMatrix(rows, columns, readValues(reader, kind % 4, rows * columns));
}

/* The flag as the gateway reads it: the first element of a real double input,
 * truncated toward zero; 0 when there is none or it lies outside the 32-bit range. */
std::int32_t flagOf(const std::vector<emulated::ArrayPtr> &inputs)
{
    if (inputs.empty()) return 0;
    const mxArray *input = inputs[0].get();
    if (!mxIsDouble(input) || mxIsComplex(input) || mxIsSparse(input)
        || emulated::numberOfElements(input) == 0)
        return 0;
    const double flag = mxGetPr(input)[0];
    return flag > -2147483649.0 && flag < 2147483648.0 ? static_cast<std::int32_t>(flag) : 0;
}

/* mxCalloc blocks that a call which ended normally may leave to the host: the
 * weighted records that the information-measure gateway copies into its outputs,
 * two vectors for one variable (flag 6) and six for two (flag 7), when the
 * record was made; nothing otherwise. */
bool heldBlocksAreAllowed(std::size_t blocksHeld, std::int32_t flag)
{
#ifdef FUZZ_NIVORA
    if (flag == 6) return blocksHeld == 0 || blocksHeld == 2;
    if (flag == 7) return blocksHeld == 0 || blocksHeld == 6;
#else
    (void)flag;
#endif
    return blocksHeld == 0;
}

/* The only ways a call may end through the host's error operation: an allocation
 * the host refused (in the core, or a matrix the emulated host could not make),
 * and a variable whose states leave the data model. */
bool isKnownAbort(const std::string &message)
{
    static const char tooManyStates[] = "Too many states: ";
    return message == "Failed to allocate memory\n"
        || message == "Out of memory: mxCreateDoubleMatrix could not make the matrix\n"
        || (message.compare(0, sizeof tooManyStates - 1, tooManyStates) == 0
            && message.back() == '\n');
}

void fail(const char *what, const emulated::CallResult &result)
{
    std::fprintf(stderr, "gateway fuzzer: %s (printed: %s, error: %s)\n", what,
                 result.printed.c_str(), result.errorMessage.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    emulated::setAllocationLimit(allocationLimitBytes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    ByteReader reader(data, size);
    const int numOutputs = reader.byte() % 11;
    const int numInputs = reader.byte() % 8;
    std::vector<emulated::ArrayPtr> inputs;
    std::vector<const mxArray *> inputPointers;
    for (int i = 0; i < numInputs; ++i) {
        inputs.push_back(makeInput(reader));
        inputPointers.push_back(inputs.back().get());
    }

    const emulated::CallResult result =
        emulated::callMexFunction(mexFunction, numOutputs, inputPointers);

    if (result.wroteBeyondSlots) fail("wrote an output slot beyond those provided", result);
    if (result.modifiedInputs) fail("wrote into an input", result);
    if (result.invalidFrees != 0) fail("freed a block it did not obtain", result);
    if (!result.printed.empty() && result.printed.back() != '\n')
        fail("printed an unfinished line", result);
    if (result.aborted) {
        if (!isKnownAbort(result.errorMessage))
            fail("ended the call without a known message", result);
        return 0;
    }
    if (result.strayArrays != 0) fail("left an array outside the output slots", result);
    if (!heldBlocksAreAllowed(result.blocksHeld, flagOf(inputs))) fail("left memory held", result);
    return 0;
}
