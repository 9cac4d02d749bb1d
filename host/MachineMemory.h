/*
 * The memory of the machine, as the system reports it: what the front ends hand the
 * engine as its memory limit (EngineHost::memoryLimit).
 */
#ifndef WEIGHTED_MACHINE_MEMORY_H
#define WEIGHTED_MACHINE_MEMORY_H

#include <stdint.h>
#include <sys/sysinfo.h>

/* Bytes of physical memory plus swap that the kernel reports (sysinfo), the most that
 * any request can be backed by; UINT64_MAX when the system reports nothing. */
inline uint64_t machineMemoryBytes(void)
{
    struct sysinfo info;
    if (sysinfo(&info) != 0) {
        return UINT64_MAX;
    }
    const uint64_t unit = info.mem_unit > 0 ? info.mem_unit : 1;
    return ((uint64_t)info.totalram + (uint64_t)info.totalswap) * unit;
}

#endif /* WEIGHTED_MACHINE_MEMORY_H */
