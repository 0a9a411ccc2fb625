// SPDX-License-Identifier: MIT
#include "process/child_start.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

namespace rzd {
namespace {

// The child's frames (and a detached grandchild's stack inside them) fit with
// room to spare, sanitizer red zones included.
constexpr size_t kStackBytes = size_t{128} * 1024;

size_t PageSize()
{
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
}

} // namespace

pid_t StartSharingChild(int (*fn)(void *), void *arg, void *stackTop)
{
    // The stack grows down on every target; the wrapper takes its highest
    // address and the child's frames start 16-byte aligned below it.
    return clone(fn, stackTop, CLONE_VM | CLONE_VFORK | SIGCHLD, arg);
}

ChildStack::ChildStack()
{
    const size_t guard = PageSize();
    void *p = mmap(nullptr, guard + kStackBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED)
        return;
    char *region = static_cast<char *>(p);
    if (mprotect(region + guard, kStackBytes, PROT_READ | PROT_WRITE) != 0) {
        munmap(region, guard + kStackBytes);
        return;
    }
    base_ = region + guard;
    size_ = kStackBytes;
}

ChildStack::~ChildStack()
{
    if (base_ == nullptr)
        return;
#ifdef __SANITIZE_ADDRESS__
    // The child never returned from its frames; their red zones must not
    // outlive the mapping.
    ASAN_UNPOISON_MEMORY_REGION(base_, size_);
#endif
    const size_t guard = PageSize();
    munmap(base_ - guard, guard + size_);
}

} // namespace rzd
