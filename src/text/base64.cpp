// Base64 (RFC 4648 alphabet, "=" padding, one line) into a new heap buffer
// or, for decoding, into the caller's buffer. Table lookups, one pass over
// the data; text is validated before anything is allocated or written.
#include "ririzodizi.h"

#include "base/bounded_alloc.h"
#include "base/safe.h"

#include <array>
#include <cstdint>
#include <cstdlib>

namespace rzd {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t kMaxEncodeInput = 0x1FFFFFFE;
constexpr uint32_t kMaxDecodeInput = 0x2AAAAAA9;

// Values of the characters '+' (43) to 'z' (122); kNoValue for the gaps.
constexpr unsigned char kFirstCoded = '+';
constexpr unsigned char kLastCoded = 'z';
constexpr uint8_t kNoValue = 0xFF;

constexpr std::array<uint8_t, kLastCoded - kFirstCoded + 1> MakeDecodeTable()
{
    std::array<uint8_t, kLastCoded - kFirstCoded + 1> table{};
    for (auto &v : table)
        v = kNoValue;
    for (uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i]) - kFirstCoded] = i;
    return table;
}
constexpr auto kDecodeTable = MakeDecodeTable();

// The value of c, or kNoValue when c is not an alphabet character.
inline uint8_t ValueOf(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u < kFirstCoded || u > kLastCoded) ? kNoValue : kDecodeTable[u - kFirstCoded];
}

void EncodeGroup(const unsigned char *in, char *out)
{
    out[0] = kAlphabet[in[0] >> 2];
    out[1] = kAlphabet[((in[0] & 3) << 4) | (in[1] >> 4)];
    out[2] = kAlphabet[((in[1] & 15) << 2) | (in[2] >> 6)];
    out[3] = kAlphabet[in[2] & 63];
}

int Encode(const unsigned char *data, unsigned int length, char **text)
{
    if (data == nullptr || text == nullptr || length == 0 || length > kMaxEncodeInput)
        return 0;
    // 4 * length cannot wrap under the input limit. Above 8 MiB the bounded
    // allocation prints its message and *text becomes null.
    auto *out = static_cast<char *>(UtilBoundedMalloc(4 * length / 3 + 5));
    *text = out;
    if (out == nullptr)
        return 0;
    const unsigned int whole = length - length % 3;
    char *o = out;
    for (unsigned int i = 0; i < whole; i += 3, o += 4)
        EncodeGroup(data + i, o);
    const unsigned int rest = length - whole;
    if (rest != 0) {
        // The missing bytes of the final group count as zero.
        unsigned char group[4] = {0, 0, 0, 0};
        if (memcpy_s(group, sizeof group, data + whole, rest) != 0) {
            free(out);
            *text = nullptr;
            return 0;
        }
        EncodeGroup(group, o);
        o[3] = '=';
        if (rest == 1)
            o[2] = '=';
        o += 4;
    }
    *o = '\0';
    return static_cast<int>(o - out);
}

// Accepts text whose characters are all in the alphabet except from the last
// or second-last position on (padding); later characters are not examined.
bool IsAcceptedText(const char *text, unsigned int length)
{
    if (length < 4 || length > kMaxDecodeInput || length % 4 != 0)
        return false;
    unsigned int i = 0;
    while (i < length && ValueOf(text[i]) != kNoValue)
        ++i;
    return i + 2 >= length;
}

// Decodes accepted text into out (room for GetDecodeBufSize(length) bytes),
// terminates it and returns the number of bytes.
unsigned int DecodeInto(const char *text, unsigned int length, unsigned char *out)
{
    // Every group but the last is all alphabet characters in accepted text.
    unsigned char *o = out;
    const unsigned int clean = length - 4;
    for (unsigned int i = 0; i < clean; i += 4, o += 3) {
        const uint32_t v = (uint32_t{ValueOf(text[i])} << 18) |
                           (uint32_t{ValueOf(text[i + 1])} << 12) |
                           (uint32_t{ValueOf(text[i + 2])} << 6) | ValueOf(text[i + 3]);
        o[0] = static_cast<unsigned char>(v >> 16);
        o[1] = static_cast<unsigned char>(v >> 8);
        o[2] = static_cast<unsigned char>(v);
    }
    // The last group skips non-alphabet characters; k of them give k - 1 bytes.
    uint32_t v = 0;
    unsigned int k = 0;
    for (unsigned int i = clean; i < length; ++i) {
        const uint8_t s = ValueOf(text[i]);
        if (s != kNoValue)
            v |= uint32_t{s} << (18 - 6 * k++);
    }
    for (unsigned int b = 0; b + 1 < k; ++b)
        *o++ = static_cast<unsigned char>(v >> (16 - 8 * b));
    *o = '\0';
    return static_cast<unsigned int>(o - out);
}

// Result of the Ex entry points: 1 for a failed call (n == 0), else 0 with
// n stored where asked.
unsigned int ExResult(unsigned int n, unsigned int *length)
{
    if (n == 0)
        return 1;
    if (length != nullptr)
        *length = n;
    return 0;
}

} // namespace
} // namespace rzd

extern "C" {

int ZAN_UTIL_Base64Encode(const unsigned char *data, unsigned int length, char **text)
{
    return rzd::Encode(data, length, text);
}

int ZAN_UTIL_Base64EncodeNew(const unsigned char *data, unsigned int length, char **text)
{
    return rzd::Encode(data, length, text);
}

unsigned int ZAN_UTIL_Base64EncodeEx(const unsigned char *data, unsigned int length, char **text,
                                     unsigned int *textLength)
{
    const int n = ZAN_UTIL_Base64Encode(data, length, text);
    return rzd::ExResult(static_cast<unsigned int>(n), textLength);
}

unsigned int ZAN_UTIL_Base64EncodeExNew(const unsigned char *data, unsigned int length,
                                        char **text, unsigned int *textLength)
{
    const int n = ZAN_UTIL_Base64EncodeNew(data, length, text);
    return rzd::ExResult(static_cast<unsigned int>(n), textLength);
}

unsigned int ZAN_UTIL_Base64GetDecodeBufSize(unsigned int textLength)
{
    // 3 * textLength cannot wrap under the input limit.
    return textLength <= rzd::kMaxDecodeInput ? 3 * textLength / 4 + 4 : 0;
}

unsigned int ZAN_UTIL_Base64Decode(const char *text, unsigned int textLength, unsigned char **data)
{
    if (text == nullptr || data == nullptr || !rzd::IsAcceptedText(text, textLength))
        return 0;
    // Bounded: above 8 MiB the message is printed and *data becomes null.
    auto *out = static_cast<unsigned char *>(
        rzd::UtilBoundedMalloc(ZAN_UTIL_Base64GetDecodeBufSize(textLength)));
    *data = out;
    return out != nullptr ? rzd::DecodeInto(text, textLength, out) : 0;
}

unsigned int ZAN_UTIL_Base64DecodeWithBuffer(const char *text, unsigned int textLength,
                                             unsigned char *buffer, unsigned int capacity)
{
    if (buffer == nullptr || capacity == 0 || text == nullptr ||
        !rzd::IsAcceptedText(text, textLength) ||
        capacity < ZAN_UTIL_Base64GetDecodeBufSize(textLength))
        return 0;
    return rzd::DecodeInto(text, textLength, buffer);
}

unsigned int ZAN_UTIL_Base64DecodeEx(const char *text, unsigned int textLength,
                                     unsigned char **data, unsigned int *dataLength)
{
    return rzd::ExResult(ZAN_UTIL_Base64Decode(text, textLength, data), dataLength);
}

} // extern "C"
