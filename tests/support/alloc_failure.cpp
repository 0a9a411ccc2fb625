// SPDX-License-Identifier: MIT
#include "support/alloc_failure.h"

#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace rzd::test {
namespace {

// -1: not armed. Otherwise the calls still to go through before the failing one.
int g_left = -1;
// Calls seen since arming, the failing one included; counting stops once the failure is injected,
// because g_left is then back to -1.
int g_seen = 0;
// Set by FailNow when the chosen call fails; Stop copies it into the object.
bool g_injected = false;

// True when this allocation call is the one to fail.
bool FailNow()
{
    // Not armed: every wrapped call goes straight to the real function and nothing is counted.
    if (g_left < 0)
        return false;
    ++g_seen;
    // Post-decrement: with index 2, the first two calls see 2 and 1 and pass, and the third sees 0
    // and fails, so the call numbered index, counting from 0, is the one refused.
    if (g_left-- > 0)
        return false;
    g_injected = true;
    // Disarms at once, so only one call fails and the error paths that follow can allocate again.
    g_left = -1;
    // The failing wrapper returns null or -1 without calling through, so errno is set here as the
    // real function would set it on running out of memory.
    errno = ENOMEM;
    return true;
}

} // namespace

AllocationFailure::AllocationFailure(int index)
{
    g_left = index;
    g_seen = 0;
    g_injected = false;
}

void AllocationFailure::Stop()
{
    if (stopped_)
        return;
    stopped_ = true;
    // Copies the shared counts into the object so they stay readable after another
    // AllocationFailure rearms the globals; stopped_ keeps a second call, such as the
    // destructor's, from overwriting them.
    injected_ = g_injected;
    seen_ = g_seen;
    g_left = -1;
}

} // namespace rzd::test

using rzd::test::FailNow;

extern "C" {

// With --wrap=name, the linker sends the program's calls of name to __wrap_name, and calls of
// __real_name to the original function.
void *__real_malloc(size_t n);
void *__real_calloc(size_t count, size_t n);
void *__real_realloc(void *p, size_t n);
char *__real_strdup(const char *s);
char *__real_strndup(const char *s, size_t n);
FILE *__real_fopen(const char *path, const char *mode);
FILE *__real_fopen64(const char *path, const char *mode);
FILE *__real_fdopen(int fd, const char *mode);
ssize_t __real_getline(char **line, size_t *capacity, FILE *stream);
ssize_t __real_getdelim(char **line, size_t *capacity, int delimiter, FILE *stream);
ssize_t __real___getdelim(char **line, size_t *capacity, int delimiter, FILE *stream);

void *__wrap_malloc(size_t n) { return FailNow() ? nullptr : __real_malloc(n); }
void *__wrap_calloc(size_t count, size_t n) { return FailNow() ? nullptr : __real_calloc(count, n); }
void *__wrap_realloc(void *p, size_t n) { return FailNow() ? nullptr : __real_realloc(p, n); }
char *__wrap_strdup(const char *s) { return FailNow() ? nullptr : __real_strdup(s); }
char *__wrap_strndup(const char *s, size_t n) { return FailNow() ? nullptr : __real_strndup(s, n); }
FILE *__wrap_fopen(const char *path, const char *mode) { return FailNow() ? nullptr : __real_fopen(path, mode); }
// Builds with 64-bit file offsets can call fopen64 in place of fopen, so both are counted.
FILE *__wrap_fopen64(const char *path, const char *mode)
{
    return FailNow() ? nullptr : __real_fopen64(path, mode);
}
FILE *__wrap_fdopen(int fd, const char *mode) { return FailNow() ? nullptr : __real_fdopen(fd, mode); }
ssize_t __wrap_getline(char **line, size_t *capacity, FILE *stream)
{
    return FailNow() ? -1 : __real_getline(line, capacity, stream);
}
// Optimised builds expand getline inline into a call of __getdelim.
ssize_t __wrap_getdelim(char **line, size_t *capacity, int delimiter, FILE *stream)
{
    return FailNow() ? -1 : __real_getdelim(line, capacity, delimiter, stream);
}
ssize_t __wrap___getdelim(char **line, size_t *capacity, int delimiter, FILE *stream)
{
    return FailNow() ? -1 : __real___getdelim(line, capacity, delimiter, stream);
}

} // extern "C"
