#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the store's protocol models (src/gvar/model, described in
# src/gvar/store_protocol.md) with Spin: every configuration of the protocol
# the store keeps must pass its safety and liveness checks, and every
# configuration of an earlier rule (-DTODAY, and each flag that the models'
# headers name) must still show its fault, which keeps the models from
# passing for want of reach. Exits non-zero when any result is unexpected.
# Needs spin and gcc.
#   scripts/check-model.sh [-v]    -v: print the counterexamples too
set -euo pipefail
cd "$(dirname "$0")/.."
models="$PWD/src/gvar/model"
verbose=0
[[ "${1:-}" == -v ]] && verbose=1
command -v spin >/dev/null || { echo "check-model: spin is not installed"; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0

# check NAME EXPECT KIND MODEL [spin -D options...]
#   EXPECT pass, fail, or fail:TEXT (the fault found must name TEXT, e.g. the
#   assertion); KIND safety (depth-first), short (breadth-first, the
#   shortest counterexample) or liveness (acceptance cycles, weak fairness).
check() {
  local name=$1 expect=${2%%:*} fault= kind=$3 model=$4
  [[ $2 == *:* ]] && fault=${2#*:}
  shift 4
  local dir="$work/$name" cflags run
  mkdir -p "$dir"
  cp "$models/$model.pml" "$dir/"
  case $kind in
    safety) cflags="-DSAFETY -DCOLLAPSE"; run="-m2000000 -w22" ;;
    short) cflags="-DSAFETY -DBFS"; run="-w20" ;;
    liveness) cflags="-DCOLLAPSE -DNFAIR=3"; run="-a -f -m2000000 -w22"; set -- -DLIVENESS "$@" ;;
  esac
  (cd "$dir" && spin -a "$@" "$model.pml" >spin.log 2>&1 && gcc -O2 -w -DMEMLIM=1024 $cflags -o pan pan.c) ||
    { echo "FAIL  $name: the model does not build"; cat "$dir/spin.log"; failed=1; return; }
  local start=$SECONDS out errors states
  out="$(cd "$dir" && ./pan -n $run 2>&1)" || true
  errors="$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' <<<"$out")"
  states="$(sed -n 's/^ *\([0-9]*\) states, stored.*/\1/p' <<<"$out")"
  if grep -q -e 'out of memory' -e 'max search depth too small' <<<"$out" || [[ -z "$errors" ]]; then
    echo "FAIL  $name: the search did not complete"; echo "$out" | tail -n 20; failed=1; return
  fi
  local what="passes"
  ((errors > 0)) && what="fails: $(grep -m1 -o -e 'assertion violated.*(at' -e 'acceptance cycle' -e 'invalid end state' <<<"$out" | sed 's/ (at$//')"
  if [[ ($expect == pass && $errors == 0) || ($expect == fail && $errors != 0 && $what == *"$fault"*) ]]; then
    printf 'ok    %-37s %-9s %9s states %4ss  %s\n' "$name" "$kind" "$states" $((SECONDS - start)) "$what"
  else
    printf 'FAIL  %-37s %-9s %9s states %4ss  %s (expected to %s)\n' "$name" "$kind" "$states" $((SECONDS - start)) "$what" "$2"
    failed=1
  fi
  if ((errors > 0)) && [[ ($verbose == 1 || $expect == pass) && -f "$dir/$model.pml.trail" ]]; then
    (cd "$dir" && spin -t "$@" "$model.pml" 2>&1 | grep -E '^ +[0-9]+ [a-z(]|Error|failed|START OF CYCLE' | sed 's/^ */      /')
  fi
}

all="-DOPS1=15 -DOPS2=15"
echo "== journal, locks and repairs: the protocol kept"
check journal-sem-3procs-unserialised pass safety journal $all -DOPS3=9 -DMAXK=1 -DNOAPP
check journal-sem-3procs-2kills   pass safety   journal -DOPS1=15 -DOPS2=6 -DOPS3=9 -DMAXK=2
check journal-sem-2kills-unserialised pass safety journal -DN=2 $all -DMAXK=2 -DNOAPP
check journal-nosem-3procs-halfway pass safety  journal $all -DOPS3=9 -DMAXK=1 -DNOSEM -DABANDON
check journal-nosem-2kills-halfway pass safety  journal -DN=2 $all -DMAXK=2 -DNOSEM -DABANDON
check journal-sem-repaired        pass liveness journal -DN=2 $all -DMAXK=2
check journal-nosem-repaired      pass liveness journal -DN=2 $all -DMAXK=2 -DNOSEM
check journal-sem-zombies-kept    pass liveness journal -DN=2 $all -DMAXK=1 -DREAP=0
check journal-nosem-zombies-kept  pass liveness journal -DN=2 $all -DMAXK=1 -DREAP=0 -DNOSEM
echo "== journal: other users' processes, thread groups, no descriptor free"
check journal-sem-forged-units    pass safety   journal -DN=2 $all -DMAXK=2 -DNOAPP -DADD_UNITS=1
check journal-sem-swapped-marks   pass safety   journal -DN=2 $all -DMAXK=1 -DNOAPP -DSWAP_MARKS
check journal-sem-calls-end       pass liveness journal -DN=2 -DOPS1=15 -DOPS2=6 -DMAXK=0 -DMAXGEN=0 -DNOAPP -DSWAP_MARKS -DCALLS_END
check journal-nosem-calls-end     pass liveness journal -DN=2 -DOPS1=15 -DOPS2=6 -DMAXK=0 -DMAXGEN=0 -DNOSEM -DSWAP_MARKS -DCALLS_END
check journal-sem-leaders-nofd    pass safety   journal -DN=2 $all -DMAXK=1 -DNOAPP -DLEADER_EXITS=1 -DNOFD=1
check journal-nosem-leaders-nofd  pass safety   journal -DN=2 $all -DMAXK=1 -DNOSEM -DABANDON -DLEADER_EXITS=1 -DNOFD=1
check journal-sem-nofd-repaired   pass liveness journal -DN=2 $all -DMAXK=1 -DMAXGEN=0 -DLEADER_EXITS=1 -DNOFD=1
check journal-nosem-nofd-repaired pass liveness journal -DN=2 $all -DMAXK=1 -DMAXGEN=0 -DLEADER_EXITS=1 -DNOFD=1 -DNOSEM
check journal-sem-header-unlocked pass safety   journal -DN=2 $all -DMAXK=2 -DMAXGEN=0 -DUNLOCK_HEADER
check journal-sem-journal-broken  pass safety   journal -DN=2 $all -DMAXK=2 -DMAXGEN=0 -DNOAPP -DBREAK_JOURNAL
echo "== journal: what callers of a module without semaphore must keep"
check journal-nosem-readers-unkept fail:rbusy short journal -DNOSEM -DNOAPP -DN=2 -DOPS1=1 -DOPS2=2 -DMAXK=0 -DMAXGEN=0
check journal-sem-header-unlocked-readers fail:rbusy short journal -DN=2 -DOPS1=1 -DOPS2=2 -DMAXK=0 -DMAXGEN=0 -DUNLOCK_HEADER -DTORN_READS
echo "== the window of a process with threads: the rule kept"
check window-2threads             pass safety   window
check window-3threads-values      pass safety   window -DTHREADS=3 -DREMAKES=1 -DNOOPEN

three="-DMAXK=2 -DDAMAGE -DWRITES=1"
ends="-DCALLS_END -DHOSTILE_SEQ -DN=2 -DOPS1=3 -DOPS2=6 -DMAXK=1 -DKILLS=4 -DDAMAGE -DWRITES=1"
echo "== the sequence word and readers without the lock: the protocol kept"
check readers-sem-2writers-2kills      pass safety   readers $three -DOPS2=2 -DOPS3=3 -DLONG_VALUES
check readers-sem-delete-2kills        pass safety   readers $three -DOPS2=2 -DOPS3=5
check readers-nosem-2writers-2kills    pass safety   readers $three -DOPS2=2 -DOPS3=3 -DNOSEM -DLONG_VALUES
check readers-nosem-delete-2kills      pass safety   readers $three -DOPS2=3 -DOPS3=5 -DNOSEM
check readers-sem-made-even            pass liveness readers $three -DOPS2=3 -DOPS3=5 -DKILLS=12
check readers-nosem-made-even          pass liveness readers $three -DOPS2=3 -DOPS3=5 -DKILLS=12 -DNOSEM
check readers-sem-calls-end            pass liveness readers $ends
check readers-nosem-calls-end          pass liveness readers $ends -DNOSEM
echo "== readers: each broken rule must show its fault"
check readers-nosem-long-unchecked     fail:dirty short readers -DLONG_VALUES -DLONG_UNCHECKED -DNOSEM -DN=2 -DMAXK=0 -DWRITES=1
check readers-skip-seq-check           fail:dirty short readers -DSKIP_SEQ_CHECK -DN=2 -DMAXK=0 -DWRITES=1
check readers-nosem-skip-seq-check     fail:dirty short readers -DSKIP_SEQ_CHECK -DN=2 -DMAXK=0 -DWRITES=1 -DNOSEM
check readers-repair-keeps-sequence    fail:dirty short readers -DREPAIR_NO_SEQ -DOPS3=1 -DWRITES=1 -DMAXK=1 -DKILLS=4

today="-DTODAY -DZOMBIES=0 -DMAXGEN=0"
echo "== the earlier protocol: each fault must still be found"
check today-two-repairers         fail short    journal $today -DOPS1=2 -DOPS2=8 -DOPS3=1 -DKILLS=2 -DNOENTRY -DNOWHOLE
check today-pool-during-repair    fail short    journal $today -DOPS1=2 -DOPS2=4 -DOPS3=1 -DKILLS=2
check today-zombie-writer         fail short    journal -DTODAY -DREAP=0 -DMAXGEN=0 -DN=2 -DOPS1=2 -DOPS2=4 -DKILLS=2
check today-reused-pid            fail short    journal -DTODAY -DZOMBIES=0 -DMAXGEN=1 -DN=2 -DOPS1=2 -DOPS2=4 -DKILLS=2
check today-nosem-zombie-reader   fail short    journal -DTODAY -DNOSEM -DREAP=0 -DMAXGEN=0 -DN=2 -DOPS1=2 -DOPS2=1 -DKILLS=2
check today-nosem-zombie-liveness fail liveness journal -DTODAY -DNOSEM -DREAP=0 -DMAXGEN=0 -DN=2 $all -DMAXK=1
check today-nosem-claim-loser     fail short    journal $today -DNOSEM -DOPS1=2 -DOPS2=1 -DOPS3=1 -DKILLS=2
check today-counters-drift        fail short    journal $today -DN=2 -DOPS1=2 -DOPS2=2 -DKILLS=2
check today-pool-call-killed      fail short    journal $today -DOPS1=4 -DOPS2=2 -DOPS3=1 -DKILLS=2
check today-own-mark-overwritten  fail short    journal $today -DNOSEM -DABANDON -DN=2 -DOPS1=2 -DOPS2=1 -DKILLS=2
check today-window-moves-inside   fail short    window -DTODAY -DNOOPEN
check today-window-moves-back     fail short    window -DTODAY -DNOOPEN -DNOINSIDE
check today-window-lost-write     fail short    window -DTODAY -DNOOPEN -DNOINSIDE -DNOBACK

two="-DN=2 -DMAXK=0 -DMAXGEN=0"
echo "== the rules before the last mend: each fault must still be found"
check stale-window                fail:deletedAt short window -DSTALE_WINDOW -DNOOPEN
check unmarked-delete             fail:deletedAt short window -DUNMARKED_DELETE -DNOOPEN
check units-prove-death           fail:busy short journal -DUNITS_PROVE_DEATH $two -DOPS1=2 -DOPS2=2 -DNOAPP -DADD_UNITS=1
check wait-per-owner              fail:acceptance liveness journal -DWAIT_PER_OWNER $two -DOPS1=15 -DOPS2=0 -DSWAP_MARKS -DCALLS_END
check deadline-in-waits           fail:acceptance liveness journal -DDEADLINE_IN_WAITS $two -DOPS1=15 -DOPS2=0 -DSWAP_MARKS -DCALLS_END
check leader-zombie-dead          fail:busy short journal -DLEADER_ZOMBIE_DEAD $two -DOPS1=6 -DOPS2=6 -DNOAPP -DLEADER_EXITS=1
check cached-start0               fail:busy short journal -DCACHED_START0 $two -DOPS1=6 -DOPS2=6 -DNOAPP -DNOFD=1
check plain-clear                 fail:mark==my short journal -DPLAIN_CLEAR -DLEADER_ZOMBIE_DEAD $two -DOPS1=6 -DOPS2=6 -DNOAPP -DLEADER_EXITS=1 -DNOONE -DNOWHOLE -DNODRIFT
check header-unlocked-dead-units  fail:busy short journal -DUNITS_PROVE_DEATH $two -DOPS1=2 -DOPS2=2 -DNOAPP -DUNLOCK_HEADER
check forged-journal              fail:busy short journal -DFORGED_JOURNAL $two -DOPS1=6 -DOPS2=6 -DNOAPP -DBREAK_JOURNAL
exit $failed
