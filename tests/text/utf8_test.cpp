// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Outcome of one Convert call: the return code, the units the call reported writing, and whether a
// 0 unit follows them.
struct Conversion {
    unsigned int result;
    std::vector<unsigned short> units; // the counted units
    bool terminated;                   // a 0 unit right after them
};

// Converts bytes into an array of capacity units (plus a guard unit).
Conversion Convert(const std::vector<unsigned char> &bytes, unsigned int capacity = 16)
{
    // One slot past the capacity holds 0xBEEF as a guard, so any write beyond the capacity the
    // call was given shows up as a changed guard.
    std::vector<unsigned short> out(capacity + 1, 0xBEEF);
    // The count is in and out: it enters as the room in units and comes back as the number of
    // units written, not counting a terminator.
    unsigned int count = capacity;
    Conversion c;
    c.result = CL_Utf8ToUcs2(bytes.data(), static_cast<unsigned int>(bytes.size()), out.data(),
                             &count);
    EXPECT_LE(count, capacity);
    EXPECT_EQ(0xBEEF, out[capacity]) << "wrote past the capacity";
    c.units.assign(out.begin(), out.begin() + count);
    // A terminator can only sit inside the capacity, so a full buffer (count equal to capacity)
    // never counts as terminated, and the guard slot is never read as one.
    c.terminated = count < capacity && out[count] == 0;
    return c;
}

using Units = std::vector<unsigned short>;

// The lead byte alone picks the sequence length, and the payload bits are joined without checking
// continuation bytes. For example, F0 9F 98 80 gives 0x1F600, kept as 0xF600; C3 41 gives the 5
// bits 00011 and the 6 bits 000001, that is 0x00C1. A stray continuation byte, FE or FF, or a cut
// sequence ends the conversion with CL_ERR_INVALID_SEQ, keeping the units before it.
TEST(Utf8ToUcs2, LeadByteTable)
{
    struct Case {
        std::vector<unsigned char> bytes;
        unsigned int result;
        Units units;
    } const cases[] = {
        {{0x41}, CL_OK, {0x0041}},
        {{0xC3, 0xA9}, CL_OK, {0x00E9}},
        {{0xE2, 0x82, 0xAC}, CL_OK, {0x20AC}},
        {{0xF0, 0x9F, 0x98, 0x80}, CL_OK, {0xF600}}, // low 16 bits only
        {{0xF8, 0x88, 0x80, 0x80, 0x80}, CL_OK, {0x0000}},
        {{0xFB, 0xBF, 0xBF, 0xBF, 0xBF}, CL_OK, {0xFFFF}},
        {{0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, CL_OK, {0xFFFF}},
        {{0xC0, 0x80}, CL_OK, {0x0000}},              // overlong form passes
        {{0xED, 0xA0, 0x80}, CL_OK, {0xD800}},        // surrogate passes
        {{0xC3, 0x41}, CL_OK, {0x00C1}},              // continuation not checked
        {{0xC3, 0x00}, CL_OK, {0x00C0}},              // a 0 inside a sequence is taken
        {{0x41, 0x80}, CL_ERR_INVALID_SEQ, {0x0041}},
        {{0xBF}, CL_ERR_INVALID_SEQ, {}},
        {{0x41, 0xFE}, CL_ERR_INVALID_SEQ, {0x0041}},
        {{0xFF}, CL_ERR_INVALID_SEQ, {}},
        {{0xE2, 0x82}, CL_ERR_INVALID_SEQ, {}},       // cut by the end of input
        {{0x41, 0xFD, 0xBF}, CL_ERR_INVALID_SEQ, {0x0041}},
        {{0x41, 0x00, 0x42}, CL_OK, {0x0041}},        // stops at a 0 byte
        {{0x61, 0xC3, 0xA9, 0x62}, CL_OK, {0x0061, 0x00E9, 0x0062}},
    };
    // Every case, failures included, must leave a 0 unit after the units it kept.
    for (const auto &c : cases) {
        const Conversion r = Convert(c.bytes);
        // Bytes are printed in decimal, so the trace names a case by its first byte and its
        // length.
        SCOPED_TRACE("first byte " + std::to_string(c.bytes[0]) + ", " +
                     std::to_string(c.bytes.size()) + " bytes");
        EXPECT_EQ(c.result, r.result);
        EXPECT_EQ(c.units, r.units);
        EXPECT_TRUE(r.terminated);
    }
}

// Two units in a capacity of 2 fill it, give CL_ERR_BUF_FULL and leave no room for the 0; a
// capacity of 3 fits both the units and the terminator.
TEST(Utf8ToUcs2, FullBufferHasNoTerminator)
{
    const std::vector<unsigned char> ab = {'A', 'B'};
    Conversion r = Convert(ab, 2);
    EXPECT_EQ(unsigned{CL_ERR_BUF_FULL}, r.result);
    EXPECT_EQ((Units{'A', 'B'}), r.units);
    EXPECT_FALSE(r.terminated);

    r = Convert(ab, 3);
    EXPECT_EQ(unsigned{CL_OK}, r.result);
    EXPECT_TRUE(r.terminated);

    r = Convert({'A', 'B', 'C'}, 2); // more input than room
    EXPECT_EQ(unsigned{CL_ERR_BUF_FULL}, r.result);
    EXPECT_EQ((Units{'A', 'B'}), r.units);

    // A full buffer is reported before the bad byte after it is reached.
    r = Convert({'A', 0x80}, 1); // bad sequence after a full buffer
    EXPECT_EQ(unsigned{CL_ERR_BUF_FULL}, r.result);
    EXPECT_EQ(Units{'A'}, r.units);
}

// A zero length or any null pointer gives CL_ERR_PARA and sets the count to 0 wherever it can be
// written. A count of 0 gives CL_ERR_BUF_FULL and leaves the output untouched.
TEST(Utf8ToUcs2, ArgumentErrors)
{
    const unsigned char in[] = {'A'};
    unsigned short out[4];
    unsigned int count = 4;
    EXPECT_EQ(unsigned{CL_ERR_PARA}, CL_Utf8ToUcs2(in, 0, out, &count));
    EXPECT_EQ(0u, count);
    count = 4;
    EXPECT_EQ(unsigned{CL_ERR_PARA}, CL_Utf8ToUcs2(nullptr, 1, out, &count));
    EXPECT_EQ(0u, count);
    count = 4;
    EXPECT_EQ(unsigned{CL_ERR_PARA}, CL_Utf8ToUcs2(in, 1, nullptr, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(unsigned{CL_ERR_PARA}, CL_Utf8ToUcs2(in, 1, out, nullptr));
    count = 0;
    out[0] = 0xBEEF;
    EXPECT_EQ(unsigned{CL_ERR_BUF_FULL}, CL_Utf8ToUcs2(in, 1, out, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0xBEEF, out[0]);
}

// The lower-case name converts like CL_Utf8ToUcs2. E2 82 AC joins 0010, 000010 and 101100 into
// 0x20AC, followed by the 0 unit.
TEST(Utf8ToUcs2, AliasConvertsTheSame)
{
    const unsigned char in[] = {0xE2, 0x82, 0xAC};
    unsigned short out[2] = {1, 1};
    unsigned int count = 2;
    EXPECT_EQ(unsigned{CL_OK}, cl_utf8ToUCS2(in, sizeof in, out, &count));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(0x20AC, out[0]);
    EXPECT_EQ(0, out[1]);
}

} // namespace
