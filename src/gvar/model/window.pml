/* SPDX-License-Identifier: MIT */
/*
 * The module window of one process, shared by its threads, while another
 * process deletes the module and makes it again: a Spin model.
 * store_protocol.md describes the rule; scripts/check-model.sh runs the
 * checks. Built as is, it is the rule the store keeps; with -DTODAY, the
 * earlier one.
 *
 * Segments are numbered in the order they are made (1, 2, ...), so a move to
 * a lower number is a move back. live is the key's segment (0: none),
 * pub[] whether a segment is published, win what the window holds (0:
 * nothing). Each thread makes value calls, which work through pointers into
 * the window, and Init or Attach calls, which attach, re-format, or detach on
 * failure.
 *
 * Checks: a thread inside a call never sees the window change under it; a
 * call never writes to a segment deleted before the call began; the window
 * never moves back to an earlier segment; no deadlock.
 *
 * Options (-D): TODAY, THREADS (2 or 3), REMAKES (times the module is made
 * again), NOOPEN (value calls only), NOINSIDE, NOBACK (leave out a check, to
 * reach a given fault first).
 */

#ifndef THREADS
#define THREADS 2
#endif
#ifndef REMAKES
#define REMAKES 2
#endif

byte live = 1;
bit pub[REMAKES + 2];
byte deletedAt[REMAKES + 2]; /* the delete's number; 0 while not deleted */
byte deletes;
byte win = 1;
byte readers; /* the process's window lock: threads inside calls */
bit mover;    /* the thread moving, formatting or detaching the window */

#ifndef NOBACK
#define MOVE(to) atomic { assert(to == 0 || to >= win); win = to }
#else
#define MOVE(to) win = to
#endif

#ifndef NOINSIDE
#define INSIDE assert(win == at)
#else
#define INSIDE skip
#endif

#ifdef TODAY
#define RDLOCK skip
#define RDUNLOCK skip
#define WRLOCK skip
#define WRUNLOCK skip
#else
#define RDLOCK atomic { !mover -> readers++ }
#define RDUNLOCK readers--
#define WRLOCK atomic { !mover && readers == 0 -> mover = 1 }
#define WRUNLOCK mover = 0
#endif

/* A value call: find the module, then read and write through the window. */
inline value_call()
{
	started = deletes;
	tries = 0;
again:
	RDLOCK;
	sid = live;
	if
	:: sid == 0 -> RDUNLOCK; goto done /* no module: the call fails */
	:: else
	fi;
	if
	:: win == sid && pub[sid] ->
		at = win;
		INSIDE;
		INSIDE;
		atomic { INSIDE; assert(deletedAt[at] == 0 || deletedAt[at] > started) }
		RDUNLOCK;
		goto done
	:: else
	fi;
#ifdef TODAY
	/* the mapping that /proc/self/maps shows, then the remap to sid */
	mapped = win;
	if
	:: mapped != 0 && mapped != sid -> MOVE(sid)
	:: else
	fi;
	if
	:: mapped != 0 && pub[win] ->
		at = win;
		INSIDE;
		atomic { INSIDE; assert(deletedAt[at] == 0 || deletedAt[at] > started) }
	:: else
	fi;
#else
	RDUNLOCK;
	WRLOCK;
	sid = live; /* looked up again under the lock */
	if
	:: win != 0 && sid != 0 && win != sid -> MOVE(sid)
	:: else
	fi;
	WRUNLOCK;
	tries++;
	if
	:: tries < 2 -> goto again
	:: else
	fi;
#endif
done:
	skip
}

/* Init or Attach: attach at the window (formatting a segment it made), or
 * fail and detach. */
inline open_call()
{
	WRLOCK;
	sid = live;
	if
	:: sid != 0 && win != sid -> MOVE(sid)
	:: else
	fi;
	if
	:: true
	:: win != 0 -> MOVE(0) /* the failure path detaches */
	fi;
	WRUNLOCK
}

proctype thread()
{
	byte sid, at, mapped, started, tries;
end:
	do
	:: value_call()
#ifndef NOOPEN
	:: open_call()
#endif
	od
}

/* Another process: deletes the module and makes it again. */
active proctype remaker()
{
	byte n = 1;
end:
	do
	:: n <= REMAKES ->
		atomic { deletes++; deletedAt[live] = deletes; live = 0 }
		atomic { n++; live = n }
		pub[n] = 1
	od
}

init
{
	atomic {
		pub[1] = 1;
		run thread();
		run thread();
#if THREADS > 2
		run thread();
#endif
	}
}
