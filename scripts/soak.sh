#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Long soaks: 10,000 commands of every kind, then the variable store with
# writers killed at random for SECONDS (default 60), then a writer killed at
# every instruction of one SetValue, a repairer at every instruction of
# its repair, and the meetings of repairs with readers and pool calls at
# every step (whatever SECONDS: minutes to hours on i386, far longer with the
# sanitizers), and threads of one process while another remakes the module
# for SECONDS. Builds the tests of PRESET (default dev: sanitizers) and
# prints each soak's figures; exits non-zero when one fails. CI runs the
# short forms as part of the suite.
#   scripts/soak.sh [SECONDS] [PRESET]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
preset="${2:-dev}"
cmake --preset "$preset" >/dev/null
cmake --build "build/$preset" -j2 --target process_test gvar_test >/dev/null
export RZD_SOAK_SECONDS="$seconds"
status=0
for soak in "process_test ExecCmdSoak.*" "gvar_test GvarTest.SoakWithWritersKilledAtRandom" \
            "gvar_test GvarTest.WriterKilledAtEveryStepLeavesTheModuleWhole:GvarTest.RepairKilledAtEveryStepIsFinishedByTheNext" \
            "gvar_test GvarTest.ThreadsKeepWorkingWhileAnotherProcessRemakesTheModule" \
            "gvar_test GvarMeetingTest.*"; do
  set -- $soak
  if ! "build/$preset/tests/$1" --gtest_filter="$2" --gtest_brief=1; then
    status=1
  fi
done
exit "$status"
