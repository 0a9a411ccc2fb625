// SPDX-License-Identifier: MIT
// Password and group database entries looked up into buffers of our own, so
// that the account data can be wiped when it is no longer needed.
#pragma once

#include <grp.h>
#include <pwd.h>

#include <cstddef>

namespace rzd {

// One entry of the password or group database. The record and its string
// buffer are overwritten with zero bytes by Clear() and on destruction.
template <typename Entry> class AccountEntry {
public:
    AccountEntry() = default;
    explicit AccountEntry(const char *name) { Lookup(name); }
    ~AccountEntry() { Clear(); }
    AccountEntry(const AccountEntry &) = delete;
    AccountEntry &operator=(const AccountEntry &) = delete;

    // Looks name up, replacing (and wiping) what was held. The entry, or
    // null when the name is unknown or the lookup failed.
    const Entry *Lookup(const char *name);
    const Entry *get() const { return found_; }
    // True when the last lookup could not be made (memory or the database
    // failed), so a null entry does not mean the name is unknown.
    bool Failed() const { return failed_; }
    void Clear();

private:
    bool failed_ = false;
    Entry entry_{};
    Entry *found_ = nullptr;
    char *buf_ = nullptr;
    size_t size_ = 0;
};

using PasswdEntry = AccountEntry<passwd>;
using GroupEntry = AccountEntry<group>;

extern template class AccountEntry<passwd>;
extern template class AccountEntry<group>;

} // namespace rzd
