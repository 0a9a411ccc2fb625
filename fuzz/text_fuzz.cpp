// SPDX-License-Identifier: MIT
// Shell quoting and the in-place string helpers over any text. Input: a size
// byte, then the text. Quoting reads back as the text and stays within its
// buffer; trimming keeps the middle; the character tests agree with their sets.
#include "fuzz_support.h"

#include "ririzodizi.h"

#include <strings.h>

#include <string>

namespace {

// Matches the library's white space: tab through carriage return, and space. Bytes of 0x80 and
// above never match, whether char is signed or not.
bool IsWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text a shell reads from a quoted form: each three characters, quote,
// character, quote, with the right quote around an apostrophe.
bool ReadsBackAs(const char *quoted, const char *text, size_t count)
{
    // The length is checked first, so the loop below never reads past the end of quoted.
    if (strlen(quoted) != 3 * count)
        return false;
    for (size_t i = 0; i < count; ++i) {
        // An apostrophe is wrapped in double quotes; every other character is wrapped in single
        // quotes.
        const char quote = text[i] == '\'' ? '"' : '\'';
        if (quoted[3 * i] != quote || quoted[3 * i + 1] != text[i] || quoted[3 * i + 2] != quote)
            return false;
    }
    return true;
}

void CheckQuoting(const char *text, unsigned size)
{
    const size_t length = strlen(text);
    // Exactly the 3 * strlen + 1 bytes the unbounded call needs. The 'x' fill shows any byte it
    // leaves unwritten.
    std::string quoted(3 * length + 1, 'x');
    FUZZ_REQUIRE(ZAN_UTIL_ConvertStrToShellStr(text, &quoted[0]) == 1 && ReadsBackAs(quoted.c_str(), text, length));

    // Guard bytes past size catch any write beyond the size the call was given.
    constexpr size_t kGuard = 8;
    std::string bounded(size + kGuard, 'x');
    const unsigned result = ZAN_UTIL_SaveConvertStrToShellStr(text, &bounded[0], size);
    if (size <= 3 || length >= size) {
        FUZZ_REQUIRE(result == 0 && bounded == std::string(size + kGuard, 'x'));
        return;
    }
    // Whole characters that fit with the terminator. For example, size 10 and length 5 give (10 -
    // 1) / 3 = 3, so 9 characters and a NUL fill all 10 bytes.
    const size_t fits = length < (size - 1) / 3 ? length : (size - 1) / 3;
    FUZZ_REQUIRE(result == 1 && ReadsBackAs(bounded.c_str(), text, fits));
    // Past the terminator at 3 * fits, every byte must still be the 'x' fill.
    FUZZ_REQUIRE(bounded.find_first_not_of('x', 3 * fits + 1) == std::string::npos);
}

void CheckCharacterTests(const char *text)
{
    const bool special = strpbrk(text, " '\"|&;$><`\\\n!") != nullptr;
    FUZZ_REQUIRE(ZAN_VALID_HasSpecialChar(text) == (special ? 1u : 0u));
    // A special character must make CmdArgs refuse. The converse is not required, since CmdArgs
    // also refuses blanks.
    if (special)
        FUZZ_REQUIRE(ZAN_VALID_CmdArgs(text) == 0);
    bool control = false;
    for (const char *c = text; *c != '\0'; ++c)
        control = control || static_cast<unsigned char>(*c) < 0x20;
    FUZZ_REQUIRE(ZAN_UTIL_IsContainsControlChar(text) == (control ? 1u : 0u));
}

void CheckTrim(const char *text)
{
    const size_t length = strlen(text);
    // The copy includes the terminating NUL, so the trim works on a proper C string.
    std::string trimmed(text, length + 1);
    FUZZ_REQUIRE(ZAN_UTIL_StrTrim(&trimmed[0]) == &trimmed[0]);
    // Expected bounds of the kept middle. For example, "  ab \n" gives first 2 and end 4, keeping
    // "ab".
    size_t first = 0, end = length;
    while (first < length && IsWhite(text[first]))
        ++first;
    while (end > first && IsWhite(text[end - 1]))
        --end;
    FUZZ_REQUIRE(trimmed.compare(0, end - first, text + first, end - first) == 0);
    FUZZ_REQUIRE(trimmed.find_first_not_of('\0', end - first) == std::string::npos);
}

void CheckNewlineCut(const char *text, unsigned size)
{
    constexpr size_t kGuard = 8;
    std::string copy(size + kGuard, 'x');
    ZAN_UTIL_GetRidOfNewlineSign(text, &copy[0], size);
    // With size 0 nothing may be written, so the string is still just its 8 guard bytes.
    if (size == 0) {
        FUZZ_REQUIRE(copy == std::string(kGuard, 'x'));
        return;
    }
    const size_t length = strlen(copy.c_str());
    FUZZ_REQUIRE(length < size && strncmp(copy.c_str(), text, length) == 0);
    FUZZ_REQUIRE(copy.find_first_not_of('x', size) == std::string::npos);
    // A whole line loses only its own line feed.
    if (strlen(text) < size && length > 0)
        FUZZ_REQUIRE(length == strlen(text) || (length + 1 == strlen(text) && text[length] == '\n'));
}

void CheckPathAndCase(const char *text)
{
    std::string path(text);
    ZAN_UTIL_StripSlashes(&path[0]);
    // Any "../" also contains "./", so this one search covers both forms.
    FUZZ_REQUIRE(strstr(text, "./") != nullptr ? path[0] == '\0' : path == text);
    std::string upper(text), lower(text);
    ZAN_STR_Upper(&upper[0]);
    ZAN_STR_Lower(&lower[0]);
    // Case mapping must never turn a byte into NUL, which would shorten the C string.
    FUZZ_REQUIRE(strlen(upper.c_str()) == upper.size() && strlen(lower.c_str()) == lower.size());
    FUZZ_REQUIRE(strcasecmp(upper.c_str(), text) == 0 && strcasecmp(lower.c_str(), text) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The first byte is the size used by the bounded calls, so an empty input carries no test.
    if (size < 1 || size > 4096)
        return 0;
    const fuzz::Bytes text(data + 1, size - 1);
    CheckQuoting(text.text(), data[0]);
    CheckCharacterTests(text.text());
    CheckTrim(text.text());
    CheckNewlineCut(text.text(), data[0]);
    CheckPathAndCase(text.text());
    return 0;
}
