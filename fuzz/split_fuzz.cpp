// SPDX-License-Identifier: MIT
// Field splitting. Input: the delimiter count, the delimiters, the escape
// byte, the field count, then the text. Fields come out in text order as
// terminated copies; short of the last-field rule they are the text less its
// trailing white space and its unescaped delimiters.
#include "fuzz_support.h"

#include "ririzodizi.h"

#include <string>

namespace {

bool IsWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The trimmed text without its unescaped delimiters.
std::string Undelimited(const char *text, size_t length, const char *delimiters, char escape)
{
    std::string kept;
    unsigned char previous = 0xFF;
    for (size_t i = 0; i < length; ++i) {
        const bool isDelimiter = strchr(delimiters, text[i]) != nullptr && previous != static_cast<unsigned char>(escape);
        previous = static_cast<unsigned char>(text[i]);
        if (!isDelimiter)
            kept += text[i];
    }
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > 8192)
        return 0;
    const size_t delimiterCount = data[0] % 4;
    if (size < 3 + delimiterCount)
        return 0;
    const fuzz::Bytes delimiters(data + 1, delimiterCount);
    const char escape = static_cast<char>(data[1 + delimiterCount]);
    const unsigned maxFields = data[2 + delimiterCount] % 12;
    const fuzz::Bytes text(data + 3 + delimiterCount, size - 3 - delimiterCount);
    const std::string before(text.text());

    unsigned count = 0xC0C0;
    char **fields = ZAN_UTIL_MSplit(text.text(), delimiters.text(), maxFields, &count, escape);
    // The text lost its trailing white space, whatever the result.
    size_t length = before.size();
    while (length > 0 && IsWhite(before[length - 1]))
        --length;
    FUZZ_REQUIRE(strlen(text.text()) == length && before.compare(0, length, text.text()) == 0);
    if (maxFields == 0) {
        FUZZ_REQUIRE(fields == nullptr && count == 0);
        return 0;
    }
    FUZZ_REQUIRE(fields != nullptr && count <= maxFields);
    for (unsigned i = count; i < maxFields; ++i)
        FUZZ_REQUIRE(fields[i] == nullptr);

    // Each field lies in the text after the one before it; all but a last
    // field that took the rest are non-empty.
    std::string joined;
    const char *from = text.text();
    for (unsigned i = 0; i < count; ++i) {
        FUZZ_REQUIRE(fields[i] != nullptr);
        const size_t fieldLength = strlen(fields[i]);
        FUZZ_REQUIRE(fieldLength > 0 || i + 1 == maxFields);
        const char *at = static_cast<const char *>(
            memmem(from, length - static_cast<size_t>(from - text.text()), fields[i], fieldLength));
        FUZZ_REQUIRE(at != nullptr);
        from = at + fieldLength;
        joined += fields[i];
    }
    if (count < maxFields)
        FUZZ_REQUIRE(joined == Undelimited(text.text(), length, delimiters.text(), escape));

    ZAN_UTIL_MSplitFree(&fields, static_cast<int>(count));
    FUZZ_REQUIRE(fields == nullptr);
    return 0;
}
