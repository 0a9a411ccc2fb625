// SPDX-License-Identifier: MIT
// Command lines of any bytes: the parser must either fail cleanly or give a
// vector whose strings and redirection names are all NUL-terminated.
#include "ririzodizi.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *line = static_cast<char *>(malloc(size + 1));
    memcpy(line, data, size);
    line[size] = '\0';
    for (int withSymbols = 0; withSymbols < 2; ++withSymbols) {
        char **argv = nullptr;
        int argc = -1;
        UtilSymbols symbols;
        const int rc = ZAN_UTIL_ParseArgsEx(line, &argv, &argc, withSymbols ? &symbols : nullptr);
        if (rc != 0 && (argv != nullptr || argc != 0))
            abort();
        size_t total = 0;
        for (int i = 0; i < argc; ++i)
            total += strlen(argv[i]);
        if (argc > 0 && (argv[argc] != nullptr || total > size))
            abort();
        if (withSymbols)
            UtilFreeSymbols(&symbols);
        ZAN_UTIL_FreeArgs(argv);
    }
    free(line);
    return 0;
}
