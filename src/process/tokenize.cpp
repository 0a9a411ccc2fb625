// SPDX-License-Identifier: MIT
#include "process/tokenize.h"

#include "base/arg_separator.h"

#include <cstring>

namespace rzd {
namespace {

enum class Scan { More, End, Bad };

// The writer runs behind the reader (quotes and escapes only shrink the
// text), so the argument is rebuilt in the buffer it is read from.
struct Cursor {
    char *in;
    char *out;

    void Put(char c) { *out++ = c; }

    // After the opening single quote: everything up to the next one, literally.
    bool SingleQuoted()
    {
        char *close = strchr(in, '\'');
        if (close == nullptr)
            return false;
        const size_t n = static_cast<size_t>(close - in);
        memmove(out, in, n);
        out += n;
        in = close + 1;
        return true;
    }

    // After the opening double quote: \" and \\ give their second character,
    // any other backslash pair stays as it is.
    bool DoubleQuoted()
    {
        for (;;) {
            const char c = *in;
            if (c == '\0')
                return false;
            ++in;
            if (c == '"')
                return true;
            if (c != '\\') {
                Put(c);
                continue;
            }
            const char next = *in++;
            if (next == '\0')
                return false;
            if (next != '"' && next != '\\')
                Put('\\');
            Put(next);
        }
    }

    // After a backslash outside quotes: \\ gives one backslash; any other
    // character is kept with its backslash and loses its meaning.
    void Escaped()
    {
        const char next = *in;
        Put('\\');
        if (next == '\0' || next == '\\') {
            in += (next == '\\');
            return;
        }
        ++in;
        Put(next);
    }

    // Rebuilds one argument starting at in and terminates it.
    Scan Argument()
    {
        for (;;) {
            const char c = *in;
            if (c == '\0') {
                *out = '\0';
                return Scan::End;
            }
            // Byte 8 (backspace) ends an argument too, although it is not
            // skipped between arguments: a leading one makes an empty argument.
            if (IsArgSeparator(static_cast<unsigned char>(c))) {
                *out = '\0'; // may land on the blank itself, already read
                ++in;
                return Scan::More;
            }
            ++in;
            bool ok = true;
            if (c == '\'')
                ok = SingleQuoted();
            else if (c == '"')
                ok = DoubleQuoted();
            else if (c == '\\')
                Escaped();
            else
                Put(c);
            if (!ok)
                return Scan::Bad;
        }
    }
};

} // namespace

bool Tokenize(char *text, ArgVector &args)
{
    char *p = text;
    for (;;) {
        while (IsBlank(static_cast<unsigned char>(*p)))
            ++p;
        if (*p == '\0')
            return true;
        if (!args.Push(p))
            return false;
        Cursor cursor{p, p};
        const Scan result = cursor.Argument();
        if (result != Scan::More)
            return result == Scan::End;
        p = cursor.in;
    }
}

} // namespace rzd
