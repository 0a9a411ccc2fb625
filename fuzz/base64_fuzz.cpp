// SPDX-License-Identifier: MIT
// Base64 both ways: any bytes encode and decode back unchanged; any text
// decodes without reading or writing out of bounds.
#include "ririzodizi.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    char *text = nullptr;
    const int n = ZAN_UTIL_Base64Encode(data, static_cast<unsigned>(size), &text);
    if (n <= 0)
        abort();
    unsigned char *back = nullptr;
    const unsigned m = ZAN_UTIL_Base64Decode(text, static_cast<unsigned>(n), &back);
    if (m != size || memcmp(back, data, size) != 0)
        abort();
    free(back);
    free(text);

    // The input itself as text, into an allocated and into a caller's buffer.
    const auto length = static_cast<unsigned>(size);
    unsigned char *decoded = nullptr;
    free(decoded = (ZAN_UTIL_Base64Decode(reinterpret_cast<const char *>(data), length, &decoded), decoded));
    const unsigned capacity = ZAN_UTIL_Base64GetDecodeBufSize(length);
    auto *buffer = static_cast<unsigned char *>(malloc(capacity));
    ZAN_UTIL_Base64DecodeWithBuffer(reinterpret_cast<const char *>(data), length, buffer, capacity);
    free(buffer);
    return 0;
}
