// SPDX-License-Identifier: MIT
// Soak of the command entry points: many commands of every kind leave no
// descriptor, no child and no memory behind. The short form runs in CI; the
// long form (RZD_SOAK_SECONDS set, scripts/soak.sh) runs 10,000 commands.
#include "ririzodizi.h"

#include "support/process_driver.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int CountEntries(const char *dir)
{
    int n = 0;
    if (DIR *d = opendir(dir)) {
        while (const dirent *entry = readdir(d))
            n += entry->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Processes whose parent is this one, zombies included.
int Children()
{
    int n = 0;
    const std::string self = std::to_string(getpid());
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return -1;
    while (const dirent *entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const std::string stat = rzd::test::ReadFile(std::string("/proc/") + entry->d_name + "/stat");
        // pid (comm) state ppid ...: the name may hold blanks, so read after its ')'.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        const size_t ppid = stat.find(' ', close + 2);
        if (ppid != std::string::npos && stat.compare(ppid + 1, self.size() + 1, self + " ") == 0)
            ++n;
    }
    closedir(proc);
    return n;
}

long ResidentKiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE *f = fopen("/proc/self/statm", "r")) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One command of kind n % 4: plain, redirected, detached, timed out and killed.
bool RunOne(int n, const std::string &redirected)
{
    // A command that ends by itself ends within the first slice of its wait.
    rzd::test::SliceDriver untilEnd;
    switch (n % 4) {
    case 0:
        return ZAN_UTIL_ExecCmdNoHang("true") == 0;
    case 1:
        return ZAN_UTIL_ExecCmdNoHang(redirected.c_str()) == 0;
    case 2:
        return ZAN_UTIL_ExecCmdNoHang("true &") == 0;
    default: {
        // The entry point's own limit is 40 s; this call runs the same launch,
        // wait and kill with a short one. The killed child's end comes in the
        // kill's first slice.
        ZAN_UTIL_SetForkWaitActureTime(1);
        rzd::test::SliceDriver slices(10, 0);
        int signal = -1;
        int code = -1;
        const int pid = ZAN_UTIL_ForkProcess("sleep 1000", 10, &signal, &code);
        ZAN_UTIL_SetForkWaitActureTime(0);
        return pid == -1;
    }
    }
}

TEST(ExecCmdSoak, DescriptorsChildrenAndMemoryStayFlat)
{
    const int calls = rzd::test::SoakSeconds() > 0 ? 10000 : 200;
    rzd::test::TempDir dir;
    const std::string out = dir.File("out");
    const std::string redirected = "echo soak > " + out + " 2>&1";

    rzd::test::StdoutCapture quiet; // the time-out lines
    // Warm up: first-use allocations of stdio and the sanitizer settle.
    for (int n = 0; n < 40; ++n)
        ASSERT_TRUE(RunOne(n, redirected)) << n;
    const int descriptors = CountEntries("/proc/self/fd");
    const long resident = ResidentKiB();
    int failed = 0;
    for (int n = 0; n < calls; ++n)
        failed += RunOne(n, redirected) ? 0 : 1;
    const int descriptorsAfter = CountEntries("/proc/self/fd");
    const int children = Children();
    const long residentAfter = ResidentKiB();
    quiet.Take();

    EXPECT_EQ(0, failed);
    EXPECT_EQ(descriptors, descriptorsAfter);
    EXPECT_EQ(0, children);
    EXPECT_EQ("soak\n", rzd::test::ReadFile(out));
    // The sanitizer build keeps freed blocks in quarantine, so its resident
    // size creeps up with every allocation; the plain build must stay flat.
#if defined(__SANITIZE_ADDRESS__)
    const long allowedKiB = 16384;
#else
    const long allowedKiB = 256;
#endif
    EXPECT_LT(residentAfter - resident, allowedKiB);
    printf("%d commands: descriptors %d -> %d, children %d, resident %ld -> %ld KiB\n", calls,
           descriptors, descriptorsAfter, children, resident, residentAfter);
}

} // namespace
