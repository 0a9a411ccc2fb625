/* SPDX-License-Identifier: MIT */
/*
 * The store's lock, journal and repair protocol between processes, as a
 * Spin model. store_protocol.md describes the protocol and its invariants;
 * scripts/check-model.sh runs the checks.
 *
 * Built as is, the model is the protocol the store keeps. With -DTODAY it is
 * the earlier protocol, kept to show what the checks catch.
 *
 * Abstraction. Processes are slots 1..N; a slot's pid stays its index when
 * the slot is reborn as a new process (a reused pid), which gen[] tells
 * apart. The module is one journal owner word and a few flags:
 *   mark      the journal's owner: pid, gen and role (change or pool) packed
 *             into one word, compared and swapped whole; 0 when unowned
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
 * reaped (when REAP), and its pid may be reused by a new process.
 *
 * Options (-D): TODAY, NOSEM (module without semaphore), N, MAXK, MAXGEN
 * (rebirths per slot), ZOMBIES (0: the dead are reaped at once), REAP (0:
 * zombies are never reaped), ABANDON (a call
 * left halfway by a living process), OPS1..OPS3 (calls per slot: 1 read,
 * 2 write, 4 pool call, 8 memory handle alone), KILLS (mask of killable slots), NOAPP (callers that do not keep writers
 * and pool calls apart), NOONE, NOWHOLE,
 * NODRIFT, NOENTRY (leave out assertions, to reach a given fault first).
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

#define OPS(p) ((p) == 1 -> OPS1 : ((p) == 2 -> OPS2 : OPS3))
#define KILLABLE(p) ((KILLS >> (p)) & 1)

#define GONE 0
#define RUN 1
#define ZOMB 2

#define CHANGE 1
#define POOL 2
#define MK(p, g, r) ((p) + 4 * (g) + 16 * (r))
#define MP(m) ((m) % 4)
#define MG(m) (((m) / 4) % 4)
#define MR(m) ((m) / 16)

byte sem = 10;     /* the module semaphore's units */
byte held[N + 1];  /* units each process holds, given back at its death */
byte app;          /* callers' exclusive lock around writers and pool calls */
byte appR;         /* callers' shared lock of readers (module without semaphore) */
bit rheld[N + 1];
byte st[N + 1];
byte gen[N + 1];
byte mark;
byte ghostGen;     /* TODAY: which process of the marked pid wrote the mark */
byte busy;
byte rbusy;
bit halfPool;
bit halfRec;
bit drift;
byte insec[N + 1]; /* 0, 1 inside a pool change, 2 inside a record change */
bit dPool[N + 1];  /* a death now leaves the journal's change unfinished */
bit dDrift[N + 1]; /* a death now leaves a counter one off */
bit killreq[N + 1];
bit abandonreq[N + 1];
byte kills;

#ifdef TODAY
/* kill(pid, 0): a zombie and a new process with the pid both answer. */
#define ALIVE(m) (st[MP(m)] != GONE)
#define OWNER_GEN ghostGen
#define MYMARK(role) (me)
#else
/* /proc/PID/stat: running, and started when the mark's writer started. */
#define ALIVE(m) (st[MP(m)] == RUN && gen[MP(m)] == MG(m))
#define OWNER_GEN MG(mark)
#define MYMARK(role) MK(me, gen[me], role)
#endif

/* A mark whose owner is gone: the property that it is eventually cleared. */
#define deadmark (mark != 0 && !(st[MP(mark)] == RUN && gen[MP(mark)] == OWNER_GEN))
#ifdef LIVENESS
ltl repaired { [] (deadmark -> <> !deadmark) }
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
#ifndef NODRIFT
#define CHECK_DRIFT assert(!drift)
#else
#define CHECK_DRIFT skip
#endif

#ifdef NOSEM
#define NOSEM_FLAG 1
#else
#define NOSEM_FLAG 0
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

#define SEM_WAIT(n) atomic { sem >= n -> sem = sem - n; held[me] = held[me] + n }
#define SEM_POST(n) atomic { sem = sem + n; held[me] = held[me] - n }

/* Settles the change the journal describes and rebuilds the pool: a repair
 * killed halfway is done again by the next. */
inline repair()
{
	atomic { CHECK_ONE; busy++; rbusy++; insec[me] = 2; printf("%d repairs\n", me) }
	skip;
	atomic {
		busy--; rbusy--; insec[me] = 0; halfPool = 0; halfRec = 0;
#ifndef TODAY
		drift = 0; /* numrel is derived again from the blocks */
#endif
	}
	atomic { mark = 0; printf("%d repaired\n", me) }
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
/* Under the write lock a change mark is abandoned: it was made under the
 * lock. A pool mark is taken over only when its owner is dead. Returns with
 * the journal clear or owned by a live pool call. */
inline settle_locked()
{
	do
	:: m = mark;
		if
		:: m == 0 -> break
		:: m != 0 && MR(m) == POOL && ALIVE(m) -> break
		:: else ->
			atomic { if :: mark == m -> mark = MYMARK(CHANGE); ok = 1; printf("%d claims %d\n", me, m) :: else -> ok = 0 fi };
			if :: ok -> repair() :: else fi
		fi
	od
}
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
		if
		:: !abandon -> st[me] = (ZOMBIES -> ZOMB : GONE); printf("%d killed\n", me)
		:: else -> printf("%d leaves its call halfway\n", me)
		fi
	}
}

/* ---------------------------------------------------------------- read */
inline reader()
{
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
#if !defined(TODAY) && !defined(NOSEM)
	/* a live pool call: the holder of a unit keeps repairs out */
	:: m != 0 && MR(m) == POOL && ALIVE(m) -> goto r_read
#endif
	:: else
	fi;
#ifndef NOSEM
	/* Readers share the module: the repair needs it whole. */
	SEM_POST(1);
	SEM_WAIT(10);
#ifdef TODAY
	claim(1);
	if :: ok -> repair() :: else fi;
#else
	settle_locked();
#endif
	SEM_POST(10);
	goto r_take;
#else
#ifdef TODAY
	claim(0);
	if :: ok -> repair() :: else fi;
	goto r_read; /* claimed or not, it reads */
#else
	if
	:: !ALIVE(m) ->
		atomic { if :: mark == m -> mark = MYMARK(CHANGE); ok = 1; printf("%d claims %d\n", me, m) :: else -> ok = 0 fi };
		if :: ok -> repair() :: else fi
	:: else ->
		/* a live owner: wait, boundedly, until the mark changes or its owner dies */
		if
		:: mark != m || !ALIVE(m)
		:: true -> goto r_fail
		fi
	fi;
	goto r_take;
#endif
#endif
r_read:
	atomic { CHECK_READ; printf("%d reads\n", me) }
#ifndef NOSEM
	SEM_POST(1);
#endif
r_fail:
#ifdef NOSEM
	APP_SHARED_END
#endif
	skip
}

/* --------------------------------------------------------------- write */
/* SetValue replacing a value: the new block, the commit, the record, the
 * old block; the pool's steps keep the tiling and leave a counter one off
 * between their two stores. */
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

inline writer()
{
	APP_EXCL;
#ifndef NOSEM
	SEM_WAIT(10);
#endif
#ifdef TODAY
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
#else
w_mark:
	skip;
#ifndef NOSEM
	settle_locked();
#endif
	m = mark;
	if
	:: atomic { mark == 0 -> mark = MYMARK(CHANGE); dPool[me] = 1; printf("%d marks\n", me) }
#ifdef NOSEM
	:: m != 0 && !ALIVE(m) ->
		atomic { if :: mark == m -> mark = MYMARK(CHANGE); ok = 1; printf("%d claims %d\n", me, m) :: else -> ok = 0 fi };
		if :: ok -> repair() :: else fi;
		goto w_mark
#endif
	:: m != 0 && ALIVE(m) ->
		if
		:: mark != m || !ALIVE(m) -> goto w_mark
		:: true -> goto w_fail
		fi
	:: else -> goto w_mark
	fi;
#endif
	change_steps();
	atomic { mark = 0; dPool[me] = 0; printf("%d clears\n", me) }
#ifndef TODAY
w_fail:
#endif
#ifndef NOSEM
	SEM_POST(10);
#endif
	APP_EXCL_END
}

/* ----------------------------------------------------------- pool call */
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
p_mark:
	m = mark;
	if
	:: atomic { mark == 0 -> mark = MYMARK(POOL); dPool[me] = 1; printf("%d marks for the pool\n", me) }
	:: m != 0 && ALIVE(m) && (MR(m) == POOL || NOSEM_FLAG) ->
		if
		:: mark != m || !ALIVE(m) -> goto p_mark
		:: true -> goto p_fail
		fi
	:: m != 0 && !(ALIVE(m) && (MR(m) == POOL || NOSEM_FLAG)) ->
#ifdef NOSEM
		atomic { if :: mark == m -> mark = MYMARK(CHANGE); ok = 1; printf("%d claims %d\n", me, m) :: else -> ok = 0 fi };
		if :: ok -> repair() :: else fi;
#else
		SEM_WAIT(10);
		settle_locked();
		SEM_POST(10);
#endif
		goto p_mark
	:: m == 0 -> goto p_mark
	fi;
	ENTER(1);
	dDrift[me] = 1;
	dDrift[me] = 0;
	LEAVE;
	atomic { mark = 0; dPool[me] = 0 }
p_fail:
#endif
	APP_EXCL_END
}

/* ------------------------------------------------------ memory handle */
/* The handle alone: the caller then works on the pool itself. */
inline handle()
{
#ifdef TODAY
	claim(0);
	if :: ok -> repair() :: else fi
#else
	do
	:: m = mark;
		if
		:: m == 0 -> break
		:: m != 0 && ALIVE(m) && (MR(m) == POOL || NOSEM_FLAG) ->
			if
			:: mark != m || !ALIVE(m)
			:: true -> break /* bounded: the call fails */
			fi
		:: else ->
#ifdef NOSEM
			atomic { if :: mark == m -> mark = MYMARK(CHANGE); ok = 1; printf("%d claims %d\n", me, m) :: else -> ok = 0 fi };
			if :: ok -> repair() :: else fi
#else
			SEM_WAIT(10);
			settle_locked();
			SEM_POST(10)
#endif
		fi
	od
#endif
}

proctype proc(byte me)
{
	byte m;
	bit ok;
end_idle:
	do
	:: st[me] == RUN ->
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
	:: st[me] == GONE && gen[me] < MAXGEN -> atomic { gen[me]++; st[me] = RUN; printf("%d reborn\n", me) }
	od
}

#define KILL(p) :: atomic { kills < MAXK && st[p] == RUN && KILLABLE(p) && !killreq[p] && !abandonreq[p] -> killreq[p] = 1; kills++ }
#ifdef ABANDON
#define LEAVE_HALFWAY(p) :: atomic { kills < MAXK && st[p] == RUN && KILLABLE(p) && !killreq[p] && !abandonreq[p] -> abandonreq[p] = 1; kills++ }
#else
#define LEAVE_HALFWAY(p)
#endif

active proctype killer()
{
end_killer:
	do
	KILL(1)
	KILL(2)
	LEAVE_HALFWAY(1)
	LEAVE_HALFWAY(2)
#if N > 2
	KILL(3)
	LEAVE_HALFWAY(3)
#endif
	od
}

init
{
	atomic {
		st[1] = RUN; st[2] = RUN;
		run proc(1); run proc(2);
#if N > 2
		st[3] = RUN;
		run proc(3);
#endif
	}
}
