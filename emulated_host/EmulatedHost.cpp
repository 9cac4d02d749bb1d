/*
 * The test side of the emulated host: making arrays, running calls as the host
 * does, and loading MEX files.
 */
#include "emulated_host/EmulatedHost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "emulated_host/HostState.h"

namespace emulated {

using detail::CallAborted;
using detail::callState;

/* Output slots offered beyond those requested, to catch writes past the end. */
static const int guardSlots = 8;

void ArrayDeleter::operator()(mxArray *array) const { detail::deleteArray(array); }

ArrayPtr makeArray(ArrayClass arrayClass, std::size_t rows, std::size_t columns, bool isComplex,
                   bool isSparse)
{
    HostArray *array = detail::newArray(arrayClass, rows, columns, isComplex, isSparse);
    // newArray answers null when the size cannot be represented or the storage cannot be had;
    // throwing here means callers get no null ArrayPtr.
    if (array == nullptr) throw std::bad_alloc();
    return ArrayPtr(array);
}

ArrayPtr makeMatrix(std::size_t rows, std::size_t columns, const std::vector<double> &values)
{
    ArrayPtr array = makeArray(ArrayClass::Double, rows, columns);
    // Surplus values are dropped, and cells without a value keep the zero fill: a 2-by-2 matrix
    // given 3 values has 0.0 in its last cell.
    const std::size_t count = std::min(values.size(), rows * columns);
    // An empty vector's data() may be null, which memcpy must not be given even for 0 bytes.
    if (count != 0) std::memcpy(array->data, values.data(), count * sizeof(double));
    return array;
}

ArrayPtr makeColumn(const std::vector<double> &values)
{
    return makeMatrix(values.size(), 1, values);
}

ArrayPtr makeUnstoredMatrix(std::size_t rows, std::size_t columns)
{
    HostArray *array = detail::newUnstoredArray(rows, columns);
    if (array == nullptr) throw std::bad_alloc();
    return ArrayPtr(array);
}

std::size_t numberOfElements(const mxArray *array) { return array->rows * array->columns; }

std::vector<double> values(const mxArray *array)
{
    // The storage is read as doubles below, so another class, with its other element size, would
    // be misread or read past its end.
    if (array->arrayClass != ArrayClass::Double) throw std::invalid_argument("not a double array");
    const double *data = reinterpret_cast<const double *>(array->data);
    return std::vector<double>(data, data + numberOfElements(array));
}

// The limit stays in the process-wide state and holds for later calls until it is set again;
// starting a call resets the counters but not the settings.
void setAllocationLimit(std::size_t maxBytesHeld) { callState().allocationLimit = maxBytesHeld; }

void setFailingAllocation(std::size_t n) { callState().failingAllocation = n; }

// The next call starts the count again at 0, so read it before running another one.
std::size_t allocationsInLastCall() { return callState().allocationCount; }

void setNullForZeroBytes(bool nullForZeroBytes) { callState().nullForZeroBytes = nullForZeroBytes; }

void setEcho(bool echo) { callState().echo = echo; }

/* Storage bytes of an input, for noticing a call that writes into its inputs. */
static std::vector<unsigned char> snapshot(const mxArray *array)
{
    // The length is storedBytes and not rows * columns, so an unstored array, whose header may
    // claim any size, has just its one byte read.
    return std::vector<unsigned char>(array->data, array->data + array->storedBytes);
}

/* Frees every block and deletes every array that the call of state still holds. */
static void reclaimCall(detail::CallState &state)
{
    // Blocks are freed directly because mxFree would erase entries from the map while this loop
    // walks it.
    for (auto &block : state.blocks) std::free(block.first);
    state.blocks.clear();
    state.blockBytes = 0;
    for (HostArray *array : state.createdArrays) detail::deleteArray(array);
    state.createdArrays.clear();
    state.arrayBytes = 0;
}

/* Runs body as one call; output slots [0, slotsProvided) are handed over to the
 * result, every other array the call made and every block it still holds is
 * reclaimed. */
static CallResult runCallWithSlots(const std::function<void()> &body, mxArray **slots,
                                   int slotsProvided, int slotsTotal,
                                   const std::vector<const mxArray *> &inputs)
{
    auto &state = callState();
    // Anything made through the host since the last call is dropped first, so that the counts
    // below describe this call alone.
    reclaimCall(state);
    state.allocationCount = 0;
    state.peakBlockBytes = 0;
    state.invalidFrees = 0;
    state.printed.clear();

    std::vector<std::vector<unsigned char>> inputData;
    for (const mxArray *input : inputs)
        inputData.push_back(input == nullptr ? std::vector<unsigned char>() : snapshot(input));

    CallResult result;
    try {
        body();
    } catch (const CallAborted &abort) {
        // Only an abort through mexErrMsgTxt is turned into a result. Any other exception leaves
        // this function, and what the body held then waits for the reclaim at the start of the
        // next call.
        result.aborted = true;
        result.errorMessage = abort.message();
    }

    // These figures must be copied before reclaimCall, which empties the block map and sets the
    // byte count to 0.
    result.printed = state.printed;
    result.blocksHeld = state.blocks.size();
    result.bytesHeld = state.blockBytes;
    result.peakBytesHeld = state.peakBlockBytes;
    result.invalidFrees = state.invalidFrees;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (inputs[i] != nullptr && snapshot(inputs[i]) != inputData[i])
            result.modifiedInputs = true;

    for (int slot = 0; slot < slotsTotal; ++slot) {
        HostArray *array = slots[slot];
        // Membership in createdArrays tells an array made in this call from any other pointer
        // placed in a slot, such as an input, which the result must not own.
        const bool created = array != nullptr && state.createdArrays.count(array) != 0;
        if (slot >= slotsProvided) {
            // Guard slots start as null, so any pointer found there was written by the body. The
            // array is not handed over and is reclaimed below.
            if (array != nullptr) result.wroteBeyondSlots = true;
            continue;
        }
        if (created && !result.aborted) {
            // Taking the array out of the set moves ownership to the result; left in, it would be
            // deleted by reclaimCall and again by its ArrayPtr. It also means that an array stored
            // in two slots is handed over once, and the second slot reads as null.
            state.createdArrays.erase(array);
            result.outputs.emplace_back(array);
        } else {
            result.outputs.emplace_back(nullptr);
        }
    }
    // This is counted after the loop has removed the handed-over arrays, so an array left in a
    // guard slot counts as stray. An aborted call reports 0, since none of its arrays are handed
    // over.
    result.strayArrays = result.aborted ? 0 : state.createdArrays.size();

    reclaimCall(state);
    return result;
}

CallResult runCall(const std::function<void()> &body)
{
    // With no slots offered, every array that the body makes and leaves behind counts as stray.
    return runCallWithSlots(body, nullptr, 0, 0, {});
}

CallResult callMexFunction(void (*entry)(int, mxArray **, int, const mxArray **), int numOutputs,
                           const std::vector<const mxArray *> &inputs, int slotsProvided)
{
    // A negative count asks for the default: 0 requested outputs still get 1 slot, and with the 8
    // guard slots the vector below then has 9 entries.
    if (slotsProvided < 0) slotsProvided = std::max(numOutputs, 1);
    const int slotsTotal = slotsProvided + guardSlots;
    std::vector<mxArray *> slots(static_cast<std::size_t>(slotsTotal), nullptr);
    // The entry point takes a writable array of pointers. Giving it a copy keeps the original list
    // intact for the comparison of inputs after the call.
    std::vector<const mxArray *> inputSlots(inputs);
    return runCallWithSlots(
        [&] {
            entry(numOutputs, slots.data(), static_cast<int>(inputSlots.size()), inputSlots.data());
        },
        slots.data(), slotsProvided, slotsTotal, inputs);
}

MexFile::MexFile(const std::string &path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)), mexFunction_(nullptr),
      apiVersion_(nullptr)
{
    if (handle_ == nullptr)
        throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
    mexFunction_ = reinterpret_cast<void (*)(int, mxArray **, int, const mxArray **)>(
        dlsym(handle_, "mexFunction"));
    apiVersion_ = reinterpret_cast<void (*)(unsigned int *, unsigned int *)>(
        dlsym(handle_, "mexfilerequiredapiversion"));
    if (mexFunction_ == nullptr || apiVersion_ == nullptr) {
        // The destructor does not run when a constructor throws, so the handle has to be closed
        // here.
        dlclose(handle_);
        throw std::runtime_error(path
                                 + " does not export mexFunction and mexfilerequiredapiversion");
    }
}

MexFile::~MexFile() { dlclose(handle_); }

CallResult MexFile::call(int numOutputs, const std::vector<const mxArray *> &inputs,
                         int slotsProvided) const
{
    return callMexFunction(mexFunction_, numOutputs, inputs, slotsProvided);
}

void MexFile::requiredApiVersion(unsigned int &buildRelease, unsigned int &targetApiVersion) const
{
    // Both values are cleared first, so an entry point that writes nothing leaves zeros and not
    // the caller's old values.
    buildRelease = 0;
    targetApiVersion = 0;
    apiVersion_(&buildRelease, &targetApiVersion);
}

} // namespace emulated
