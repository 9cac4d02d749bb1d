/*
 * The one host header of the project: both gateways and the reference routines
 * reach the host (MATLAB, GNU Octave, or the emulated host used by the tests)
 * only through the operations declared here.
 *
 * Built for a real host (WEIGHTED_REAL_HOST_MEX defined, as the Octave build
 * does), the host's own MEX header provides these declarations; otherwise
 * they are declared below with C linkage, written from the interface the
 * deliverables rely on, so the same sources build for every host.
 */
#ifndef WEIGHTED_HOST_H
#define WEIGHTED_HOST_H

#ifdef WEIGHTED_REAL_HOST_MEX

#include <mex.h>

#else

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* An array owned by the host; its layout is the host's own. */
typedef struct HostArray mxArray;

typedef enum {
    mxREAL = 0,
    mxCOMPLEX = 1
} mxComplexity;

/* Zero-filled block of count * size bytes, tracked for the current call; null when it cannot be had. */
void *mxCalloc(size_t count, size_t size);

/* Releases a block from mxCalloc; a null pointer is ignored. */
void mxFree(void *block);

/* Ends the current call into mexFunction; the host reports the message as an error. */
__attribute__((noreturn)) void mexErrMsgTxt(const char *message);

/* printf-style output to the host's console. */
int mexPrintf(const char *format, ...);

/* Real double data of an array, column-major. */
double *mxGetPr(const mxArray *array);

/* Number of rows. */
size_t mxGetM(const mxArray *array);

/* Number of columns (product of the trailing dimensions). */
size_t mxGetN(const mxArray *array);

/* First element as a double. */
double mxGetScalar(const mxArray *array);

/* New zero-filled rows-by-columns double matrix; owned by the host once stored in an output slot. */
mxArray *mxCreateDoubleMatrix(size_t rows, size_t columns, mxComplexity complexity);

/* Class queries used to refuse input that is not a real, full double matrix. */
bool mxIsDouble(const mxArray *array);
bool mxIsComplex(const mxArray *array);
bool mxIsSparse(const mxArray *array);

/* Entry points that the host calls: mexFunction is each gateway's own
 * (gateways/WeightedNivoraMex.cpp, gateways/WeightedTalvexMex.cpp);
 * mexfilerequiredapiversion is shared by both, in gateways/MexApiVersion.cpp. */
void mexFunction(int numOutputs, mxArray *outputs[], int numInputs, const mxArray *inputs[]);
void mexfilerequiredapiversion(unsigned int *buildRelease, unsigned int *targetApiVersion);

#ifdef __cplusplus
}
#endif

#endif /* WEIGHTED_REAL_HOST_MEX */

#endif /* WEIGHTED_HOST_H */
