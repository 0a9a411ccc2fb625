// SPDX-License-Identifier: MIT
// Delay to the next moment of a periodic schedule.
#include "ririzodizi.h"

extern "C" {

void ZAN_UTIL_GetDelayTime(uint32_t diff, uint32_t interval, uint32_t laterFlag, uint32_t *out)
{
    if (interval == 0 || out == nullptr)
        return;
    // A later periodic time is r seconds ahead of the next moment; an earlier
    // one is r seconds past the last moment.
    const uint32_t r = diff % interval;
    const uint32_t delay = laterFlag != 0 ? r : interval - r;
    *out = delay == 0 ? interval : delay;
}

} // extern "C"
