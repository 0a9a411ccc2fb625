// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using rzd::test::StdoutCapture;
using Bytes = std::vector<unsigned char>;

const std::string kOversize = "error: not host tool, but malloc 8M, return NULL, malloc len=";

Bytes RandomBytes(size_t n)
{
    std::mt19937 gen(7);
    Bytes data(n);
    for (auto &b : data)
        b = static_cast<unsigned char>(gen());
    return data;
}

// Runs a call and takes over its buffer; fails the test on a non-zero result.
Bytes Transform(unsigned int (*call)(const unsigned char *, unsigned int, unsigned char **, unsigned int *),
          const Bytes &in)
{
    unsigned char *out = nullptr;
    unsigned int outLen = 0;
    EXPECT_EQ(0u, call(in.data(), static_cast<unsigned int>(in.size()), &out, &outLen));
    Bytes result(out, out + outLen);
    free(out);
    return result;
}

// zlib's own inflate, for streams whose expansion the library's 3:1 first
// guess would refuse.
Bytes Inflate(const Bytes &packed, size_t size)
{
    Bytes out(size);
    uLongf produced = size;
    EXPECT_EQ(Z_OK, uncompress(out.data(), &produced, packed.data(), packed.size()));
    out.resize(produced);
    return out;
}

TEST(CompressTest, RoundTrips)
{
    const Bytes cases[] = {Bytes(1000, 'a'), RandomBytes(1000), RandomBytes(1)};
    for (const Bytes &data : cases) {
        const Bytes packed = Transform(ZAN_UTIL_Compress, data);
        EXPECT_EQ(0x78, packed.at(0)); // zlib stream header
        EXPECT_EQ(data, Transform(ZAN_UTIL_Uncompress, packed));
    }
    EXPECT_LT(Transform(ZAN_UTIL_Compress, Bytes(1000, 'a')).size(), 346u); // fits the first size
}

TEST(CompressTest, EmptyInput)
{
    const unsigned char none = 0;
    unsigned char *out = nullptr;
    unsigned int outLen = 99;
    ASSERT_EQ(0u, ZAN_UTIL_Compress(&none, 0, &out, &outLen));
    const Bytes packed(out, out + outLen);
    free(out);
    EXPECT_GT(packed.size(), 0u);
    ASSERT_EQ(0u, ZAN_UTIL_Uncompress(packed.data(), static_cast<unsigned int>(packed.size()), &out, &outLen));
    EXPECT_EQ(0u, outLen);
    free(out);
    EXPECT_EQ(1u, ZAN_UTIL_Uncompress(packed.data(), 0, &out, &outLen));
}

TEST(CompressTest, RefusedArguments)
{
    const Bytes data(8, 'a');
    unsigned char sentinel = 0;
    unsigned char *out = &sentinel;
    unsigned int outLen = 99;
    EXPECT_EQ(1u, ZAN_UTIL_Compress(nullptr, 8, &out, &outLen));
    EXPECT_EQ(1u, ZAN_UTIL_Compress(data.data(), 8, nullptr, &outLen));
    EXPECT_EQ(1u, ZAN_UTIL_Compress(data.data(), 8, &out, nullptr));
    EXPECT_EQ(1u, ZAN_UTIL_Compress(data.data(), 4294967292u, &out, &outLen));
    EXPECT_EQ(1u, ZAN_UTIL_Uncompress(nullptr, 8, &out, &outLen));
    EXPECT_EQ(1u, ZAN_UTIL_Uncompress(data.data(), 1431655765u, &out, &outLen));
    EXPECT_EQ(&sentinel, out);
    EXPECT_EQ(99u, outLen);
}

TEST(CompressTest, UncompressRunsOutOfSizes)
{
    // About a hundred bytes that expand to 100000: 384 times the input is too little.
    const Bytes packed = Transform(ZAN_UTIL_Compress, Bytes(100000, 0));
    ASSERT_LT(packed.size() * 384, 100000u);
    unsigned char *out = nullptr;
    unsigned int outLen = 0;
    StdoutCapture capture;
    EXPECT_EQ(1u, ZAN_UTIL_Uncompress(packed.data(), static_cast<unsigned int>(packed.size()), &out, &outLen));
    EXPECT_EQ("", capture.Take());
    EXPECT_EQ(nullptr, out);
}

TEST(CompressTest, SizeLimitMessage)
{
    const Bytes big(3000000, 0);
    unsigned char *out = nullptr;
    unsigned int outLen = 0;
    StdoutCapture capture;
    EXPECT_EQ(1u, ZAN_UTIL_Uncompress(big.data(), 3000000, &out, &outLen));
    EXPECT_EQ(kOversize + "9000000\n", capture.Take());
}

TEST(CompressTest, TakesEveryStreamThatFitsTheLimit)
{
    // 7000000 random bytes give a stream just over their own size, well
    // under 8 MiB.
    const Bytes noise = RandomBytes(7000000);
    StdoutCapture capture;
    const Bytes packed = Transform(ZAN_UTIL_Compress, noise);
    EXPECT_EQ("", capture.Take());
    EXPECT_GT(packed.size(), noise.size());
    EXPECT_EQ(noise, Inflate(packed, noise.size()));

    // 9000000 bytes, too many for one worst-case buffer: sizes of 3000013 and
    // 6000026 bytes are too few for their 7500000 random ones, and the third
    // try is held to the limit, where the stream fits.
    Bytes mixed = RandomBytes(9000000);
    std::fill(mixed.begin() + 7500000, mixed.end(), 0);
    StdoutCapture quiet;
    const Bytes mixedPacked = Transform(ZAN_UTIL_Compress, mixed);
    EXPECT_EQ("", quiet.Take());
    EXPECT_GT(mixedPacked.size(), 7500000u);
    EXPECT_EQ(mixed, Inflate(mixedPacked, mixed.size()));

    // A stream that does not fit even the limit names the size it would
    // have needed next.
    const Bytes more = RandomBytes(9000000);
    unsigned char *out = nullptr;
    unsigned int outLen = 0;
    StdoutCapture refusal;
    EXPECT_EQ(1u, ZAN_UTIL_Compress(more.data(), 9000000, &out, &outLen));
    EXPECT_EQ(kOversize + "12000052\n", refusal.Take());
    EXPECT_EQ(nullptr, out);
}

TEST(CompressTest, CorruptInputFailsQuietly)
{
    Bytes packed = Transform(ZAN_UTIL_Compress, Bytes(5000, 'z'));
    Bytes corrupt = packed;
    corrupt[packed.size() / 2] ^= 0x55;
    const Bytes truncated(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
    const Bytes cases[] = {RandomBytes(64), corrupt, truncated};
    for (const Bytes &in : cases) {
        unsigned char *out = nullptr;
        unsigned int outLen = 0;
        StdoutCapture capture;
        EXPECT_EQ(1u, ZAN_UTIL_Uncompress(in.data(), static_cast<unsigned int>(in.size()), &out, &outLen));
        EXPECT_EQ("", capture.Take());
        EXPECT_EQ(nullptr, out);
    }
}

} // namespace
