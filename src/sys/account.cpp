// SPDX-License-Identifier: MIT
#include "sys/account.h"

#include "base/safe.h"

#include <cerrno>
#include <cstdlib>

namespace rzd {
namespace {

// Doubling from here gives eleven tries, 1024 bytes up to 1048576, before the lookup gives up as
// not found.
constexpr size_t kFirstBufferSize = 1024;
// An entry whose strings need more than this is treated as not found.
constexpr size_t kMaxBufferSize = size_t{1024} * 1024;

// The overloads let the template call getpwnam_r or getgrnam_r by entry type alone.
int LookupInto(const char *name, passwd *entry, char *buf, size_t size, passwd **found)
{
    return getpwnam_r(name, entry, buf, size, found);
}

int LookupInto(const char *name, group *entry, char *buf, size_t size, group **found)
{
    return getgrnam_r(name, entry, buf, size, found);
}

} // namespace

template <typename Entry> void AccountEntry<Entry>::Clear()
{
    memset_s(&entry_, sizeof entry_, 0, sizeof entry_);
    WipeAndFree(buf_, size_);
    found_ = nullptr;
    buf_ = nullptr;
    size_ = 0;
}

template <typename Entry> const Entry *AccountEntry<Entry>::Lookup(const char *name)
{
    Clear();
    failed_ = false;
    if (name == nullptr)
        return nullptr;
    // Group entries list their members and can be long: grow on ERANGE.
    for (size_t size = kFirstBufferSize; size <= kMaxBufferSize; size *= 2) {
        buf_ = static_cast<char *>(malloc(size));
        if (buf_ == nullptr) {
            failed_ = true;
            break;
        }
        size_ = size;
        const int rc = LookupInto(name, &entry_, buf_, size_, &found_);
        // A zero return with no entry means the name is unknown.
        if (rc == 0 && found_ != nullptr)
            return found_;
        // Each failed try wipes and frees its buffer before the next, larger one is allocated.
        Clear();
        if (rc != ERANGE) {
            // Other error codes, and running past the cap on ERANGE, leave failed_ false, so they
            // read as unknown names.
            failed_ = rc == ENOMEM || rc == EIO || rc == EMFILE || rc == ENFILE;
            break;
        }
    }
    return nullptr;
}

// These match the header's extern declarations.
template class AccountEntry<passwd>;
template class AccountEntry<group>;

} // namespace rzd
