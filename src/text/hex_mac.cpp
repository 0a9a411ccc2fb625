// SPDX-License-Identifier: MIT
// Byte buffers as lowercase hexadecimal text, and a MAC address text
// "XX:XX:XX:XX:XX:XX" stepped up or down by one as a 48-bit number.
#include "ririzodizi.h"

#include <cstdio>

namespace rzd {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

constexpr int kMacTextSize = 18;               // 17 characters and NUL
constexpr unsigned int kMacBadArgument = 0x026F0000;
constexpr unsigned int kMacWrapped = 0x026F0001;

// One step of a digit: the digit that wraps ('F' up, '0' down) and the
// digit before the jump from '9' to 'A' (or back).
struct MacStep {
    char wrapsFrom, wrapsTo; // carry or borrow continues leftwards
    char jumpsFrom, jumpsTo; // across the gap between '9' and 'A'
    int delta;
};
constexpr MacStep kUp{'F', '0', '9', 'A', +1};
constexpr MacStep kDown{'0', 'F', 'A', '9', -1};

// Steps the text in place from the last character; colons are passed over.
// Any other character is stepped by its code, as the text is not validated.
unsigned int StepMac(char *mac, int size, const MacStep &step)
{
    if (mac == nullptr || size != kMacTextSize)
        return kMacBadArgument;
    for (int pos = kMacTextSize - 2; pos >= 0; --pos) {
        char &c = mac[pos];
        if (c == ':')
            continue;
        if (c == step.wrapsFrom) {
            c = step.wrapsTo;
            continue;
        }
        c = (c == step.jumpsFrom) ? step.jumpsTo : static_cast<char>(c + step.delta);
        return 0;
    }
    return kMacWrapped; // every digit wrapped: the address went past the end
}

} // namespace
} // namespace rzd

extern "C" {

void ZAN_UTIL_Hex2Str(char *destination, int destinationSize, const unsigned char *source,
                      int sourceLength)
{
    if (destination == nullptr || source == nullptr) {
        puts("ZAN_UTIL_Hex2Str pcsrc is empty");
        return;
    }
    if (destinationSize <= 0)
        return; // not even the terminator fits
    const int fits = (destinationSize - 1) / 2;
    const int count = sourceLength < fits ? sourceLength : fits;
    char *out = destination;
    for (int i = 0; i < count; ++i) {
        *out++ = rzd::kHexDigits[source[i] >> 4];
        *out++ = rzd::kHexDigits[source[i] & 15];
    }
    *out = '\0';
}

unsigned int ZAN_UTIL_MacIncrease(char *mac, int size)
{
    return rzd::StepMac(mac, size, rzd::kUp);
}

unsigned int ZAN_UTIL_MacDecrease(char *mac, int size)
{
    return rzd::StepMac(mac, size, rzd::kDown);
}

} // extern "C"
