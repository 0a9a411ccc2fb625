// SPDX-License-Identifier: MIT
// Command lines to argument vectors: one working copy of the line is
// tokenised in place, the line end is searched for "&" and redirections, and
// the surviving arguments are copied once more into their own strings.
#include "ririzodizi.h"

#include "base/safe.h"
#include "process/arg_vector.h"
#include "process/heap.h"
#include "process/redirect.h"
#include "process/tokenize.h"

#include <cstdlib>
#include <cstring>

namespace rzd {
namespace {

constexpr size_t kMaxLineLength = 35840;

// The working copy holds the same text as the arguments, so it is wiped
// before release like them.
struct WorkingCopy {
    char *text = nullptr;
    size_t size = 0;

    ~WorkingCopy() { WipeAndFree(text, size); }
    // Copies line from its first non-blank byte. False for a blank line or
    // when memory runs out.
    bool Make(const char *line)
    {
        while (IsBlank(static_cast<unsigned char>(*line)))
            ++line;
        size = strlen(line) + 1;
        text = size > 1 ? ProcessStrndup(line, size - 1) : nullptr;
        return text != nullptr;
    }
};

void WipeString(char *text)
{
    WipeAndFree(text, strlen(text));
}

// Releases the first n arguments, which are heap strings.
void ReleaseArguments(ArgVector &args, int n)
{
    for (int i = 0; i < n; ++i) {
        WipeString(args.slots[i]);
        args.slots[i] = nullptr;
    }
}

// Replaces each argument by a heap copy; argument 0 loses a leading "./" so
// that it is looked up by its bare name. On failure no copy is left.
bool AdoptArguments(ArgVector &args)
{
    for (int i = 0; i < args.count; ++i) {
        const char *text = args.slots[i];
        if (i == 0 && strncmp(text, "./", 2) == 0)
            text += 2;
        args.slots[i] = ProcessStrndup(text, strlen(text));
        if (args.slots[i] == nullptr) {
            ReleaseArguments(args, i);
            return false;
        }
    }
    return true;
}

// Stores a heap copy of name, when there is one, in field; false when the
// copy cannot be made.
bool StoreCopy(char *&field, const char *name)
{
    if (name == nullptr)
        return true;
    field = ProcessStrndup(name, strlen(name));
    return field != nullptr;
}

// Turns the names found at the line end into the record's own strings. A
// name that cannot be copied fails the parse: silently dropping a
// redirection would send the output somewhere the caller did not ask for.
// On failure no copy is left.
bool AdoptRedirections(UtilSymbols &sym, bool merge)
{
    const char *out = sym.outFile;
    const char *err = sym.errFile;
    sym.outFile = nullptr;
    sym.errFile = nullptr;
    if (merge) {
        out = out != nullptr ? out : err;
        err = err != nullptr ? err : out;
    }
    if (StoreCopy(sym.outFile, out) && StoreCopy(sym.errFile, err))
        return true;
    UtilFreeSymbols(&sym);
    return false;
}

// Parses cmd into args and symbols. On failure neither holds a heap string
// any more; the vector's array is left for the caller to free.
bool Parse(const char *cmd, ArgVector &args, UtilSymbols *symbols)
{
    WorkingCopy copy;
    if (!args.Init() || !copy.Make(cmd) || !Tokenize(copy.text, args))
        return false;
    const bool merge = symbols != nullptr && TakeLineEnd(args, *symbols);
    if (!AdoptArguments(args))
        return false;
    if (symbols == nullptr || AdoptRedirections(*symbols, merge))
        return true;
    ReleaseArguments(args, args.count);
    return false;
}

} // namespace
} // namespace rzd

extern "C" {

int ZAN_UTIL_ParseArgsEx(const char *cmd, char ***argvOut, int *argcOut, UtilSymbols *symbols)
{
    if (argcOut != nullptr)
        *argcOut = 0;
    if (symbols != nullptr)
        rzd::memset_s(symbols, sizeof *symbols, 0, sizeof *symbols);
    if (argvOut != nullptr)
        *argvOut = nullptr;
    if (cmd == nullptr || argvOut == nullptr || strnlen(cmd, rzd::kMaxLineLength + 1) > rzd::kMaxLineLength)
        return 1;

    rzd::ArgVector args;
    const bool ok = rzd::Parse(cmd, args, symbols);
    if (!ok || args.count == 0) {
        // A line of redirections or "&" only is no failure, but has no vector.
        free(args.slots);
        args = rzd::ArgVector{};
    }
    if (!ok && symbols != nullptr)
        rzd::memset_s(symbols, sizeof *symbols, 0, sizeof *symbols); // names pointed into the copy
    *argvOut = args.slots;
    if (argcOut != nullptr)
        *argcOut = args.count;
    return ok ? 0 : 1;
}

void ZAN_UTIL_FreeArgs(char **argv)
{
    if (argv == nullptr)
        return;
    for (char **slot = argv; *slot != nullptr; ++slot) {
        rzd::WipeString(*slot);
        *slot = nullptr;
    }
    free(argv);
}

void UtilFreeSymbols(UtilSymbols *symbols)
{
    if (symbols == nullptr)
        return;
    free(symbols->outFile);
    free(symbols->errFile);
    symbols->outFile = nullptr;
    symbols->errFile = nullptr;
}

} // extern "C"
