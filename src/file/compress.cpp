// SPDX-License-Identifier: MIT
// zlib buffer compression. Compressing takes one pass into a worst-case
// buffer whenever that fits the 8 MiB limit; otherwise, and always when
// uncompressing, the output size is found by trying growing buffers from a
// guess of about 3:1, doubling up to eight times.
#include "ririzodizi.h"

#include "base/bounded_alloc.h"

#include <cstdint>
#include <cstdlib>
#include <zlib.h>

namespace {

constexpr int kAttempts = 8;
constexpr uint32_t kOutputLimit = 8388608; // 8 MiB
constexpr uint32_t kCompressMaxInput = 4294967291u;
constexpr uint32_t kUncompressMaxInput = 1431655764u;

using ZlibCall = int (*)(Bytef *dest, uLongf *destLen, const Bytef *src, uLong srcLen);

int CompressBest(Bytef *dest, uLongf *destLen, const Bytef *src, uLong srcLen)
{
    return compress2(dest, destLen, src, srcLen, 9);
}

// Runs call into buffers of size, 2 * size, ... Only Z_BUF_ERROR (output
// too small) earns another try; every other failure ends at once. A size
// past the limit is refused with the message, unless upToLimit: then that
// try runs at the limit itself and the message follows only when the
// output does not fit even there.
unsigned int TryGrowing(ZlibCall call, uint32_t size, bool upToLimit, const unsigned char *in,
                        unsigned int len, unsigned char **out, unsigned int *outLen)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt, size *= 2) {
        const bool over = size > kOutputLimit;
        if (over && !upToLimit) {
            rzd::ReportOversizeAlloc(size);
            return 1;
        }
        const uint32_t room = over ? kOutputLimit : size;
        auto *buf = static_cast<unsigned char *>(malloc(room));
        if (buf == nullptr)
            return 1;
        uLongf produced = room;
        const int rc = call(buf, &produced, in, len);
        if (rc == Z_OK) {
            *out = buf;
            *outLen = static_cast<unsigned int>(produced);
            return 0;
        }
        free(buf);
        if (rc != Z_BUF_ERROR)
            return 1;
        if (over) {
            rzd::ReportOversizeAlloc(size);
            return 1;
        }
    }
    return 1;
}

} // namespace

extern "C" {

unsigned int ZAN_UTIL_Compress(const unsigned char *in, unsigned int len, unsigned char **out,
                               unsigned int *outLen)
{
    if (in == nullptr || out == nullptr || outLen == nullptr || len > kCompressMaxInput)
        return 1;
    // One pass into a worst-case buffer when that fits the limit; guesses
    // from about 3:1 upwards otherwise. (The length test comes first:
    // compressBound wraps near 4 GiB where uLong has 32 bits.)
    const bool oneBuffer = len <= kOutputLimit && compressBound(len) <= kOutputLimit;
    const unsigned int rc = TryGrowing(CompressBest, oneBuffer ? compressBound(len) : (len + 3) / 3 + 12,
                                       !oneBuffer, in, len, out, outLen);
    // Hand back no more room than the stream takes.
    if (rc == 0 && *outLen != 0) {
        if (void *fitted = realloc(*out, *outLen))
            *out = static_cast<unsigned char *>(fitted);
    }
    return rc;
}

unsigned int ZAN_UTIL_Uncompress(const unsigned char *in, unsigned int len, unsigned char **out,
                                 unsigned int *outLen)
{
    if (in == nullptr || out == nullptr || outLen == nullptr || len == 0 || len > kUncompressMaxInput)
        return 1;
    return TryGrowing(uncompress, 3 * len, false, in, len, out, outLen);
}

} // extern "C"
