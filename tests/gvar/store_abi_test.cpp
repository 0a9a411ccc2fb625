// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "gvar/ipc_helpers.h"
#include "gvar/pool.h"
#include "gvar/store_fixture.h"

#include <cstdio>
#include <string>
#include <utility>

namespace {

using rzd::GvarModuleHeader;
using rzd::test::GvarTest;

// Runs the store peer program with the given operations; its standard output.
[[maybe_unused]] std::string RunPeer(const char *program, const std::string &ops)
{
    // Flushes every stream first so this process's buffered output comes out before anything the
    // peer writes.
    fflush(nullptr);
    // The command is the program path, a space and the operations.
    FILE *pipe = popen((std::string(program) + " " + ops).c_str(), "r");
    if (pipe == nullptr)
        return "(not run)";
    std::string out;
    char chunk[256];
    // Reads the peer's output in 256-byte chunks until end of file.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        out.append(chunk, n);
    const int status = pclose(pipe);
    // A nonzero wait status is appended (exit code 1 shows as "(exit 256)"), so a failing peer
    // never matches the expected text.
    return status == 0 ? out : out + "(exit " + std::to_string(status) + ")";
}

// Processes of both word sizes set, replace, delete and read the variables
// of one module in turns, each side making the module once.
TEST_F(GvarTest, ProcessesOfBothWordSizesShareOneModule)
{
#ifndef RZD_STORE_PEER_OTHER
    GTEST_SKIP() << "no store peer for the other word size in this build";
#else
    const char *const self = RZD_STORE_PEER;
    const char *const other = RZD_STORE_PEER_OTHER;
    // Two rounds: the other word size makes module 14 and this build's peer uses it, then the
    // roles swap on module 15, so each round starts on a module not made before.
    for (const auto &[maker, user] : {std::pair{other, self}, std::pair{self, other}}) {
        const unsigned int module = maker == other ? 14 : 15;
        SCOPED_TRACE(maker);
        const std::string m = std::to_string(module);
        // An id is the module in the high 16 bits and n in the low ones: module 14 with 0x101
        // gives 917761.
        const auto id = [&](unsigned int n) { return std::to_string(module << 16 | n); };
        // The maker makes a 65536-byte module and sets two variables.
        EXPECT_EQ(RunPeer(maker, "init:" + m + ":65536 set:" + id(0x101) + ":alpha set:" + id(0x102) + ":beta"),
                  "init 0 1\nset 0\nset 0\n");
        // The other side reads the maker's value, replaces 0x101, deletes 0x102 and creates 0x103.
        EXPECT_EQ(RunPeer(user, "attach:" + m + " get:" + id(0x101) + " set:" + id(0x101) + ":gamma del:" +
                                    id(0x102) + " set:" + id(0x103) + ":delta"),
                  "attach 0\nget alpha\nset 0\ndel 0\nset 0\n");
        // The maker sees each of the other side's changes; the deleted 0x102 reads as "-".
        EXPECT_EQ(RunPeer(maker, "attach:" + m + " get:" + id(0x101) + " get:" + id(0x102) + " get:" + id(0x103) +
                                     " set:" + id(0x103) + ":epsilon"),
                  "attach 0\nget gamma\nget -\nget delta\nset 0\n");
        // Six turns alternate sides, starting with the user, each giving churn a different last
        // argument, turn + 1.
        for (unsigned int turn = 0; turn < 6; ++turn) {
            const char *side = turn % 2 == 0 ? user : maker;
            EXPECT_EQ(RunPeer(side, "attach:" + m + " verify:" + m + " churn:" + m + ":150:" +
                                        std::to_string(turn + 1) + " verify:" + m),
                      "attach 0\nverify 0\nchurn 0\nverify 0\n")
                << "turn " << turn;
        }
        for (const char *side : {user, maker}) {
            EXPECT_EQ(RunPeer(side, "attach:" + m + " get:" + id(0x103) + " check:" + m),
                      "attach 0\nget epsilon\ncheck clean 10\n");
        }
        // This test process attaches the module itself to inspect its header.
        ASSERT_EQ(ZAN_GVAR_Attach(module), 0u);
        const GvarSegmentHeader *header = GvarModuleHeader(module);
        // The pool starts 52 bytes into the segment and runs to its end; the check is expected to
        // return null.
        EXPECT_EQ(rzd::BgetCheckPool(&header->poolControl, reinterpret_cast<const char *>(header) + 52, 65536 - 52),
                  nullptr);
        // Ten units again means no peer left the lock held.
        EXPECT_EQ(rzd::test::SemValue(header->semaphoreId), 10);
    }
#endif
}

} // namespace
