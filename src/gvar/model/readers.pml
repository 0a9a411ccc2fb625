/* SPDX-License-Identifier: MIT */
/*
 * The journal's sequence word and the reads without the lock, as a Spin
 * model. store_protocol.md describes the protocol; scripts/check-model.sh
 * runs the checks. Each step names the function of src/gvar that takes it.
 *
 * Every change of a record, a value, the list or the index is made under a
 * change mark between GvarSequenceOdd and GvarSequenceEven, by a writer or a
 * repairer; the library's delete makes the word odd under its mark and
 * leaves it so. A reader (GvarReadUnlocked) tries: loads the word, the owner
 * word, copies the value into a stage, loads the word again, and keeps the
 * stage when the word was even and has not moved. With semaphore it tries
 * again while a live owner works (WriterAtWork), and takes the locked path
 * for a dead owner's mark, a damaged mark or an odd word nobody owns; without
 * semaphore it settles the journal between tries (waits for a live owner,
 * repairs a dead one). The ghost flag dirty[p] is set by every change step
 * while reader p is between its two loads of the word, or inside a read
 * under the lock: a read kept must not be dirty.
 *
 * Processes are slots 1..N; a slot's calls (-DOPS1..OPS3, a mask): 1 read,
 * 2 write (WRITES times), 4 the library's delete of the module (once in the
 * run). A killer kills any slot of KILLS (a mask) at any step, at most MAXK
 * times; the dead give their semaphore units back (SEM_UNDO) and stay dead.
 * Options: NOSEM (module without semaphore), ATTEMPTS (kAttempts, 3),
 * DAMAGE (a repair may find the module damaged), LONG_VALUES (a copy may be
 * longer than the stage: ZAN_GVAR_CopyValue gives it a stage of its size
 * and reads again, checked; a value that outgrows 3 stages, or no memory for
 * one, takes the locked path with semaphore and fails the call without),
 * CALLS_END (LIVENESS: every call of slot 1 ends, the call's
 * deadline counted as BUDGET looks, every wait for units may run out),
 * HOSTILE_SEQ (another user's process adds 1 to the word, up to 3 times: a
 * call must still end; reads are not checked then, since a process that can
 * write the word can make a torn read pass, as it could write the value
 * itself). Without CALLS_END, LIVENESS checks that an odd word is made even
 * unless the module is damaged or deleted, while a live process reads.
 *
 * What the model leaves out:
 *   - the mark's contents: a mark is its owner's slot, alive or dead, and the
 *     death test is exact (journal.pml checks pids, start times, zombies and
 *     reused pids, and the lock and repair protocol in full);
 *   - pool calls and their marks: they change no record, value, list or
 *     index, and a reader that sees their mark tries again or takes the
 *     locked path as for a writer's;
 *   - forged units, a header turned to -1, a broken journal block, a module
 *     without journal: a read under the lock beside a writer may then see
 *     half a value, as journal.pml says;
 *   - the memory order: steps run one at a time in one order for every
 *     process. The code's fences give that order for the words concerned:
 *     the release fence after the odd store keeps the change's stores after
 *     it, the acquire fence before the second load keeps the copy's loads
 *     before it;
 *   - the word's wrap: a reader stopped for 2^31 changes between its two
 *     loads could keep a torn copy;
 *   - the reader's yields and pauses, and the count of its tries and of its
 *     stages grown: the tries between two looks at WriterAtWork only read,
 *     so one stands for them all; the first look comes long before the
 *     call's deadline;
 *   - a lookup that meets broken words the word vouches for: ReadOnce's
 *     Damaged, which takes the locked path, where it is reported and the
 *     call fails (the records are not modelled);
 *   - ZAN_GVAR_LockModule: a writer whose change spans calls (W1-W4 in
 *     LockModule, its changes in place as W5, W6-W8 in UnlockModule), so the
 *     writer stands for it; the holder's own reads and pool calls, which go
 *     on under its mark without the checks, are not modelled;
 *   - the window and a removal behind the library's back (window.pml), and a
 *     delete that could not have the lock or the mark in time (it removes
 *     the segment unmarked, as ipcrm would).
 *
 * Broken rules, each kept to show the fault the checks find:
 *   SKIP_SEQ_CHECK   the reader keeps its copy without comparing the loads.
 *   REPAIR_NO_SEQ    a repair leaves the word alone.
 *   LONG_UNCHECKED   a copy longer than the stage takes the locked path, which
 *                    without semaphore reads unchecked (the first rule).
 */

#ifndef N
#define N 3
#endif
#ifndef OPS1
#define OPS1 1
#endif
#ifndef OPS2
#define OPS2 2
#endif
#ifndef OPS3
#define OPS3 0
#endif
#ifndef WRITES
#define WRITES 2
#endif
#ifndef MAXK
#define MAXK 1
#endif
#ifndef KILLS
#define KILLS 14
#endif
#ifndef ATTEMPTS
#define ATTEMPTS 3
#endif
#ifndef BUDGET
#define BUDGET 2
#endif

#define OPS(p) ((p) == 1 -> OPS1 : ((p) == 2 -> OPS2 : OPS3))
#define KILLABLE(p) ((KILLS >> (p)) & 1)
#define DAMAGED 7 /* kGvarDamagedMark */

#define E_READ 1
#define E_SETTLE 2
#define E_WRITE 3

byte seq;          /* the journal's sequence word */
byte mark;         /* the journal's owner word: the owner's slot, 0, DAMAGED */
bit pub = 1;       /* the segment's magic: cleared by the library's delete */
byte sem = 10;     /* the module semaphore's units */
byte held[N + 1];  /* units each process holds, given back at its death */
bit alive[8];
bit watch[N + 1];  /* ghost: reader p is between R1 and R4, or in a locked read */
bit dirty[N + 1];  /* ghost: a change step ran while watch[p] */
bit killreq[N + 1];
byte kills;
byte writes[N + 1];
bit deleted;       /* the delete was made (or begun) */
bit incall;        /* slot 1 is inside a store call */

#ifdef NOSEM
#define LOCKING 0
#define IF_LOCKING(...)
#else
#define LOCKING 1
#define IF_LOCKING(...) __VA_ARGS__
#endif

#define ODD (seq % 2 == 1)
#ifdef LIVENESS
#ifdef CALLS_END
ltl ends { [] (incall -> <> !incall) }
#else
ltl even { [] (ODD -> <> (!ODD || mark == DAMAGED || !pub)) }
#endif
#endif

/* A step that changes a record, a value, the list or the index: only the
 * mark's owner makes it, and every reader watching now reads dirty. */
#if N > 2
#define DIRTY3 dirty[3] = dirty[3] | watch[3]
#else
#define DIRTY3 skip
#endif
#ifdef HOSTILE_SEQ
#define CHANGE_STEP(say) atomic { assert(mark == me); say }
#else
#define CHANGE_STEP(say) \
	atomic { assert(mark == me); dirty[1] = dirty[1] | watch[1]; dirty[2] = dirty[2] | watch[2]; DIRTY3; say }
#endif

/* GvarSequenceOdd: s = load(sequence); store(sequence, s | 1); release
 * fence. GvarSequenceEven: store(sequence, odd + 1), release. */
#define SEQ_ODD odd = seq | 1; atomic { seq = odd; printf("%d makes the word %d\n", me, odd) }
#define SEQ_EVEN atomic { seq = odd + 1; printf("%d makes the word %d\n", me, seq) }
#ifdef REPAIR_NO_SEQ
#define REPAIR_ODD skip
#define REPAIR_EVEN skip
#else
#define REPAIR_ODD SEQ_ODD
#define REPAIR_EVEN SEQ_EVEN
#endif

#define SEM_TAKE(n) sem >= n -> sem = sem - n; held[me] = held[me] + n
#define SEM_POST(n) atomic { sem = sem + n; held[me] = held[me] - n }
/* WaitBounded: the units, or (CALLS_END) the call fails at its deadline. */
#ifdef CALLS_END
#define SEM_BOUNDED(n, failed) if :: atomic { SEM_TAKE(n) } :: goto failed fi
#define LOOK_AGAIN(failed) if :: looks > 0 -> looks-- :: else -> goto failed fi
#define CALL_START atomic { looks = BUDGET; incall = (me == 1) }
#define CALL_END atomic { incall = 0; looks = 0 }
#else
#define SEM_BOUNDED(n, failed) atomic { SEM_TAKE(n) }
#define LOOK_AGAIN(failed) skip
#define CALL_START skip
#define CALL_END skip
#endif

/* GvarClearMark: the state, then the owner word by compare-and-swap. */
#define CLEAR_OWN atomic { if :: mark == me -> mark = 0 :: else fi; printf("%d clears its mark\n", me) }

/* Repair, after the caller took a dead owner's mark over (P1): the word
 * odd (P2), the change settled, the pool and the index rebuilt (P3); a
 * damaged module keeps a damaged mark and the odd word (P4); else the word
 * even (P5) and the mark cleared (P6). */
#ifdef DAMAGE
#define DAMAGE_FOUND(failed) \
	if \
	:: atomic { if :: mark == me -> mark = DAMAGED :: else fi; printf("%d finds the module damaged\n", me) }; goto failed \
	:: skip \
	fi
#else
#define DAMAGE_FOUND(failed) skip
#endif
#define REPAIR(failed) \
	REPAIR_ODD;                                /* P2 Repair: GvarSequenceOdd */ \
	CHANGE_STEP(printf("%d settles the change\n", me)); /* P3 SettleChange */ \
	DAMAGE_FOUND(failed);                      /* P4 BgetTilingSound, SettleChange failed: CAS own -> kGvarDamagedMark */ \
	CHANGE_STEP(printf("%d rebuilds the pool and index\n", me)); /* P3 GvarIndexRelease, BgetRebuild, GvarIndexBuild */ \
	REPAIR_EVEN;                               /* P5 Repair: GvarSequenceEven */ \
	CLEAR_OWN                                  /* P6 Repair: GvarClearMark */

/* GvarSettle, for a change mark m met with `entry`: goes on after it when
 * the caller may go on (Write then owns the journal); to needlock when a
 * reader with semaphore must settle under the write lock; to failed when the
 * module is damaged, a wait ran out or the call's deadline passed. */
#define AWAITS(m, entry) (m != 0 && m != DAMAGED && !(LOCKING && entry == E_READ))
#define SETTLE(entry, needlock, failed) \
	do \
	:: m = mark;                                 /* the owner word, read once */ \
		if \
		:: m == 0 && entry != E_WRITE -> break \
		:: atomic { m == 0 && entry == E_WRITE -> /* (W2) CAS 0 -> own change mark */ \
			if :: mark == 0 -> mark = me; printf("%d marks\n", me); break :: else fi } \
		:: m == DAMAGED -> goto failed \
		:: m != 0 && m != DAMAGED && LOCKING && entry == E_READ -> goto needlock /* NeedWriteLock */ \
		:: atomic { AWAITS(m, entry) && !alive[m] ->  /* P1 TakeOverAndRepair: CAS dead mark -> own */ \
			ok = (mark == m); if :: ok -> mark = me; printf("%d takes over %d's mark\n", me, m) :: else fi }; \
			if :: ok -> REPAIR(failed); ok = 0 :: else fi \
		:: atomic { AWAITS(m, entry) && alive[m] && mark != m } /* AwaitOwner: the word changed */ \
		:: AWAITS(m, entry) && alive[m] -> goto failed /* AwaitOwner: the wait runs out */ \
		fi; \
		LOOK_AGAIN(failed) \
	od; \
	m = 0

/* ---------------------------------------------------------------- read */
/* ReadOnce, one look without the lock: to accepted, to moved (the word was
 * odd or moved, or the journal marked: Moved and Marked alike), or to
 * toolong (LONG_VALUES: a copy longer than the stage). */
#ifdef SKIP_SEQ_CHECK
#define SAME_SEQ true
#else
#define SAME_SEQ (s2 == s1)
#endif
#ifdef LONG_VALUES
#define TOO_LONG(toolong) if :: watch[me] = 0; goto toolong :: skip fi
#else
#define TOO_LONG(toolong) skip
#endif
/* An accepted read is clean. HOSTILE_SEQ: a process that writes the word
 * can make a torn read pass, as it could write the value itself. */
#ifdef HOSTILE_SEQ
#define CHECK_CLEAN dirty[me] = 0
#else
#define CHECK_CLEAN assert(!dirty[me]); dirty[me] = 0
#endif
#define READ_ONCE(accepted, moved, toolong) \
	atomic {                                       /* R1 load-acquire(sequence); odd: Moved */ \
		s1 = seq; printf("%d loads the word: %d\n", me, s1); \
		if :: s1 % 2 == 1 -> goto moved :: else -> watch[me] = 1; dirty[me] = 0 fi \
	}; \
	atomic {                                       /* R2 the owner word: Marked */ \
		if :: mark != 0 -> watch[me] = 0; goto moved :: else fi \
	}; \
	TOO_LONG(toolong);                             /* R3 GvarLookupRecord, GvarValueOf, the copy into the stage */ \
	atomic {                                       /* R4 acquire fence; load(sequence) */ \
		s2 = seq; watch[me] = 0; \
		if                                         /* R5 unchanged: Accepted, the stage copied out */ \
		:: SAME_SEQ -> printf("%d accepts %d..%d\n", me, s1, s2); CHECK_CLEAN; goto accepted \
		:: else -> goto moved \
		fi \
	}

/* FindValue under a held lock: no sequence check. */
#define READ_LOCKED \
	atomic { watch[me] = 1; dirty[me] = 0 }; \
	atomic { printf("%d reads under the lock\n", me); CHECK_CLEAN; watch[me] = 0 }

/* ZAN_GVAR_CopyValue (and GetValue, GetValueLength): GvarReadUnlocked, and
 * on UseLock a GvarLock(1 unit) and FindValue. */
inline reader()
{
	CALL_START;
	if
	:: !pub -> goto r_out                         /* GvarFindModule: the magic */
	:: else
	fi;
	tries = 0;
r_attempt:
	READ_ONCE(r_done, r_moved, r_grow);           /* GvarReadUnlocked: ReadOnce */
r_grow:                                           /* TooLong, in ZAN_GVAR_CopyValue */
#ifdef LONG_UNCHECKED
	goto r_uselock;
#else
	if
	:: goto r_attempt                             /* a stage of the value's size: GvarReadUnlocked again */
	:: LOCKING -> goto r_uselock                  /* outgrown 3 stages, or no memory: the read lock */
	:: !LOCKING -> goto r_out                     /* without semaphore: the call fails */
	fi;
#endif
r_moved:
#ifndef NOSEM
	atomic { s1 = 0; s2 = 0; if :: tries < ATTEMPTS -> tries++ :: else fi };
	/* kAttempts at once, then (yielding) up to kPatience; past it, each
	 * kPatience-th try asks WriterAtWork, each try checks the deadline. The
	 * tries between two asks only read: one stands for them all. */
	if
	:: tries < ATTEMPTS -> goto r_attempt
	:: else
	fi;
	m = mark;                                     /* WriterAtWork: the owner word */
	if
	:: m == 0 -> ok = (seq % 2 == 0)              /* WriterAtWork: a change just ended */
	:: m != 0 -> ok = (m != DAMAGED && alive[m])  /* WriterAtWork: GvarMarkAlive */
	fi;
	if
	:: !ok -> m = 0; goto r_uselock               /* a dead owner, or an odd word nobody owns */
	:: else -> atomic { ok = 0; m = 0 }
	fi;
	LOOK_AGAIN(r_out);                            /* GvarOutOfTime */
	goto r_attempt;
#else
	/* Without semaphore: settle, as a locked reader would, then again. */
	atomic { s1 = 0; s2 = 0 };
	LOOK_AGAIN(r_out);                            /* GvarOutOfTime */
	SETTLE(E_READ, r_out, r_out);                 /* GvarSettle(Read): waits for a live owner, repairs a dead one */
	if
	:: !pub -> goto r_out                         /* GvarIsPublished */
	:: else -> goto r_attempt                     /* (a pause when nobody owns the journal) */
	fi;
#endif
r_uselock:                                        /* UseLock */
	atomic { s1 = 0; s2 = 0; tries = 0; printf("%d takes the locked path\n", me) };
	/* GvarLock with 1 unit: GvarLock::Take */
	IF_LOCKING(SEM_BOUNDED(1, r_out));            /* WaitBounded: while a writer holds 10, waits */
	SETTLE(E_READ, r_needlock, r_give);           /* GvarSettle(Read) */
	if
	:: !pub -> goto r_give                        /* Take: deleted meanwhile */
	:: else
	fi;
	READ_LOCKED;                                  /* FindValue */
r_give:
	IF_LOCKING(SEM_POST(1));                      /* ~GvarLock */
	goto r_out;
r_needlock:                                       /* NeedWriteLock: the repair needs the module whole */
	SEM_POST(1);                                  /* GvarLock::Give */
	SEM_BOUNDED(10, r_out);                       /* GvarLock(write): WaitBounded */
	SETTLE(E_SETTLE, r_give10, r_give10);         /* GvarSettle(Settle) */
	if
	:: !pub -> goto r_give10                      /* Take: deleted meanwhile */
	:: else
	fi;
	SEM_POST(10);                                 /* ~GvarLock */
	LOOK_AGAIN(r_out);
	goto r_uselock;
r_give10:
	SEM_POST(10);
	goto r_out;
r_done:
	atomic { s1 = 0; s2 = 0; tries = 0 };
r_out:
	CALL_END
}

/* --------------------------------------------------------------- write */
/* ZAN_GVAR_SetValue: GvarLock(10 units), StoreVariable through a
 * GvarJournalledWrite. */
inline writer()
{
	CALL_START;
	if
	:: !pub -> goto w_out                         /* GvarFindModule: the magic */
	:: else
	fi;
	IF_LOCKING(SEM_BOUNDED(10, w_out));           /* W1 GvarLock::Take: WaitBounded */
	SETTLE(E_SETTLE, w_give, w_give);             /* W1 GvarSettle(Settle) */
	if
	:: !pub -> goto w_give                        /* W1 Take: deleted meanwhile */
	:: else
	fi;
	SETTLE(E_WRITE, w_give, w_give);              /* W2 Begin: GvarSettle(Write) marks */
	if
	:: !pub -> CLEAR_OWN; goto w_give             /* W3 Begin: GvarIsPublished */
	:: else
	fi;
	SEQ_ODD;                                      /* W4 Begin: GvarSequenceOdd */
	CHANGE_STEP(printf("%d writes the value, commits, links it\n", me)); /* W5 AllocateValue, Commit, the record */
	CHANGE_STEP(printf("%d frees the old value, updates the index\n", me)); /* W5 ZAN_BGET_Free, the index */
	SEQ_EVEN;                                     /* W6 ~GvarJournalledWrite: GvarSequenceEven */
	CLEAR_OWN;                                    /* W7 ~GvarJournalledWrite: GvarClearMark */
w_give:
	IF_LOCKING(SEM_POST(10));                     /* W8 ~GvarLock */
w_out:
	odd = 0;
	CALL_END
}

/* -------------------------------------------------------------- delete */
/* ZAN_GVAR_DeleteModule: RemoveSegment, RemoveHeld. */
inline deleter()
{
	CALL_START;
	IF_LOCKING(SEM_BOUNDED(10, d_out));           /* GvarLock(write): WaitBounded */
	SETTLE(E_SETTLE, d_give, d_give);             /* GvarLock::Take: GvarSettle(Settle) */
	if
	:: !pub -> goto d_give                        /* Take: deleted meanwhile */
	:: else
	fi;
	SETTLE(E_WRITE, d_give, d_give);              /* RemoveHeld: GvarSettle(Write) marks */
	SEQ_ODD;                                      /* RemoveHeld: GvarSequenceOdd */
	if
	:: atomic { pub = 0; printf("%d removes and unpublishes the module\n", me) } /* shmctl(IPC_RMID), GvarUnpublish: the word stays odd */
	:: SEQ_EVEN                                   /* the kernel refuses the removal: GvarSequenceEven */
	fi;
	CLEAR_OWN;                                    /* RemoveHeld: GvarClearMark */
d_give:
	IF_LOCKING(SEM_POST(10));                     /* ~GvarLock */
d_out:
	odd = 0;
	CALL_END
}

/* A call, left at any step when the process is killed: its units go back
 * (SEM_UNDO), its mark stays. */
#define CALL(call) \
	{ call } unless { \
		atomic { \
			killreq[me] -> \
			sem = sem + held[me]; held[me] = 0; \
			watch[me] = 0; dirty[me] = 0; alive[me] = 0; killreq[me] = 0; \
			if :: me == 1 -> incall = 0 :: else fi; \
			m = 0; odd = 0; s1 = 0; s2 = 0; tries = 0; ok = 0; \
			printf("%d killed\n", me) \
		} \
	}

proctype proc(byte me)
{
	byte m, odd, s1, s2, tries;
	bit ok;
#ifdef CALLS_END
	byte looks;
#endif
end_idle:
	do
	:: alive[me] && (OPS(me) & 1) -> CALL(reader())
	:: alive[me] && (OPS(me) & 2) && writes[me] < WRITES -> writes[me]++; CALL(writer())
	:: atomic { alive[me] && (OPS(me) & 4) && !deleted -> deleted = 1 }; CALL(deleter())
	od
}

#define KILL(p) :: atomic { kills < MAXK && alive[p] && KILLABLE(p) && !killreq[p] -> killreq[p] = 1; kills++ }
active proctype killer()
{
end_killer:
	do
	KILL(1)
	KILL(2)
#if N > 2
	KILL(3)
#endif
	od
}

#ifdef HOSTILE_SEQ
active proctype hostile()
{
	byte n;
end_hostile:
	do
	:: atomic { n < 3 -> seq++; n++; printf("(hostile) moves the word to %d\n", seq) }
	od
}
#endif

init
{
	atomic {
		alive[1] = 1; alive[2] = 1;
		run proc(1); run proc(2);
#if N > 2
		alive[3] = 1;
		run proc(3);
#endif
	}
}
