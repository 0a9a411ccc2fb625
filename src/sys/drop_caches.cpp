// SPDX-License-Identifier: MIT
// Asking the kernel to drop its caches when memory runs low. The command's
// result is passed on as it is (-1 reads as 0xFFFFFFFF).
#include "ririzodizi.h"

extern "C" {

unsigned int ZAN_UTIL_DropPageCaches(void)
{
    return static_cast<unsigned int>(ZAN_UTIL_ExecCmdNoHang("echo 1 > /proc/sys/vm/drop_caches"));
}

unsigned int ZAN_UTIL_DropSlabCaches(void)
{
    return static_cast<unsigned int>(ZAN_UTIL_ExecCmdNoHang("echo 2 > /proc/sys/vm/drop_caches"));
}

unsigned int ZAN_UTIL_DropAllCaches(void)
{
    return static_cast<unsigned int>(ZAN_UTIL_ExecCmdNoHang("echo 3 > /proc/sys/vm/drop_caches"));
}

} // extern "C"
