// SPDX-License-Identifier: MIT
// Dynamic loader wrappers that keep the loader's last error text with the
// handle, so a daemon can report later why loading a module failed.
#include "ririzodizi.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr unsigned int kDlBadArgument = 0x026F0000;
constexpr unsigned int kDlLoaderError = 0x026F0007;

// Replaces the record's error text with a copy of the loader's pending error.
// kDlLoaderError when there was one, 0 otherwise.
unsigned int RecordDlError(UtilDlHandle *dl)
{
    free(dl->error);
    dl->error = nullptr;
    const char *text = dlerror();
    if (text == nullptr)
        return 0;
    // Without memory for the copy the failure is still reported; DlError
    // then says "no error".
    dl->error = strdup(text);
    return kDlLoaderError;
}

} // namespace

extern "C" {

unsigned int ZAN_UTIL_DlOpen(const char *fileName, UtilDlHandle *dl)
{
    if (fileName == nullptr || dl == nullptr)
        return kDlBadArgument;
    dlerror();
    // The record may be uninitialised here, so what it held is not freed.
    dl->error = nullptr;
    dl->handle = dlopen(fileName, RTLD_LAZY);
    return dl->handle != nullptr ? 0 : RecordDlError(dl);
}

unsigned int ZAN_UTIL_DlSym(UtilDlHandle *dl, const char *symbol, void **out)
{
    // A null handle would make dlsym search the whole process instead of
    // the module, and find some other definition of the name.
    if (dl == nullptr || symbol == nullptr || out == nullptr || dl->handle == nullptr)
        return kDlBadArgument;
    dlerror();
    *out = dlsym(dl->handle, symbol);
    return RecordDlError(dl);
}

void ZAN_UTIL_DlClose(UtilDlHandle *dl)
{
    if (dl == nullptr)
        return;
    free(dl->error);
    dl->error = nullptr;
    if (dl->handle != nullptr) {
        dlclose(dl->handle);
        dl->handle = nullptr;
    }
}

const char *ZAN_UTIL_DlError(const UtilDlHandle *dl)
{
    return dl != nullptr && dl->error != nullptr ? dl->error : "no error";
}

} // extern "C"
