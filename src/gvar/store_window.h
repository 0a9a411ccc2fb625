// SPDX-License-Identifier: MIT
// The hold a call keeps on a module's window. Threads of one process share
// its windows, and a window moves (attach, move to a module made again,
// format, detach) only while no thread of the process is inside it.
#pragma once

namespace rzd {

// A call works inside a module's window only while it holds it shared;
// attaching, moving, formatting and detaching hold it exclusively. A thread's
// holds nest: an inner hold of a window the thread already holds, in either
// mode, takes nothing. Fork waits until no thread holds a window, so a child
// starts with all of them free.
class GvarWindowHold {
public:
    enum class Mode { Shared, Exclusive };

    GvarWindowHold() = default;
    GvarWindowHold(unsigned int module, Mode mode) { Take(module, mode); }
    ~GvarWindowHold() { Release(); }
    GvarWindowHold(const GvarWindowHold &) = delete;
    GvarWindowHold &operator=(const GvarWindowHold &) = delete;

    void Take(unsigned int module, Mode mode);
    void Release();

private:
    int module_ = -1; // the window this hold locked (the thread's outermost hold); -1: none
};

} // namespace rzd
