// SPDX-License-Identifier: MIT
// Fails one chosen allocation of the code under test, as when memory runs out.
//
// The test programs are linked with --wrap for malloc, calloc, realloc,
// strdup, strndup, fopen, fdopen and getline (getdelim), so every call of
// these made by the library (and by the test code) passes through a counter
// first. The
// shipped libraries know nothing of it. Allocations inside libc itself
// (stdio buffers, the account databases) and inside zlib are not counted.
#pragma once

namespace rzd::test {

// While alive, the allocation call number `index` (0 first, counted from
// construction) fails with ENOMEM; all others go through. One at a time.
class AllocationFailure {
public:
    explicit AllocationFailure(int index);
    ~AllocationFailure() { Stop(); }
    AllocationFailure(const AllocationFailure &) = delete;
    AllocationFailure &operator=(const AllocationFailure &) = delete;

    // Ends the arming; the counts below stay readable.
    void Stop();
    // True when the chosen call was reached and failed.
    bool Injected() const { return injected_; }
    // Allocation calls seen while armed.
    int Seen() const { return seen_; }

private:
    bool injected_ = false;
    int seen_ = 0;
    bool stopped_ = false;
};

// Runs trial(index) for index = 0, 1, 2 ... until a trial makes no more than
// index allocation calls, so that each allocation of the scenario has failed
// once and the last trial ran unhindered. trial arms its own
// AllocationFailure around the call under test and returns whether the
// failure was injected. Returns the number of trials that had a failure.
template <typename Trial> int FailEachAllocation(Trial &&trial, int limit = 10000)
{
    int index = 0;
    while (index < limit && trial(index))
        ++index;
    return index;
}

} // namespace rzd::test
