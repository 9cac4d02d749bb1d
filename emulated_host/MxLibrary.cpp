/*
 * libmx.so of the emulated host: arrays, tracked zero-filled allocation, and the
 * array queries. mxCreateDoubleMatrix is exported at version node v7.3 (libmx.map).
 */
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "emulated_host/HostState.h"

namespace emulated {
namespace detail {

/* Name of the environment variable that starts the host answering 0-byte requests
 * with null; any value but empty or "0" switches it on. */
static const char *const nullForZeroBytesVariable = "EMULATED_HOST_NULL_FOR_ZERO_BYTES";

static CallState initialState()
{
    CallState state;
    const char *setting = std::getenv(nullForZeroBytesVariable);
    // The null test must come first, since the later tests read the text. Only the exact text "0"
    // switches it off: "00" counts as on.
    state.nullForZeroBytes = setting != nullptr && *setting != '\0' && std::string(setting) != "0";
    return state;
}

CallState &callState()
{
    // The state is made at the first use, so the environment variable is read once; later changes
    // go through setNullForZeroBytes.
    static CallState state = initialState();
    return state;
}

static std::size_t elementSizeOf(ArrayClass arrayClass)
{
    switch (arrayClass) {
    case ArrayClass::Double: return sizeof(double);
    case ArrayClass::Single: return sizeof(float);
    case ArrayClass::Int32: return sizeof(int);
    case ArrayClass::Uint8: return 1;
    case ArrayClass::Logical: return 1;
    // Two bytes match the unsigned short that mxGetScalar reads for this class.
    case ArrayClass::Char: return 2;
    }
    return 1;
}

/* Bytes of storage for an array, or 0 when the size does not fit in memory at all. */
static std::size_t storageBytes(std::size_t rows, std::size_t columns, std::size_t elementSize,
                                bool isComplex)
{
    // Keeping the element count within a quarter of the size_t range leaves room for the doubling
    // of a complex array without wrapping.
    const std::size_t maxBytes = std::numeric_limits<std::size_t>::max() / 4;
    // Dividing the limit avoids forming a product that could wrap, and testing columns first
    // avoids division by zero.
    if (columns != 0 && rows > maxBytes / columns) return 0;
    const std::size_t elements = rows * columns * (isComplex ? 2 : 1);
    if (elementSize != 0 && elements > maxBytes / elementSize) return 0;
    const std::size_t bytes = elements * elementSize;
    // An empty array still gets one byte, because 0 is the answer for a size that does not fit. A
    // complex 3-by-2 double array has 12 elements and takes 96 bytes.
    return bytes == 0 ? 1 : bytes;
}

HostArray *newArray(ArrayClass arrayClass, std::size_t rows, std::size_t columns, bool isComplex,
                    bool isSparse)
{
    const std::size_t elementSize = elementSizeOf(arrayClass);
    const std::size_t bytes = storageBytes(rows, columns, elementSize, isComplex);
    unsigned char *data =
        bytes == 0 ? nullptr : static_cast<unsigned char *>(std::calloc(bytes, 1));
    if (data == nullptr) return nullptr;
    return new HostArray{arrayClass, rows, columns, isComplex, isSparse, elementSize, data, bytes};
}

HostArray *newUnstoredArray(std::size_t rows, std::size_t columns)
{
    unsigned char *data = static_cast<unsigned char *>(std::calloc(1, 1));
    if (data == nullptr) return nullptr;
    // The claimed size goes into the header unchecked, and storedBytes is 1, which is what keeps a
    // snapshot of the array within its storage.
    return new HostArray{ArrayClass::Double, rows, columns, false, false, sizeof(double), data, 1};
}

bool fitsAllocationLimit(std::size_t bytes)
{
    const CallState &state = callState();
    if (state.allocationLimit == 0) return true;
    // Blocks and created arrays draw on the same limit, although only blocks count towards the
    // peak.
    const std::size_t held = state.blockBytes + state.arrayBytes;
    // The first test keeps the subtraction from wrapping when the limit has been set below what is
    // already held. With a limit of 100 and 60 held, 40 bytes fit and 41 do not.
    return held <= state.allocationLimit && bytes <= state.allocationLimit - held;
}

void deleteArray(HostArray *array)
{
    if (array == nullptr) return;
    std::free(array->data);
    delete array;
}

} // namespace detail
} // namespace emulated

using emulated::ArrayClass;
using emulated::detail::callState;

extern "C" {

void *mxCalloc(size_t count, size_t size)
{
    auto &state = callState();
    // The request is counted before any refusal, so refused requests keep their number and the
    // failing one can be chosen by its position in the call.
    ++state.allocationCount;
    if (state.failingAllocation != 0 && state.allocationCount == state.failingAllocation)
        return nullptr;
    // A product that would wrap is refused here; otherwise a small block would be handed out for a
    // huge request.
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
    const std::size_t bytes = count * size;
    if (bytes == 0 && state.nullForZeroBytes) return nullptr;
    if (!emulated::detail::fitsAllocationLimit(bytes)) return nullptr;
    // A request of 0 bytes gets a real block of one byte, so it has a pointer of its own to track,
    // while its recorded size stays 0.
    void *block = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (block == nullptr) return nullptr;
    state.blocks.emplace(block, bytes);
    state.blockBytes += bytes;
    state.peakBlockBytes = std::max(state.peakBlockBytes, state.blockBytes);
    return block;
}

void mxFree(void *block)
{
    if (block == nullptr) return;
    auto &state = callState();
    auto held = state.blocks.find(block);
    if (held == state.blocks.end()) {
        // A pointer that is not in the map is only counted and left alone, since freeing it could
        // corrupt the heap. A second mxFree of the same block ends here too, because the first one
        // erased its entry.
        ++state.invalidFrees;
        return;
    }
    // The size has to be read before the erase, which makes the iterator invalid.
    state.blockBytes -= held->second;
    state.blocks.erase(held);
    std::free(block);
}

double *mxGetPr(const mxArray *array) { return reinterpret_cast<double *>(array->data); }

size_t mxGetM(const mxArray *array) { return array->rows; }

size_t mxGetN(const mxArray *array) { return array->columns; }

double mxGetScalar(const mxArray *array)
{
    // An empty array does have one byte of storage, but no element to read, and a double would
    // reach beyond that byte.
    if (array->rows == 0 || array->columns == 0) return 0.0;
    const unsigned char *data = array->data;
    switch (array->arrayClass) {
    case ArrayClass::Double: {
        double v;
        // Copying the bytes reads the value without treating the unsigned char storage as an
        // object of another type.
        std::memcpy(&v, data, sizeof v);
        return v;
    }
    case ArrayClass::Single: {
        float v;
        std::memcpy(&v, data, sizeof v);
        return v;
    }
    case ArrayClass::Int32: {
        int v;
        std::memcpy(&v, data, sizeof v);
        return v;
    }
    case ArrayClass::Uint8: return data[0];
    case ArrayClass::Logical: return data[0] != 0 ? 1.0 : 0.0;
    case ArrayClass::Char: {
        unsigned short v;
        std::memcpy(&v, data, sizeof v);
        return v;
    }
    }
    return 0.0;
}

mxArray *mxCreateDoubleMatrix(size_t rows, size_t columns, mxComplexity complexity)
{
    auto &state = callState();
    const bool isComplex = complexity == mxCOMPLEX;
    HostArray *array =
        emulated::detail::newArray(ArrayClass::Double, rows, columns, isComplex, false);
    const std::size_t bytes =
        array == nullptr ? 0 : rows * columns * sizeof(double) * (isComplex ? 2 : 1);
    if (array == nullptr || !emulated::detail::fitsAllocationLimit(bytes)) {
        // The array is released before mexErrMsgTxt throws, because it is not yet in createdArrays
        // and nothing else would free it. When newArray failed the pointer is null, which
        // deleteArray accepts.
        emulated::detail::deleteArray(array);
        mexErrMsgTxt("Out of memory: mxCreateDoubleMatrix could not make the matrix\n");
    }
    // Registering the array lets the end of the call either hand it over through an output slot or
    // reclaim it. Its bytes count against the limit until reclaimCall resets them.
    state.createdArrays.insert(array);
    state.arrayBytes += bytes;
    return array;
}

bool mxIsDouble(const mxArray *array) { return array->arrayClass == ArrayClass::Double; }

bool mxIsComplex(const mxArray *array) { return array->isComplex; }

bool mxIsSparse(const mxArray *array) { return array->isSparse; }

} // extern "C"
