/* SPDX-License-Identifier: MIT */
/* A daemon on the shared library that defines a function under one of the
   library's names, as daemons with helpers of their own have done. Its
   definition serves its own calls; the library's calls must keep reaching the
   library's. Prints what each call gave, for link_test.cpp. */
#include "ririzodizi.h"

#include <stdio.h>

int ZAN_UTIL_GetExeFullPath(const char *name, char *pathOut, unsigned int pathSize)
{
    (void)name;
    if (pathSize > 0)
        pathOut[0] = '\0';
    return -1;
}

int main(void)
{
    char path[64];
    printf("own GetExeFullPath: %d\n", ZAN_UTIL_GetExeFullPath("true", path, sizeof path));
    int signal = -1, exitCode = -1;
    const int pid = ZAN_UTIL_ForkProcess("true", -1, &signal, &exitCode);
    printf("ForkProcess(\"true\"): %s, signal %d, exit %d\n", pid > 0 ? "ran" : "failed", signal, exitCode);
    return 0;
}
