/*
 * Inner state of the emulated host, shared by libmx.so, libmex.so and the test
 * interface: the layout of an array, and the bookkeeping of the call in progress.
 */
#ifndef WEIGHTED_EMULATED_HOST_STATE_H
#define WEIGHTED_EMULATED_HOST_STATE_H

#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "emulated_host/ArrayClass.h"
#include "host/Host.h"

struct HostArray {
    emulated::ArrayClass arrayClass;
    std::size_t rows;
    std::size_t columns;
    bool isComplex;
    bool isSparse;
    std::size_t elementSize;
    unsigned char *data; /* rows * columns elements (twice that for complex), at least one byte */
    std::size_t
        storedBytes; /* bytes behind data: the elements, or 1 for an unstored or empty array */
};

namespace emulated {
namespace detail {

/* Thrown by mexErrMsgTxt to end the current call; caught by the host's call runner. */
class __attribute__((visibility("default"))) CallAborted {
public:
    explicit CallAborted(std::string message);
    virtual ~CallAborted();
    const std::string &message() const { return message_; }

private:
    std::string message_;
};

/* Bookkeeping of the current call. */
struct CallState {
    std::unordered_map<void *, std::size_t> blocks; /* mxCalloc blocks held, with their sizes */
    std::size_t blockBytes = 0;
    std::size_t peakBlockBytes = 0;
    std::unordered_set<HostArray *>
        createdArrays; /* made by mxCreateDoubleMatrix, not yet handed over */
    std::size_t arrayBytes = 0;
    std::size_t allocationLimit = 0;   /* bytes; 0 is no limit */
    std::size_t failingAllocation = 0; /* 1-based number of the mxCalloc to refuse; 0 is none */
    std::size_t allocationCount = 0;
    bool nullForZeroBytes = false; /* answer mxCalloc requests of 0 bytes with null */
    std::size_t invalidFrees = 0;
    std::string printed;
    bool echo = false;
};

/* The one state of this host process. */
CallState &callState();

/* Makes an array with zero-filled storage; owned by the caller. */
HostArray *newArray(ArrayClass arrayClass, std::size_t rows, std::size_t columns, bool isComplex,
                    bool isSparse);

/* Makes a double array whose header claims rows-by-columns but whose storage is a
 * single byte; owned by the caller. */
HostArray *newUnstoredArray(std::size_t rows, std::size_t columns);

/* Whether bytes more can be held in the current call under the allocation limit. */
bool fitsAllocationLimit(std::size_t bytes);

/* Releases an array and its storage. */
void deleteArray(HostArray *array);

} // namespace detail
} // namespace emulated

#endif /* WEIGHTED_EMULATED_HOST_STATE_H */
