// Field splitting, trimming, time strings and UTF-8 conversion over any bytes.
#include "ririzodizi.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose the delimiters and the escape character.
    const char delimiters[2] = {static_cast<char>(data[0] ? data[0] : ','), '\0'};
    const char escape = static_cast<char>(data[1]);
    char *text = static_cast<char *>(malloc(size - 1));
    memcpy(text, data + 2, size - 2);
    text[size - 2] = '\0';

    unsigned count = 0;
    char **fields = ZAN_UTIL_MSplit(text, delimiters, 8, &count, escape);
    ZAN_UTIL_MSplitFree(&fields, static_cast<int>(count));

    UtilTime t;
    ZAN_UTIL_UCTTimeFormatCheck(text, &t);

    unsigned short units[64];
    unsigned capacity = 64;
    CL_Utf8ToUcs2(data + 2, static_cast<unsigned>(size - 2), units, &capacity);

    ZAN_UTIL_StrTrim(text);
    free(text);
    return 0;
}
