// SPDX-License-Identifier: MIT
// top output lines: the idle share is a percent, read only from text that
// holds "nice", the output stays as it was on failure, and a well-formed
// first line decides the figure whatever follows.
#include "fuzz_support.h"

#include "sys/cpu_usage.h"
#include "sys/line_file.h"

namespace {

constexpr unsigned kNoFigure = 0x026F0007;
constexpr unsigned kUntouched = 0xC0FFEE;

unsigned Read(const fuzz::Bytes &output, unsigned *idle)
{
    rzd::LineFile lines(output.Open());
    *idle = kUntouched;
    const unsigned result = rzd::ReadIdleShare(lines, idle);
    FUZZ_REQUIRE(result == 0 || result == kNoFigure);
    FUZZ_REQUIRE(result == 0 ? *idle <= 100 : *idle == kUntouched);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 2048)
        return 0;
    const fuzz::Bytes output(data, size);
    unsigned idle = 0;
    if (Read(output, &idle) == 0)
        FUZZ_REQUIRE(memmem(data, size, "nice", 4) != nullptr);

    static const char kKnown[] = "CPU:  1.2% usr  0.3% sys  0.0% nice 42.5% idle\n";
    const fuzz::Bytes known(kKnown, sizeof kKnown - 1, data, size);
    FUZZ_REQUIRE(Read(known, &idle) == 0 && idle == 42);
    return 0;
}
