// SPDX-License-Identifier: MIT
// UTF-8 to UCS-2: the result tells how the output ends (terminated after
// count units, or full and unterminated), nothing is written past the
// capacity, and the units are the decoded sequences. Input: the capacity
// byte, then the text.
#include "fuzz_support.h"

#include "ririzodizi.h"

namespace {

constexpr unsigned short kUntouched = 0xBEEF;

// Length of the sequence a lead byte starts and the bits it keeps; 0 for a
// byte that starts none.
unsigned SequenceLength(uint8_t lead, unsigned *kept)
{
    static const uint8_t kLimits[] = {0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
    static const unsigned kLengths[] = {1, 0, 2, 3, 4, 5, 6};
    for (size_t i = 0; i < sizeof kLimits; ++i) {
        if (lead < kLimits[i]) {
            *kept = kLengths[i] <= 1 ? 0x7Fu : 0xFFu >> (kLengths[i] + 1);
            return kLengths[i];
        }
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    const unsigned capacity = data[0] % 72;
    const uint8_t *text = data + 1;
    const auto length = static_cast<unsigned>(size - 1);
    // The text in its own allocation, so a read past its length is caught.
    auto *input = static_cast<uint8_t *>(malloc(length + 1));
    memcpy(input, text, length);
    unsigned short units[80];
    for (unsigned short &u : units)
        u = kUntouched;
    unsigned count = capacity;
    const unsigned result = CL_Utf8ToUcs2(input, length, units, &count);
    free(input);

    if (length == 0) {
        FUZZ_REQUIRE(result == CL_ERR_PARA && count == 0);
        return 0;
    }
    FUZZ_REQUIRE(result == CL_OK || result == CL_ERR_INVALID_SEQ || result == CL_ERR_BUF_FULL);
    FUZZ_REQUIRE(count <= capacity);
    if (result == CL_ERR_BUF_FULL)
        FUZZ_REQUIRE(count == capacity);
    else
        FUZZ_REQUIRE(count < capacity && units[count] == 0);
    for (unsigned i = count + (result == CL_ERR_BUF_FULL ? 0 : 1); i < 80; ++i)
        FUZZ_REQUIRE(units[i] == kUntouched);

    // Decode again here and compare unit by unit.
    unsigned at = 0;
    for (unsigned n = 0; n < count; ++n) {
        unsigned kept = 0;
        const unsigned sequence = SequenceLength(text[at], &kept);
        FUZZ_REQUIRE(text[at] != 0 && sequence != 0 && at + sequence <= length);
        uint32_t value = text[at] & kept;
        for (unsigned k = 1; k < sequence; ++k)
            value = (value << 6 | (text[at + k] & 0x3F)) & 0xFFFF;
        FUZZ_REQUIRE(units[n] == value);
        at += sequence;
    }
    if (result == CL_OK)
        FUZZ_REQUIRE(at == length || text[at] == 0);
    if (result == CL_ERR_INVALID_SEQ) {
        unsigned kept = 0;
        const unsigned sequence = SequenceLength(text[at], &kept);
        FUZZ_REQUIRE(at < length && text[at] != 0 && (sequence == 0 || at + sequence > length));
    }
    return 0;
}
