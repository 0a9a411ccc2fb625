// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"

#include <sys/mount.h>

#include <cstdint>

namespace {

using rzd::test::PlaceFile;

using Getter = unsigned int (*)(unsigned int, uint64_t *);
// The four getters share one signature (unit, output pointer), so the failure tests can run each
// of them on the same file.
constexpr Getter kGetters[] = {ZAN_UTIL_GetTotalMem, ZAN_UTIL_GetFreeMem, ZAN_UTIL_GetCached, ZAN_UTIL_GetBuffers};

// MemAvailable and SwapCached lie between the figures that are read, so the cases can show that
// similar keys are not matched by mistake.
constexpr const char *kMeminfoKb = "MemTotal:        2051234 kB\n"
                                   "MemFree:          512000 kB\n"
                                   "MemAvailable:    1024000 kB\n"
                                   "Buffers:            1025 kB\n"
                                   "Cached:           300000 kB\n"
                                   "SwapCached:           77 kB\n";

TEST(MemInfo, ReadsTheRealFile)
{
    uint64_t total = 0, free = 0;
    // Unit 2 gives KiB, as the conversion cases below show; this test only checks that the host's
    // figures are plausible.
    ASSERT_EQ(0u, ZAN_UTIL_GetTotalMem(2, &total));
    ASSERT_EQ(0u, ZAN_UTIL_GetFreeMem(2, &free));
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
}

struct FigureCase {
    const char *what;
    const char *meminfo;
    Getter getter;
    unsigned unit;
    uint64_t expected;
};

TEST(MemInfo, ConvertsFromTheFileUnit)
{
    // Worked numbers: 2051234 kB / 1024 = 2003.16, truncated to 2003 MiB; 64 mB × 1024 = 65536
    // KiB; a unitless 4096 counts as bytes, giving 4 KiB; the first match is MemFree in kB, so
    // MemTotal 4 is read as 4 kB = 4096 bytes.
    const FigureCase cases[] = {
        {"kB to MiB truncates", kMeminfoKb, ZAN_UTIL_GetTotalMem, 3, 2003},
        {"kB to KiB", kMeminfoKb, ZAN_UTIL_GetTotalMem, 2, 2051234},
        {"kB to bytes", kMeminfoKb, ZAN_UTIL_GetFreeMem, 1, 512000ull * 1024},
        {"unknown unit means bytes", kMeminfoKb, ZAN_UTIL_GetBuffers, 9, 1025ull * 1024},
        {"SwapCached is not Cached", kMeminfoKb, ZAN_UTIL_GetCached, 2, 300000},
        {"keys match in any case", "memtotal: 4 kB\nMEMFREE: 3 kB\ncached: 2 kB\nbuffers: 1 kB\n",
         ZAN_UTIL_GetCached, 2, 2},
        {"mB file unit", "MemTotal: 64 mB\nMemFree: 3 mB\nCached: 2 mB\nBuffers: 1 mB\n", ZAN_UTIL_GetTotalMem,
         2, 65536},
        {"no unit means bytes", "MemTotal: 4096\nMemFree: 3\nCached: 2\nBuffers: 1\n", ZAN_UTIL_GetTotalMem, 2,
         4},
        // The unit of the first matched line holds for all four figures.
        {"unit settled at first match", "MemFree: 3 kB\nMemTotal: 4 mB\nCached: 2\nBuffers: 1\n",
         ZAN_UTIL_GetTotalMem, 1, 4096},
        {"first of repeated keys", "MemTotal: 8 kB\nMemTotal: 9 kB\nMemFree: 3 kB\nCached: 2 kB\nBuffers: 1 kB\n",
         ZAN_UTIL_GetTotalMem, 2, 8},
        // A device without block devices has no buffers: 0 is a figure.
        {"figure of 0 is a value", "MemTotal: 8 kB\nMemFree: 3 kB\nCached: 2 kB\nBuffers: 0 kB\n",
         ZAN_UTIL_GetBuffers, 2, 0},
        {"other figures beside a 0", "MemTotal: 8 kB\nMemFree: 0 kB\nCached: 2 kB\nBuffers: 0 kB\n",
         ZAN_UTIL_GetTotalMem, 1, 8192},
        {"a first 0 is the figure", "MemTotal: 8 kB\nMemFree: 0 kB\nMemFree: 5 kB\nCached: 2 kB\nBuffers: 1 kB\n",
         ZAN_UTIL_GetFreeMem, 2, 0},
    };
    for (const FigureCase &c : cases) {
        // Each case gets its own namespace, so the /proc/meminfo placed for one case never shows
        // through in another.
        RZD_IN_MOUNT_NAMESPACE(([&c] {
            ASSERT_TRUE(PlaceFile("/proc/meminfo", c.meminfo));
            uint64_t value = 0;
            EXPECT_EQ(0u, c.getter(c.unit, &value)) << c.what;
            EXPECT_EQ(c.expected, value) << c.what;
        }));
    }
}

TEST(MemInfo, NeedsAllFourFigures)
{
    // The four figures are read together: a file missing, or unable to parse, any one of them
    // makes every getter fail, not only the getter for the bad line.
    const char *const files[] = {
        "MemTotal: 4 kB\nMemFree: 3 kB\nCached: 2 kB\n",                          // no Buffers line
        "MemTotal: 4 kB\nMemFree: 3 kB\nSwapCached: 2 kB\nBuffers: 1 kB\n",       // only SwapCached
        "MemTotal: 99999999999999999999 kB\nMemFree: 3\nCached: 2\nBuffers: 1\n", // overflow
        "MemTotal: kB\nMemFree: 3 kB\nCached: 2 kB\nBuffers: 1 kB\n",             // no number
    };
    for (const char *file : files) {
        RZD_IN_MOUNT_NAMESPACE(([file] {
            ASSERT_TRUE(PlaceFile("/proc/meminfo", file));
            for (Getter getter : kGetters) {
                // 42 is a sentinel, so the check below shows that a failed read leaves the
                // caller's variable unchanged.
                uint64_t value = 42;
                EXPECT_EQ(UTIL_ERR_FILE_READ, getter(2, &value)) << file;
                EXPECT_EQ(42u, value);
            }
        }));
    }
}

TEST(MemInfo, RefusesBadArgumentsAndMissingFile)
{
    uint64_t value = 42;
    for (Getter getter : kGetters) {
        // Unit 0 is refused, and so is a null output pointer; both are checked before the file is
        // read.
        EXPECT_EQ(UTIL_ERR_PARA_INVALID, getter(0, &value));
        EXPECT_EQ(UTIL_ERR_PARA_INVALID, getter(2, nullptr));
    }
    EXPECT_EQ(42u, value);
    RZD_IN_MOUNT_NAMESPACE([] {
        // A tmpfs mounted over /proc hides meminfo, so opening the file fails, which is a
        // different error from a failed read.
        ASSERT_EQ(0, mount("tmpfs", "/proc", "tmpfs", 0, nullptr));
        uint64_t figure = 42;
        EXPECT_EQ(UTIL_ERR_FILE_OPEN, ZAN_UTIL_GetTotalMem(2, &figure));
        EXPECT_EQ(42u, figure);
    });
}

} // namespace
