// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include <gtest/gtest.h>

namespace {

struct DelayCase {
    uint32_t diff;
    uint32_t interval;
    uint32_t laterFlag;
    uint32_t delay;
};

TEST(DelayTime, CountsToTheNextPeriodicMoment)
{
    const DelayCase cases[] = {
        {1800, 3600, 0, 1800},
        {1800, 3600, 1, 1800},
        {5000, 3600, 0, 2200}, // periodic time 5000 s ago: last moment 1400 s ago
        {5000, 3600, 1, 1400}, // periodic time 5000 s ahead: a moment 1400 s ahead
        {7200, 3600, 0, 3600}, // now is a moment: a whole interval
        {7200, 3600, 1, 3600},
        {0, 60, 0, 60},
        {0, 60, 1, 60},
        {59, 60, 1, 59},
        {59, 60, 0, 1},
        {0xFFFFFFFFu, 1, 0, 1},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 1, 0xFFFFFFFFu},
        {0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1},
    };
    for (const DelayCase &c : cases) {
        uint32_t out = 12345;
        ZAN_UTIL_GetDelayTime(c.diff, c.interval, c.laterFlag, &out);
        EXPECT_EQ(c.delay, out) << "diff " << c.diff << " interval " << c.interval << " flag "
                                << c.laterFlag;
    }
}

TEST(DelayTime, ZeroIntervalOrNullOutWritesNothing)
{
    uint32_t out = 12345;
    ZAN_UTIL_GetDelayTime(1800, 0, 0, &out);
    ZAN_UTIL_GetDelayTime(1800, 0, 1, &out);
    EXPECT_EQ(12345u, out);
    ZAN_UTIL_GetDelayTime(1800, 3600, 0, nullptr); // must not crash
}

} // namespace
