// SPDX-License-Identifier: MIT
// Base64 (RFC 4648 alphabet, "=" padding, one line) into a new heap buffer
// or, for decoding, into the caller's buffer. Whole groups go through
// table lookups with no test per character; text is validated, in a pass of
// its own, before anything is allocated or written.
#include "ririzodizi.h"

#include "base/bounded_alloc.h"
#include "base/safe.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace rzd {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint32_t kMaxEncodeInput = 0x1FFFFFFE;
constexpr uint32_t kMaxDecodeInput = 0x2AAAAAA9;

// Character values for decoding, indexed by the byte as unsigned char (plain
// char is signed on some targets): 0..63 for the alphabet, kNoValue for the
// rest.
constexpr uint8_t kNoValue = 0x80;

constexpr std::array<uint8_t, 256> MakeDecodeTable()
{
    std::array<uint8_t, 256> table{};
    for (auto &v : table)
        v = kNoValue;
    for (uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}
constexpr auto kDecodeTable = MakeDecodeTable();

inline uint8_t ValueOf(char c)
{
    return kDecodeTable[static_cast<unsigned char>(c)];
}

// Words in memory order, most significant byte first.
inline uint32_t FromBigEndian(uint32_t w)
{
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_bswap32(w);
#else
    return w;
#endif
}

inline uint32_t LoadBigEndian(const unsigned char *p)
{
    uint32_t w;
    memcpy(&w, p, sizeof w);
    return FromBigEndian(w);
}

inline void StoreBigEndian(unsigned char *p, uint32_t w)
{
    w = FromBigEndian(w);
    memcpy(p, &w, sizeof w);
}

// The two characters of every 12-bit value, first the one of its high six
// bits: a group of 3 bytes takes two lookups.
struct CharPair {
    char c[2];
};

constexpr std::array<CharPair, 4096> MakePairTable()
{
    std::array<CharPair, 4096> table{};
    for (unsigned int i = 0; i < table.size(); ++i)
        table[i] = CharPair{{kAlphabet[i >> 6], kAlphabet[i & 63]}};
    return table;
}
constexpr auto kPairTable = MakePairTable();

// The 4 characters of the top 24 bits of w, in order.
inline void EncodeBits(uint32_t w, char *out)
{
    memcpy(out, kPairTable[w >> 20].c, 2);
    memcpy(out + 2, kPairTable[(w >> 8) & 4095].c, 2);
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
    // Whole groups are read a word at a time while a fourth byte follows
    // them (its bits fall away), then byte by byte.
    const unsigned char *in = data;
    const unsigned char *const whole = data + (length - length % 3);
    char *o = out;
    for (; whole - in > 3; in += 3, o += 4)
        EncodeBits(LoadBigEndian(in), o);
    for (; in != whole; in += 3, o += 4)
        EncodeBits(uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8, o);
    const unsigned int rest = length % 3;
    if (rest != 0) {
        // The missing bytes of the final group count as zero.
        unsigned char group[3] = {0, 0, 0};
        if (memcpy_s(group, sizeof group, in, rest) != 0) {
            free(out);
            *text = nullptr;
            return 0;
        }
        EncodeBits(uint32_t{group[0]} << 24 | uint32_t{group[1]} << 16, o);
        o[3] = '=';
        if (rest == 1)
            o[2] = '=';
        o += 4;
    }
    *o = '\0';
    return static_cast<int>(o - out);
}

// 1 when the byte c is an alphabet character, else 0: ranges rather than a
// table, so that a run of bytes can be tested many at a time.
inline unsigned char InAlphabet(unsigned char c)
{
    // c | 0x20 folds 'A'..'Z' onto 'a'..'z', and no other byte lands there;
    // '/' sits just below '0'.
    const auto letter = static_cast<unsigned char>(static_cast<unsigned char>((c | 0x20) - 'a') < 26);
    const auto digitOrSlash = static_cast<unsigned char>(static_cast<unsigned char>(c - '/') < 11);
    return letter | digitOrSlash | static_cast<unsigned char>(c == '+');
}

// Whether all n bytes at t are alphabet characters, with no branch per byte.
template <unsigned int n>
inline bool AllAlphabetBlock(const unsigned char *t)
{
    unsigned char all = 1;
    for (unsigned int j = 0; j < n; ++j)
        all &= InAlphabet(t[j]);
    return all != 0;
}

// Whether text[0, n) holds alphabet characters only, tested a block of 256
// at a time (vector compares where the target has them).
bool AllAlphabet(const char *text, unsigned int n)
{
    constexpr unsigned int kBlock = 256;
    const auto *t = reinterpret_cast<const unsigned char *>(text);
    const unsigned char *const blocksEnd = t + (n - n % kBlock);
    for (; t != blocksEnd; t += kBlock) {
        if (!AllAlphabetBlock<kBlock>(t))
            return false;
    }
    for (unsigned int rest = n % kBlock; rest != 0; --rest, ++t) {
        if (InAlphabet(*t) == 0)
            return false;
    }
    return true;
}

// Accepts text whose characters are all in the alphabet except from the last
// or second-last position on (padding); later characters are not examined.
bool IsAcceptedText(const char *text, unsigned int length)
{
    return length >= 4 && length <= kMaxDecodeInput && length % 4 == 0 &&
           AllAlphabet(text, length - 2);
}

// The 24 bits of a group of 4 alphabet characters, at the top of a word.
inline uint32_t GroupBits(const char *t)
{
    return uint32_t{ValueOf(t[0])} << 26 | uint32_t{ValueOf(t[1])} << 20 |
           uint32_t{ValueOf(t[2])} << 14 | uint32_t{ValueOf(t[3])} << 8;
}

// Decodes accepted text into out (room for GetDecodeBufSize(length) bytes),
// terminates it and returns the number of bytes.
unsigned int DecodeInto(const char *text, unsigned int length, unsigned char *out)
{
    // Every group but the last is all alphabet characters in accepted text.
    // Each is stored as a word, two a round; a word's fourth byte is
    // overwritten by the next group, the last group always giving a byte.
    unsigned char *o = out;
    const char *t = text;
    const char *const clean = text + (length - 4);
    for (; clean - t >= 8; t += 8, o += 6) {
        StoreBigEndian(o, GroupBits(t));
        StoreBigEndian(o + 3, GroupBits(t + 4));
    }
    if (t != clean) {
        StoreBigEndian(o, GroupBits(t));
        t += 4;
        o += 3;
    }
    // The last group skips non-alphabet characters; k of them give k - 1 bytes.
    uint32_t v = 0;
    unsigned int k = 0;
    for (int i = 0; i < 4; ++i) {
        const uint8_t s = ValueOf(t[i]);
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
