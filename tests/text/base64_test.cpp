// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Exact text the library prints to standard output when a requested allocation is over its 8 MiB
// cap; checks append the refused byte count and a newline.
const char kOversize[] = "error: not host tool, but malloc 8M, return NULL, malloc len=";

std::string Encode(const std::string &data)
{
    // Starts null so that a call which leaves the pointer alone is reported as "<null>" instead of
    // freeing an unset pointer.
    char *text = nullptr;
    const int n = ZAN_UTIL_Base64Encode(reinterpret_cast<const unsigned char *>(data.data()),
                                        static_cast<unsigned int>(data.size()), &text);
    if (text == nullptr)
        return "<null>";
    // The returned count must equal the length of the NUL-terminated text. The caller owns that
    // text and releases it with free.
    EXPECT_EQ(strlen(text), static_cast<size_t>(n));
    std::string result(text);
    free(text);
    return result;
}

// Decodes through both entry points; both must agree. "<fail>" for 0.
std::string Decode(const std::string &text)
{
    const auto length = static_cast<unsigned int>(text.size());
    unsigned char *data = nullptr;
    const unsigned int n = ZAN_UTIL_Base64Decode(text.data(), length, &data);
    // Filled with 0xAA so the checks below can tell whether a failing decode wrote anything, and
    // whether a successful one put its NUL right after the data.
    std::vector<unsigned char> buffer(ZAN_UTIL_Base64GetDecodeBufSize(length) + 1, 0xAA);
    const unsigned int m = ZAN_UTIL_Base64DecodeWithBuffer(
        text.data(), length, buffer.data(), static_cast<unsigned int>(buffer.size()));
    EXPECT_EQ(n, m) << text;
    if (n == 0) {
        EXPECT_EQ(nullptr, data) << text; // untouched
        EXPECT_EQ(0xAA, buffer[0]) << text;
        return "<fail>";
    }
    // Both forms end the decoded bytes with a NUL at index n, so each needs one byte beyond the
    // payload.
    EXPECT_EQ(0, data[n]) << "no NUL after " << text;
    EXPECT_EQ(0, buffer[m]);
    EXPECT_EQ(0, memcmp(data, buffer.data(), n));
    std::string result(reinterpret_cast<char *>(data), n);
    free(data);
    return result;
}

TEST(Base64, EncodesEveryLengthModThree)
{
    // Lengths 3, 2 and 1 give zero, one and two '=' pads. The last case reaches alphabet values 62
    // and 63: 0xFB 0xFF splits into the 6-bit groups 62, 63 and 60, giving "+/8=".
    struct Case {
        std::string data;
        const char *text;
    } const cases[] = {
        {"ABC", "QUJD"},
        {"AB", "QUI="},
        {"A", "QQ=="},
        {"hello world", "aGVsbG8gd29ybGQ="},
        {std::string("\0\xff\xfe\x80", 4), "AP/+gA=="},
        {"\xfb\xff", "+/8="},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.text, Encode(c.data));
        // Each text also decodes back to its bytes, so every case checks both directions.
        EXPECT_EQ(c.data, Decode(c.text));
    }
}

TEST(Base64, RoundTripsAllByteValuesAtEveryLength)
{
    std::string data;
    // Because 7 is odd, i * 7 + 3 takes each of the 256 byte values once over the first 256 steps.
    for (int i = 0; i < 300; ++i)
        data.push_back(static_cast<char>(i * 7 + 3));
    // n runs 1, 14, 27, ... 300. Since 13 leaves remainder 1 modulo 3, the lengths cycle through
    // every remainder modulo 3.
    for (size_t n = 1; n <= data.size(); n += 13)
        EXPECT_EQ(data.substr(0, n), Decode(Encode(data.substr(0, n)))) << n;
}

TEST(Base64, EncoderRefusesBadArguments)
{
    const unsigned char data[] = {1, 2, 3};
    // No allocation returns this pointer value, so it shows whether a refused call left the output
    // pointer untouched.
    char *text = reinterpret_cast<char *>(0x1);
    EXPECT_EQ(0, ZAN_UTIL_Base64Encode(data, 0, &text));
    EXPECT_EQ(0, ZAN_UTIL_Base64Encode(nullptr, 3, &text));
    // Only three bytes lie behind data, so this length must be refused on its size alone.
    EXPECT_EQ(0, ZAN_UTIL_Base64Encode(data, 0x1FFFFFFF, &text));
    EXPECT_EQ(reinterpret_cast<char *>(0x1), text);
    EXPECT_EQ(0, ZAN_UTIL_Base64Encode(data, 3, nullptr));
}

TEST(Base64, EncoderLimitIsEightMiBOfText)
{
    // 6291452 bytes make 2097151 groups of four characters, 8388604 in all, and that allocation is
    // granted. One byte more makes the encoder request 8388609 bytes, one over 8388608.
    std::vector<unsigned char> data(6291453, 0x5A);
    char *text = nullptr;
    EXPECT_EQ(8388604, ZAN_UTIL_Base64Encode(data.data(), 6291452, &text));
    ASSERT_NE(nullptr, text);
    free(text);

    text = reinterpret_cast<char *>(0x1);
    rzd::test::StdoutCapture out;
    // Unlike the refusals in the argument check, this oversize failure sets the output pointer to
    // null. The message goes to standard output and is captured here.
    EXPECT_EQ(0, ZAN_UTIL_Base64EncodeNew(data.data(), 6291453, &text));
    EXPECT_EQ(std::string(kOversize) + "8388609\n", out.Take());
    EXPECT_EQ(nullptr, text);
}

TEST(Base64, DecoderAcceptanceRules)
{
    // Lengths that are not a multiple of four, and non-alphabet characters before the final two
    // positions, are refused. In the final two positions such characters are dropped and the rest
    // decode as a shorter group. For example, "QU=D" decodes as "QUD" into 0x41 0x40, which is
    // "A@", and "QUJDQQ=x" ends with "QQx", which is "A\f".
    struct Case {
        const char *text;
        // Given apart from the text so that a case can pass only a prefix, as "QUJD" with length 2
        // does.
        unsigned int length;
        std::string data; // "<fail>" for a refusal
    } const cases[] = {
        {"QUJD", 4, "ABC"},
        {"QUI=", 4, "AB"},
        {"QQ==", 4, "A"},
        {"QQ=", 3, "<fail>"},
        {"QUJDQ", 5, "<fail>"},
        {"Q===", 4, "<fail>"},
        {"QUJD", 2, "<fail>"},
        {"====", 4, "<fail>"},
        {"QU\nDQUJD", 8, "<fail>"},
        {"QUJDQ=\x01=", 8, "<fail>"},
        // Bytes above 0x7F are no alphabet characters, whatever the sign of char
        // (0xD1 and 0xD5 are 'Q' and 'U' with the top bit set).
        {"\xd1UJD", 4, "<fail>"},
        {"Q\xd5JD", 4, "<fail>"},
        // From the second-last position on, non-alphabet characters are skipped.
        {"QQ=A", 4, std::string("A\0", 2)},
        {"QQA=", 4, std::string("A\0", 2)},
        {"QU J", 4, "AB"},
        {"QU=D", 4, "A@"},
        {"QUJ\n", 4, "AB"},
        {"QUJ\xff", 4, "AB"},
        {"QUJDQUJD", 8, "ABCABC"},
        {"QUJDQQ=x", 8, "ABCA\f"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.data, Decode(std::string(c.text, c.length))) << c.text << " / " << c.length;
}

TEST(Base64, DecoderNeverReadsBeyondLength)
{
    // The text sits at the end of a buffer with no NUL after it.
    std::vector<char> exact = {'Q', 'U', 'J', 'D'};
    // out is never zeroed, so the string check passes only because the decoder writes a NUL after
    // "ABC".
    unsigned char out[8];
    EXPECT_EQ(3u, ZAN_UTIL_Base64DecodeWithBuffer(exact.data(), 4, out, sizeof out));
    EXPECT_STREQ("ABC", reinterpret_cast<char *>(out));
}

TEST(Base64, BufferModeNeedsTheFullDecodeSize)
{
    unsigned char buffer[8];
    memset(buffer, 0xAA, sizeof buffer);
    // Six bytes would hold the three data bytes and the NUL. Even so, only the full
    // GetDecodeBufSize(4) of 7 is accepted, and a refusal leaves the buffer alone.
    EXPECT_EQ(0u, ZAN_UTIL_Base64DecodeWithBuffer("QUJD", 4, buffer, 6));
    EXPECT_EQ(0xAA, buffer[0]);
    EXPECT_EQ(0u, ZAN_UTIL_Base64DecodeWithBuffer("QUJD", 4, buffer, 0));
    EXPECT_EQ(0u, ZAN_UTIL_Base64DecodeWithBuffer("QUJD", 4, nullptr, 7));
    EXPECT_EQ(0u, ZAN_UTIL_Base64DecodeWithBuffer(nullptr, 4, buffer, 7));
    EXPECT_EQ(3u, ZAN_UTIL_Base64DecodeWithBuffer("QUJD", 4, buffer, 7));
    // Only the three bytes and the NUL at index 3 are written; the rest of the seven-byte
    // allowance keeps its fill.
    EXPECT_EQ(0xAA, buffer[4]);
}

TEST(Base64, DecodeBufferSizes)
{
    // The sizes fit 3 * length / 4 + 4 in integer arithmetic: 4 gives 7, 0 gives 4, and 3 gives 2
    // + 4 = 6.
    EXPECT_EQ(7u, ZAN_UTIL_Base64GetDecodeBufSize(4));
    EXPECT_EQ(4u, ZAN_UTIL_Base64GetDecodeBufSize(0));
    EXPECT_EQ(6u, ZAN_UTIL_Base64GetDecodeBufSize(3));
    EXPECT_EQ(3u * 0x2AAAAAA9u / 4 + 4, ZAN_UTIL_Base64GetDecodeBufSize(0x2AAAAAA9));
    // 0x2AAAAAAA already yields 0, which callers have to treat as a refusal rather than as a size.
    EXPECT_EQ(0u, ZAN_UTIL_Base64GetDecodeBufSize(0x2AAAAAAA));
}

TEST(Base64, DecoderLimitIsEightMiBOfData)
{
    // 11184804 characters need 8388607 bytes; 11184808 need 8388610.
    std::string text(11184808, 'A');
    unsigned char *data = nullptr;
    // 11184804 characters are 2796201 groups of four, and each group decodes to three bytes,
    // 8388603 in all.
    EXPECT_EQ(8388603u, ZAN_UTIL_Base64Decode(text.data(), 11184804, &data));
    ASSERT_NE(nullptr, data);
    free(data);

    data = reinterpret_cast<unsigned char *>(0x1);
    rzd::test::StdoutCapture out;
    // 11184808 characters need 3 * 11184808 / 4 + 4 = 8388610 bytes, two over 8388608, and that is
    // the length printed.
    EXPECT_EQ(0u, ZAN_UTIL_Base64Decode(text.data(), 11184808, &data));
    EXPECT_EQ(std::string(kOversize) + "8388610\n", out.Take());
    EXPECT_EQ(nullptr, data);
}

TEST(Base64, ExEntryPointsReportStatus)
{
    const unsigned char bytes[] = {'A', 'B'};
    using EncodeEx = unsigned int (*)(const unsigned char *, unsigned int, char **, unsigned int *);
    // Both encoders return a status instead of a count: 0 on success and 1 on failure. They report
    // the text length only through a non-null last argument.
    for (EncodeEx encode : {ZAN_UTIL_Base64EncodeEx, ZAN_UTIL_Base64EncodeExNew}) {
        char *text = nullptr;
        unsigned int length = 0;
        EXPECT_EQ(0u, encode(bytes, 2, &text, &length));
        EXPECT_EQ(4u, length);
        EXPECT_STREQ("QUI=", text);
        free(text);
        EXPECT_EQ(0u, encode(bytes, 2, &text, nullptr));
        free(text);
        EXPECT_EQ(1u, encode(nullptr, 2, &text, &length));
    }
    unsigned char *data = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(0u, ZAN_UTIL_Base64DecodeEx("QUI=", 4, &data, &length));
    EXPECT_EQ(2u, length);
    free(data);
    EXPECT_EQ(0u, ZAN_UTIL_Base64DecodeEx("QUI=", 4, &data, nullptr));
    free(data);
    // Three characters are not a multiple of four, so the decoding form reports status 1.
    EXPECT_EQ(1u, ZAN_UTIL_Base64DecodeEx("QUI", 3, &data, &length));
}

} // namespace
