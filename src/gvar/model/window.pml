/* SPDX-License-Identifier: MIT */
/*
 * The module window of one process, shared by its threads, while another
 * process deletes the module and makes it again: a Spin model.
 * store_protocol.md describes the rule; scripts/check-model.sh runs the
 * checks. Each step names the function of src/gvar that takes it. Built as
 * is, it is the rule the store keeps.
 *
 * Segments are numbered in the order they are made (1, 2, ...), so a move to
 * a lower number is a move back. live is the key's segment (0: none),
 * pub[] whether a segment is published, win what the window holds (0:
 * nothing). Each thread makes value calls, which work through pointers into
 * the window, and Init or Attach calls, which attach, re-format, or detach on
 * failure. Moving the window may fail (the new segment is gone again, too
 * small, or no module): the window then keeps what it held.
 *
 * A call whose window holds a published segment that it found under the key
 * less than GvarRecheckMs ago (fresh) uses it without a lookup. The library's
 * delete clears the segment's magic with the removal, under the module's
 * lock (one step here); a removal behind its back (ipcrm) leaves it. The
 * clock makes the window stale at any moment.
 *
 * Checks: a thread inside a call never sees the window change under it; a
 * call never works in a segment deleted before the call began, except one
 * removed by ipcrm that a fresh window still holds (the time that lasts is
 * the code's bound, not checked here); the window never moves back to an
 * earlier segment; no deadlock.
 *
 * Earlier rules, each kept to show the fault the checks find in it:
 *   TODAY         no window lock; the window is moved to the segment that
 *                 /proc/self/maps shows, looked up before the move.
 *   UNMARKED_DELETE the library's delete leaves the magic: a window found
 *                 fresh goes on in the deleted segment without a lookup.
 *   STALE_WINDOW  the segment is looked up before the window is held, and
 *                 after following the live segment the call goes on in
 *                 whatever the window holds, without checking that it now
 *                 holds the live segment: when the move failed, or the
 *                 module went again, the call works in a deleted segment.
 *
 * Options (-D): THREADS (2 or 3), REMAKES (times the module is made again),
 * NOOPEN (value calls only), NOINSIDE, NOBACK (leave out a check, to reach a
 * given fault first).
 */

#ifndef THREADS
#define THREADS 2
#endif
#ifndef REMAKES
#define REMAKES 2
#endif

byte live = 1;
bit pub[REMAKES + 2];
bit started1;                 /* init has made segment 1 */
bit fresh = 1;                /* windows[].lookedUpMs less than GvarRecheckMs ago */
bit byIpcrm[REMAKES + 2];     /* removed behind the library's back */
byte deletedAt[REMAKES + 2]; /* the delete's number; 0 while not deleted */
byte deletes;
byte win = 1;
byte readers; /* the process's window lock: threads inside calls */
bit mover;    /* the thread moving, formatting or detaching the window */

#ifndef NOBACK
#define MOVE(to) atomic { printf("%d moves the window from %d to %d\n", _pid, win, to); assert(to == 0 || to >= win); win = to; fresh = (to != 0) }
#else
#define MOVE(to) atomic { printf("%d moves the window from %d to %d\n", _pid, win, to); win = to; fresh = (to != 0) }
#endif

#ifndef NOINSIDE
#define INSIDE assert(win == at)
#else
#define INSIDE skip
#endif

/* The call's work through the window: reads and writes at pointers into the
 * segment it holds, which must be the one the call found. */
#define WORK atomic { printf("%d works in %d, a call begun after %d deletes\n", _pid, at, started); INSIDE; assert(deletedAt[at] == 0 || deletedAt[at] > started) }
/* Without a lookup: only a segment removed by ipcrm may be used after its
 * removal, and only while the window is fresh. How long that lasts (at most
 * GvarRecheckMs after the window's last lookup or move) is the code's bound,
 * not checked here. */
#define WORK_FAST atomic { printf("%d works in %d without a lookup, a call begun after %d deletes\n", _pid, at, started); INSIDE; assert(deletedAt[at] == 0 || deletedAt[at] > started || byIpcrm[at]) }

#ifdef TODAY
#define RDLOCK skip
#define RDUNLOCK skip
#define WRLOCK skip
#define WRUNLOCK skip
#else
/* GvarWindowHold::Take and Release, shared or exclusive */
#define RDLOCK atomic { !mover -> readers++ }
#define RDUNLOCK readers--
#define WRLOCK atomic { !mover && readers == 0 -> mover = 1 }
#define WRUNLOCK mover = 0
#endif

/* FollowLiveSegment, under the exclusive hold: the key's segment looked up
 * again (GvarFindSegment); a window holding another segment of the module
 * (SegmentMappedAt) moves to it (AttachAt), or keeps what it held when the
 * attach fails. */
inline follow()
{
	WRLOCK;              /* GvarWindowHold::Take, exclusive */
	sid = live;          /* GvarFindSegment */
	if
	:: win != 0 && sid != 0 && win != sid ->
		if
		:: MOVE(sid)     /* AttachAt with SHM_REMAP */
		:: printf("%d fails to move the window to %d\n", _pid, sid) /* AttachAt fails: gone, too small, or no module */
		fi
	:: else
	fi;
	WRUNLOCK             /* GvarWindowHold::Release */
}

/* A value call (ZAN_GVAR_CopyValue, SetValue, ...): GvarFindModule, then
 * reads and writes through the window. */
inline value_call()
{
	started = deletes;
	tries = 0;
#ifdef TODAY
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
		WORK;
		RDUNLOCK;
		goto done
	:: else
	fi;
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
		WORK
	:: else
	fi;
#elif defined(STALE_WINDOW)
	sid = live;              /* GvarFindSegment, before the hold */
	if
	:: sid == 0 -> goto done /* no module: the call fails */
	:: else
	fi;
	RDLOCK;                  /* GvarWindowHold::Take, shared */
	if
	:: win != sid ->         /* windows[module].shmid != shmid */
		RDUNLOCK;            /* GvarWindowHold::Release */
		follow();            /* FollowLiveSegment */
		RDLOCK               /* GvarWindowHold::Take, shared */
	:: else
	fi;
	if
	:: win != 0 && pub[win] -> /* GvarWindowSegment, GvarIsPublished: whatever the window holds */
		at = win;
		INSIDE;
		WORK
	:: else
	fi;
	RDUNLOCK;
#else
again:
	RDLOCK;                  /* GvarWindowHold::Take, shared */
	if
	:: atomic { tries == 0 && win != 0 && pub[win] && fresh -> /* WindowCurrent: no lookup */
		at = win }
		INSIDE;
		WORK_FAST;
		RDUNLOCK;
		goto done
	:: else
	fi;
	sid = live;              /* GvarFindSegment, under the hold */
	if
	:: sid == 0 || (win != sid && tries == 1) || (win == sid && !pub[sid]) ->
		RDUNLOCK;            /* no module, a window that did not follow, or */
		goto done            /* not published (GvarIsPublished): the call fails */
	:: win == sid && pub[sid] -> /* windows[module].shmid == shmid */
		fresh = 1;           /* lookedUpMs = now */
		at = win;
		INSIDE;
		INSIDE;
		WORK;
		RDUNLOCK;
		goto done
	:: else
	fi;
	RDUNLOCK;                /* GvarWindowHold::Release */
	follow();                /* FollowLiveSegment */
	tries = 1;
	goto again;
#endif
done:
	skip
}

/* Init or Attach (OpenModule, ZAN_GVAR_Attach), under the exclusive hold:
 * the lookup, GvarAttachWindow (which may fail and keep the window), and on
 * a failure path GvarDetachWindow. */
inline open_call()
{
	WRLOCK;                  /* GvarWindowHold::Take, exclusive */
	sid = live;              /* ZAN_SHM_Init or GvarFindSegment */
	if
	:: sid != 0 && win != sid ->
		if
		:: MOVE(sid)         /* GvarAttachWindow */
		:: printf("%d fails to attach %d\n", _pid, sid) /* its AttachAt fails */
		fi
	:: else
	fi;
	if
	:: true
	:: win != 0 -> MOVE(0)   /* the failure path: ZAN_SHM_Dettach */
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

/* Another process: ZAN_GVAR_DeleteModule, then ZAN_GVAR_Init making the
 * module again and publishing it. */
/* The library's delete clears the removed segment's magic (GvarUnpublish);
 * UNMARKED_DELETE: it does not, and a fresh window goes on in it. */
#ifdef UNMARKED_DELETE
#define LIB_UNPUBLISH skip
#else
#define LIB_UNPUBLISH pub[live] = 0
#endif

/* Time passes: GvarRecheckMs since the window's last lookup. */
active proctype clock()
{
end:
	do
	:: atomic { fresh -> fresh = 0 }
	od
}

active proctype remaker()
{
	byte n = 1;
end:
	do
	:: n <= REMAKES && started1 -> /* once init has made segment 1 */
		if
		:: atomic { deletes++; deletedAt[live] = deletes; LIB_UNPUBLISH; printf("%d deletes %d (the library)\n", _pid, live); live = 0 } /* RemoveSegment */
		:: atomic { deletes++; deletedAt[live] = deletes; byIpcrm[live] = 1; printf("%d removes %d behind the library's back\n", _pid, live); live = 0 }
		fi;
		atomic { n++; live = n; printf("%d makes %d\n", _pid, n) }
		atomic { pub[n] = 1; printf("%d publishes %d\n", _pid, n) }
	od
}

init
{
	atomic {
		pub[1] = 1;
		started1 = 1;
		run thread();
		run thread();
#if THREADS > 2
		run thread();
#endif
	}
}
