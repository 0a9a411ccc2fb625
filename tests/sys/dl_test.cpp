// SPDX-License-Identifier: MIT
#include "ririzodizi.h"

#include "support/test_support.h"

#include <zlib.h>

#include <cstring>
#include <string>

namespace {

// The results the loader functions give for refused arguments and for a failure reported by the
// dynamic loader.
constexpr unsigned int kBadArgument = 0x026F0000;
constexpr unsigned int kLoaderError = 0x026F0007;

TEST(DynamicLoading, MissingLibraryKeepsTheLoaderText)
{
    UtilDlHandle dl;
    // The 0xA5 fill shows that DlOpen sets handle and error itself instead of relying on old
    // values.
    memset(&dl, 0xA5, sizeof dl); // need not be initialised
    EXPECT_EQ(kLoaderError, ZAN_UTIL_DlOpen("librzd-no-such-module.so", &dl));
    EXPECT_EQ(nullptr, dl.handle);
    // The kept text is the loader's own message, which names the library that was not found.
    EXPECT_NE(std::string::npos, std::string(ZAN_UTIL_DlError(&dl)).find("librzd-no-such-module.so"));
    // Closing frees the text and never passes the null handle to dlclose.
    ZAN_UTIL_DlClose(&dl);
    EXPECT_EQ(nullptr, dl.error);
    // With no text kept, DlError gives "no error" rather than null.
    EXPECT_STREQ("no error", ZAN_UTIL_DlError(&dl));
}

TEST(DynamicLoading, SymbolsFoundAndMissing)
{
    UtilDlHandle dl;
    // libz.so.1 is loaded because zlib is linked into this test, so the library is known to be
    // present.
    ASSERT_EQ(0u, ZAN_UTIL_DlOpen("libz.so.1", &dl));
    EXPECT_STREQ("no error", ZAN_UTIL_DlError(&dl));

    void *fn = nullptr;
    EXPECT_EQ(kLoaderError, ZAN_UTIL_DlSym(&dl, "rzd_no_such_symbol", &fn));
    // A failed lookup sets the out-pointer to null.
    EXPECT_EQ(nullptr, fn);
    const std::string first = ZAN_UTIL_DlError(&dl);
    EXPECT_NE(std::string::npos, first.find("rzd_no_such_symbol"));

    // A second failure replaces the kept text; a success clears it.
    EXPECT_EQ(kLoaderError, ZAN_UTIL_DlSym(&dl, "rzd_other_symbol", &fn));
    EXPECT_NE(std::string::npos, std::string(ZAN_UTIL_DlError(&dl)).find("rzd_other_symbol"));
    EXPECT_EQ(0u, ZAN_UTIL_DlSym(&dl, "zlibVersion", &fn));
    ASSERT_NE(nullptr, fn);
    EXPECT_STREQ("no error", ZAN_UTIL_DlError(&dl));
    // Calling through the found pointer gives the same string as the directly linked zlibVersion,
    // so the lookup found the real function.
    EXPECT_STREQ(zlibVersion(), reinterpret_cast<const char *(*)()>(fn)());

    ZAN_UTIL_DlClose(&dl);
    EXPECT_EQ(nullptr, dl.handle);
    // A null record is accepted and ignored.
    ZAN_UTIL_DlClose(nullptr);
}

TEST(DynamicLoading, RefusesNullArgumentsAndClosedRecords)
{
    UtilDlHandle dl{};
    // fn points at dl so that a refused call that wrote to it would show.
    void *fn = &dl;
    EXPECT_EQ(kBadArgument, ZAN_UTIL_DlOpen(nullptr, &dl));
    EXPECT_EQ(kBadArgument, ZAN_UTIL_DlOpen("libz.so.1", nullptr));
    EXPECT_EQ(kBadArgument, ZAN_UTIL_DlSym(nullptr, "zlibVersion", &fn));
    EXPECT_EQ(kBadArgument, ZAN_UTIL_DlSym(&dl, nullptr, &fn));
    ASSERT_EQ(0u, ZAN_UTIL_DlOpen("libz.so.1", &dl));
    EXPECT_EQ(kBadArgument, ZAN_UTIL_DlSym(&dl, "zlibVersion", nullptr));
    ZAN_UTIL_DlClose(&dl);
    // Not open: the lookup must not fall back to the whole process.
    EXPECT_EQ(kBadArgument, ZAN_UTIL_DlSym(&dl, "malloc", &fn));
    // fn is untouched after the refusal.
    EXPECT_EQ(static_cast<void *>(&dl), fn);
    // DlError accepts a null record and still returns text.
    EXPECT_STREQ("no error", ZAN_UTIL_DlError(nullptr));
}

} // namespace
