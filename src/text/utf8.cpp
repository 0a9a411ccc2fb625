// SPDX-License-Identifier: MIT
// UTF-8 to UCS-2 code units in host byte order, into the caller's array.
// Lenient by design: continuation bytes are not checked, overlong forms and
// surrogates pass, and values above 0xFFFF keep their low 16 bits.
#include "ririzodizi.h"

#include <cstdint>

namespace rzd {
namespace {

struct LeadByte {
    unsigned int length; // 0: no sequence starts with this byte
    uint8_t keptBits;
};

constexpr LeadByte Classify(unsigned char lead)
{
    if (lead < 0x80)
        return {1, 0x7F};
    if (lead < 0xC0)
        return {0, 0}; // a continuation byte cannot lead
    if (lead < 0xE0)
        return {2, 0x1F};
    if (lead < 0xF0)
        return {3, 0x0F};
    if (lead < 0xF8)
        return {4, 0x07};
    if (lead < 0xFC)
        return {5, 0x03};
    if (lead < 0xFE)
        return {6, 0x01};
    return {0, 0};
}

// Terminates the output after n units when there is room; otherwise the
// output is full and the result says so.
unsigned int Finish(unsigned short *ucs2, unsigned int n, unsigned int capacity, unsigned int result)
{
    if (n >= capacity)
        return CL_ERR_BUF_FULL;
    ucs2[n] = 0;
    return result;
}

} // namespace
} // namespace rzd

extern "C" {

unsigned int CL_Utf8ToUcs2(const unsigned char *utf8, unsigned int length, unsigned short *ucs2,
                           unsigned int *count)
{
    if (utf8 == nullptr || ucs2 == nullptr || count == nullptr || length == 0) {
        if (count != nullptr)
            *count = 0;
        return CL_ERR_PARA;
    }
    const unsigned int capacity = *count;
    if (capacity == 0)
        return CL_ERR_BUF_FULL;
    *count = 0;
    unsigned int i = 0;
    unsigned int n = 0;
    while (i < length && utf8[i] != 0) {
        if (n == capacity)
            return CL_ERR_BUF_FULL; // full and unterminated
        const rzd::LeadByte lead = rzd::Classify(utf8[i]);
        if (lead.length == 0 || lead.length > length - i)
            return rzd::Finish(ucs2, n, capacity, CL_ERR_INVALID_SEQ);
        uint32_t value = utf8[i] & lead.keptBits;
        for (unsigned int k = 1; k < lead.length; ++k)
            value = ((value << 6) & 0xFFFF) | (utf8[i + k] & 0x3F);
        ucs2[n++] = static_cast<unsigned short>(value);
        *count = n;
        i += lead.length;
    }
    return rzd::Finish(ucs2, n, capacity, CL_OK);
}

unsigned int cl_utf8ToUCS2(const unsigned char *utf8, unsigned int length, unsigned short *ucs2,
                           unsigned int *count)
{
    return CL_Utf8ToUcs2(utf8, length, ucs2, count);
}

} // extern "C"
