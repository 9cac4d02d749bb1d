#include "gateways/HostMemory.h"

#include "host/Host.h"
#include "host/RefusalTexts.h"

void *hostCalloc(size_t count, size_t elementSize)
{
    /* A request for no elements asks for one, so a host that answers empty
     * requests with null does not end the call. */
    void *block = mxCalloc(count == 0 ? 1 : count, elementSize);
    if (block == nullptr) {
        mexErrMsgTxt(failedAllocationMessage);
    }
    return block;
}

double **columnPointers(double *matrix, int32_t numSamples, int32_t numFeatures)
{
    const size_t numColumns = numFeatures > 0 ? static_cast<size_t>(numFeatures) : 0;
    double **columns = hostArray<double *>(numColumns);
    for (size_t j = 0; j < numColumns; j++) {
        columns[j] = matrix + j * static_cast<size_t>(numSamples);
    }
    return columns;
}
