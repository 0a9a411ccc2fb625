// zlib buffer compression: the output size is found by trying growing
// buffers, from a guess of about 3:1, doubling up to eight times.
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
// too small) earns another try; every other failure ends at once.
unsigned int TryGrowing(ZlibCall call, uint32_t size, const unsigned char *in, unsigned int len,
                        unsigned char **out, unsigned int *outLen)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt, size *= 2) {
        if (size > kOutputLimit) {
            rzd::ReportOversizeAlloc(size);
            return 1;
        }
        auto *buf = static_cast<unsigned char *>(malloc(size));
        if (buf == nullptr)
            return 1;
        uLongf produced = size;
        const int rc = call(buf, &produced, in, len);
        if (rc == Z_OK) {
            *out = buf;
            *outLen = static_cast<unsigned int>(produced);
            return 0;
        }
        free(buf);
        if (rc != Z_BUF_ERROR)
            return 1;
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
    return TryGrowing(CompressBest, (len + 3) / 3 + 12, in, len, out, outLen);
}

unsigned int ZAN_UTIL_Uncompress(const unsigned char *in, unsigned int len, unsigned char **out,
                                 unsigned int *outLen)
{
    if (in == nullptr || out == nullptr || outLen == nullptr || len == 0 || len > kUncompressMaxInput)
        return 1;
    return TryGrowing(uncompress, 3 * len, in, len, out, outLen);
}

} // extern "C"
