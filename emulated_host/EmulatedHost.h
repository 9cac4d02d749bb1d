/*
 * The emulated host: our own libmx.so and libmex.so implement the host operations
 * of host/Host.h the way MATLAB provides them, so the deliverables load and run
 * without MATLAB. This header is the C++ side that tests, benchmarks and fuzzers
 * use to drive it: make input arrays, run a call as the host does (tracking every
 * mxCalloc block, capturing printed text, catching an error that ends the call and
 * reclaiming what the call left held), and load a MEX file and call its mexFunction.
 */
#ifndef WEIGHTED_EMULATED_HOST_H
#define WEIGHTED_EMULATED_HOST_H

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulated_host/ArrayClass.h"
#include "host/Host.h"

namespace emulated {

struct ArrayDeleter {
    void operator()(mxArray *array) const;
};
/* An array owned by the test (inputs, and outputs taken over after a call). */
using ArrayPtr = std::unique_ptr<mxArray, ArrayDeleter>;

/* Real full double matrix, column-major values (missing values are 0.0). */
ArrayPtr makeMatrix(std::size_t rows, std::size_t columns, const std::vector<double> &values = {});

/* Column vector of the given values. */
ArrayPtr makeColumn(const std::vector<double> &values);

/* Real full double matrix whose header claims rows-by-columns (any size, even beyond
 * memory) while its storage is one byte: reading any of its values is an access out
 * of bounds, which valgrind and AddressSanitizer report. */
ArrayPtr makeUnstoredMatrix(std::size_t rows, std::size_t columns);

/* Array of any class, complex or sparse, zero-filled storage of rows * columns elements. */
ArrayPtr makeArray(ArrayClass arrayClass, std::size_t rows, std::size_t columns,
                   bool isComplex = false, bool isSparse = false);

/* Element count and data of a double array, for reading outputs. */
std::size_t numberOfElements(const mxArray *array);
std::vector<double> values(const mxArray *array);

/* The outcome of one host call. */
struct CallResult {
    std::string printed;      /* everything mexPrintf wrote during the call */
    bool aborted = false;     /* the call ended through mexErrMsgTxt */
    std::string errorMessage; /* the text given to mexErrMsgTxt */
    std::size_t blocksHeld =
        0;                     /* mxCalloc blocks still held when the call ended (then reclaimed) */
    std::size_t bytesHeld = 0; /* their total size */
    std::size_t peakBytesHeld =
        0; /* the most bytes of mxCalloc blocks held at once during the call */
    std::size_t strayArrays =
        0; /* arrays created in the call but stored in no output slot (then reclaimed) */
    bool wroteBeyondSlots = false; /* an output slot past those provided was written */
    std::size_t invalidFrees =
        0; /* mxFree of a block that mxCalloc did not hand out (or freed twice) */
    bool modifiedInputs = false;   /* the data of an input array changed during the call */
    std::vector<ArrayPtr> outputs; /* one entry per slot provided; null where nothing was stored */
};

/* Runs body as one call into the host: allocations are tracked and reclaimed at the
 * end, printed text captured, an abort through mexErrMsgTxt caught. */
CallResult runCall(const std::function<void()> &body);

/* Refuses (answers null to) any mxCalloc that would bring the bytes held in the
 * current call above maxBytesHeld; 0 lifts the limit. */
void setAllocationLimit(std::size_t maxBytesHeld);

/* Refuses the n-th mxCalloc (1-based) of every following call; 0 refuses none. */
void setFailingAllocation(std::size_t n);

/* Number of mxCalloc requests made in the last call. */
std::size_t allocationsInLastCall();

/* Answers every mxCalloc request of 0 bytes with null (as a host may) when true;
 * otherwise such a request gets a block. The setting starts switched on when the
 * environment variable EMULATED_HOST_NULL_FOR_ZERO_BYTES holds a value other than
 * empty or "0". */
void setNullForZeroBytes(bool nullForZeroBytes);

/* Echoes mexPrintf output to standard output as well as capturing it. */
void setEcho(bool echo);

/* A MEX file loaded with dlopen, as the host loads it. */
class MexFile {
public:
    explicit MexFile(const std::string &path); /* throws std::runtime_error when it cannot load */
    ~MexFile();
    MexFile(const MexFile &) = delete;
    MexFile &operator=(const MexFile &) = delete;

    /* Calls mexFunction with numOutputs requested and these inputs; slotsProvided output
     * slots (default: numOutputs, at least one, as MATLAB provides) are offered. */
    CallResult call(int numOutputs, const std::vector<const mxArray *> &inputs,
                    int slotsProvided = -1) const;

    /* What mexfilerequiredapiversion writes. */
    void requiredApiVersion(unsigned int &buildRelease, unsigned int &targetApiVersion) const;

private:
    void *handle_;
    void (*mexFunction_)(int, mxArray **, int, const mxArray **);
    void (*apiVersion_)(unsigned int *, unsigned int *);
};

/* Calls an in-process mexFunction (a gateway linked into the executable) the way
 * MexFile::call does. */
CallResult callMexFunction(void (*entry)(int, mxArray **, int, const mxArray **), int numOutputs,
                           const std::vector<const mxArray *> &inputs, int slotsProvided = -1);

} // namespace emulated

#endif /* WEIGHTED_EMULATED_HOST_H */
