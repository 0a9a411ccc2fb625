/* SPDX-License-Identifier: MIT */
/*
 * The store's lock, journal and repair protocol between processes, as a
 * Spin model. store_protocol.md describes the protocol and its invariants;
 * scripts/check-model.sh runs the checks. Each step names the function of
 * src/gvar that takes it.
 *
 * Built as is, the model is the protocol the store keeps. Each earlier rule
 * is kept behind a flag, to show what the checks catch in it:
 *   TODAY              the first protocol: kill(pid, 0) as death test, plain
 *                      stores of the mark, any mark claimed under the lock.
 *   UNITS_PROVE_DEATH  a holder of the write lock takes every change mark,
 *                      and every dead pool mark, for abandoned: forged units
 *                      let a second writer repair under a live one.
 *   WAIT_PER_OWNER     each wait for a live owner has its own bound, which
 *                      starts again whenever the owner word changes; turns
 *                      after a repair or a lost swap are not bounded at all:
 *                      a process swapping marks keeps a call for ever.
 *   DEADLINE_IN_WAITS  one deadline per call, but checked only inside the
 *                      waits: a process leaving dead marks, or taking the
 *                      word between a caller's look and its swap, keeps the
 *                      call repairing or swapping for ever.
 *   LEADER_ZOMBIE_DEAD a zombie leader counts as dead even while the other
 *                      threads of its process run.
 *   CACHED_START0      a process keeps its first mark even when its start
 *                      time could not be read (0), and a mark of start time
 *                      0 counts as dead.
 *   PLAIN_CLEAR        the owner clears the word with a plain store, over
 *                      whatever mark it holds by then (found only after a
 *                      wrong take-over, which another earlier rule makes).
 *   (the locking mode) is read from the header by each call, as the code
 *                      does: an Init without semaphore turns locking off for
 *                      every process of a live module, so a mode fixed per
 *                      segment would break it. A header changed under live
 *                      callers makes locked and unlocked callers meet: one
 *                      changer still holds (the death test), while a reader
 *                      running unlocked may see half a value, which the
 *                      header of the library says. TORN_READS checks reads
 *                      all the same, to show it.
 *   FORGED_JOURNAL     each call looks the journal up and, finding none,
 *                      writes unjournalled and runs pool calls unmarked.
 *
 * Abstraction. Processes are slots 1..N; a slot's pid stays its index when
 * the slot is reborn as a new process (a reused pid), which gen[] tells
 * apart. The module is one journal owner word and a few flags:
 *   mark      the journal's owner: pid, start (gen, or NOSTART when its
 *             maker could not read its start time) and role (change or
 *             pool) packed into one word, compared and swapped whole; 0 when
 *             unowned
 *   busy      live processes inside a pool or record change right now
 *   rbusy     those of them that touch records or values
 *   halfPool  a dead process left a pool change unfinished (the journal, or
 *             the pool's tiling, is all that is left of it)
 *   halfRec   a dead process left a record half written
 *   drift     the pool's allocation counters disagree with its blocks
 * A call's own serialisation is modelled as the callers must keep it: writers
 * and pool calls hold a callers' lock (app) that a dying process gives back;
 * on a module without semaphore readers hold it shared (appR). A killer
 * process kills any live slot at any step (at most MAXK times); the dead
 * process gives back its semaphore units (SEM_UNDO), stays a zombie until
 * reaped (when REAP), and its pid may be reused by a new process. Every
 * process finds the module (its mode, its journal) when it starts.
 * The reader is a read under the lock: with semaphore, the locked path that
 * a read without the lock falls back to; without, the settling between its
 * tries, with the read standing for one that takes the lock (a copy longer
 * than the stage). The reads without the lock, checked by the journal's
 * sequence word, are readers.pml's.
 *
 * The world (-D): N, MAXK, MAXGEN (rebirths per slot, at most 2), ZOMBIES
 * (0: the dead are reaped at once), REAP (0: zombies are never reaped),
 * ABANDON (a call left halfway by a living process), OPS1..OPS3 (calls per
 * slot: 1 read, 2 write, 4 pool call, 8 memory handle alone; 0 none), KILLS
 * (mask of killable slots), NOSEM (module without semaphore), NOAPP (callers
 * that keep nobody apart), LEADER_EXITS (times a main thread calls
 * pthread_exit while its process runs on), NOFD (times a process cannot read
 * its own start time: no descriptor free). And another user's process (pid
 * N + 1) that may: ADD_UNITS (times it adds 10 units to the semaphore),
 * SWAP_MARKS (take the journal when it is free and then swap it between two
 * live marks of its own, let it go, or leave a dead mark in it; N <= 2),
 * UNLOCK_HEADER (write -1 as the header's semaphore id), BREAK_JOURNAL
 * (overwrite the journal block's header, and maybe write it back).
 * With forged units a reader may read beside a writer and see half a value,
 * as from any process writing the segment: ADD_UNITS leaves the read check
 * out. A process that first finds the module after UNLOCK_HEADER or
 * BREAK_JOURNAL takes what it finds: their checks reuse no pid (MAXGEN=0).
 *
 * Checks: one changer, whole state at each change's start and at each read,
 * counters right, no deadlock; LIVENESS: every dead mark is repaired, or
 * with CALLS_END every call of slot 1 ends (the call's deadline as a budget
 * of BUDGET looks). NOONE, NOWHOLE, NODRIFT, NOENTRY leave out assertions,
 * to reach a given fault first.
 */

#ifndef N
#define N 3
#endif
#ifndef MAXK
#define MAXK 1
#endif
#ifndef MAXGEN
#define MAXGEN 1
#endif
#ifndef REAP
#define REAP 1
#endif
#ifndef ZOMBIES
#define ZOMBIES 1
#endif
#ifndef OPS1
#define OPS1 7
#endif
#ifndef OPS2
#define OPS2 7
#endif
#ifndef OPS3
#define OPS3 7
#endif
#ifndef KILLS
#define KILLS 14
#endif
#ifndef BUDGET
#define BUDGET 2
#endif

#define OPS(p) ((p) == 1 -> OPS1 : ((p) == 2 -> OPS2 : OPS3))
#define KILLABLE(p) ((KILLS >> (p)) & 1)
#define H (N + 1) /* the hostile process's pid */

#define GONE 0
#define RUN 1
#define ZOMB 2

#define CHANGE 1
#define POOL 2
#define NOSTART 3 /* the start field of a mark whose maker could not read it */
#define MK(p, g, r) ((p) + 4 * (g) + 16 * (r))
#define MP(m) ((m) % 4)
#define MG(m) (((m) / 4) % 4)
#define MR(m) ((m) / 16)
/* A mark in the counterexamples: pid.start.role, start ? when unread, role
 * c (change) or p (pool). */
#define MARK_ARGS(m) MP(m), (MG(m) == NOSTART -> 63 : 48 + MG(m)), (MR(m) == CHANGE -> 99 : 112)

/* What a call is about to do (GvarEntry). */
#define E_READ 1
#define E_SETTLE 2
#define E_WRITE 3
#define E_POOL 4
#define E_HANDLE 5

byte sem = 10;     /* the module semaphore's units */
byte held[N + 2];  /* units each process holds, given back at its death */
byte app;          /* callers' exclusive lock around writers and pool calls */
byte appR;         /* callers' shared lock of readers (module without semaphore) */
bit rheld[N + 2];
byte st[N + 2];
byte gen[N + 2];
byte mark;
byte ghostGen;     /* which process of the marked pid wrote the mark */
byte busy;
byte rbusy;
bit halfPool;
bit halfRec;
bit drift;
byte insec[N + 2]; /* 0, 1 inside a pool change, 2 inside a record change */
bit dPool[N + 2];  /* a death now leaves the journal's change unfinished */
bit dDrift[N + 2]; /* a death now leaves a counter one off */
bit killreq[N + 2];
bit abandonreq[N + 2];
byte kills;
bit leaderGone[N + 2]; /* the main thread exited; the process runs on */
byte lexits;
byte known[N + 2];     /* GvarOwnMark's cache: 0 none, 1 the start, 2 start 0 */
byte nofd;
bit hdrSem = 1;        /* the header names the semaphore (not -1) */
bit jrnl = 1;          /* the journal block's header and magic are whole */
bit jrnlWritten;       /* the hostile broke it once already */
bit hadJournal[N + 2]; /* the journal each process found with the module */
byte added;
bit incall;            /* slot 1 is inside a store call */

#ifdef NOSEM
#define NOSEM_FLAG 1
#else
#define NOSEM_FLAG 0
#endif

#ifdef TODAY
/* kill(pid, 0): a zombie and a new process with the pid both answer. */
#define ALIVE(m) (st[MP(m)] != GONE)
#else
/* GvarMarkAlive: /proc/PID/stat of the mark's pid. */
#ifdef LEADER_ZOMBIE_DEAD
#define RUNS(p) (st[p] == RUN && !leaderGone[p])
#else
#define RUNS(p) (st[p] == RUN) /* a zombie leader of running threads too */
#endif
#ifdef CACHED_START0
#define STARTED(m) (gen[MP(m)] == MG(m))
#else
#define STARTED(m) (gen[MP(m)] == MG(m) || MG(m) == NOSTART)
#endif
#define ALIVE(m) (RUNS(MP(m)) && STARTED(m))
#endif

/* A mark whose owner is gone: the property that it is eventually cleared. */
#if defined(TODAY) || defined(NOFD)
#define OWNER_GEN ghostGen
#else
#define OWNER_GEN MG(mark)
#endif
#define deadmark (mark != 0 && !(st[MP(mark)] == RUN && gen[MP(mark)] == OWNER_GEN))
#ifdef LIVENESS
#ifdef CALLS_END
ltl ends { [] (incall -> <> !incall) }
#else
ltl repaired { [] (deadmark -> <> !deadmark) }
#endif
#endif

#ifndef NOONE
#define CHECK_ONE assert(busy == 0)
#else
#define CHECK_ONE skip
#endif
#ifndef NOWHOLE
#define CHECK_WHOLE assert(!halfPool && !halfRec)
#define CHECK_READ assert(rbusy == 0 && !halfRec)
#else
#define CHECK_WHOLE skip
#define CHECK_READ skip
#endif
#if defined(ADD_UNITS) || (defined(UNLOCK_HEADER) && !defined(TORN_READS))
#undef CHECK_READ
#define CHECK_READ skip
#endif
#ifndef NODRIFT
#define CHECK_DRIFT assert(!drift)
#else
#define CHECK_DRIFT skip
#endif

/* The callers' own serialisation; NOAPP: callers that keep none. */
#ifdef NOAPP
#define APP_EXCL skip
#define APP_EXCL_END skip
#define APP_SHARED skip
#define APP_SHARED_END skip
#else
#define APP_EXCL atomic { app == 0 && appR == 0 -> app = me }
#define APP_EXCL_END app = 0
#define APP_SHARED atomic { app == 0 -> appR++; rheld[me] = 1 }
#define APP_SHARED_END atomic { appR--; rheld[me] = 0 }
#endif

#define SETMARK(v) mark = (v); ghostGen = gen[me]

/* A change of the pool (kind 1) or of records and values (kind 2) by this
 * process; the checks hold at its start. */
#ifndef NOENTRY
#define CHECK_ENTRY CHECK_ONE; CHECK_WHOLE; CHECK_DRIFT
#else
#define CHECK_ENTRY skip
#endif
#define ENTER(kind) atomic { CHECK_ENTRY; busy++; rbusy = rbusy + (kind - 1); insec[me] = kind }
#define LEAVE atomic { busy--; rbusy = rbusy - (insec[me] - 1); insec[me] = 0 }

#define SEM_TAKE(n) sem >= n -> sem = sem - n; held[me] = held[me] + n; printf("%d takes %d of the units\n", me, n)
#define SEM_WAIT(n) atomic { SEM_TAKE(n) }
#define SEM_POST(n) atomic { sem = sem + n; held[me] = held[me] - n }

#ifndef TODAY
/* The locking mode of the call, read from the header by each call (the
 * GvarLock constructor, EnterPool). */
#ifdef UNLOCK_HEADER
#define LOCKING locking
#define IF_LOCKING(...) if :: locking -> __VA_ARGS__ :: else fi
#define CALL_MODE(failed) locking = hdrSem
#else
#define LOCKING (!NOSEM_FLAG)
#ifdef NOSEM
#define IF_LOCKING(...)
#else
#define IF_LOCKING(...) __VA_ARGS__
#endif
#define CALL_MODE(failed)
#endif

/* WaitBounded (SemAdjustWithin up to the call's deadline): the units, or
 * the call fails; in the safety checks a wait for units is not given up. */
#ifdef CALLS_END
#define SEM_BOUNDED(n, failed) if :: atomic { SEM_TAKE(n) } :: goto failed fi
#else
#define SEM_BOUNDED(n, failed) SEM_WAIT(n)
#endif

/* GvarFindJournal, a look at the journal's block (GvarJournalOf): a module
 * that had a journal when the process first found it (GvarFindModule) and
 * shows none is damaged: the call fails. One that had none goes on without
 * (to `none`). FORGED_JOURNAL: none always goes on without. */
#ifdef BREAK_JOURNAL
#ifdef FORGED_JOURNAL
#define HAD_JOURNAL 0
#else
#define HAD_JOURNAL hadJournal[me]
#endif
#define JOURNAL(failed, none) \
	if \
	:: atomic { !jrnl && HAD_JOURNAL -> printf("%d finds no journal: damaged\n", me) }; goto failed \
	:: atomic { !jrnl && !HAD_JOURNAL -> printf("%d finds no journal: goes on without\n", me) }; goto none \
	:: else \
	fi
#else
#define JOURNAL(failed, none)
#endif

/* The call's one deadline (GvarSettle, GvarLock::Take and EnterPool check
 * it at each look at the owner word after the first): with CALLS_END a
 * budget of looks, LOOK_AGAIN at each turn and WAITED after a wait. In the
 * safety checks any wait may run out, which covers it. WAIT_PER_OWNER: no
 * deadline but each wait's own; DEADLINE_IN_WAITS: checked in waits only. */
#if defined(CALLS_END) && !defined(WAIT_PER_OWNER)
#define SPEND(failed) if :: looks > 0 -> looks-- :: else -> goto failed fi
#else
#define SPEND(failed)
#endif
#ifdef DEADLINE_IN_WAITS
#define LOOK_AGAIN(failed)
#define WAITED(failed) SPEND(failed)
#else
#define LOOK_AGAIN(failed) SPEND(failed)
#define WAITED(failed)
#endif

/* GvarOwnMark: the caller's mark in a role, its start time read once per
 * process; a start time that could not be read is not kept (CACHED_START0:
 * it is). */
#ifdef CACHED_START0
#define CACHE0 2
#else
#define CACHE0 0
#endif
#ifdef NOFD
#define OWN_MARK(role) \
	if \
	:: known[me] == 1 -> my = MK(me, gen[me], role) \
	:: known[me] == 2 -> my = MK(me, NOSTART, role) \
	:: known[me] == 0 && nofd < NOFD -> my = MK(me, NOSTART, role); known[me] = CACHE0; nofd++; \
		printf("%d cannot read its start time\n", me) \
	:: known[me] == 0 -> my = MK(me, gen[me], role); known[me] = 1 \
	fi
#else
#define OWN_MARK(role) my = MK(me, gen[me], role)
#endif

#ifdef NOFD
#define GHOST ghostGen = gen[me]
#else
#define GHOST
#endif
/* A compare-and-swap of the owner word from `from` to the caller's own mark
 * in `role` (my), then `then`; or else `otherwise`. */
#define CAS_OWN(from, role, then, otherwise) \
	if :: mark == from -> OWN_MARK(role); mark = my; GHOST; then :: else -> otherwise fi

/* GvarClearMark: the state, then the owner word, by compare-and-swap from
 * the caller's own mark; PLAIN_CLEAR: a plain store, which must then find
 * its own mark (nobody stores over another's). */
#ifdef PLAIN_CLEAR
#define CLEAR_OWN atomic { assert(mark == my); mark = 0; my = 0; dPool[me] = 0; printf("%d clears\n", me) }
#else
#define CLEAR_OWN atomic { if :: mark == my -> mark = 0 :: else fi; my = 0; dPool[me] = 0; printf("%d clears\n", me) }
#endif

/* The cases of GvarSettle for a mark m != 0 the caller met with `entry`:
 * WLH the write lock is held; LIVE_POOL a live pool call's mark; DEAD the
 * owner is dead (UNITS_PROVE_DEATH: under the write lock, every mark but a
 * live pool call's). EARLY: returns before taking over or waiting. */
#define WLH(entry) (LOCKING && (entry == E_SETTLE || entry == E_WRITE))
#define LIVE_POOL(m) (MR(m) == POOL && ALIVE(m))
#ifdef UNITS_PROVE_DEATH
#define DEAD(m, entry) (WLH(entry) -> !LIVE_POOL(m) : !ALIVE(m))
#else
#define DEAD(m, entry) (!ALIVE(m))
#endif
#define READY_BESIDE(m, entry) \
	((LOCKING && !WLH(entry) && entry == E_READ && LIVE_POOL(m)) || (WLH(entry) && entry == E_SETTLE && LIVE_POOL(m)))
#define NEEDS_LOCK(m, entry) (LOCKING && !WLH(entry) && !LIVE_POOL(m))
#define EARLY(m, entry) (READY_BESIDE(m, entry) || NEEDS_LOCK(m, entry))
#endif

/* Repair, after the caller took a dead owner's mark over: settles the change
 * the journal describes (SettleChange), rebuilds the pool (BgetRebuild),
 * clears the mark (GvarClearMark). A repair killed halfway is done again by
 * the next. */
#define REPAIR_START CHECK_ONE; busy++; rbusy++; insec[me] = 2; printf("%d repairs\n", me)
#ifdef TODAY
#define REPAIR_DRIFT
#define REPAIR_CLEAR atomic { mark = 0; printf("%d repaired\n", me) }
#else
#define REPAIR_DRIFT drift = 0; /* numrel is derived again from the blocks */
#define REPAIR_CLEAR CLEAR_OWN
#endif
#define REPAIR_REST \
	skip; \
	atomic { busy--; rbusy--; insec[me] = 0; halfPool = 0; halfRec = 0; ok = 0; REPAIR_DRIFT } \
	REPAIR_CLEAR
inline repair()
{
	atomic { REPAIR_START }
	REPAIR_REST
}

#ifdef TODAY
/* The claim of a repair: under the lock any mark counts as dead. */
inline claim(lockHeld)
{
	m = mark;
	ok = (m != 0 && (lockHeld || !ALIVE(m)));
	if
	:: ok -> atomic { if :: mark == m -> SETMARK(me); printf("%d claims %d\n", me, m) :: else -> ok = 0 fi }
	:: else
	fi
}
#else
/* GvarSettle: brings the journal to where the caller may go on. Goes on
 * after it when the caller may go on (Write and Pool then own the journal);
 * to needlock when the caller must settle under the write lock first; to
 * failed when a wait ran out or the call's deadline passed. (A macro: its
 * exits are the caller's labels.) */
#define GVAR_SETTLE(entry, needlock, failed) \
	do \
	:: m = mark;                                   /* the owner word, read once */ \
		if \
		:: m == 0 && entry != E_WRITE && entry != E_POOL -> break \
		:: atomic {                                /* compare-and-swap 0 -> GvarOwnMark */ \
			m == 0 && (entry == E_WRITE || entry == E_POOL) -> \
			CAS_OWN(0, (entry == E_WRITE -> CHANGE : POOL), \
				dPool[me] = 1; printf("%d marks %d.%c.%c\n", me, MARK_ARGS(my)); break, skip) \
		} \
		:: m != 0 && READY_BESIDE(m, entry) -> break   /* beside a live pool call */ \
		:: m != 0 && NEEDS_LOCK(m, entry) -> goto needlock \
		:: atomic {                                /* TakeOverAndRepair: the swap from m */ \
			m != 0 && !EARLY(m, entry) && DEAD(m, entry) -> \
			CAS_OWN(m, CHANGE, ok = 1; printf("%d claims %d.%c.%c\n", me, MARK_ARGS(m)); REPAIR_START, ok = 0) \
		} \
		if :: ok -> REPAIR_REST :: else fi \
		/* AwaitOwner: until the word changes or its owner dies, or the wait runs out */ \
		:: atomic { m != 0 && !EARLY(m, entry) && !DEAD(m, entry) && mark != m -> printf("%d waited for %d.%c.%c\n", me, MARK_ARGS(m)) }; \
			WAITED(failed) \
		:: atomic { m != 0 && !EARLY(m, entry) && !DEAD(m, entry) -> printf("%d gives up waiting for %d.%c.%c\n", me, MARK_ARGS(m)); goto failed } \
		fi; \
		LOOK_AGAIN(failed) \
	od

/* A reader or pool call that met NeedWriteLock settles under the write
 * lock, a GvarLock(write): GvarLock::Take (WaitBounded, GvarFindJournal,
 * GvarSettle(Settle)), then ~GvarLock; then it looks again (`again`) or
 * the call fails (`failed`). `give`, `unlock`: its own labels. */
#define WRITE_LOCK_SETTLE(again, failed, give, unlock) \
	SEM_BOUNDED(10, failed); \
	JOURNAL(give, unlock); \
	GVAR_SETTLE(E_SETTLE, give, give); \
unlock: \
	SEM_POST(10); \
	LOOK_AGAIN(failed); \
	goto again; \
give: \
	SEM_POST(10); \
	goto failed
#endif

/* A process dies (or, abandoning, leaves its call halfway and lives on). */
inline die(abandon)
{
	atomic {
		sem = sem + held[me]; held[me] = 0;
		if :: app == me -> app = 0 :: else fi;
		if :: rheld[me] -> appR--; rheld[me] = 0 :: else fi;
		if
		:: insec[me] != 0 ->
			busy--; halfPool = 1;
			if :: insec[me] == 2 -> rbusy--; halfRec = 1 :: else fi;
			insec[me] = 0
		:: else
		fi;
		if :: dPool[me] -> halfPool = 1 :: else fi;
		if :: dDrift[me] -> drift = 1 :: else fi;
		dPool[me] = 0; dDrift[me] = 0;
		killreq[me] = 0; abandonreq[me] = 0;
#ifndef TODAY
		my = 0;
#endif
		if :: me == 1 -> incall = 0 :: else fi;
		if
		:: !abandon -> st[me] = (ZOMBIES -> ZOMB : GONE); leaderGone[me] = 0; printf("%d killed\n", me)
		:: else -> printf("%d leaves its call halfway\n", me)
		fi;
		ok = 0
	}
}

/* The call's start in GvarFindModule (its deadline set), and its end. */
#ifdef CALLS_END
#define CALL_START atomic { looks = BUDGET; if :: me == 1 -> incall = 1 :: else fi }
#define CALL_END if :: me == 1 -> incall = 0 :: else fi
#else
#define CALL_START
#define CALL_END
#endif

/* ---------------------------------------------------------------- read */
/* ZAN_GVAR_CopyValue: GvarLock with 1 unit (GvarLock::Take), FindValue. */
inline reader()
{
#ifdef TODAY
	skip;
#ifdef NOSEM
	APP_SHARED
#endif
r_take:
#ifndef NOSEM
	SEM_WAIT(1);
#endif
	m = mark;
	if
	:: m == 0 -> goto r_read
	:: else
	fi;
#ifndef NOSEM
	/* Readers share the module: the repair needs it whole. */
	SEM_POST(1);
	SEM_WAIT(10);
	claim(1);
	if :: ok -> repair() :: else fi;
	SEM_POST(10);
	goto r_take;
#else
	claim(0);
	if :: ok -> repair() :: else fi;
	goto r_read; /* claimed or not, it reads */
#endif
r_read:
	atomic { CHECK_READ; printf("%d reads\n", me) }
#ifndef NOSEM
	SEM_POST(1);
#endif
#ifdef NOSEM
	APP_SHARED_END
#endif
#else /* !TODAY */
#ifdef NOSEM
	APP_SHARED;                                   /* the callers' duty */
#else
	skip;
#endif
	CALL_START;
	CALL_MODE(r_out);                             /* GvarLock: the header's mode */
r_take:                                           /* GvarLock::Take, 1 unit */
	IF_LOCKING(SEM_BOUNDED(1, r_out));            /* WaitBounded */
	JOURNAL(r_give, r_read);                      /* GvarFindJournal */
	GVAR_SETTLE(E_READ, r_lock, r_give);          /* GvarSettle(Read) */
	goto r_read;
r_lock:                                           /* NeedWriteLock: the repair needs the module whole */
	SEM_POST(1);                                  /* GvarLock::Give */
	WRITE_LOCK_SETTLE(r_take, r_out, r_give10, r_unlock); /* GvarLock(write); again */
r_read:
	atomic { printf("%d reads\n", me); CHECK_READ }   /* FindValue */
r_give:
	IF_LOCKING(SEM_POST(1));                      /* ~GvarLock */
r_out:
	CALL_END;
#ifdef NOSEM
	APP_SHARED_END
#else
	skip
#endif
#endif
}

/* --------------------------------------------------------------- write */
/* StoreVariable replacing a value: the new block (AllocateValue), the
 * commit (Commit), the record, the old block (ZAN_BGET_Free); the pool's
 * steps keep the tiling and leave a counter one off between their two
 * stores. */
inline change_steps()
{
	ENTER(1);
	dDrift[me] = 1; /* the size store made the block allocated */
	dDrift[me] = 0; /* numget */
	LEAVE;
	printf("%d commits\n", me);
	ENTER(2);       /* record value and length: two stores */
	skip;
	LEAVE;
	ENTER(1);       /* releasing the old block */
	dDrift[me] = 1; /* numrel */
	dDrift[me] = 0; /* the size store made it free */
	LEAVE;
}

/* ZAN_GVAR_SetValue: GvarLock with 10 units (GvarLock::Take), then
 * StoreVariable through a GvarJournalledWrite. */
inline writer()
{
	APP_EXCL;
#ifdef TODAY
#ifndef NOSEM
	SEM_WAIT(10);
#endif
	m = mark;
	if
	:: m != 0 ->
#ifdef NOSEM
		claim(0);
#else
		claim(1);
#endif
		if :: ok -> repair() :: else fi
	:: else
	fi;
	/* the journal's words, then the mark: a plain store */
	atomic { SETMARK(me); dPool[me] = 1; printf("%d marks\n", me) }
	change_steps();
	atomic { mark = 0; dPool[me] = 0; printf("%d clears\n", me) }
#ifndef NOSEM
	SEM_POST(10);
#endif
#else /* !TODAY */
	CALL_START;
	CALL_MODE(w_out);                             /* GvarLock: the header's mode */
	IF_LOCKING(SEM_BOUNDED(10, w_out));           /* GvarLock::Take: WaitBounded */
	JOURNAL(w_give, w_held);                      /* GvarFindJournal */
	GVAR_SETTLE(E_SETTLE, w_give, w_give);        /* GvarSettle(Settle) */
w_held:                                           /* StoreVariable */
	JOURNAL(w_give, w_plain);                     /* GvarJournalledWrite::Begin: GvarFindJournal */
	GVAR_SETTLE(E_WRITE, w_give, w_give);         /* Begin: GvarSettle(Write) marks */
	change_steps();
	CLEAR_OWN;                                    /* ~GvarJournalledWrite: GvarClearMark */
	goto w_give;
w_plain:
	change_steps();                               /* a module without journal: a scratch one */
w_give:
	IF_LOCKING(SEM_POST(10));                     /* ~GvarLock: GvarLock::Give */
w_out:
	CALL_END;
#endif
	APP_EXCL_END
}

/* ----------------------------------------------------------- pool call */
/* ZAN_GVAR_Malloc and the rest: WithPool, EnterPool, the pool call. */
inline poolcall()
{
	APP_EXCL;
#ifdef TODAY
	/* GetMemHandle: a repair only for a marked process that is gone */
	claim(0);
	if :: ok -> repair() :: else fi;
	ENTER(1);
	dDrift[me] = 1;
	dDrift[me] = 0;
	LEAVE;
#else
	CALL_START;
	CALL_MODE(p_out);                             /* EnterPool: the header's mode */
	JOURNAL(p_out, p_plain);                      /* EnterPool: GvarFindJournal */
p_settle:
	GVAR_SETTLE(E_POOL, p_lock, p_out);           /* GvarSettle(Pool) marks */
	ENTER(1);                                     /* call(pool) */
	dDrift[me] = 1;
	dDrift[me] = 0;
	LEAVE;
	CLEAR_OWN;                                    /* WithPool: GvarClearMark */
	goto p_out;
p_lock:                                           /* NeedWriteLock */
	WRITE_LOCK_SETTLE(p_settle, p_out, p_give, p_unlock); /* GvarLock(write); EnterPool: again */
p_plain:
	ENTER(1);                                     /* call(pool): a module without journal */
	dDrift[me] = 1;
	dDrift[me] = 0;
	LEAVE;
p_out:
	CALL_END;
#endif
	APP_EXCL_END
}

/* ------------------------------------------------------ memory handle */
/* ZAN_UTIL_GVarGetMemHandle: EnterPool(Handle); the caller then works on
 * the pool itself. */
inline handle()
{
#ifdef TODAY
	claim(0);
	if :: ok -> repair() :: else fi
#else
	skip;
	CALL_START;
	CALL_MODE(h_out);                             /* EnterPool: the header's mode */
	JOURNAL(h_out, h_out);                        /* EnterPool: GvarFindJournal */
h_settle:
	GVAR_SETTLE(E_HANDLE, h_lock, h_out);         /* GvarSettle(Handle) */
	goto h_out;
h_lock:                                           /* NeedWriteLock */
	WRITE_LOCK_SETTLE(h_settle, h_out, h_give, h_unlock); /* GvarLock(write); EnterPool: again */
h_out:
	CALL_END
#endif
}

proctype proc(byte me)
{
	byte m;
	bit ok;
#ifndef TODAY
	byte my;
#ifdef UNLOCK_HEADER
	bit locking;
#endif
#ifdef CALLS_END
	byte looks;
#endif
#endif
end_idle:
	do
	:: st[me] == RUN && OPS(me) != 0 ->
		{
			if
			:: (OPS(me) & 1) -> reader()
			:: (OPS(me) & 2) -> writer()
			:: (OPS(me) & 4) -> poolcall()
			:: (OPS(me) & 8) -> handle()
			fi
		} unless {
			atomic { killreq[me] || abandonreq[me] -> ok = !killreq[me]; die(ok) }
		}
	:: st[me] == ZOMB && REAP -> st[me] = GONE
	:: st[me] == GONE && gen[me] < MAXGEN ->
		atomic { gen[me]++; st[me] = RUN; known[me] = 0; hadJournal[me] = jrnl; printf("%d reborn\n", me) }
	od
}

#define KILL(p) :: atomic { kills < MAXK && st[p] == RUN && KILLABLE(p) && !killreq[p] && !abandonreq[p] -> killreq[p] = 1; kills++ }
#ifdef ABANDON
#define LEAVE_HALFWAY(p) :: atomic { kills < MAXK && st[p] == RUN && KILLABLE(p) && !killreq[p] && !abandonreq[p] -> abandonreq[p] = 1; kills++ }
#else
#define LEAVE_HALFWAY(p)
#endif
#ifdef LEADER_EXITS
/* The main thread calls pthread_exit: /proc/PID/stat shows 'Z', the other
 * threads run on. */
#define EXIT_LEADER(p) :: atomic { lexits < LEADER_EXITS && st[p] == RUN && !leaderGone[p] -> leaderGone[p] = 1; lexits++; printf("%d leader exits, its threads run on\n", p) }
#else
#define EXIT_LEADER(p)
#endif

active proctype killer()
{
end_killer:
	do
	KILL(1)
	KILL(2)
	LEAVE_HALFWAY(1)
	LEAVE_HALFWAY(2)
	EXIT_LEADER(1)
	EXIT_LEADER(2)
#if N > 2
	KILL(3)
	LEAVE_HALFWAY(3)
	EXIT_LEADER(3)
#endif
	od
}

#if defined(ADD_UNITS) || defined(SWAP_MARKS) || defined(UNLOCK_HEADER) || defined(BREAK_JOURNAL)
/* Another user's process, with the same access to the semaphore and the
 * segment as the store's callers. */
active proctype hostile()
{
end_hostile:
	do
#ifdef ADD_UNITS
	:: atomic { added < ADD_UNITS -> sem = sem + 10; added++; printf("%d (hostile) adds 10 units\n", H) }
#endif
#ifdef SWAP_MARKS
	:: atomic { mark == 0 -> mark = MK(H, 0, POOL); printf("%d (hostile) marks\n", H) }
	:: atomic { mark == MK(H, 0, POOL) -> mark = MK(H, 0, CHANGE); printf("%d (hostile) swaps\n", H) }
	:: atomic { mark == MK(H, 0, CHANGE) -> mark = MK(H, 0, POOL); printf("%d (hostile) swaps\n", H) }
	:: atomic { MP(mark) == H -> mark = 0; printf("%d (hostile) clears\n", H) }
	:: atomic { mark == MK(H, 0, CHANGE) -> mark = MK(H, 1, CHANGE); printf("%d (hostile) leaves a dead mark\n", H) }
#endif
#ifdef UNLOCK_HEADER
	:: atomic { hdrSem -> hdrSem = 0; printf("%d (hostile) writes -1 as semaphore id\n", H) }
#endif
#ifdef BREAK_JOURNAL
	:: atomic { jrnl && !jrnlWritten -> jrnl = 0; jrnlWritten = 1; printf("%d (hostile) breaks the journal block\n", H) }
	:: atomic { !jrnl -> jrnl = 1; printf("%d (hostile) writes it back\n", H) }
#endif
	od
}
#endif

init
{
	atomic {
		hdrSem = !NOSEM_FLAG;
		st[1] = RUN; st[2] = RUN;
		hadJournal[1] = 1; hadJournal[2] = 1; hadJournal[3] = 1;
		run proc(1); run proc(2);
#if N > 2
		st[3] = RUN;
		run proc(3);
#endif
#ifdef SWAP_MARKS
		st[H] = RUN;
#endif
	}
}
