// SPDX-License-Identifier: MIT
// Started by the privilege tests after a drop: prints what a program run
// afterwards holds, its secure bits (inherited across execve) and its
// effective capabilities, without relying on a tool the target may lack.
#include <sys/prctl.h>

#include <cstdio>
#include <cstring>

int main()
{
    printf("Securebits: %d\n", prctl(PR_GET_SECUREBITS));
    FILE *status = fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 1;
    char line[256];
    while (fgets(line, sizeof line, status) != nullptr) {
        if (strncmp(line, "CapEff:", 7) == 0)
            fputs(line, stdout);
    }
    fclose(status);
    return 0;
}
