// SPDX-License-Identifier: MIT
// Capability file lines: the first line of the input is the application
// looked up, the rest is the file. The lookup finds only a name that is in
// the file, leaves the mask 0 when it finds none, and a well-formed line for
// the name is found after any lines and wins before any.
#include "fuzz_support.h"

#include "sys/capability.h"
#include "sys/line_file.h"

#include <cctype>

namespace {

unsigned Lookup(const fuzz::Bytes &file, const char *name, uint64_t *mask)
{
    rzd::LineFile lines(file.Open());
    return rzd::FindCapMask(lines, name, mask);
}

// A name the scan can read back whole: 1 to 15 bytes, none blank.
bool Scannable(const char *name)
{
    const size_t length = strlen(name);
    if (length == 0 || length > 15)
        return false;
    for (const char *c = name; *c != '\0'; ++c) {
        if (isspace(static_cast<unsigned char>(*c)))
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto *end = static_cast<const uint8_t *>(memchr(data, '\n', size < 32 ? size : 32));
    if (end == nullptr)
        return 0;
    const size_t nameLength = static_cast<size_t>(end - data);
    const fuzz::Bytes name(data, nameLength);
    const fuzz::Bytes file(end + 1, size - nameLength - 1);

    uint64_t mask = 0xA5A5;
    const unsigned found = Lookup(file, name.text(), &mask);
    FUZZ_REQUIRE(found == 0 || found == 1);
    if (found == 1)
        FUZZ_REQUIRE(mask == 0);
    else
        FUZZ_REQUIRE(name.text()[0] != '\0' && memmem(file.text(), file.size(), name.text(), strlen(name.text())) != nullptr);

    if (!Scannable(name.text()))
        return 0;
    char line[48];
    const int lineLength = snprintf(line, sizeof line, "\n%s = 12345\n", name.text());
    uint64_t known = 0;
    const fuzz::Bytes before(line + 1, static_cast<size_t>(lineLength - 1), file.text(), file.size());
    FUZZ_REQUIRE(Lookup(before, name.text(), &known) == 0 && known == 12345);
    const fuzz::Bytes after(file.text(), file.size(), line, static_cast<size_t>(lineLength));
    FUZZ_REQUIRE(Lookup(after, name.text(), &known) == 0 && known == (found == 0 ? mask : 12345));
    return 0;
}
