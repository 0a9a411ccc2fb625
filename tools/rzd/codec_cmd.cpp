// SPDX-License-Identifier: MIT
// rzd b64 and rzd hex: the library's encoders over standard input.
#include "commands.h"
#include "ririzodizi.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace rzd::cli {

namespace {

// Pieces small enough for the library's buffers whatever the input's size:
// 3072 bytes make 4096 characters.
constexpr unsigned kEncodeChunk = 3072;
// A multiple of 4, so each chunk of strict Base64 text decodes on its own, and padding can only
// fall in the last chunk; 4096 characters give at most 3072 bytes, which is what `bytes` in Decode
// must hold.
constexpr unsigned kDecodeChunk = 4096;
// base64(1) breaks its lines after this many characters.
constexpr size_t kBase64Line = 76;

// '=' is not in this set: StrictBase64 allows it only as trailing padding, counted separately.
bool IsBase64Char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Standard input, all of it, without the line end that `echo` adds when asked:
// 0, or the exit status of the failure. The caller frees data.
int ReadInput(const char *command, unsigned char *&data, size_t &length, bool trimEnd)
{
    if (!ReadAll(STDIN_FILENO, data, length))
        return Fail(kFailed, "%s: cannot read standard input", command);
    // Every trailing whitespace byte goes, not just one line end: "QUJD\n\n" keeps 4 bytes.
    // Encoding passes false, so its input keeps every byte.
    while (trimEnd && length > 0 && isspace(data[length - 1]))
        --length;
    return 0;
}

int Encode(const Args &)
{
    unsigned char *data = nullptr;
    size_t length = 0;
    int status = ReadInput("b64 encode", data, length, false);
    // Each chunk but the last is a multiple of 3 bytes, so no chunk before the last gets padding
    // and the pieces joined equal the whole input encoded at once. Empty input skips the loop and
    // prints only the line end.
    for (size_t at = 0; status == 0 && at < length; at += kEncodeChunk) {
        const unsigned n = length - at < kEncodeChunk ? unsigned(length - at) : kEncodeChunk;
        char *text = nullptr;
        const int written = ZAN_UTIL_Base64Encode(data + at, n, &text);
        if (written <= 0)
            status = Fail(kFailed, "b64 encode: out of memory");
        else
            fwrite(text, 1, size_t(written), Out());
        // Freed on every pass, also after a failure.
        free(text);
    }
    if (status == 0)
        fputc('\n', Out());
    free(data);
    return status;
}

// Strict Base64: the alphabet, padding only at the very end, a multiple of 4
// characters, and line breaks only where base64(1) puts them. Removes the
// line breaks in place and gives the new length, or 0 when the text is not
// strict Base64.
size_t StrictBase64(unsigned char *text, size_t length)
{
    size_t out = 0, column = 0;
    for (size_t i = 0; i < length; ++i) {
        // A line end is accepted only after exactly 76 characters and never as the last byte, so
        // 76+'\n'+40 passes but 75+'\n'+... fails; '\r' is kept as a character and later fails the
        // alphabet check.
        if (text[i] == '\n') {
            if (column != kBase64Line || i + 1 == length)
                return 0;
            column = 0;
            continue;
        }
        // Compacts in place: out never passes i, so no byte is read after it was overwritten.
        text[out++] = text[i];
        ++column;
    }
    if (out == 0 || out % 4 != 0)
        return 0;
    size_t padding = 0;
    // At most two '=' are taken as padding; in "Q===" the third from the end is left for the
    // alphabet loop, which rejects it.
    while (padding < 2 && text[out - 1 - padding] == '=')
        ++padding;
    for (size_t i = 0; i < out - padding; ++i) {
        if (!IsBase64Char(text[i]))
            return 0;
    }
    // 0 doubles as the failure value, which is why Decode handles empty input before calling this.
    return out;
}

int Decode(const Args &)
{
    unsigned char *text = nullptr;
    size_t length = 0;
    int status = ReadInput("b64 decode", text, length, true);
    // Empty input (after trimming) skips the check and the loop, writing nothing with status 0.
    // The assignment replaces length with the compacted length.
    if (status == 0 && length > 0 && (length = StrictBase64(text, length)) == 0)
        status = Fail(kFailed, "b64 decode: not valid Base64 text");
    unsigned char bytes[kDecodeChunk];
    for (size_t at = 0; status == 0 && at < length; at += kDecodeChunk) {
        const unsigned n = length - at < kDecodeChunk ? unsigned(length - at) : kDecodeChunk;
        const unsigned decoded =
            ZAN_UTIL_Base64DecodeWithBuffer(reinterpret_cast<char *>(text + at), n, bytes, sizeof bytes);
        // Every chunk holds at least 4 characters, so valid text always yields at least one byte;
        // 0 is taken as invalid text.
        if (decoded == 0)
            status = Fail(kFailed, "b64 decode: not valid Base64 text");
        else
            fwrite(bytes, 1, decoded, Out());
    }
    free(text);
    return status;
}

const Command kBase64Commands[] = {
    {"encode", "", "read bytes on standard input, print their Base64 text",
     "The text is one line.\n"
     "example: printf 'ABC' | rzd b64 encode        (prints QUJD)", Encode},
    {"decode", "", "read Base64 text on standard input, write its bytes",
     "Only strict Base64 is accepted: the 64 characters, '=' padding at the end, a\n"
     "multiple of 4 characters. The text may be one line or lines of 76 characters\n"
     "as base64(1) writes them; a trailing line end is ignored. Anything else fails\n"
     "with status 1.\n"
     "example: echo QUJD | rzd b64 decode           (prints ABC)", Decode},
};

int HexDecode(unsigned char *text, size_t length)
{
    if (length == 0)
        return 0;
    unsigned char *data = nullptr;
    size_t size = 0;
    // DecodeHex allocates only on success, so nothing is freed on this path.
    if (!DecodeHex(reinterpret_cast<char *>(text), length, data, size))
        return Fail(kFailed, "hex: not hexadecimal bytes");
    fwrite(data, 1, size, Out());
    free(data);
    return 0;
}

int HexEncode(const unsigned char *data, size_t length)
{
    // Keeps size below INT32_MAX, since ZAN_UTIL_Hex2Str takes int sizes: 1073741822 bytes give
    // size 2147483646.
    if (length > (INT32_MAX - 2) / 2)
        return Fail(kFailed, "hex: input of %zu bytes is too large", length);
    const size_t size = length * 2 + 2;
    char *text = static_cast<char *>(malloc(size));
    if (text == nullptr)
        return Fail(kFailed, "hex: out of memory");
    ZAN_UTIL_Hex2Str(text, static_cast<int>(size - 1), data, static_cast<int>(length));
    // The line end goes right after the 2 * length digits, and only digits and line end are
    // written: 'AB' gives "4142\n", 5 bytes.
    text[length * 2] = '\n';
    fwrite(text, 1, length * 2 + 1, Out());
    free(text);
    return 0;
}

// Index of --decode in kHexOptions, as Args::Has expects.
constexpr size_t kDecodeOption = 0;
const Option kHexOptions[] = {{"--decode", "-d", false}, {nullptr, nullptr, false}};

int Hex(const Args &args)
{
    const bool decode = args.Has(kDecodeOption);
    unsigned char *data = nullptr;
    size_t length = 0;
    // Trimming only when decoding: printf 'AB\n' | rzd hex encodes the line end too (41420a).
    int status = ReadInput("hex", data, length, decode);
    if (status == 0)
        status = decode ? HexDecode(data, length) : HexEncode(data, length);
    free(data);
    return status;
}

} // namespace

const Group kBase64Group = {"rzd b64", kBase64Commands, sizeof kBase64Commands / sizeof kBase64Commands[0]};

// No subgroup, only the -d option, and exactly zero positional words.
const Command kHexCommand = {
    "hex", "[-d]", "print the bytes of standard input as lowercase hexadecimal, or back",
    "  -d, --decode  read hexadecimal text and write its bytes; the bytes may be\n"
    "                separated by ':' as in MAC addresses; a trailing line end is\n"
    "                ignored, anything else that is not a byte fails with status 1\n"
    "example: printf 'AB' | rzd hex                (prints 4142)\n"
    "example: echo 00:1b:21:aa:bb:cc | rzd hex -d | rzd hex   (prints 001b21aabbcc)",
    Hex, nullptr, kHexOptions, 0, 0};

} // namespace rzd::cli
