// SPDX-License-Identifier: MIT
// Starting a child process without copying the daemon.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace rzd {

// Runs fn(arg) in a new child process that shares the caller's memory until
// it calls execv or _exit, on the stack below stackTop; the caller is held
// until then, as with vfork. Nothing of the caller is copied, however large
// it is. The child may therefore read the caller's data but must write none
// of it, make only async-signal-safe calls, and never return from fn. The
// child's id, or -1.
pid_t StartSharingChild(int (*fn)(void *), void *arg, void *stackTop);

// A stack for a sharing child: mapped for one launch, with a guard page
// below it. top() is null when it could not be mapped.
class ChildStack {
public:
    ChildStack();
    ~ChildStack();
    ChildStack(const ChildStack &) = delete;
    ChildStack &operator=(const ChildStack &) = delete;

    void *top() const { return base_ == nullptr ? nullptr : base_ + size_; }

private:
    char *base_ = nullptr;
    size_t size_ = 0;
};

} // namespace rzd
