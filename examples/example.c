// SPDX-License-Identifier: MIT
/* A daemon-style use of the library: keep settings as name/value pairs. */
#include <ririzodizi.h>

#include <stdio.h>

int main(void)
{
    UtilNvPair *settings = NULL;

    if (ZAN_UTIL_NvPairSet(&settings, "wan.proto", "dhcp") == NULL ||
        ZAN_UTIL_NvPairSet(&settings, "wan.mtu", "1500") == NULL ||
        ZAN_UTIL_NvPairSet(&settings, "wan.mtu", "1492") == NULL) {
        fprintf(stderr, "example: out of memory\n");
        ZAN_UTIL_NvPairDelAll(settings);
        return 1;
    }
    for (UtilNvPair *p = settings; p != NULL; p = p->next)
        printf("%s=%s\n", p->name, p->value);
    ZAN_UTIL_NvPairDelAll(settings);
    return 0;
}
