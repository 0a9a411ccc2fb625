// SPDX-License-Identifier: MIT
// Threads of one process reading and writing a module while another process
// deletes it and makes it again, over and over: the module's window moves
// under the threads (the first call to notice follows the module to its new
// segment). No call may crash, read a torn value, report a module damaged, or
// report a write done that is then not there although the module was not
// made again in between. A write reported done while one segment was the
// module's from the call's start to its end must be in that segment: the
// process making the module again reads every variable before each delete,
// so a write that went into a segment deleted before the call began counts
// as lost.
#include "ririzodizi.h"

#include "gvar/store_fixture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using rzd::test::FillValue;
using rzd::test::GvarTest;
using rzd::test::kMaxValue;
using rzd::test::Now;
using rzd::test::ValueChecks;
using rzd::test::VarId;

constexpr unsigned int kModule = 7;
constexpr unsigned int kSize = 65536;
constexpr unsigned int kGeneration = 100; // set in each new module by the process that makes it
constexpr unsigned int kWriters = 2;
constexpr unsigned int kReaders = 2;

constexpr size_t kMostWrites = 1 << 18; // writes kept per writer for the final check
constexpr size_t kMostModules = 1 << 15;

// A write reported done: when its call began and ended, and its seed.
struct Done {
    double start;
    double end;
    uint32_t seed;
};

// A module as its maker saw it: made no earlier than `made`, and holding, at
// `read`, the seeds seen[] of the writers' variables (0: none yet).
struct Made {
    double made;
    double read;
    uint32_t seen[kWriters];
};

// Shared by the test and its two processes; the test checks it at the end.
struct Record {
    Done done[kWriters][kMostWrites];
    size_t doneCount[kWriters];
    Made made[kMostModules];
    size_t madeCount;
};

// What the threads saw, sent to the test through a pipe.
struct Tally {
    long writes = 0;  // writes reported done
    long checked = 0; // of those, read back within one generation of the module
    long lost = 0;    // of those, not read back as written
    long reads = 0;   // values read by the readers
    long torn = 0;    // of those, not one whole write
};

// The module's generation: 0 when it cannot be read (the module is gone, or
// made again but not yet numbered).
uint32_t Generation()
{
    uint32_t generation = 0;
    if (ZAN_GVAR_CopyValue(VarId(kModule, kGeneration), &generation, sizeof generation) != 0)
        return 0;
    return generation;
}

// Sets its own variable, then reads it back. The write counts as lost when
// it reads back otherwise while the module's generation is the same before
// the write and after the read: the module was not made again in between.
void Writer(unsigned int n, double until, Tally &tally, Record &record)
{
    unsigned char value[kMaxValue];
    unsigned char back[kMaxValue];
    for (uint32_t seed = n * 7919; Now() < until; seed += 13) {
        const uint32_t before = Generation();
        const unsigned int length = FillValue(value, seed);
        const double start = Now();
        if (ZAN_GVAR_SetValue(VarId(kModule, n), value, length) != 0)
            continue;
        const double end = Now();
        if (size_t &count = record.doneCount[n - 1]; count < kMostWrites)
            record.done[n - 1][count++] = Done{start, end, seed};
        ++tally.writes;
        memset(back, 0, sizeof back);
        const unsigned int rc = ZAN_GVAR_CopyValue(VarId(kModule, n), back, sizeof back);
        const uint32_t after = Generation();
        if (before == 0 || after != before)
            continue;
        ++tally.checked;
        if (rc != 0 || memcmp(back, value, length) != 0)
            ++tally.lost;
    }
}

// Reads the writers' variables: each is missing or one whole write.
void Reader(double until, Tally &tally)
{
    unsigned char value[kMaxValue];
    for (uint32_t i = 0; Now() < until; ++i) {
        memset(value, 0, sizeof value);
        if (ZAN_GVAR_CopyValue(VarId(kModule, 1 + i % kWriters), value, sizeof value) != 0)
            continue;
        uint32_t length;
        memcpy(&length, value, 4);
        ++tally.reads;
        if (length != 0 && !ValueChecks(value, length))
            ++tally.torn;
    }
}

// The threads' process: runs them all until `until` and sends their sums.
[[noreturn]] void ThreadsProcess(double until, int out, Record &record)
{
    std::vector<Tally> tallies(kWriters + kReaders);
    std::vector<std::thread> threads;
    for (unsigned int n = 0; n < kWriters + kReaders; ++n) {
        Tally &tally = tallies[n];
        if (n < kWriters)
            threads.emplace_back([n, until, &tally, &record] { Writer(1 + n, until, tally, record); });
        else
            threads.emplace_back([until, &tally] { Reader(until, tally); });
    }
    Tally sum;
    for (unsigned int n = 0; n < threads.size(); ++n) {
        threads[n].join();
        sum.writes += tallies[n].writes;
        sum.checked += tallies[n].checked;
        sum.lost += tallies[n].lost;
        sum.reads += tallies[n].reads;
        sum.torn += tallies[n].torn;
    }
    fflush(nullptr);
    rzd::test::ExitChild(write(out, &sum, sizeof sum) == sizeof sum ? 0 : 3);
}

// Notes the writers' seeds in the live module, as the last thing before it
// is deleted (or the run ends); false when a read fails.
bool NoteSeeds(Record &record)
{
    Made &module = record.made[record.madeCount];
    module.read = Now();
    for (unsigned int n = 0; n < kWriters; ++n) {
        unsigned char value[kMaxValue] = {};
        if (ZAN_GVAR_CopyValue(VarId(kModule, 1 + n), value, sizeof value) != 0)
            return false;
        memcpy(&module.seen[n], value + 4, 4);
    }
    return true;
}

// Deletes the module; the next one is made no earlier than now.
bool Delete(Record &record)
{
    if (ZAN_GVAR_DeleteModule(kModule) != 0)
        return false;
    if (record.madeCount + 1 < kMostModules)
        record.made[++record.madeCount].made = Now();
    return true;
}

// Deletes the module and makes it again until `until`, numbering each new
// one; exits 1 when a call fails.
[[noreturn]] void RemakingProcess(double until, int out, Record &record)
{
    long made = 0;
    for (uint32_t generation = 1; Now() < until; ++generation, ++made) {
        if (!NoteSeeds(record) || !Delete(record) || ZAN_GVAR_Init(kModule, kSize) != 0 ||
            ZAN_GVAR_SetValue(VarId(kModule, kGeneration), &generation, sizeof generation) != 0)
            _exit(1);
        usleep(1000); // the module lives a while, so that most writes are checked
    }
    if (!NoteSeeds(record))
        _exit(1);
    fflush(nullptr);
    rzd::test::ExitChild(write(out, &made, sizeof made) == sizeof made ? 0 : 3);
}

// The writes done while one module lived from their call's start to their
// call's end that its maker did not find there before deleting it.
long WritesNotInTheirModule(const Record &record, long *checked)
{
    long lost = 0;
    for (unsigned int n = 0; n < kWriters; ++n) {
        size_t module = 0;
        for (size_t i = 0; i < record.doneCount[n]; ++i) {
            const Done &write = record.done[n][i];
            while (module < record.madeCount && record.made[module + 1].made <= write.start)
                ++module;
            const Made &in = record.made[module];
            if (in.made > write.start || write.end > in.read)
                continue; // the module was made again during the call, or the write came after the last look
            ++*checked;
            if (in.seen[n] < write.seed) // seeds grow with each write of a writer
                ++lost;
        }
    }
    return lost;
}

// Forks body with its standard output sent to file; the child's pid.
pid_t Spawn(int file, const std::function<void()> &body)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        dup2(file, STDOUT_FILENO);
        body();
        _exit(99);
    }
    return pid;
}

std::string Status(int status)
{
    return WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                               : "exit status " + std::to_string(WEXITSTATUS(status));
}

TEST_F(GvarTest, ThreadsKeepWorkingWhileAnotherProcessRemakesTheModule)
{
    const int seconds = rzd::test::SoakSeconds() > 0 ? rzd::test::SoakSeconds() : 2;
    ASSERT_EQ(ZAN_GVAR_Init(kModule, kSize), 0u);
    const uint32_t first = 0;
    ASSERT_EQ(ZAN_GVAR_SetValue(VarId(kModule, kGeneration), &first, sizeof first), 0u);
    // The store's messages: the lookups that find no module print a warning.
    char name[] = "/tmp/rzd-threads-XXXXXX";
    const int messages = mkstemp(name);
    ASSERT_GE(messages, 0);
    unlink(name);
    int sums[2], count[2];
    ASSERT_EQ(pipe(sums), 0);
    ASSERT_EQ(pipe(count), 0);

    void *shared = mmap(nullptr, sizeof(Record), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto *record = new (shared) Record;
    record->made[0].made = Now();

    const double until = Now() + seconds;
    const pid_t threads = Spawn(messages, [&] { ThreadsProcess(until, sums[1], *record); });
    const pid_t remaker = Spawn(messages, [&] { RemakingProcess(until, count[1], *record); });
    int threadsStatus = 0, remakerStatus = 0;
    waitpid(threads, &threadsStatus, 0);
    waitpid(remaker, &remakerStatus, 0);
    EXPECT_TRUE(WIFEXITED(threadsStatus) && WEXITSTATUS(threadsStatus) == 0)
        << "the threads' process: " << Status(threadsStatus);
    EXPECT_TRUE(WIFEXITED(remakerStatus) && WEXITSTATUS(remakerStatus) == 0)
        << "the process making the module again: " << Status(remakerStatus);

    // Each sent its figures as it ended.
    Tally tally;
    long made = 0;
    const bool sent = threadsStatus == 0 && remakerStatus == 0;
    if (sent) {
        ASSERT_EQ(read(sums[0], &tally, sizeof tally), ssize_t(sizeof tally));
        ASSERT_EQ(read(count[0], &made, sizeof made), ssize_t(sizeof made));
    }
    for (const int end : {sums[0], sums[1], count[0], count[1]})
        close(end);
    std::string text(size_t(lseek(messages, 0, SEEK_END)), '\0');
    ASSERT_EQ(pread(messages, text.data(), text.size(), 0), ssize_t(text.size()));
    close(messages);

    long inTheirModule = 0;
    const long notInTheirModule = WritesNotInTheirModule(*record, &inTheirModule);
    munmap(shared, sizeof(Record));

    EXPECT_EQ(text.find("damaged"), std::string::npos) << text.substr(0, 2000);
    EXPECT_EQ(tally.torn, 0);
    EXPECT_EQ(tally.lost, 0);
    EXPECT_EQ(notInTheirModule, 0) << "of " << inTheirModule
                                   << " writes done while one module lived throughout their call";
    if (sent) {
        EXPECT_GT(made, 0);
        EXPECT_GT(tally.checked, 0);
        EXPECT_GT(tally.reads, 0);
    }
    printf("%d s: module made again %ld times; %ld writes done, %ld of them read back within one generation, "
           "%ld found by the module's maker; %ld reads\n",
           seconds, made, tally.writes, tally.checked, inTheirModule, tally.reads);
}

} // namespace
