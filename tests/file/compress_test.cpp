#include "ririzodizi.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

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

    // Random data does not shrink: 2097165 and 4194330 bytes are too few,
    // and the third size, 8388660, passes the limit.
    const Bytes noise = RandomBytes(6291456);
    StdoutCapture again;
    EXPECT_EQ(1u, ZAN_UTIL_Compress(noise.data(), 6291456, &out, &outLen));
    EXPECT_EQ(kOversize + "8388660\n", again.Take());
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
