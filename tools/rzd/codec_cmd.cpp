// rzd b64 and rzd hex: the library's encoders over standard input.
#include "commands.h"
#include "ririzodizi.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace rzd::cli {

namespace {

// The whole of standard input for a command that takes no arguments: 0, or
// the exit status of the failure. The caller frees data.
int ReadInput(const char *command, int argc, unsigned char *&data, size_t &length)
{
    if (argc != 0)
        return Fail(kUsage, "%s: takes no arguments, it reads standard input", command);
    if (!ReadAll(STDIN_FILENO, data, length))
        return Fail(kFailed, "%s: cannot read standard input", command);
    return 0;
}

int Encode(int argc, char **)
{
    unsigned char *data = nullptr;
    size_t length = 0;
    int status = ReadInput("b64 encode", argc, data, length);
    if (status != 0)
        return status;
    if (length > 0) {
        char *text = nullptr;
        const int n = length > UINT32_MAX ? 0 : ZAN_UTIL_Base64Encode(data, static_cast<unsigned>(length), &text);
        if (n <= 0)
            status = Fail(kFailed, "b64 encode: input of %zu bytes is too large", length);
        else if (!WriteAll(STDOUT_FILENO, text, static_cast<size_t>(n)))
            status = Fail(kFailed, "b64 encode: cannot write standard output");
        free(text);
    }
    if (status == 0 && !WriteAll(STDOUT_FILENO, "\n", 1))
        status = kFailed;
    free(data);
    return status;
}

int Decode(int argc, char **)
{
    unsigned char *text = nullptr;
    size_t length = 0;
    int status = ReadInput("b64 decode", argc, text, length);
    if (status != 0)
        return status;
    while (length > 0 && isspace(text[length - 1])) // the line end of `echo`
        --length;
    if (length > 0) {
        unsigned char *data = nullptr;
        const unsigned n = length > UINT32_MAX ? 0
            : ZAN_UTIL_Base64Decode(reinterpret_cast<char *>(text), static_cast<unsigned>(length), &data);
        if (n == 0)
            status = Fail(kFailed, "b64 decode: not valid Base64 text");
        else if (!WriteAll(STDOUT_FILENO, data, n))
            status = Fail(kFailed, "b64 decode: cannot write standard output");
        free(data);
    }
    free(text);
    return status;
}

const Command kBase64Commands[] = {
    {"encode", "", "read bytes on standard input, print their Base64 text",
     "example: printf 'ABC' | rzd b64 encode        (prints QUJD)", Encode},
    {"decode", "", "read Base64 text on standard input, write its bytes",
     "A trailing line end is ignored; any other bad character fails with status 1.\n"
     "example: echo QUJD | rzd b64 decode           (prints ABC)", Decode},
};

int Hex(int argc, char **)
{
    unsigned char *data = nullptr;
    size_t length = 0;
    if (const int status = ReadInput("hex", argc, data, length); status != 0)
        return status;
    if (length > (INT32_MAX - 2) / 2) {
        free(data);
        return Fail(kFailed, "hex: input of %zu bytes is too large", length);
    }
    const size_t size = length * 2 + 2;
    char *text = static_cast<char *>(malloc(size));
    int status = 0;
    if (text == nullptr) {
        status = Fail(kFailed, "hex: out of memory");
    } else {
        ZAN_UTIL_Hex2Str(text, static_cast<int>(size - 1), data, static_cast<int>(length));
        const size_t n = length * 2;
        text[n] = '\n';
        if (!WriteAll(STDOUT_FILENO, text, n + 1))
            status = Fail(kFailed, "hex: cannot write standard output");
    }
    free(text);
    free(data);
    return status;
}

} // namespace

const Group kBase64Group = {"rzd b64", kBase64Commands, sizeof kBase64Commands / sizeof kBase64Commands[0]};

const Command kHexCommand = {
    "hex", "", "print the bytes of standard input as lowercase hexadecimal",
    "example: printf 'AB' | rzd hex                (prints 4142)", Hex};

} // namespace rzd::cli
