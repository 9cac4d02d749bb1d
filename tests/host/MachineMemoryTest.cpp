/*
 * What availableMemoryBytesUnder reads: the available memory and free swap of a made-up
 * /proc/meminfo, the limits of made-up control groups (version 2 and version 1, the
 * process's own group and those above it, a group folder the mount does not show) less
 * their use, and the process's address-space and data limits, lowered in a child
 * process, less what the child already uses; always less the margin.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "host/MachineMemory.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t MiB = (uint64_t)1 << 20;
constexpr uint64_t GiB = (uint64_t)1 << 30;

/* What is left of have once the margin is taken. */
uint64_t lessMargin(uint64_t have)
{
    const uint64_t margin = std::max(have / memoryMarginDivisor, smallestMemoryMargin);
    return have > margin ? have - margin : 0;
}

/* A folder that holds the given files (path below the folder -> contents), removed
 * with the object. */
class FakeRoot {
public:
    explicit FakeRoot(const std::map<std::string, std::string> &files)
    {
        char pattern[] = "/tmp/machine-memory-XXXXXX";
        root_ = mkdtemp(pattern);
        for (const auto &file : files) {
            const fs::path path = root_ / file.first;
            fs::create_directories(path.parent_path());
            std::ofstream(path) << file.second;
        }
    }
    ~FakeRoot() { fs::remove_all(root_); }
    std::string path() const { return root_.string(); }

private:
    fs::path root_;
};

const std::string meminfo = "MemTotal:       25000000 kB\n"
                            "MemFree:         1000000 kB\n"
                            "MemAvailable:    8388608 kB\n"
                            "SwapTotal:       4194304 kB\n"
                            "SwapFree:        2097152 kB\n";

TEST(MachineMemory, TheLowestOfAvailableMemoryAndWhatTheControlGroupsLeave)
{
    const struct {
        const char *what;
        std::map<std::string, std::string> files;
        uint64_t expected;
    } cases[] = {
        {"available memory and free swap", {{"proc/meminfo", meminfo}}, lessMargin(10 * GiB)},
        {"cgroup v2: the own group's limit less its use",
         {{"proc/meminfo", meminfo},
          {"proc/self/cgroup", "0::/jobs/one\n"},
          {"sys/fs/cgroup/jobs/one/memory.max", "4294967296\n"},
          {"sys/fs/cgroup/jobs/one/memory.current", "1073741824\n"}},
         lessMargin(3 * GiB)},
        {"cgroup v2: a parent's tighter limit",
         {{"proc/meminfo", meminfo},
          {"proc/self/cgroup", "0::/jobs/one\n"},
          {"sys/fs/cgroup/jobs/memory.max", "2147483648\n"},
          {"sys/fs/cgroup/jobs/memory.current", "1610612736\n"},
          {"sys/fs/cgroup/jobs/one/memory.max", "4294967296\n"},
          {"sys/fs/cgroup/jobs/one/memory.current", "1073741824\n"}},
         lessMargin(GiB / 2)},
        {"cgroup v2: max is no limit",
         {{"proc/meminfo", meminfo},
          {"proc/self/cgroup", "0::/jobs/one\n"},
          {"sys/fs/cgroup/jobs/one/memory.max", "max\n"},
          {"sys/fs/cgroup/jobs/one/memory.current", "1073741824\n"}},
         lessMargin(10 * GiB)},
        {"cgroup v2 at the namespace's root (a container)",
         {{"proc/meminfo", meminfo},
          {"proc/self/cgroup", "0::/\n"},
          {"sys/fs/cgroup/memory.max", "4000000000\n"},
          {"sys/fs/cgroup/memory.current", "3000000000\n"}},
         lessMargin(1000000000)},
        {"cgroup v1: the group folder is not mounted, its root is",
         {{"proc/meminfo", meminfo},
          {"proc/self/cgroup", "5:cpu,cpuacct:/\n4:memory:/docker/abc\n0::/\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "3221225472\n"},
          {"sys/fs/cgroup/memory/memory.usage_in_bytes", "1073741824\n"}},
         lessMargin(2 * GiB)},
        {"cgroup v1: no limit",
         {{"proc/meminfo", meminfo},
          {"proc/self/cgroup", "4:memory:/a\n"},
          {"sys/fs/cgroup/memory/a/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/memory/a/memory.usage_in_bytes", "1073741824\n"}},
         lessMargin(10 * GiB)},
        {"a group over its limit leaves nothing",
         {{"proc/meminfo", meminfo},
          {"proc/self/cgroup", "0::/full\n"},
          {"sys/fs/cgroup/full/memory.max", "1000\n"},
          {"sys/fs/cgroup/full/memory.current", "2000\n"}},
         0},
        {"less than the margin leaves nothing",
         {{"proc/meminfo", "MemAvailable: 60000 kB\nSwapFree: 0 kB\n"}},
         0},
    };
    for (const auto &c : cases) {
        FakeRoot root(c.files);
        EXPECT_EQ(availableMemoryBytesUnder(root.path().c_str()), c.expected) << c.what;
    }
    /* Without MemAvailable (kernels before 3.14): sysinfo's free memory and swap. */
    FakeRoot older(std::map<std::string, std::string>{
        {"proc/meminfo", "MemTotal: 100 kB\nSwapFree: 50 kB\n"}});
    struct sysinfo info;
    ASSERT_EQ(sysinfo(&info), 0);
    const uint64_t available = availableMemoryBytesUnder(older.path().c_str());
    EXPECT_GT(available, 0u);
    EXPECT_LT(available, ((uint64_t)info.totalram + info.totalswap) * info.mem_unit);
}

/* availableMemoryBytes in a child process whose resource limit is lowered to limit,
 * and what the child used of it when it asked (its status line used, in bytes). */
struct ChildAnswer {
    uint64_t available;
    uint64_t used;
};

ChildAnswer underLoweredLimit(int resource, uint64_t limit, const char *used)
{
    int channel[2];
    EXPECT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    if (child == 0) {
        struct rlimit lowered = {(rlim_t)limit, (rlim_t)limit};
        ChildAnswer answer = {0, 0};
        if (setrlimit(resource, &lowered) == 0) {
            answer.available = availableMemoryBytes();
            readNamedNumber("/proc/self/status", used, 1024, &answer.used);
        }
        _exit(write(channel[1], &answer, sizeof(answer)) == (ssize_t)sizeof(answer) ? 0 : 1);
    }
    ChildAnswer answer = {0, 0};
    EXPECT_EQ(read(channel[0], &answer, sizeof(answer)), (ssize_t)sizeof(answer));
    int status = 0;
    waitpid(child, &status, 0);
    close(channel[0]);
    close(channel[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return answer;
}

TEST(MachineMemory, TheAddressSpaceAndDataLimitsLessWhatIsUsed)
{
    const uint64_t unlimited = availableMemoryBytes();
    const struct {
        const char *what;
        int resource;
        const char *used;
    } cases[] = {{"RLIMIT_AS", RLIMIT_AS, "VmSize:"}, {"RLIMIT_DATA", RLIMIT_DATA, "VmData:"}};
    for (const auto &c : cases) {
        /* Above what the test already uses, below what the machine has. */
        uint64_t used = 0;
        ASSERT_TRUE(readNamedNumber("/proc/self/status", c.used, 1024, &used));
        const uint64_t limit = used + 512 * MiB;
        if (limit >= unlimited) {
            GTEST_SKIP() << "the process already uses more " << c.what
                         << " than the machine has available (as under AddressSanitizer, whose "
                            "shadow memory is reserved address space)";
        }
        const ChildAnswer answer = underLoweredLimit(c.resource, limit, c.used);
        ASSERT_GT(answer.used, 0u) << c.what;
        /* The child's use moves by a few pages between its two readings. */
        EXPECT_NEAR((double)answer.available, (double)lessMargin(limit - answer.used), (double)MiB)
            << c.what;
    }
}

} // namespace
