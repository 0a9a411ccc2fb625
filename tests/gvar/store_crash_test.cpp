// SPDX-License-Identifier: MIT
// A writer killed inside SetValue, at (nearly) every instruction of it: the
// writer runs under ptrace, single-stepped k steps and then killed, on a
// module made afresh for every k. After each kill the module must be whole
// again for the next lock holder: the lock back at 10 units, the variable
// holding its old or its new value, later writes working, the pool sound and
// no block lost. The short form tries kill points at a stride that keeps the
// test within a few seconds; the long form (RZD_SOAK_SECONDS, scripts/soak.sh)
// tries every instruction.
#include "gvar/store_stepping.h"

#include <cstdio>
#include <string>

namespace {

using rzd::test::GvarTest;
using rzd::test::SemValue;
using namespace rzd::test::stepping;

constexpr long kStepBudget = 30000; // single-steps per scenario in the short form

// Blocks are carved from the top of the free space down, a value before its
// record: creating 1, 2 and 3 lays out [free][R3][V3][R2][V2][R1][V1].
const Scenario kScenarios[] = {
    {"create", {{1, 20}}, {2, 24}},
    {"replace with a longer value", {{1, 12}, {2, 20}}, {1, 40}},
    {"replace with a shorter value", {{1, 40}, {2, 20}}, {1, 12}},
    {"delete", {{1, 20}, {2, 20}, {3, 20}}, {2, 0}},
    // Moving 3 leaves its old value free between R3 and R2; deleting 2 frees
    // V2 alone, then R2 between those two free blocks.
    {"delete merging both sides", {{1, 16}, {2, 16}, {3, 16}, {3, 100}}, {2, 0}},
    // Deleting 2 leaves a 56-byte hole (R2 24 + V2 32); a 48-byte value needs
    // exactly that block.
    {"value taking a whole free block", {{1, 8}, {2, 24}, {3, 8}, {2, 0}}, {4, 48}},
    // From 8 variables on, writers keep an id index: the 8th makes it, the
    // 13th outgrows its 16 slots, and a delete shifts its neighbours back.
    {"create making the index", {{1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {6, 8}, {7, 8}}, {8, 8}},
    {"create outgrowing the index",
     {{1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {6, 8}, {7, 8}, {8, 8}, {9, 8}, {10, 8}, {11, 8}, {12, 8}},
     {13, 8}},
    {"delete from the index", {{1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 8}, {6, 8}, {7, 8}, {8, 8}, {9, 8}}, {5, 0}},
};

TEST_F(GvarTest, WriterKilledAtEveryStepLeavesTheModuleWhole)
{
    ASSERT_EQ(ZAN_GVAR_Init(kModule, kSize), 0u);
    ASSERT_TRUE(FreshModule());
    const int32_t baseline = Header()->poolControl.totalloc;
    const bool everyStep = rzd::test::SoakSeconds() > 0;
    const OnOneCpu pinned;

    for (const Scenario &s : kScenarios) {
        ASSERT_TRUE(ModuleBefore(s)) << s.name;
        const LockWindow window = MeasureLock(s.write);
        if (const std::string why = CannotStep(window.run); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_TRUE(window.run.ended && window.run.error == 0)
            << s.name << ": the writer did not end within " << kMaxSteps << " steps (error " << window.run.error
            << ")";
        ASSERT_GT(window.first, 0) << s.name << ": the writer never held the lock";
        ASSERT_EQ(SemValue(Header()->semaphoreId), 10);
        ASSERT_EQ(Read(s.write.n), Value(s.write.n, s.write.length)) << s.name << ": the write did not land";

        const long from = window.From(), to = window.To();
        const long stride = everyStep ? 1 : StrideFor(from, to, 0, kStepBudget);
        Failures failures;
        long tried = 0, stepped = 0;
        for (long k = from; k <= to; k += stride, ++tried) {
            ASSERT_TRUE(ModuleBefore(s)) << s.name << ", kill point " << k;
            const StepRun run = StepWriter(s.write, k, nullptr);
            ASSERT_TRUE(!run.ended && run.error == 0 && run.steps == k)
                << s.name << ": the writer took another path at kill point " << k;
            stepped += k;
            failures.Add(k, CheckModule(WholeAfter(s, baseline)));
        }
        printf("%s: lock held for %ld of %ld steps (%ld-%ld); %ld kill points tried, %ld to %ld "
               "stride %ld, %ld steps in all\n",
               s.name, window.last - window.first + 1, window.run.steps, window.first, window.last, tried, from,
               to, stride, stepped);
        failures.Report(s.name);
    }
}

// The process repairing after a killed writer may be killed as well, at any
// step of its repair: the next lock holder then repairs after both. Each
// scenario's writer is killed halfway through its hold of the lock, then a
// second writer (of another variable) is stepped into the repair and killed.
TEST_F(GvarTest, RepairKilledAtEveryStepIsFinishedByTheNext)
{
    ASSERT_EQ(ZAN_GVAR_Init(kModule, kSize), 0u);
    ASSERT_TRUE(FreshModule());
    const int32_t baseline = Header()->poolControl.totalloc;
    const bool everyStep = rzd::test::SoakSeconds() > 0;
    const OnOneCpu pinned;
    const Write repairer{kOther, 12};

    for (const Scenario &s : kScenarios) {
        ASSERT_TRUE(ModuleBefore(s)) << s.name;
        const LockWindow writer = MeasureLock(s.write);
        if (const std::string why = CannotStep(writer.run); !why.empty())
            GTEST_SKIP() << why;
        ASSERT_GT(writer.first, 0) << s.name;
        const long k = (writer.first + writer.last) / 2;
        const auto killWriter = [&] { return ModuleBefore(s) && StepWriter(s.write, k, nullptr).steps == k; };

        ASSERT_TRUE(killWriter()) << s.name;
        const LockWindow repair = MeasureLock(repairer);
        ASSERT_TRUE(repair.run.ended && repair.first > 0) << s.name << ": the repairer did not run through";

        const long from = repair.From(), to = repair.To();
        const long stride = everyStep ? 1 : StrideFor(from, to, k, kStepBudget);
        Failures failures;
        long tried = 0;
        for (long j = from; j <= to; j += stride, ++tried) {
            ASSERT_TRUE(killWriter()) << s.name << ", kill point " << j;
            const StepRun run = StepWriter(repairer, j, nullptr);
            ASSERT_TRUE(!run.ended && run.error == 0 && run.steps == j)
                << s.name << ": the repairer took another path at kill point " << j;
            failures.Add(j, CheckModule(WholeAfter(s, baseline)));
        }
        printf("%s, writer killed at step %ld: the repairer held the lock for %ld of %ld steps; %ld kill "
               "points tried, stride %ld\n",
               s.name, k, repair.last - repair.first + 1, repair.run.steps, tried, stride);
        failures.Report(s.name);
    }
}

} // namespace
