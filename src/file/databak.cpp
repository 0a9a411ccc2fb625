// SPDX-License-Identifier: MIT
// ZAN_UTIL_CheckDatabakExist: is a "databak" (data backup) mount area listed
// in the mount table? Asked once per process.
#include "ririzodizi.h"

#include "base/stdio_file.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned int kDatabakPresent = 1;
constexpr unsigned int kDatabakAbsent = 2;

// 0 until a call has read the table, then its answer for the life of the
// process.
unsigned int cachedDatabakAnswer = 0;

// Scans the whole table line by line: the partition may be listed after any
// number of other mounts. 0 when the table could not be read to its end.
unsigned int FirstCheckDatabak()
{
    rzd::StdioFile mounts(fopen("/proc/mounts", "rb"));
    if (!mounts)
        return 0;
    char *line = nullptr;
    size_t capacity = 0;
    bool found = false;
    while (!found && getline(&line, &capacity, mounts.get()) > 0)
        found = strstr(line, "databak") != nullptr;
    free(line);
    if (!found)
        return feof(mounts.get()) ? kDatabakAbsent : 0;
    printf("%s There is databak mount area \r\n", "FirstCheckDatabak");
    return kDatabakPresent;
}

} // namespace

extern "C" {

unsigned int ZAN_UTIL_CheckDatabakExist(void)
{
    // An unreadable table (out of memory, say) is answered "absent" this
    // time only: the answer kept is one read from the table.
    if (cachedDatabakAnswer == 0)
        cachedDatabakAnswer = FirstCheckDatabak();
    return cachedDatabakAnswer != 0 ? cachedDatabakAnswer : kDatabakAbsent;
}

} // extern "C"
