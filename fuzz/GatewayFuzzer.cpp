// libFuzzer target for one gateway (WeightedNivoraMex or WeightedTalvexMex,
// chosen when compiling): the input bytes become one call through the emulated
// host. A crash, a sanitizer report, a write into an output slot beyond those
// provided, a write into an input, a foreign free, an array left outside the
// output slots, or a block left held that the host is not meant to reclaim is a
// failure (abort).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "EmulatedHost.h"

namespace {

/* Turns the fuzzer's bytes into values; reads zeros once the bytes run out. */
class ByteReader {
public:
    ByteReader(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte()
    {
        return position_ < size_ ? data_[position_++] : 0;
    }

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
 * small integers, values far apart. */
double awkwardValue(ByteReader &reader)
{
    static const double palette[] = {
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), -0.0, 0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 10.0,
        -1.0, 0.5, -0.5, 2.9, 1e300, -1e300, 1e-300, 4.9e-324, 2147483647.0, 2147483648.0,
        -2147483648.0, -2147483649.0, 4294967296.0, 65536.0, 65537.0, 1e9, -1e9, 1e15, 0.1};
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

emulated::ArrayPtr makeInput(ByteReader &reader)
{
    const std::uint8_t kind = reader.byte();
    const std::size_t rows = dimension(reader);
    const std::size_t columns = dimension(reader);
    if (kind >= 224) {
        static const emulated::ArrayClass others[] = {emulated::ArrayClass::Single, emulated::ArrayClass::Int32,
                                                      emulated::ArrayClass::Uint8, emulated::ArrayClass::Logical,
                                                      emulated::ArrayClass::Char, emulated::ArrayClass::Double,
                                                      emulated::ArrayClass::Double};
        const unsigned which = kind % 7;
        return emulated::makeArray(others[which], rows, columns, which == 5, which == 6);
    }
    std::vector<double> values(rows * columns);
    const bool constantRun = kind % 5 == 0;
    const double first = awkwardValue(reader);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = constantRun && i % 3 != 0 ? first : (i == 0 ? first : awkwardValue(reader));
    return emulated::makeMatrix(rows, columns, values);
}

/* Blocks the host may find still held after a call that ended normally: none, or
 * the weighted records that the information-measure gateway copies out and leaves
 * to the host (two vectors for one variable, six for two). */
bool heldBlocksAreAllowed(std::size_t blocksHeld)
{
#ifdef FUZZ_NIVORA
    return blocksHeld == 0 || blocksHeld == 2 || blocksHeld == 6;
#else
    return blocksHeld == 0;
#endif
}

void fail(const char *what, const emulated::CallResult &result)
{
    std::fprintf(stderr, "gateway fuzzer: %s (printed: %s)\n", what, result.printed.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    emulated::setAllocationLimit(64u << 20);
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

    const emulated::CallResult result = emulated::callMexFunction(mexFunction, numOutputs, inputPointers);

    if (result.wroteBeyondSlots) fail("wrote an output slot beyond those provided", result);
    if (result.modifiedInputs) fail("wrote into an input", result);
    if (result.invalidFrees != 0) fail("freed a block it did not obtain", result);
    if (result.aborted) {
        if (result.errorMessage.empty()) fail("ended the call without a message", result);
        return 0;
    }
    if (result.strayArrays != 0) fail("left an array outside the output slots", result);
    if (!heldBlocksAreAllowed(result.blocksHeld)) fail("left memory held", result);
    return 0;
}
