/*
 * mexfilerequiredapiversion, the second entry point of both deliverables: the
 * interface version they are built for, which the host reads when it loads them.
 */
#include "host/Host.h"

/* Interface version the deliverables are built for, reported to the host. */
enum {
    BUILD_RELEASE = 131450,
    TARGET_API_VERSION = 0
};

extern "C" void mexfilerequiredapiversion(unsigned int *buildRelease,
                                          unsigned int *targetApiVersion)
{
    *buildRelease = BUILD_RELEASE;
    *targetApiVersion = TARGET_API_VERSION;
}
