// SPDX-License-Identifier: MIT
// Every allocation of every allocating call fails once in turn. Each scenario
// runs its call with allocation number `index` failing and checks that the
// call either still did its whole job or failed the way the header says, with
// its outputs as the header says; run unhindered it must succeed. Leaks show
// in the sanitizer build's check after each scenario.
#include "ririzodizi.h"

#include "support/alloc_failure.h"
#include "support/process_driver.h"
#include "support/test_support.h"
#include "sys/sys_fixtures.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using rzd::test::AllocationFailure;
using rzd::test::ReadFile;
using rzd::test::WriteFile;

// A scratch directory for the file scenarios, made once per program.
const std::string &Dir()
{
    // Created on first use and kept for the rest of the program, so every scenario shares one
    // directory and its path stays valid.
    static rzd::test::TempDir dir;
    return dir.path();
}
std::string PathOf(const char *name) { return Dir() + "/" + name; }

// Gives an arbitrary non-null address that is never dereferenced. Outputs are preloaded with it so
// a failing call can be seen to have left them untouched.
template <typename T> T *Poison() { return reinterpret_cast<T *>(0x5a5a5a5a); }

// Nine bytes including 0x00 and 0xff, so the encoders get non-text data. Nine bytes make three
// full groups and encode to 12 characters with no padding.
const unsigned char kBytes[] = {'h', 'e', 'l', 'l', 'o', '!', 0x00, 0xff, 0x10};

// Counts the entries in /proc/self/fd. The "." and ".." entries and the stream's own descriptor
// are included, but they appear in every count, so only a descriptor left open by the call makes
// two counts differ. Returns 0 if the directory cannot be opened.
int OpenDescriptors()
{
    int n = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr)
            ++n;
        closedir(dir);
    }
    return n;
}

// A scenario: one trial with allocation `index` failing; returns whether the
// failure was reached.
struct Scenario {
    const char *name;
    // Captureless lambdas in the table convert to this plain function pointer.
    bool (*trial)(int index);
};

const Scenario kScenarios[] = {
    {"NvPairSetNewName",
     [](int index) {
         UtilNvPair *head = nullptr;
         // Pair "a" is made before failure is armed, so only the second Set's allocations are
         // counted and failed.
         ZAN_UTIL_NvPairSet(&head, "a", "1");
         // Allocation number index fails from here until Stop. Stop comes straight after the call
         // so the checks and cleanup allocate normally.
         AllocationFailure failure(index);
         UtilNvPair *pair = ZAN_UTIL_NvPairSet(&head, "b", "2");
         failure.Stop();
         if (pair == nullptr) {
             EXPECT_TRUE(failure.Injected());
             // A failed Set must leave the list as it was, with the single pair "a".
             EXPECT_EQ(1u, ZAN_ListGetCount(reinterpret_cast<UtilListNode *>(head)));
         } else {
             EXPECT_STREQ("2", ZAN_UTIL_NvPairGetValue(head, "b"));
         }
         // Whatever happened to "b", the existing pair must keep its value.
         EXPECT_STREQ("1", ZAN_UTIL_NvPairGetValue(head, "a"));
         ZAN_UTIL_NvPairDelAll(head);
         // Tells FailEachAllocation whether index reached an allocation of this call.
         return failure.Injected();
     }},
    {"NvPairSetExistingName",
     [](int index) {
         UtilNvPair *head = nullptr;
         ZAN_UTIL_NvPairSet(&head, "a", "1");
         AllocationFailure failure(index);
         UtilNvPair *pair = ZAN_UTIL_NvPairSet(&head, "a", "new");
         failure.Stop();
         // A replacement that fails must keep the old value "1", never a half-made or empty one.
         EXPECT_STREQ(pair == nullptr ? "1" : "new", ZAN_UTIL_NvPairGetValue(head, "a"));
         EXPECT_TRUE(pair != nullptr || failure.Injected());
         ZAN_UTIL_NvPairDelAll(head);
         return failure.Injected();
     }},
    {"ExecCmdNoHangRedirected",
     [](int index) {
         const std::string out = PathOf("exec-out");
         // Removing the file first makes its absence show that no command ran.
         unlink(out.c_str());
         const std::string cmd = "echo one two > " + out;
         rzd::test::SliceDriver untilEnd; // the command ends by itself, within the first slice
         AllocationFailure failure(index);
         const int result = ZAN_UTIL_ExecCmdNoHang(cmd.c_str());
         failure.Stop();
         // -1 is accepted only with an injected failure, and then the redirect file must not
         // exist.
         if (result == -1) {
             EXPECT_TRUE(failure.Injected());
             EXPECT_NE(0, access(out.c_str(), F_OK)); // nothing ran
         } else {
             EXPECT_EQ(0, result);
             EXPECT_EQ("one two\n", ReadFile(out));
         }
         return failure.Injected();
     }},
    {"ExecCmdNoHangRecorded",
     [](int index) {
         const std::string record = PathOf("record");
         unlink(record.c_str());
         std::string target = record;
         // Record mode with the record file as target. The global is cleared right after the call
         // so no later call sees this context.
         UtilExecCtx ctx{UTIL_EXEC_MODE_RECORD, target.data()};
         g_pstExecCtx = &ctx;
         AllocationFailure failure(index);
         const int result = ZAN_UTIL_ExecCmdNoHang("reboot now");
         failure.Stop();
         g_pstExecCtx = nullptr;
         // In record mode the call returns 0 even when an allocation fails. The record holds the
         // command line, or is empty only if the failure was injected.
         EXPECT_EQ(0, result);
         const std::string kept = ReadFile(record);
         EXPECT_TRUE(kept == "reboot now\n" || (kept.empty() && failure.Injected())) << kept;
         return failure.Injected();
     }},
    {"ForkProcessKilledAtTimeOut",
     [](int index) {
         // Set to 1 just for this call and restored to 0 after it, whatever the outcome.
         ZAN_UTIL_SetForkWaitActureTime(1);
         // The killed child's end comes in the kill's first slice.
         rzd::test::SliceDriver slices(30, 0);
         int signal = -1;
         int code = -1;
         AllocationFailure failure(index);
         // "sleep 1000" cannot end on its own within 30, so the result is -1 and signal and code
         // stay -1 whether or not an allocation fails.
         const int result = ZAN_UTIL_ForkProcess("sleep 1000", 30, &signal, &code);
         failure.Stop();
         ZAN_UTIL_SetForkWaitActureTime(0);
         EXPECT_EQ(-1, result);
         EXPECT_EQ(-1, signal);
         EXPECT_EQ(-1, code);
         // errno is cleared so a stale ECHILD cannot pass the check.
         errno = 0;
         // With WNOHANG, waitpid(-1) gives -1 and ECHILD only when the process has no children
         // left, so the killed child was reaped, not left behind.
         EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG)); // the child was reaped
         EXPECT_EQ(ECHILD, errno);
         return failure.Injected();
     }},
    {"StrFileOpen",
     [](int index) {
         AllocationFailure failure(index);
         UtilStrFile *file = ZAN_UTIL_StrFileOpen(100);
         failure.Stop();
         EXPECT_TRUE(file != nullptr || failure.Injected());
         if (file != nullptr) {
             // On success the file reports the requested size of 100 and an empty buffer.
             EXPECT_EQ(100, file->size);
             EXPECT_STREQ("", ZAN_UTIL_StrFileBuffer(file));
         }
         // Reached with a null file when opening failed, so Close is expected to take null.
         ZAN_UTIL_StrFileClose(file);
         return failure.Injected();
     }},
    {"StrFileOpenWithBuffer",
     [](int index) {
         AllocationFailure failure(index);
         UtilStrFile *file = ZAN_UTIL_StrFileOpenWithBuffer("text");
         failure.Stop();
         EXPECT_TRUE(file != nullptr || failure.Injected());
         if (file != nullptr) {
             EXPECT_STREQ("text", ZAN_UTIL_StrFileBuffer(file));
         }
         ZAN_UTIL_StrFileClose(file);
         return failure.Injected();
     }},
    {"StrFileFOpen",
     [](int index) {
         // Counted before arming so that a failed open must not leave its file descriptor open.
         const int before = OpenDescriptors();
         AllocationFailure failure(index);
         UtilStrFile *file = ZAN_UTIL_StrFileFOpen(PathOf("strfile").c_str());
         failure.Stop();
         EXPECT_TRUE(file != nullptr || failure.Injected());
         ZAN_UTIL_StrFileClose(file);
         EXPECT_EQ(before, OpenDescriptors());
         return failure.Injected();
     }},
    {"StrFileReSize",
     [](int index) {
         // Opened before arming, so only the resize's own allocations fail.
         UtilStrFile *file = ZAN_UTIL_StrFileOpen(16);
         AllocationFailure failure(index);
         const unsigned int result = ZAN_UTIL_StrFileReSize(file, 500);
         failure.Stop();
         if (result == 0) {
             EXPECT_TRUE(failure.Injected());
             // A failed resize leaves the file empty, with a null buffer and size 0, not at its
             // old 16 bytes. It is still passed to Close.
             EXPECT_EQ(nullptr, ZAN_UTIL_StrFileBuffer(file));
             EXPECT_EQ(0, file->size);
         } else {
             EXPECT_EQ(500, file->size);
         }
         ZAN_UTIL_StrFileClose(file);
         return failure.Injected();
     }},
    {"StrFilePrintfGrowing",
     [](int index) {
         UtilStrFile *file = ZAN_UTIL_StrFileOpen(16);
         // Ten characters are written before arming. Appending 40 more needs room beyond the
         // 16-byte start, so the growth path is what fails.
         ZAN_UTIL_StrFilePrintf(file, "%s", "0123456789");
         const std::string more(40, 'x');
         AllocationFailure failure(index);
         const int added = ZAN_UTIL_StrFilePrintf(file, "%s", more.c_str());
         failure.Stop();
         if (added == 0) {
             EXPECT_TRUE(failure.Injected());
             EXPECT_EQ(10u, ZAN_UTIL_StrFileTell(file));
             EXPECT_STREQ("0123456789", ZAN_UTIL_StrFileBuffer(file)); // no cut text behind
         } else {
             // Success returns the 40 characters added, and the buffer holds the old text followed
             // by the new.
             EXPECT_EQ(40, added);
             EXPECT_EQ("0123456789" + more, ZAN_UTIL_StrFileBuffer(file));
         }
         ZAN_UTIL_StrFileClose(file);
         return failure.Injected();
     }},
    {"StrFileToBuf",
     [](int index) {
         const std::string path = PathOf("whole");
         WriteFile(path, "whole text");
         // Starts null, so free below is fine when the call fails and leaves it null.
         char *out = nullptr;
         AllocationFailure failure(index);
         const unsigned int n = ZAN_UTIL_StrFileToBuf(path.c_str(), &out);
         failure.Stop();
         // 0 characters means failure; out must still be null then. Otherwise n is the 10
         // characters of "whole text".
         if (n == 0) {
             EXPECT_TRUE(failure.Injected());
             EXPECT_EQ(nullptr, out);
         } else {
             EXPECT_EQ(10u, n);
             EXPECT_STREQ("whole text", out);
         }
         free(out);
         return failure.Injected();
     }},
    {"ReadFileToBufWithOffset",
     [](int index) {
         const std::string path = PathOf("read");
         WriteFile(path, "0123456789");
         // Both outputs get recognizable values so a failure is seen to leave them untouched.
         char *buf = Poison<char>();
         unsigned int len = 77;
         const int before = OpenDescriptors();
         AllocationFailure failure(index);
         // Offset 4 into "0123456789" leaves "456789", 6 bytes, returned in a newly allocated
         // buffer the test frees.
         const unsigned int result = ZAN_UTIL_ReadFileToBufWithOffset(path.c_str(), &buf, &len, 4);
         failure.Stop();
         // Checked before branching, so neither path may leave a descriptor open.
         EXPECT_EQ(before, OpenDescriptors());
         if (result != UTIL_OK) {
             EXPECT_TRUE(failure.Injected());
             // Allocation failure is reported as UTIL_ERR_PARA_INVALID.
             EXPECT_EQ(UTIL_ERR_PARA_INVALID, result);
             EXPECT_EQ(Poison<char>(), buf);
             EXPECT_EQ(77u, len);
             return failure.Injected();
         }
         EXPECT_STREQ("456789", buf);
         EXPECT_EQ(6u, len);
         free(buf);
         return failure.Injected();
     }},
    {"ReadPartFile",
     [](int index) {
         const std::string path = PathOf("part");
         WriteFile(path, "0123456789");
         char buf[8] = "same";
         unsigned int len = 77;
         AllocationFailure failure(index);
         // From offset 2 with an 8-byte buffer, at most 7 characters plus the NUL fit: "2345678"
         // and len 7.
         const unsigned int result = ZAN_UTIL_ReadPartFile(path.c_str(), buf, &len, sizeof buf, 2);
         failure.Stop();
         if (result != UTIL_OK) {
             EXPECT_TRUE(failure.Injected());
             EXPECT_EQ(UTIL_ERR_PARA_INVALID, result);
         } else {
             EXPECT_STREQ("2345678", buf);
             EXPECT_EQ(7u, len);
         }
         return failure.Injected();
     }},
    {"WriteBufToFile",
     [](int index) {
         const std::string path = PathOf("write");
         WriteFile(path, "old content");
         AllocationFailure failure(index);
         // Failure here is reported as UTIL_ERR_FILE_OPEN. The old content must survive, so the
         // file was not truncated before the failing point.
         const unsigned int result = ZAN_UTIL_WriteBufToFile("new", 3, path.c_str());
         failure.Stop();
         if (result != UTIL_OK) {
             EXPECT_TRUE(failure.Injected());
             EXPECT_EQ(UTIL_ERR_FILE_OPEN, result);
             EXPECT_EQ("old content", ReadFile(path));
         } else {
             EXPECT_EQ("new", ReadFile(path));
         }
         return failure.Injected();
     }},
    {"WriteBufToFileSyncAtOffset",
     [](int index) {
         const std::string path = PathOf("write-at");
         WriteFile(path, "old content");
         AllocationFailure failure(index);
         // Writes "NEW" at offset 4 of "old content": "old " stays, "con" is replaced and "tent"
         // stays, giving "old NEWtent".
         const unsigned int result = ZAN_UTIL_WriteBufToFileSync("NEW", 3, 4, path.c_str());
         failure.Stop();
         if (result != UTIL_OK) {
             EXPECT_TRUE(failure.Injected());
             EXPECT_EQ(UTIL_ERR_PARA_INVALID, result);
             EXPECT_EQ("old content", ReadFile(path)); // never emptied
         } else {
             EXPECT_EQ("old NEWtent", ReadFile(path));
         }
         return failure.Injected();
     }},
    {"OpenRotaingFile",
     [](int index) {
         const std::string base = PathOf("log");
         // A first file already exists at base_0, holding 300 bytes, fewer than the 1000 passed to
         // the call.
         WriteFile(base + "_0", std::string(300, 'x'));
         const int before = OpenDescriptors();
         AllocationFailure failure(index);
         FILE *stream = ZAN_UTIL_OpenRotaingFile(base.c_str(), 1000);
         failure.Stop();
         EXPECT_TRUE(stream != nullptr || failure.Injected());
         if (stream != nullptr)
             fclose(stream);
         // The stream is closed before counting, so any difference is a descriptor the call itself
         // kept.
         EXPECT_EQ(before, OpenDescriptors());
         return failure.Injected();
     }},
    {"CompressAndUncompress",
     [](int index) {
         // 2000 identical bytes, which the round trip below must reproduce exactly.
         const std::string text(2000, 'z');
         const auto *in = reinterpret_cast<const unsigned char *>(text.data());
         unsigned char *packed = Poison<unsigned char>();
         unsigned int packedLen = 77;
         AllocationFailure failure(index);
         const unsigned int rc = ZAN_UTIL_Compress(in, 2000, &packed, &packedLen);
         failure.Stop();
         if (rc != 0) {
             EXPECT_TRUE(failure.Injected());
             // Compress reports failure as 1 and must not touch either output.
             EXPECT_EQ(1u, rc);
             EXPECT_EQ(Poison<unsigned char>(), packed);
             EXPECT_EQ(77u, packedLen);
             return true;
         }
         if (failure.Injected()) { // a failure it could do without
             free(packed);
             return true;
         }
         unsigned char *plain = Poison<unsigned char>();
         unsigned int plainLen = 77;
         // index counts allocations across both calls. Subtracting those Compress saw places the
         // failure inside Uncompress: with Compress seeing 3 and index 5, Uncompress is armed with
         // 2.
         AllocationFailure later(index - failure.Seen());
         const unsigned int back = ZAN_UTIL_Uncompress(packed, packedLen, &plain, &plainLen);
         later.Stop();
         // Freed before the checks because neither branch needs it.
         free(packed);
         if (back != 0) {
             EXPECT_TRUE(later.Injected());
             EXPECT_EQ(1u, back);
             // A failed Uncompress also leaves both outputs untouched.
             EXPECT_EQ(Poison<unsigned char>(), plain);
             EXPECT_EQ(77u, plainLen);
             return true;
         }
         EXPECT_EQ(text, std::string(reinterpret_cast<char *>(plain), plainLen));
         free(plain);
         return later.Injected();
     }},
    {"MSplit",
     [](int index) {
         // The trailing double space gives empty pieces after "gamma". The expected three fields
         // show they are not counted; 5 is the most fields returned.
         char text[] = "alpha beta gamma  ";
         unsigned int count = 77;
         AllocationFailure failure(index);
         char **fields = ZAN_UTIL_MSplit(text, " ", 5, &count, 0);
         failure.Stop();
         const char *expected[] = {"alpha", "beta", "gamma"};
         if (fields == nullptr) {
             EXPECT_TRUE(failure.Injected());
             // A null result must come with a count of 0.
             EXPECT_EQ(0u, count);
             return true;
         }
         // Fewer than three fields is allowed only when the failure was injected. Every slot from
         // count up to 5 must be null.
         EXPECT_TRUE(count == 3 || failure.Injected());
         EXPECT_LE(count, 3u);
         for (unsigned int i = 0; i < 5; ++i) {
             if (i < count)
                 EXPECT_STREQ(expected[i], fields[i]);
             else
                 EXPECT_EQ(nullptr, fields[i]);
         }
         // Takes the array's address and the field count returned above.
         ZAN_UTIL_MSplitFree(&fields, static_cast<int>(count));
         return failure.Injected();
     }},
    {"Base64EncodeAndDecode",
     [](int index) {
         char *text = Poison<char>();
         AllocationFailure failure(index);
         const int n = ZAN_UTIL_Base64Encode(kBytes, sizeof kBytes, &text);
         failure.Stop();
         // 0 characters means failure, and text must then be null, not left at the poison value.
         if (n == 0) {
             EXPECT_TRUE(failure.Injected());
             EXPECT_EQ(nullptr, text);
             return true;
         }
         // The encoded text must be right even when the injected failure hit an allocation the
         // encoder could do without.
         EXPECT_STREQ("aGVsbG8hAP8Q", text);
         if (failure.Injected()) { // a failure it could do without
             free(text);
             return true;
         }
         unsigned char *data = Poison<unsigned char>();
         unsigned int length = 77;
         // Armed past the allocations the encoder saw, so the failure lands inside the decoder.
         AllocationFailure later(index - failure.Seen());
         const unsigned int rc = ZAN_UTIL_Base64DecodeEx(text, static_cast<unsigned int>(n), &data, &length);
         later.Stop();
         free(text);
         if (rc != 0) {
             EXPECT_TRUE(later.Injected());
             EXPECT_EQ(1u, rc);
             // A failed decode sets data to null but leaves length at 77.
             EXPECT_EQ(nullptr, data);
             EXPECT_EQ(77u, length);
             return true;
         }
         EXPECT_EQ(0, memcmp(kBytes, data, sizeof kBytes));
         EXPECT_EQ(sizeof kBytes, length);
         free(data);
         return later.Injected();
     }},
    {"Base64EncodeEx",
     [](int index) {
         char *text = Poison<char>();
         unsigned int length = 77;
         AllocationFailure failure(index);
         // Three input bytes encode to exactly four characters, so length is 4.
         const unsigned int rc = ZAN_UTIL_Base64EncodeEx(kBytes, 3, &text, &length);
         failure.Stop();
         if (rc != 0) {
             EXPECT_TRUE(failure.Injected());
             EXPECT_EQ(1u, rc);
             EXPECT_EQ(nullptr, text);
             EXPECT_EQ(77u, length);
             return true;
         }
         EXPECT_STREQ("aGVs", text);
         EXPECT_EQ(4u, length);
         free(text);
         return failure.Injected();
     }},
    {"CallocVarg",
     [](int index) {
         void *second = Poison<void>();
         AllocationFailure failure(index);
         // Requests 8 bytes for the result and 16 for second, with a null pointer ending the list.
         // Success puts second 8 bytes past first in the same block, so one free releases both.
         void *first = __ZAN_UTIL_CallocVarg(8, &second, 16u, static_cast<void **>(nullptr));
         failure.Stop();
         if (first == nullptr) {
             EXPECT_TRUE(failure.Injected());
             // On failure second keeps its poison value.
             EXPECT_EQ(Poison<void>(), second);
             return true;
         }
         EXPECT_EQ(static_cast<char *>(first) + 8, second);
         free(first);
         return failure.Injected();
     }},
    {"GenRandomStr",
     [](int index) {
         char buffer[17];
         // Filled with '#' so each byte the call writes can be seen.
         memset(buffer, '#', sizeof buffer);
         AllocationFailure failure(index);
         const unsigned int rc = ZAN_UTIL_GenRandomStr(buffer, sizeof buffer);
         failure.Stop();
         if (rc != 0) {
             EXPECT_TRUE(failure.Injected());
             EXPECT_EQ(1u, rc);
             // A failure leaves all 17 bytes zero, not the '#' fill.
             EXPECT_EQ(std::string(sizeof buffer, '\0'), std::string(buffer, sizeof buffer));
             return true;
         }
         // On success there are 16 characters from the letters and digits and a terminator in the
         // last byte.
         EXPECT_EQ(16u, strlen(buffer));
         for (int i = 0; i < 16; ++i)
             EXPECT_NE(nullptr, strchr("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", buffer[i]));
         return failure.Injected();
     }},
    {"DlOpenAndDlSymFailing",
     [](int index) {
         UtilDlHandle dl;
         AllocationFailure failure(index);
         const unsigned int rc = ZAN_UTIL_DlOpen("librzd-no-such-module.so", &dl);
         failure.Stop();
         // The missing module gives this code whether or not an allocation failed. Only an
         // injected failure may leave dl.error null. The handle is closed either way.
         EXPECT_EQ(0x026F0007u, rc);
         EXPECT_TRUE(dl.error != nullptr || failure.Injected());
         ZAN_UTIL_DlClose(&dl);
         if (failure.Injected())
             return true;
         // Opened unhindered, so only the symbol lookup's allocations fail.
         EXPECT_EQ(0u, ZAN_UTIL_DlOpen("libc.so.6", &dl));
         void *symbol = Poison<void>();
         AllocationFailure later(index - failure.Seen());
         const unsigned int symRc = ZAN_UTIL_DlSym(&dl, "rzd_no_such_symbol", &symbol);
         later.Stop();
         EXPECT_EQ(0x026F0007u, symRc);
         EXPECT_TRUE(dl.error != nullptr || later.Injected());
         ZAN_UTIL_DlClose(&dl);
         return later.Injected();
     }},
    {"ChangeFileOrDirMode",
     [](int index) {
         const std::string path = PathOf("moded");
         WriteFile(path, "x");
         // Set to 0644 first so a failed call can be seen to leave the mode unchanged; success
         // must give 0700.
         chmod(path.c_str(), 0644);
         AllocationFailure failure(index);
         const unsigned int rc = ZAN_UTIL_ChangeFileOrDirMode("700", path.c_str(), 0);
         failure.Stop();
         struct stat st {};
         stat(path.c_str(), &st);
         if (rc != 0) {
             EXPECT_TRUE(failure.Injected());
             EXPECT_EQ(1u, rc);
             EXPECT_EQ(0644u, st.st_mode & 07777);
         } else {
             EXPECT_EQ(0700u, st.st_mode & 07777);
         }
         return failure.Injected();
     }},
    {"GetTotalMem",
     [](int index) {
         uint64_t total = 77;
         AllocationFailure failure(index);
         const unsigned int rc = ZAN_UTIL_GetTotalMem(2, &total);
         failure.Stop();
         if (rc != 0) {
             EXPECT_TRUE(failure.Injected());
             // Failure is reported as UTIL_ERR_FILE_OPEN and total keeps its 77.
             EXPECT_EQ(UTIL_ERR_FILE_OPEN, rc);
             EXPECT_EQ(77u, total);
         } else {
             EXPECT_GT(total, 0u);
         }
         return failure.Injected();
     }},
};

class EachAllocationFails : public testing::TestWithParam<Scenario> {};

TEST_P(EachAllocationFails, FailsCleanlyOrCompletes)
{
    // Runs the trial with index rising, to at most 200. failed counts the trials in which an
    // allocation was failed, so 0 means the call allocated nothing and 200 means it never reached
    // an unhindered run.
    const int failed = rzd::test::FailEachAllocation(GetParam().trial, 200);
    EXPECT_GT(failed, 0) << "the scenario made no allocation";
    EXPECT_LT(failed, 200) << "the scenario never ran unhindered";
    RecordProperty("allocations", failed);
    printf("%s: %d allocation calls failed in turn\n", GetParam().name, failed);
#if defined(__SANITIZE_ADDRESS__)
    // The leak check runs once all trials of the scenario are done; it returns 0 when no leak is
    // found.
    EXPECT_EQ(0, __lsan_do_recoverable_leak_check());
#endif
}

// Each scenario gets its name as its test name, so a failure names the call at fault.
INSTANTIATE_TEST_SUITE_P(Library, EachAllocationFails, testing::ValuesIn(kScenarios),
                         [](const testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

// The account calls never act on the wrong account when a lookup cannot be
// made: they fail instead. Each runs over fixture databases in a private
// mount namespace; the identity change in a child of its own per trial.
TEST(EachAllocationFailsInAccountCalls, NoCallActsOnAnotherAccount)
{
    rzd::test::TempDir dir;
    RZD_IN_MOUNT_NAMESPACE(([&dir] {
        using rzd::test::StatOf;
        // Fixture passwd and group files plus a routercapinfo line for wland, in place of the real
        // /etc inside the namespace.
        ASSERT_TRUE(rzd::test::FreshEtc({{"passwd", rzd::test::kFixturePasswd},
                                         {"group", rzd::test::kFixtureGroup},
                                         {"routercapinfo", "wland = 4096\n"}}));
        // The process's first account lookup sets up the name service; make it
        // here, unhindered (see the header's note on glibc).
        ZAN_UTIL_ChangeFileUGid("/nonexistent", "wland", "netgrp");

        int trial = 0;
        const int mkdirFailed = rzd::test::FailEachAllocation([&](int index) {
            // Each trial gets a new name, so a directory made by an earlier trial never stands in
            // the way.
            const std::string path = dir.File("made" + std::to_string(trial++));
            AllocationFailure failure(index);
            const unsigned int rc = ZAN_UTIL_Mkdir(path.c_str(), 0750, "netgrp");
            failure.Stop();
            if (rc != 0) {
                EXPECT_TRUE(failure.Injected());
                // A failed lookup must end with UTIL_ERR_CHOWN. On success the directory's group
                // is 5000.
                EXPECT_EQ(UTIL_ERR_CHOWN, rc);
            } else {
                EXPECT_EQ(5000u, StatOf(path).st_gid);
            }
            return failure.Injected();
        });

        const std::string file = dir.File("owned");
        ASSERT_TRUE(WriteFile(file, "x"));
        const int chownFailed = rzd::test::FailEachAllocation([&](int index) {
            // Root ownership is restored before every trial, so a failed call shows as an
            // unchanged 0:0.
            EXPECT_EQ(0, chown(file.c_str(), 0, 0));
            AllocationFailure failure(index);
            const unsigned int rc = ZAN_UTIL_ChangeFileUGid(file.c_str(), "wland", "netgrp");
            failure.Stop();
            const struct stat st = StatOf(file);
            if (rc != 0) {
                EXPECT_TRUE(failure.Injected());
                EXPECT_EQ(UTIL_ERR_CHOWN, rc);
                EXPECT_EQ(0u, st.st_uid);
                EXPECT_EQ(0u, st.st_gid);
            } else {
                // Success gives owner 4321 and group 5000. A failure must leave both at 0, never
                // one of them changed.
                EXPECT_EQ(4321u, st.st_uid);
                EXPECT_EQ(5000u, st.st_gid);
            }
            return failure.Injected();
        });

        // Each identity change in a child of its own. Exit code: bit 2 the
        // failure was injected; low bits 0 became wland, 1 refused with
        // `refusal` and still root, 2 anything else.
        const auto sweepIdentity = [](unsigned int (*call)(), unsigned int refusal) {
            return rzd::test::FailEachAllocation([call, refusal](int index) {
                // Flushed before fork so buffered output is not written twice, once by each
                // process.
                fflush(nullptr);
                const pid_t pid = fork();
                if (pid == 0) {
                    rzd::test::StdoutCapture quiet;
                    AllocationFailure failure(index);
                    const unsigned int rc = call();
                    failure.Stop();
                    // Outcome trace: rc 0 with uid 4321 gives 0; rc equal to refusal with uid
                    // still 0 gives 1; anything else, such as rc 0 while still root, gives 2.
                    const int outcome = rc == 0 && getuid() == 4321 ? 0 : rc == refusal && getuid() == 0 ? 1 : 2;
                    rzd::test::ExitChild((failure.Injected() ? 4 : 0) | outcome);
                }
                int status = 0;
                waitpid(pid, &status, 0);
                EXPECT_TRUE(WIFEXITED(status)) << status;
                const int code = WEXITSTATUS(status);
                const bool injected = (code & 4) != 0;
                // Outcome 0 is always accepted and 1 only with an injected failure. Outcome 2, a
                // wrong or partial identity change, always fails the check.
                EXPECT_TRUE((code & 3) == 0 || ((code & 3) == 1 && injected)) << index << ": " << code;
                return injected;
            });
        };
        // DropRootPrivileges refuses with UTIL_ERR_USER_NOT_FOUND, and ForceSetPrivileges with 1.
        const int dropFailed =
            sweepIdentity([] { return ZAN_UTIL_DropRootPrivileges("wland"); }, UTIL_ERR_USER_NOT_FOUND);
        const int forceFailed = sweepIdentity([] { return ZAN_UTIL_ForceSetPrivileges("wland"); }, 1u);
        EXPECT_GT(mkdirFailed, 0);
        EXPECT_GT(chownFailed, 0);
        EXPECT_GT(dropFailed, 0);
        EXPECT_GT(forceFailed, 0);
        printf("Mkdir: %d, ChangeFileUGid: %d, DropRootPrivileges: %d, ForceSetPrivileges: %d allocation "
               "calls failed in turn\n",
               mkdirFailed, chownFailed, dropFailed, forceFailed);
    }));
}

} // namespace

namespace {

// The answer kept for the life of the process is never one that a failed
// allocation made up: each trial runs in a fresh child whose mount table lists
// a "databak" area, and the call after the failing one must find it.
TEST(EachAllocationFailsInDatabakCheck, KeepsOnlyAnAnswerReadFromTheTable)
{
    rzd::test::TempDir dir;
    RZD_IN_MOUNT_NAMESPACE(([&dir] {
        const std::string area = dir.File("databak");
        // A tmpfs mounted at a path ending in "databak", so the namespace's mount table lists such
        // an area.
        ASSERT_EQ(0, mkdir(area.c_str(), 0700));
        ASSERT_EQ(0, mount("tmpfs", area.c_str(), "tmpfs", 0, nullptr));
        const int failed = rzd::test::FailEachAllocation([](int index) {
            // Flushed before fork so output buffered in the parent is not written again by the
            // child.
            fflush(nullptr);
            const pid_t pid = fork();
            if (pid == 0) {
                rzd::test::StdoutCapture quiet;
                AllocationFailure failure(index);
                // The first call runs under the failure and the second unhindered in the same
                // child, so a wrong answer kept by the first would show in the second.
                const unsigned int first = ZAN_UTIL_CheckDatabakExist();
                failure.Stop();
                const unsigned int second = ZAN_UTIL_CheckDatabakExist();
                quiet.Take();
                // Exit code: bit 16 for injection, bits 2-3 for the first result, bits 0-1 for the
                // second. For example, injected with first 2 and second 1 gives 16 | 8 | 1 = 25.
                rzd::test::ExitChild((failure.Injected() ? 16 : 0) | static_cast<int>(first << 2 | second));
            }
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status)) << status;
            const int code = WEXITSTATUS(status);
            const bool injected = (code & 16) != 0;
            const int first = (code >> 2) & 3;
            // The first result may be 2 only when the failure was injected. The second must always
            // be 1, the area found, so no failed answer was kept.
            EXPECT_TRUE(first == 1 || (first == 2 && injected)) << index << ": " << code;
            EXPECT_EQ(1, code & 3) << index;
            return injected;
        });
        EXPECT_GT(failed, 1);
        printf("CheckDatabakExist: %d allocation calls failed in turn\n", failed);
    }));
}

} // namespace

namespace {

// CPU usage runs top into /var/cpuinfo and reads it back: a fixture top and
// /var in a private mount namespace. Failures give their codes, never a
// figure, and the file never stays behind.
TEST(EachAllocationFailsInCpuUsage, FailsWithItsCodesAndRemovesTheFile)
{
    rzd::test::TempDir var;
    RZD_IN_MOUNT_NAMESPACE(([&var] {
        // /var is replaced by the temporary directory, and top by a script that prints one fixed
        // line.
        ASSERT_TRUE(rzd::test::BindDirectory(var.path(), "/var"));
        ASSERT_TRUE(rzd::test::PlaceFile("/bin/top", "#!/bin/sh\necho 'CPU: 0.0% nice 97.0% idle'\n"));
        ASSERT_EQ(0, chmod("/bin/top", 0755));
        const int failed = rzd::test::FailEachAllocation([](int index) {
            unsigned int usage = 12345;
            AllocationFailure failure(index);
            const unsigned int rc = ZAN_UTIL_GetCpuUsage(&usage);
            failure.Stop();
            if (rc != 0) {
                EXPECT_TRUE(failure.Injected());
                // Failures give one of these two codes and leave usage at 12345.
                EXPECT_TRUE(rc == 0x026F0005u || rc == 0x026F0006u) << std::hex << rc;
                EXPECT_EQ(12345u, usage);
            } else {
                // The expected 3 matches 100 minus the 97.0% idle on the fixture line.
                EXPECT_EQ(3u, usage);
            }
            // Every trial, failed or not, must leave no /var/cpuinfo behind.
            EXPECT_NE(0, access("/var/cpuinfo", F_OK));
            return failure.Injected();
        });
        EXPECT_GT(failed, 0);
        printf("GetCpuUsage: %d allocation calls failed in turn\n", failed);
    }));
}

} // namespace
