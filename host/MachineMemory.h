/*
 * The memory this process can still get: what the front ends hand the engine as its
 * memory limit (EngineHost::memoryLimit), read afresh at each request it guards. It is
 * the lowest of what the machine has available (MemAvailable plus free swap), what the
 * address-space and data limits of the process leave (getrlimit, less the current use
 * of each), and what the memory limit of the process's control group leaves (cgroup v2
 * memory.max less memory.current, cgroup v1 memory.limit_in_bytes less
 * memory.usage_in_bytes, in its own group and every group above it), less a margin.
 */
#ifndef WEIGHTED_MACHINE_MEMORY_H
#define WEIGHTED_MACHINE_MEMORY_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>

/* Memory left free by availableMemoryBytes: a quarter of what is available, and never
 * less than 64 MiB, for what the process, the other processes and the system's caches
 * ask for meanwhile (a request that takes nearly all of it leaves the machine
 * unusable even when it succeeds). */
inline constexpr uint64_t memoryMarginDivisor = 4;
inline constexpr uint64_t smallestMemoryMargin = (uint64_t)64 << 20;

/* The number after "name" on a line of the file at path that begins with it (as in
 * /proc/meminfo, "MemAvailable:   123 kB"), times scale; false when there is none. */
inline bool readNamedNumber(const char *path, const char *name, uint64_t scale, uint64_t *value)
{
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        return false;
    }
    char line[512];
    const size_t length = strlen(name);
    bool found = false;
    while (!found && fgets(line, sizeof(line), file) != nullptr) {
        unsigned long long number = 0;
        if (strncmp(line, name, length) == 0 && sscanf(line + length, "%llu", &number) == 1) {
            *value = (uint64_t)number * scale;
            found = true;
        }
    }
    fclose(file);
    return found;
}

/* The number that the file at path holds (a cgroup file); false when it holds none,
 * as "max" (no limit) or a missing file do. */
inline bool readFileNumber(const char *path, uint64_t *value)
{
    return readNamedNumber(path, "", 1, value);
}

/* Lowers *lowest to have when have is lower. */
inline void lowerTo(uint64_t *lowest, uint64_t have)
{
    if (have < *lowest) {
        *lowest = have;
    }
}

/* Lowers *lowest to limit less used, for the resource limit resource of the process,
 * used being the number after usedName in the process's status file (kB). */
inline void lowerToResourceLimit(uint64_t *lowest, int resource, const char *statusPath,
                                 const char *usedName)
{
    struct rlimit limit;
    if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return;
    }
    uint64_t used = 0;
    readNamedNumber(statusPath, usedName, 1024, &used);
    const uint64_t allowed = (uint64_t)limit.rlim_cur;
    lowerTo(lowest, allowed > used ? allowed - used : 0);
}

/* Lowers *lowest to what the cgroup at group (a folder under mount, both paths without
 * a final slash) and each group above it up to mount leave: limitFile less usageFile in
 * each folder that has both. */
inline void lowerToGroupLimits(uint64_t *lowest, const char *mount, const char *group,
                               const char *limitFile, const char *usageFile)
{
    char folder[4096];
    if (snprintf(folder, sizeof(folder), "%s", group) >= (int)sizeof(folder)) {
        return;
    }
    const size_t mountLength = strlen(mount);
    for (;;) {
        char limitPath[4200];
        char usagePath[4200];
        snprintf(limitPath, sizeof(limitPath), "%s/%s", folder, limitFile);
        snprintf(usagePath, sizeof(usagePath), "%s/%s", folder, usageFile);
        uint64_t limit = 0;
        uint64_t usage = 0;
        if (readFileNumber(limitPath, &limit) && readFileNumber(usagePath, &usage)) {
            lowerTo(lowest, limit > usage ? limit - usage : 0);
        }
        char *slash = strrchr(folder, '/');
        if (strlen(folder) <= mountLength || slash == nullptr) {
            return;
        }
        *slash = '\0';
    }
}

/* Lowers *lowest to what the control groups of the process leave, reading their
 * membership from root/proc/self/cgroup and their files under root/sys/fs/cgroup (the
 * unified hierarchy there or, for version 1, its memory folder). */
inline void lowerToControlGroups(uint64_t *lowest, const char *root)
{
    char path[4096];
    snprintf(path, sizeof(path), "%s/proc/self/cgroup", root);
    FILE *file = fopen(path, "r");
    if (file == nullptr) {
        return;
    }
    char line[4096];
    while (fgets(line, sizeof(line), file) != nullptr) {
        line[strcspn(line, "\n")] = '\0';
        /* hierarchy:controllers:path */
        char *controllers = strchr(line, ':');
        char *group = controllers != nullptr ? strchr(controllers + 1, ':') : nullptr;
        if (group == nullptr) {
            continue;
        }
        *controllers++ = '\0';
        *group++ = '\0';
        if (strcmp(group, "/") == 0) {
            group[0] = '\0';
        }
        char mount[4096];
        char folder[8200];
        if (strcmp(line, "0") == 0 && controllers[0] == '\0') {
            snprintf(mount, sizeof(mount), "%s/sys/fs/cgroup", root);
            snprintf(folder, sizeof(folder), "%s%s", mount, group);
            lowerToGroupLimits(lowest, mount, folder, "memory.max", "memory.current");
        } else if (strstr(controllers, "memory") != nullptr) {
            snprintf(mount, sizeof(mount), "%s/sys/fs/cgroup/memory", root);
            snprintf(folder, sizeof(folder), "%s%s", mount, group);
            lowerToGroupLimits(lowest, mount, folder, "memory.limit_in_bytes",
                               "memory.usage_in_bytes");
        }
    }
    fclose(file);
}

/* Bytes that this process can still get, less the margin: the lowest of the machine's
 * available memory and free swap (root/proc/meminfo, else sysinfo's free memory and
 * swap), what RLIMIT_AS and RLIMIT_DATA leave beyond the process's current address
 * space and data (root/proc/self/status), and what its control groups leave. root is
 * "" for the running system; a test passes a folder that holds a made-up proc/ and
 * sys/fs/cgroup/. UINT64_MAX when nothing at all can be read. */
inline uint64_t availableMemoryBytesUnder(const char *root)
{
    uint64_t lowest = UINT64_MAX;
    char path[4096];
    snprintf(path, sizeof(path), "%s/proc/meminfo", root);
    uint64_t available = 0;
    if (readNamedNumber(path, "MemAvailable:", 1024, &available)) {
        uint64_t freeSwap = 0;
        readNamedNumber(path, "SwapFree:", 1024, &freeSwap);
        lowerTo(&lowest, available + freeSwap);
    } else {
        struct sysinfo info;
        if (sysinfo(&info) == 0) {
            const uint64_t unit = info.mem_unit > 0 ? info.mem_unit : 1;
            lowerTo(&lowest,
                    ((uint64_t)info.freeram + (uint64_t)info.bufferram + (uint64_t)info.freeswap)
                        * unit);
        }
    }
    snprintf(path, sizeof(path), "%s/proc/self/status", root);
    lowerToResourceLimit(&lowest, RLIMIT_AS, path, "VmSize:");
    lowerToResourceLimit(&lowest, RLIMIT_DATA, path, "VmData:");
    lowerToControlGroups(&lowest, root);
    if (lowest == UINT64_MAX) {
        return lowest;
    }
    uint64_t margin = lowest / memoryMarginDivisor;
    if (margin < smallestMemoryMargin) {
        margin = smallestMemoryMargin;
    }
    return lowest > margin ? lowest - margin : 0;
}

/* availableMemoryBytesUnder of the running system. */
inline uint64_t availableMemoryBytes(void) { return availableMemoryBytesUnder(""); }

#endif /* WEIGHTED_MACHINE_MEMORY_H */
