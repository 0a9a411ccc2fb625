// SPDX-License-Identifier: MIT
// meminfo lines: every figure and unit agrees on success or failure, a
// failure leaves the output as it was, the units convert by shifts of one
// reading, and four well-formed lines before any others decide the figures.
#include "fuzz_support.h"

#include "ririzodizi.h"
#include "sys/line_file.h"
#include "sys/meminfo.h"

namespace {

constexpr uint64_t kUntouched = 0x5EED5EED5EED5EEDull;

unsigned Read(const fuzz::Bytes &file, rzd::MemFigure figure, unsigned unit, uint64_t *out)
{
    rzd::LineFile lines(file.Open());
    *out = kUntouched;
    const unsigned result = rzd::ReadMemFigure(lines, figure, unit, out);
    FUZZ_REQUIRE(result == 0 || result == UTIL_ERR_FILE_READ);
    if (result != 0)
        FUZZ_REQUIRE(*out == kUntouched);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 1024)
        return 0;
    const fuzz::Bytes file(data, size);
    // One figure in every unit, and another beside it.
    const auto figure = static_cast<rzd::MemFigure>(size % rzd::kMemFigureCount);
    const auto other = static_cast<rzd::MemFigure>((size + 1 + data[0] % 3) % rzd::kMemFigureCount);
    uint64_t bytes = 0, kib = 0, mib = 0, otherBytes = 0;
    const unsigned result = Read(file, figure, 1, &bytes);
    FUZZ_REQUIRE(Read(file, other, 1, &otherBytes) == result);
    FUZZ_REQUIRE(Read(file, figure, 2, &kib) == result && Read(file, figure, 3, &mib) == result);
    if (result == 0)
        FUZZ_REQUIRE(kib == bytes >> 10 && mib == bytes >> 20);

    static const char kKnown[] = "MemTotal: 11 kB\nMemFree: 7 kB\nCached: 5 kB\nBuffers: 3 kB\n";
    const fuzz::Bytes known(kKnown, sizeof kKnown - 1, data, size);
    constexpr uint64_t kExpected[] = {11, 7, 5, 3};
    uint64_t value = 0;
    FUZZ_REQUIRE(Read(known, figure, 2, &value) == 0 && value == kExpected[figure]);
    return 0;
}
