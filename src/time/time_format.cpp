// SPDX-License-Identifier: MIT
// Time strings: "YYYY-MM-DDThh:mm:ss" or "YYYYMMDDThh:mm:ss", optionally
// followed by a fraction and a zone.
#include "ririzodizi.h"

#include "base/safe.h"

#include <cstdlib>
#include <cstring>

namespace rzd {
namespace {

constexpr size_t kMinTextLen = 17;
constexpr size_t kMaxTextLen = 40;
constexpr size_t kCompactLen = 17; // "YYYYMMDDThh:mm:ss"
constexpr size_t kDashedLen = 19;  // "YYYY-MM-DDThh:mm:ss"

// Each field is read as a digit string into a zeroed buffer. The seconds
// pattern takes up to four digits, so a longer run fails the digit count
// instead of passing as trailing text.
using Field = char[5];

// Reads the six date-time fields into out. False, out untouched, unless all
// six are read with exactly their digit counts.
// The value of a field the scan has checked to be two to four digits.
uint32_t DigitsValue(const char *digits)
{
    uint32_t value = 0;
    for (; *digits >= '0' && *digits <= '9'; ++digits)
        value = value * 10 + static_cast<uint32_t>(*digits - '0');
    return value;
}

bool ReadDateTime(const char *text, bool dashed, UtilTime *out)
{
    Field f[6] = {};
    const char *pattern = dashed ? "%4[0-9]-%2[0-9]-%2[0-9]T%2[0-9]:%2[0-9]:%4[0-9]"
                                 : "%4[0-9]%2[0-9]%2[0-9]T%2[0-9]:%2[0-9]:%4[0-9]";
    const int n = sscanf_s(text, pattern, scan_buf(f[0]), scan_buf(f[1]), scan_buf(f[2]),
                           scan_buf(f[3]), scan_buf(f[4]), scan_buf(f[5]));
    if (n != 6 || strlen(f[0]) != 4)
        return false;
    for (int i = 1; i < 6; ++i) {
        if (strlen(f[i]) != 2)
            return false;
    }
    *out = {DigitsValue(f[0]), DigitsValue(f[1]), DigitsValue(f[2]),
            DigitsValue(f[3]), DigitsValue(f[4]), DigitsValue(f[5])};
    return true;
}

// What follows the first '.': a 'Z' anywhere, or digits then "+hh:mm" or
// "-hh:mm". A fraction without a zone is refused.
bool ZoneAccepted(const char *afterDot)
{
    if (strchr(afterDot, 'Z') != nullptr)
        return true;
    const char *pattern = strchr(afterDot, '+') != nullptr   ? "%*u+%2[0-9]:%4[0-9]"
                          : strchr(afterDot, '-') != nullptr ? "%*u-%2[0-9]:%4[0-9]"
                                                             : nullptr;
    if (pattern == nullptr)
        return false;
    Field hours = {};
    Field minutes = {};
    return sscanf_s(afterDot, pattern, scan_buf(hours), scan_buf(minutes)) == 2 &&
           strlen(hours) == 2 && strlen(minutes) == 2;
}

} // namespace
} // namespace rzd

extern "C" {

uint32_t ZAN_UTIL_UCTTimeFormatCheck(const char *text, UtilTime *out)
{
    if (text == nullptr || out == nullptr)
        return 1;
    if (text[0] == '\0')
        return 0;
    const size_t len = strnlen(text, rzd::kMaxTextLen + 1);
    if (len < rzd::kMinTextLen || len > rzd::kMaxTextLen)
        return 1;
    // Any '-' selects the dashed date, also one that belongs to a zone.
    const bool dashed = strchr(text, '-') != nullptr;
    if (!rzd::ReadDateTime(text, dashed, out))
        return 1;
    // From here on out holds the fields whatever the result.
    const char *dot = strchr(text, '.');
    if (dot == nullptr)
        return len == (dashed ? rzd::kDashedLen : rzd::kCompactLen) ? 0 : 1;
    return rzd::ZoneAccepted(dot + 1) ? 0 : 1;
}

} // extern "C"
