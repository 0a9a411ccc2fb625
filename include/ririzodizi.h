// SPDX-License-Identifier: MIT
/** @file
 * ririzodizi: the common utility library of the router's user-space daemons.
 *
 * Plain C interface; compiles as C11 and C++17. Results are plain values:
 * unsigned 32-bit codes (0 = success) where a family uses the result codes
 * (UTIL_OK, UTIL_ERR_* and the family codes), otherwise 0/1, -1, a count or a
 * pointer as each function says.
 *
 * Threads: the library starts none. Within a process it locks only the
 * store's module windows (see the store section). Each family's "Threads"
 * paragraph (in the NOTES of its man pages) says which of its calls may run
 * on which thread. In short: most calls may run on any thread, each on its
 * own data; the calls that run or wait for commands, and the deferred
 * command queue, one thread at a time in a process; the privilege calls on
 * the main thread at start-up, before other threads exist.
 *
 * @par Signals
 * No call is async-signal-safe; none may be called from a signal handler.
 *
 * The command launcher changes the SIGCHLD action while it waits (see the
 * process family).
 *
 * Process-wide settings, all exported globals: g_bWaitForActureTime is 0,
 * so a wait counts polls and ZAN_UTIL_ForkProcess leaves a child that ran
 * past its time-out running and returns its id; g_waitTimeUseconds is 0;
 * g_pstExecCtx is null, so commands run with the 40000 ms time-out. The
 * command launcher's exec delay is off and no SIGCHLD handler is registered.
 *
 * Messages that carry a system error (perror, strerror) use the C library's
 * text, and C libraries word some errors differently: musl, for one, says
 * "Out of memory" where glibc says "Cannot allocate memory".
 */
#ifndef RIRIZODIZI_H
#define RIRIZODIZI_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ipc.h> /* key_t, also in strict C11 */
#include <sys/types.h>

#if defined(__GNUC__)
#define RZD_EXPORT __attribute__((visibility("default")))
#define RZD_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define RZD_EXPORT
#define RZD_PRINTF(fmt, first)
#endif

/** The release this header belongs to, for tests such as
 * `#if RZD_VERSION_MAJOR > 1 || RZD_VERSION_MINOR >= 1`. The minor number
 * grows when names are added; the major number, which is the shared
 * library's (libririzodizi.so.1), when a name is removed or changes its
 * meaning or layout; the patch number for fixes only.
 * @{ */
#define RZD_VERSION_MAJOR 1
#define RZD_VERSION_MINOR 0
#define RZD_VERSION_PATCH 0
/** @} */

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Result codes
 * ------------------------------------------------------------------------ */
/** @defgroup ririzodizi_codes Result codes and constants
 * @{ */

#define UTIL_OK                 0x00000000u /**< success */
#define UTIL_ERR_PARA_INVALID   0x00010001u /**< argument missing or out of range */
#define UTIL_ERR_FILE_READ      0x00010006u /**< read failed or data not there */
#define UTIL_ERR_FILE_OPEN      0x00010009u /**< file or device could not be opened */
#define UTIL_ERR_USER_NOT_FOUND 0x0001000Au /**< unknown user name */
#define UTIL_ERR_INIT_GROUPS    0x0001000Cu /**< supplementary groups not set */
#define UTIL_ERR_PATH_INVALID   0x0001000Fu /**< path could not be resolved */
#define UTIL_ERR_MKDIR          0x00010012u /**< directory could not be made */
#define UTIL_ERR_CHOWN          0x00010013u /**< change of owner failed */

/** @} @addtogroup ririzodizi_codes
 * Codes 0x026F0000 to 0x026F0007 mean different things in each family that
 * returns them; these names say what, family by family.
 * @{ */

/** ZAN_UTIL_MacIncrease, ZAN_UTIL_MacDecrease.
 * @{ */
#define UTIL_MAC_ERR_PARA    0x026F0000u /**< null text or a size other than 18 */
#define UTIL_MAC_ERR_WRAPPED 0x026F0001u /**< the step wrapped around */
/** @} */

/** ZAN_SHM_Attach, ZAN_SEM_Init and ZAN_GVAR_Attach.
 * @{ */
#define UTIL_SHM_ERR_PARA      0x026F0000u /**< null address */
#define UTIL_SHM_ERR_ATTACH    0x026F0002u /**< attach failed or landed elsewhere */
#define UTIL_SEM_ERR_PARA      0x026F0000u /**< null semid */
#define UTIL_SEM_ERR_SET_VALUE 0x026F0003u /**< the new semaphore's value was not set */
#define UTIL_SEM_ERR_OPEN      0x026F0004u /**< neither made nor opened, or another id */
/** @} */

/** Keyed semaphores (ZAN_SemInit and the ById and ByKey calls).
 * @{ */
#define UTIL_KSEM_ERR_NOT_FOUND  0x026F0000u /**< no semaphore for the key */
#define UTIL_KSEM_ERR_CREATE     0x026F0001u /**< creating failed, not because it exists */
#define UTIL_KSEM_ERR_SET_VALUE  0x026F0002u /**< the initial value was not set */
#define UTIL_KSEM_ERR_OPEN       0x026F0003u /**< the existing semaphore did not open */
#define UTIL_KSEM_ERR_OP         0x026F0004u /**< the wait or post failed */
#define UTIL_KSEM_ERR_ID_DIFFERS 0x026F0005u /**< the existing id differs from *semid */
#define UTIL_KSEM_ERR_REMOVE     0x026F0006u /**< removal failed */
/** @} */

/** ZAN_UTIL_GetCpuUsage.
 * @{ */
#define UTIL_CPU_ERR_PARA      0x026F0000u /**< null usage */
#define UTIL_CPU_ERR_TOP       0x026F0005u /**< top could not run or failed */
#define UTIL_CPU_ERR_OUTPUT    0x026F0006u /**< top's output file could not be opened */
#define UTIL_CPU_ERR_NO_FIGURE 0x026F0007u /**< top's output holds no usable figure */
/** @} */

/** ZAN_UTIL_DlOpen, ZAN_UTIL_DlSym.
 * @{ */
#define UTIL_DL_ERR_PARA   0x026F0000u /**< null argument, or a record not open */
#define UTIL_DL_ERR_LOADER 0x026F0007u /**< the loader failed; its text is kept */
/** @} */

/** Execution modes of UtilExecCtx.mode (see ZAN_UTIL_ExecCmdNoHang); any
 * other value behaves as UTIL_EXEC_MODE_RUN.
 * @{ */
#define UTIL_EXEC_MODE_RUN        0u /**< run with the 40000 ms time-out */
#define UTIL_EXEC_MODE_NO_TIMEOUT 1u /**< run and wait without limit */
#define UTIL_EXEC_MODE_RECORD     3u /**< append the line to the file `target` */
#define UTIL_EXEC_MODE_DEFER      4u /**< queue the line under group `target` */
/** @} */

/** Kinds of UtilStrFile.type.
 * @{ */
#define UTIL_STRFILE_MEM    0u /**< growable heap buffer */
#define UTIL_STRFILE_STREAM 1u /**< stdio stream on a file */
#define UTIL_STRFILE_MAPPED 2u /**< memory-mapped file, made by the caller */
/** @} */

/** Results of CL_Utf8ToUcs2.
 * @{ */
#define CL_OK              0 /**< whole input converted and terminated */
#define CL_ERR_PARA        1 /**< null pointer or empty input */
#define CL_ERR_INVALID_SEQ 4 /**< bad lead byte or truncated sequence */
#define CL_ERR_BUF_FULL    6 /**< units and terminator do not fit */
/** @} */

/** @} */

/* ------------------------------------------------------------------------
 * Containers: intrusive singly linked list
 * ------------------------------------------------------------------------ */
/** @defgroup ririzodizi_containers Containers: intrusive list and name/value pairs
 * A list is a chain of the caller's own records, each starting with a
 * UtilListNode; name/value pairs are such a list whose records the library
 * makes and owns.
 *
 * @par Threads
 * Any thread, one thread at a time per list.
 *
 * @par Example
 * @code{.c}
 * #include <ririzodizi.h>
 * #include <stdio.h>
 * #include <stdlib.h>
 *
 * struct route {
 *     UtilListNode node; // first: the list link
 *     char dest[32];
 * };
 *
 * static int print_route(UtilListNode *node, void *arg)
 * {
 *     (void)arg;
 *     printf("route %s\n", ((struct route *)node)->dest);
 *     return 0; // go on
 * }
 *
 * int main(void)
 * {
 *     UtilListNode *routes = NULL;
 *     const char *dests[] = {"10.0.0.0/8", "192.168.1.0/24"};
 *     for (int i = 0; i < 2; i++) {
 *         struct route *r = calloc(1, sizeof *r);
 *         if (r == NULL)
 *             return 1;
 *         snprintf(r->dest, sizeof r->dest, "%s", dests[i]);
 *         ZAN_ListAppend(&routes, &r->node);
 *     }
 *     printf("%u routes\n", ZAN_ListGetCount(routes));
 *     ZAN_ListIterateItem(routes, NULL, print_route);
 *     ZAN_ListDeleteAll(routes, NULL); // frees each record
 *     routes = NULL;
 *
 *     UtilNvPair *settings = NULL;
 *     if (ZAN_UTIL_NvPairSet(&settings, "lan", "eth0") == NULL ||
 *         ZAN_UTIL_NvPairSet(&settings, "lan", "br0") == NULL)
 *         return 1;
 *     printf("lan is %s\n", ZAN_UTIL_NvPairGetValue(settings, "lan"));
 *     ZAN_UTIL_NvPairDelAll(settings);
 *     return 0;
 * }
 * @endcode
 * @{ */

/** The leading field of every record kept in a list. A list is held as one
 * `UtilListNode *` head variable, null when empty. The records of a list the
 * library frees (ZAN_ListDeleteItem, ZAN_ListDeleteAll) come from malloc. */
typedef struct UtilListNode {
    struct UtilListNode *next; /**< the next node, null at the end */
} UtilListNode;

/** Releases what the node's own members own; must not free the node. */
typedef void (*UtilListFreeFn)(UtilListNode *node);
/** Non-zero when the node matches key. */
typedef int (*UtilListMatchFn)(UtilListNode *node, void *key);
/** 0 to go on, non-zero to stop the walk (that value is returned). */
typedef int (*UtilListVisitFn)(UtilListNode *node, void *arg);

/** @} @addtogroup ririzodizi_containers
 * ### Callbacks
 * Find and iterate read a node's next after the callback returns: a callback
 * must not free or unlink the node it is given.
 * @{ */

/** Counts the nodes of a list.
 * @return The number of nodes from first to the end; 0 for null. */
RZD_EXPORT unsigned int ZAN_ListGetCount(UtilListNode *first);
/** Appends a node unless the list is full. The list is full when it already
 * holds more than `limit` nodes (0: no limit), so a list reaches limit + 1
 * nodes. A node already in the list is not appended again.
 * @return 0 when appended, also when already present; -1 for a null head or
 * node or when the limit refuses. */
RZD_EXPORT int ZAN_ListLimitAppend(UtilListNode **head, UtilListNode *node, unsigned int limit);
/** Appends a node: ZAN_ListLimitAppend without a limit.
 * @return 0, or -1 for a null head or node. */
RZD_EXPORT int ZAN_ListAppend(UtilListNode **head, UtilListNode *node);
/** Unlinks a node and frees it. When node was in the list, calls release
 * (null: none) and then frees node with free. */
RZD_EXPORT void ZAN_ListDeleteItem(UtilListNode **head, UtilListNode *node, UtilListFreeFn release);
/** Unlinks a node only; it stays the caller's. */
RZD_EXPORT void ZAN_ListDeleteItemEx(UtilListNode **head, UtilListNode *node);
/** Releases and frees every node: release (null: none) then free for each.
 * The caller then sets its head to null. */
RZD_EXPORT void ZAN_ListDeleteAll(UtilListNode *first, UtilListFreeFn release);
/** Finds the first node, in list order, that match accepts.
 * @return That node; null when none does or match is null. */
RZD_EXPORT UtilListNode *ZAN_ListFindItem(UtilListNode *first, void *key, UtilListMatchFn match);
/** Calls visit for each node in order until one call returns non-zero.
 * @return The value that stopped the walk; 0 when every node was visited or
 * visit is null. */
RZD_EXPORT int ZAN_ListIterateItem(UtilListNode *first, void *arg, UtilListVisitFn visit);

/** @} */

/* ------------------------------------------------------------------------
 * Containers: name/value pairs
 * ------------------------------------------------------------------------ */
/** @addtogroup ririzodizi_containers
 * @{ */

/** A list node owning heap copies of its name and value. */
typedef struct UtilNvPair {
    struct UtilNvPair *next; /**< the list link: the pair's leading field */
    char *name;              /**< heap copy, owned by the pair */
    char *value;             /**< heap copy, owned by the pair */
} UtilNvPair;

/** Sets name to a copy of value, appending a new pair when the name is new.
 * @return The pair, or null (list unchanged) when memory runs out.
 * @note The pair and its copies belong to the list: ZAN_UTIL_NvPairDelByName
 * or ZAN_UTIL_NvPairDelAll frees them. */
RZD_EXPORT UtilNvPair *ZAN_UTIL_NvPairSet(UtilNvPair **head, const char *name, const char *value);
/** Finds the first pair with this name (strcmp).
 * @return The pair; null when none or for null. */
RZD_EXPORT UtilNvPair *ZAN_UTIL_NvPairFindByName(UtilNvPair *first, const char *name);
/** Looks up the value of a name.
 * @return The value; null when absent.
 * @note The value is owned by the pair: valid until the name is set again or
 * deleted. */
RZD_EXPORT char *ZAN_UTIL_NvPairGetValue(UtilNvPair *first, const char *name);
/** Removes and frees the pair with this name, if any. */
RZD_EXPORT void ZAN_UTIL_NvPairDelByName(UtilNvPair **head, const char *name);
/** Frees every pair; the caller then sets its head to null. */
RZD_EXPORT void ZAN_UTIL_NvPairDelAll(UtilNvPair *first);

/** @} */

/* ------------------------------------------------------------------------
 * Process execution: command-line parsing and deferred queue
 * ------------------------------------------------------------------------ */
/** @defgroup ririzodizi_process Process execution: parsing, launch, wait, entry points, deferred queue
 * Command lines are run without a shell: they are parsed here, the program
 * is found in the system directories, started with fork/exec and waited for
 * by polling, with a time-out.
 *
 * Which entry point to use:
 * | call | takes | on time-out |
 * |---|---|---|
 * | ZAN_UTIL_ExecCmdNoHang | line | killed (40000 ms) |
 * | ZAN_UTIL_VExecCmdNoHang | format | killed (40000 ms) |
 * | ZAN_UTIL_ForkProcess | line | as g_bWaitForActureTime says |
 * | ZAN_UTIL_ForkProcessFullFunc | argv | as g_bWaitForActureTime says |
 * | ZAN_UTIL_ForkProcessEx | argv | as g_bWaitForActureTime says |
 * | ZAN_UTIL_ForkProcessSys | line | left running |
 * | ZAN_UTIL_ForkProcessFullFuncEx | argv | left running |
 *
 * Lines are parsed as ZAN_UTIL_ParseArgsEx parses them, redirections
 * included; ZAN_UTIL_ForkProcessFullFunc and ZAN_UTIL_ForkProcessFullFuncEx
 * take the redirections as a UtilSymbols record.
 * - ZAN_UTIL_ExecCmdNoHang is a daemon's usual call: the execution context
 *   (g_pstExecCtx) may record or defer the line instead of running it, and a
 *   hung command is killed; it returns the raw wait status.
 *   ZAN_UTIL_VExecCmdNoHang builds the line with printf first; pass values
 *   from outside only after ZAN_VALID_CmdArgs.
 * - ZAN_UTIL_ForkProcess takes its own time-out and returns the child's id
 *   with the exit code or signal decoded; the argument-vector forms
 *   ZAN_UTIL_ForkProcessFullFunc (with redirections) and
 *   ZAN_UTIL_ForkProcessEx (without; time-out 0 starts a program in the
 *   background) need no quoting, so they suit arguments that come from
 *   outside.
 * - ZAN_UTIL_ForkProcessSys and ZAN_UTIL_ForkProcessFullFuncEx never kill:
 *   on a time-out they return the child's id with the flag set and the child
 *   still running, for a caller that decides itself what to do then; they
 *   give the raw wait status.
 *
 * Time-outs are signed milliseconds: positive a limit, 0 a single check,
 * negative no limit. Wait statuses are the raw word waitpid stores.
 *
 * @par Threads
 * Command-line parsing (ZAN_UTIL_ParseArgsEx, ZAN_UTIL_FreeArgs,
 * UtilFreeSymbols, ZanReallocInternal) and ZAN_UTIL_GetExeFullPath: any
 * thread. Everything that runs or waits for a command (the launch, wait and
 * entry points, the settings calls): one thread at a time in a process,
 * because they share the child record, the SIGCHLD action, the execution
 * context and the globals g_bWaitForActureTime and g_waitTimeUseconds. The
 * deferred command queue: one thread at a time in a process.
 *
 * @par Signals
 * While a launch waits, SIGCHLD goes to the handler registered with
 * ZAN_UTIL_ForkRegSigchldHandle, or to the default action; the caller's own
 * action is put back afterwards. A launched child starts with every signal
 * that has a handler, and the usual set, at the default action, and with the
 * caller's signal mask.
 *
 * @par Example
 * @code{.c}
 * #include <ririzodizi.h>
 * #include <stdio.h>
 *
 * int main(void)
 * {
 *     // The daemon's usual call: the raw wait status, the command killed
 *     // after 40000 ms.
 *     int status = ZAN_UTIL_ExecCmdNoHang("echo hello from a command line");
 *     if (status != 0)
 *         printf("failed: %d\n", status);
 *
 *     // Its own time-out, the exit code decoded.
 *     int signal = 0, code = 0;
 *     if (ZAN_UTIL_ForkProcess("sleep 0", 2000, &signal, &code) > 0 && signal == 0)
 *         printf("exit code %d\n", code);
 *
 *     // A line split as the launcher splits it.
 *     char **argv = NULL;
 *     int argc = 0;
 *     UtilSymbols symbols;
 *     if (ZAN_UTIL_ParseArgsEx("ls -l '/var/run dir' > /dev/null", &argv, &argc,
 *                              &symbols) == 0) {
 *         for (int i = 0; i < argc; i++)
 *             printf("argument %d: %s\n", i, argv[i]);
 *         printf("output to %s\n", symbols.outFile ? symbols.outFile : "-");
 *     }
 *     ZAN_UTIL_FreeArgs(argv);
 *     UtilFreeSymbols(&symbols);
 *     return 0;
 * }
 * @endcode
 * @{ */

/** Output redirections and background request taken off the end of a command
 * line. After a successful parse the two names are heap strings owned by the
 * record (release them with UtilFreeSymbols); the caller owns the record
 * itself and may hold it on the stack. outFile and errFile may hold equal
 * text; they are then two separate strings. */
typedef struct UtilSymbols {
    char *outFile;  /**< receives standard output; null: not redirected */
    char *errFile;  /**< receives standard error; null: not redirected */
    int outAppend;  /**< 1: append to outFile; 0: truncate it */
    int errAppend;  /**< the same for errFile */
    int background; /**< 1: the line ended with "&": detach, do not wait */
} UtilSymbols;

/** Splits a command line into an argument vector without running a shell.
 * cmd is written in shell syntax: blanks separate arguments, single quotes
 * are literal, double quotes and backslashes escape. With symbols given, a
 * trailing "&" and at most two trailing output redirections (">", ">>",
 * "1>", "2>", "2>&1" ...) are taken off the end into *symbols; with symbols
 * null they stay arguments. A leading "./" is dropped from argument 0.
 * *argcOut and *symbols are cleared on entry. cmd is not modified.
 * @return 0 with the null-terminated vector in *argvOut and its count in
 * *argcOut (a line of redirections or "&" only gives a null vector and count
 * 0, still 0), or 1 for a null cmd or argvOut, a line longer than 35840
 * characters, an empty or blank line, an unclosed quote or memory
 * exhaustion; on failure *argvOut is null, *argcOut 0 and *symbols all
 * zero, so both may always be released.
 * @note The caller releases the vector with ZAN_UTIL_FreeArgs and the names
 * in *symbols with UtilFreeSymbols. */
RZD_EXPORT int ZAN_UTIL_ParseArgsEx(const char *cmd, char ***argvOut, int *argcOut,
                                    UtilSymbols *symbols);
/** Frees an argument vector: zero-fills, frees and nulls every string up to
 * the first null entry, then frees the array. Null: nothing happens. */
RZD_EXPORT void ZAN_UTIL_FreeArgs(char **argv);
/** Frees the names of a UtilSymbols record: outFile and errFile, then sets
 * both to null; the flags stay. Null: nothing happens. */
RZD_EXPORT void UtilFreeSymbols(UtilSymbols *symbols);
/** Moves a block into a new zero-filled one of another size. The first
 * min(oldSize, newSize) bytes of ptr are copied into a new block of newSize
 * bytes. ptr is freed in every case (ptr may be null), so it must not be used
 * after the call. func and line name the caller for the reader of the code
 * only.
 * @return The new block; null when the allocation fails, and with a message
 * when newSize is 0 or above 0x800000 bytes.
 * @note The new block comes from malloc: the caller frees it. */
RZD_EXPORT void *ZanReallocInternal(void *ptr, unsigned int oldSize, unsigned int newSize,
                                    const char *func, unsigned int line);

/** @} @addtogroup ririzodizi_process
 * ### Deferred command queue
 * Named groups in order of creation, each a first-in first-out list of
 * command lines. Process-wide and unlocked; groups are never removed.
 * @{ */

/** Queues a copy of cmd at the end of group, creating the group at the end
 * of the queue when new. Null arguments or lack of memory: nothing queued. */
RZD_EXPORT void EXEC_BACK_AppendCmd(const char *group, const char *cmd);
/** Gives the first pending command of the deferred queue.
 * @return The first command of the first non-empty group, or null when
 * nothing is pending.
 * @note The text stays the queue's until that command is deleted
 * (ZAN_UTIL_DelFirstExecBackCmd). */
RZD_EXPORT char *ZAN_UTIL_GetFirstExecBackCmd(void);
/** Deletes the command ZAN_UTIL_GetFirstExecBackCmd would return, if any.
 * Its group stays in place, possibly empty. */
RZD_EXPORT void ZAN_UTIL_DelFirstExecBackCmd(void);

/** @} */

/* ------------------------------------------------------------------------
 * Process execution: launch, wait, entry points
 * ------------------------------------------------------------------------ */
/** @addtogroup ririzodizi_process
 * @{ */

/** The child that the launcher is waiting for. pid is 0 while no wait is in
 * progress. A registered SIGCHLD handler that reaps this child stores its raw
 * wait status in status; the wait then reports that status. */
typedef struct UtilForkChild {
    int pid;    /**< the child waited for; 0 while no wait is in progress */
    int status; /**< its raw wait status, once a handler has reaped it */
} UtilForkChild;

/** A daemon's own SIGCHLD handler, called in signal context with the child
 * record during the launcher's waits: it must be async-signal-safe. */
typedef void (*UtilSigchldHandler)(UtilForkChild *child);

/** How waits measure time. 1: waits measure elapsed time with the monotonic
 * clock; any other value: each full 10 ms poll counts as 10 ms however long
 * it took. 0 at start: a slow machine's waits then last longer than their
 * time-outs, and ZAN_UTIL_ForkProcess leaves a timed-out child running (see
 * there). Set it with ZAN_UTIL_SetForkWaitActureTime. */
RZD_EXPORT extern int g_bWaitForActureTime;
/** Sub-millisecond carry of the current clock-measured wait (microseconds).
 * 0 at start. */
RZD_EXPORT extern unsigned int g_waitTimeUseconds;

/** Finds a program in the system directories. name is resolved in "/bin",
 * "/sbin", "/usr/bin", "/usr/sbin", in that order, always relative to them
 * (a leading "/" is joined without a second one); it is found when a regular
 * file with the owner-execute bit is there.
 * @return 0 when found; its path is then in pathOut (at most pathSize - 1
 * characters). -1 otherwise: pathOut is left untouched for a null/empty name,
 * null pathOut, pathSize below 2 or a name with a ".." component, and
 * zero-filled when nothing matched or a candidate path did not fit. */
RZD_EXPORT int ZAN_UTIL_GetExeFullPath(const char *name, char *pathOut, unsigned int pathSize);

/** Waits for a child, polling every 10 ms. timeoutMs > 0 bounds the wait, 0
 * checks once, < 0 blocks. The poll wakes as soon as the child ends.
 * *statusOut gets the wait status; for a child already reaped by the
 * registered handler, the status that handler recorded. Resets
 * g_waitTimeUseconds.
 * @return pid (the child ended, or the time-out expired: *timedOutOut = 1
 * and the child is left running and unreaped), or -1 on a wait error. */
RZD_EXPORT int ZAN_UTIL_WaitForPidEx(int pid, int timeoutMs, int *statusOut, int *timedOutOut);
/** Waits for a child as ZAN_UTIL_WaitForPidEx and decodes its status. When
 * the result is positive and the time-out did not expire, *signalOut gets the
 * terminating signal or 0 and *exitCodeOut the exit code 0-255; otherwise
 * neither is written.
 * @return As ZAN_UTIL_WaitForPidEx. */
RZD_EXPORT int ZAN_UTIL_WaitForPid(int pid, int timeoutMs, int *signalOut, int *exitCodeOut);

/** Stores value in g_bWaitForActureTime. */
RZD_EXPORT void ZAN_UTIL_SetForkWaitActureTime(int value);
/** Sets the exec delay. 1: launched children sleep 100 ms before exec; any
 * other value: no delay. */
RZD_EXPORT void ZAN_UTIL_SetForkChildDelayExec(int value);
/** Registers the daemon's SIGCHLD handler for the launcher's waits. Null
 * unregisters (the default SIGCHLD action is then used while waiting). */
RZD_EXPORT void ZAN_UTIL_ForkRegSigchldHandle(UtilSigchldHandler handler);

/** Launches a program with an argument vector and waits for it. argv[0] is
 * resolved by ZAN_UTIL_GetExeFullPath; the wait is that of
 * ZAN_UTIL_WaitForPidEx. symbols (or null) redirects standard
 * output and error to files (opened O_RDWR|O_CREAT, appending or truncating,
 * mode 0750; equal names share one descriptor) and, with background = 1,
 * detaches the program: an intermediate process starts it in a new session
 * with standard input on "/dev/null", and the wait covers only the
 * intermediate process; SIGINT and SIGQUIT are then ignored when timeoutMs is
 * 0. The child shares the caller's memory until exec, holding the caller
 * until then, so nothing of the caller is copied whatever its size; with the
 * exec delay set, the child is a copy (fork), so that the caller goes on
 * while the child waits. A redirection file that
 * cannot be opened is reported with perror on its name and fails the launch
 * (-1, nothing runs). The child closes every descriptor from 3 up (the
 * redirections are on 1 and 2 by then), resets every signal that has a
 * handler, and the usual set, to the default action, and keeps the signal
 * mask. While waiting, SIGCHLD goes to the registered handler, or to the
 * default action; when the action put back afterwards is a handler and a
 * child of the caller is waiting to be reaped, SIGCHLD is raised once so that
 * the handler hears of it. An exec failure is reported by the child ("execv
 * fail, ...") with exit code 255.
 * @return The child's id once the wait ended (see *timedOutOut); -1 when
 * argv is null, the program is not found, a redirection fails, or fork or
 * the wait failed. */
RZD_EXPORT int ZAN_UTIL_ForkProcessFullFuncEx(char *const *argv, int timeoutMs, int *statusOut,
                                              int *timedOutOut, const UtilSymbols *symbols);
/** Parses a command line and launches it with its redirections. The line is
 * parsed by ZAN_UTIL_ParseArgsEx and run by ZAN_UTIL_ForkProcessFullFuncEx;
 * a line ending in "&" runs detached with time-out 0.
 * @return -1 when the line does not parse or holds no argument, else
 * ZAN_UTIL_ForkProcessFullFuncEx's result. */
RZD_EXPORT int ZAN_UTIL_ForkProcessSys(const char *cmd, int timeoutMs, int *statusOut, int *timedOutOut);

/** Runs a command line with a time-out and decodes its end. cmd runs as with
 * ZAN_UTIL_ForkProcessSys. Ended within the time-out: *signalOut and
 * *exitCodeOut are set as by ZAN_UTIL_WaitForPid. Timed out with
 * g_bWaitForActureTime = 1: kills the child and prints
 * "\r\n[ZAN_UTIL_ForkProcess] timeout, Command; kill <pid> pid cmd <cmd>\r\n".
 * @return The child's id when it ended within the time-out; -1 when it was
 * killed at the time-out; otherwise, timed out, the id of the child, left
 * running and unreaped, outputs untouched. -1 when nothing was run. */
RZD_EXPORT int ZAN_UTIL_ForkProcess(const char *cmd, int timeoutMs, int *signalOut, int *exitCodeOut);
/** Runs an argument vector with optional redirections as ZAN_UTIL_ForkProcess
 * runs a line. The launch is that of ZAN_UTIL_ForkProcessFullFuncEx. Its
 * time-out line, "\r\n[ZAN_UTIL_ForkProcessFullFunc] timeout, Command; kill
 * <pid> pid argv <argv[0]>\r\n", comes before the kill.
 * @return As ZAN_UTIL_ForkProcess. */
RZD_EXPORT int ZAN_UTIL_ForkProcessFullFunc(char *const *argv, int timeoutMs, int *signalOut,
                                            int *exitCodeOut, const UtilSymbols *symbols);
/** Runs an argument vector, or starts it in the background. timeoutMs
 * non-zero: ZAN_UTIL_ForkProcessFullFunc without redirections. timeoutMs 0:
 * runs argv detached and returns as soon as the intermediate process has
 * exited.
 * @return timeoutMs non-zero: as ZAN_UTIL_ForkProcessFullFunc; timeoutMs 0:
 * the intermediate process's id, or -1 when nothing was run. */
RZD_EXPORT int ZAN_UTIL_ForkProcessEx(char *const *argv, int timeoutMs, int *signalOut, int *exitCodeOut);

/** The execution context: what ZAN_UTIL_ExecCmdNoHang does with a command
 * (UTIL_EXEC_MODE_*). The daemon owns the record; the library only reads it. */
typedef struct UtilExecCtx {
    uint32_t mode; /**< UTIL_EXEC_MODE_* */
    char *target; /**< record mode: the record file; defer mode: the group */
} UtilExecCtx;

/** The process's execution context, or null (run mode, the start value). Read
 * afresh by every ZAN_UTIL_ExecCmdNoHang call; change it only while no command
 * is running. */
RZD_EXPORT extern UtilExecCtx *g_pstExecCtx;

/** Runs a command line as the execution context says. The modes of
 * g_pstExecCtx:
 * - run (no context, mode 0, 2 and unknown values): waits up to 40000 ms;
 *   a command still running then is killed (SIGTERM, or SIGKILL when it masks
 *   SIGTERM; SIGKILL after a second's grace), the line
 *   "\r\n[ZAN_UTIL_ExecCmdNoHang] timeout, Command; kill <pid> pid command
 *   <cmd>\r\n" is printed and the result is -1;
 * - no time-out (mode 1): waits without limit;
 * - record (mode 3): appends cmd and "\n" to the file target and returns 0;
 *   when that fails it prints a "failed to record command" line, still 0;
 * - defer (mode 4): queues cmd under group target (EXEC_BACK_AppendCmd),
 *   returns 0.
 *
 * @return A command that ran: its raw wait status (exit code n: n * 256;
 * killed by signal s: s, plus 128 with a core dump). 0 for a recorded or
 * deferred line. -1 for a null cmd, a line that does not parse, whose program
 * is not found or whose redirection file cannot be opened, or a command
 * killed at the time-out. */
RZD_EXPORT int ZAN_UTIL_ExecCmdNoHang(const char *cmd);
/** Formats a command line and runs it with ZAN_UTIL_ExecCmdNoHang. The line
 * is formatted into 512 bytes (at most 511 characters). func and line name the
 * caller, for its reader only.
 * @return As ZAN_UTIL_ExecCmdNoHang; -1, running nothing, when the text does
 * not fit or cannot be formatted. */
RZD_EXPORT int ZAN_UTIL_VExecCmdNoHang(const char *func, unsigned int line, const char *format, ...)
    RZD_PRINTF(3, 4);

/** @} */

/* ------------------------------------------------------------------------
 * Shared memory: pool allocator
 * ------------------------------------------------------------------------ */
/** @defgroup ririzodizi_store Shared memory: pool allocator, System V primitives, global variable store, keyed semaphores
 * Global variables shared between processes: each module is a System V
 * segment with a pool allocator inside, locked by a System V semaphore; the
 * pool allocator and the System V wrappers are also usable on their own.
 *
 * @par Threads
 * The global variable store: any thread; the threads of a process lock each
 * other out as processes do (the store's overview says more). The pool
 * calls: any thread, one thread at a time per pool. The System V and keyed
 * semaphore wrappers: any thread.
 *
 * @par Example
 * @code{.c}
 * #include <ririzodizi.h>
 * #include <stdio.h>
 *
 * #define MODULE 3
 * #define WAN_IFNAME ((MODULE << 16) | 7) // module in bits 31-16
 *
 * int main(void)
 * {
 *     // Made by the first process, opened by the others; it outlives them
 *     // all (rzd gvar rm 3 removes it).
 *     int created = 0;
 *     if (ZAN_GVAR_Init2(MODULE, 65536, &created) != 0)
 *         return 1;
 *     if (created && ZAN_GVAR_SetValue(WAN_IFNAME, "eth0", 5) != 0) // with its NUL
 *         return 1;
 *     char name[16] = "";
 *     if (ZAN_GVAR_CopyValue(WAN_IFNAME, name, sizeof name - 1) == 0)
 *         printf("wan is %s (%u bytes)\n", name, ZAN_GVAR_GetValueLength(WAN_IFNAME));
 *     return 0;
 * }
 * @endcode
 * @{ */

/** @} @addtogroup ririzodizi_store
 * ### Pool allocator
 * A boundary-tag, best-fit allocator over one caller-given area. All its
 * bookkeeping lives in the area and in the control record, both of fixed
 * layout (32-bit words, machine byte order), because the global variable
 * store keeps a pool in every shared segment: the control record at offset
 * 24 of the segment, the area at offset 52.
 *
 * Free-list links (flink, blink) are 32-bit words. When the control record
 * and the whole area lie below 4 GiB (always on 32-bit targets, and for
 * every store segment) they hold absolute addresses and the control record's
 * first two words are zero, the same for 32- and 64-bit processes; such a
 * pool is usable wherever the control record and the area are seen at the
 * same addresses. A pool that a 64-bit host places above 4 GiB holds offsets
 * from the start of the area instead (0xFFFFFFFF naming the control record),
 * and the control record keeps the area's address in its first two words.
 *
 * No locks: every user of one pool serialises all calls on it.
 *
 * A call that finds the pool's words out of place (a link that names no free
 * block linking back to it, a free list that loops, a block size running out
 * of the area, a prevfree that disagrees with the block before) prints
 * "[gvar][error][pid %d] gvar pool damaged\n" and fails without changing the
 * pool. On a store module's pool the area is known, so every block is also
 * checked to lie inside it.
 * @{ */

/** The pool control record, 28 bytes; also the head of the circular free list. */
typedef struct BgetPool {
    int32_t prevfree;  /**< 0 (pools above 4 GiB: low word of the area address) */
    int32_t bsize;     /**< 0 (pools above 4 GiB: high word of the area address) */
    uint32_t flink;    /**< first free block, or the control record itself */
    uint32_t blink;    /**< last free block, or the control record itself */
    int32_t totalloc;  /**< bytes in allocated blocks, headers included */
    int32_t numget;    /**< successful allocations since ZAN_BGET_Init */
    int32_t numrel;    /**< releases since ZAN_BGET_Init */
} BgetPool;

/** The 8-byte header at the start of every block. A free block goes on with
 * flink and blink (offsets 8 and 12) and 0x55 filler; an allocated block with
 * the caller's bytes, handed out at the block's address + 8. */
typedef struct BgetBlockHead {
    int32_t prevfree;  /**< size of the block before when that one is free, else 0 */
    int32_t bsize;     /**< > 0 free, < 0 allocated (-size), INT32_MIN end sentinel */
} BgetBlockHead;

/** Sets up an empty pool over `length` bytes of `area`. The length is
 * rounded down to a multiple of 4; at least 24 bytes are needed for one
 * block, a shorter area gives a pool from which every allocation fails.
 * Earlier content of pool and area is discarded. Nothing when pool or area is
 * null. */
RZD_EXPORT void ZAN_BGET_Init(BgetPool *pool, void *area, unsigned int length);
/** Allocates a buffer of at least `size` bytes from the pool (a negative size
 * counts as 8), 4-byte aligned within the area.
 * @return The buffer; null for a null pool (silently) or when no free block
 * is large enough, then with "ZAN_BGET_Malloc report: memory expired,
 * pid:%d\n" on stdout.
 * @note The buffer is released with ZAN_BGET_Free on the same pool. */
RZD_EXPORT void *ZAN_BGET_Malloc(BgetPool *pool, int size);
/** Allocates as ZAN_BGET_Malloc, with the first `size` bytes zeroed.
 * @return As ZAN_BGET_Malloc. */
RZD_EXPORT void *ZAN_BGET_Calloc(BgetPool *pool, int size);
/** Moves a buffer into a new one of `size` bytes, always: allocates `size`
 * bytes, copies min(old usable size, size) bytes of `buffer` (when non-null)
 * and releases it.
 * @return The new buffer; on failure null, and `buffer` stays valid and the
 * caller's. */
RZD_EXPORT void *ZAN_BGET_Realloc(BgetPool *pool, void *buffer, int size);
/** Releases a buffer that this pool handed out, merging it with free
 * neighbours. Nothing for a null pool or buffer. Releasing twice, or a buffer
 * of another pool, is undefined. */
RZD_EXPORT void ZAN_BGET_Free(BgetPool *pool, void *buffer);
/** Copies `text` into the pool.
 * @return The copy; null for a null pool, a null or empty text, or when the
 * pool is exhausted.
 * @note The copy is released with ZAN_BGET_Free on the same pool. */
RZD_EXPORT char *ZAN_BGET_Strdup(BgetPool *pool, const char *text);
/** Prints the pool's figures: "Bget pool AllocBytes: %ld; TotalFree: %ld;
 * MaxFree: %ld; NumAlloc: %ld NumFree: %ld\n", allocated bytes, the sum and the largest of the free
 * block sizes (headers included; MaxFree -1 when none is free), allocations
 * and releases. Nothing for a null pool. */
RZD_EXPORT void ZAN_BGET_Stats(BgetPool *pool);

/** Null-checking front ends of ZAN_BGET_Init and ZAN_BGET_Free. A null pool,
 * area or buffer does nothing.
 * @{ */
RZD_EXPORT void ZAN_UTIL_BgetInit(BgetPool *pool, void *area, unsigned int length);
RZD_EXPORT void ZAN_UTIL_BgetFree(BgetPool *pool, void *buffer);
/** @} */
/** Null-checking front ends of ZAN_BGET_Malloc and ZAN_BGET_Strdup.
 * @return As ZAN_BGET_Malloc and ZAN_BGET_Strdup; null for a null pool.
 * @note The buffer is released with ZAN_BGET_Free on the same pool.
 * @{ */
RZD_EXPORT void *ZAN_UTIL_BgetMalloc(BgetPool *pool, int size);
RZD_EXPORT char *ZAN_UTIL_BgetStrdup(BgetPool *pool, const char *text);
/** @} */

/** @} */

/* ------------------------------------------------------------------------
 * Shared memory: primitives, global variable store, keyed semaphores
 * ------------------------------------------------------------------------ */
/** @addtogroup ririzodizi_store
 * @{ */

/** @} @addtogroup ririzodizi_store
 * ### System V primitives
 * Thin wrappers over shared memory and a one-semaphore set. Messages go to
 * stdout tagged "[zanutil]" with the caller's pid. Every semaphore operation
 * is one entry on semaphore 0 with SEM_UNDO, so the kernel gives back the
 * units a process still holds when it dies; an interrupted wait is resumed.
 * @{ */

/** Opens the segment of `key`, else makes it. It is opened with shmget and
 * `flags`, which must not hold IPC_CREAT, and made by adding IPC_CREAT |
 * IPC_EXCL. `created` (may be null) gets 1 when this call made it, 0 when it
 * opened it.
 * @return The segment's id; -1 (created untouched) when neither worked. */
RZD_EXPORT int ZAN_SHM_Init(key_t key, unsigned int size, int flags, int *created);
/** Attaches segment `shmid` at exactly `address`.
 * @return 0 on success (also when the kernel answers EEXIST), else a code.
 * @retval UTIL_SHM_ERR_PARA 0x026F0000: a null address (no system call).
 * @retval UTIL_SHM_ERR_ATTACH 0x026F0002, with "[zanutil][error][pid %d]
 * attach shm address failed\n": the attach failed or landed elsewhere. */
RZD_EXPORT unsigned int ZAN_SHM_Attach(int shmid, void *address);
/** Detaches the segment at `address` (nothing for null). The result is not
 * reported. */
RZD_EXPORT void ZAN_SHM_Dettach(void *address);
/** Marks segment `shmid` (0 or more) for removal. The kernel destroys it when
 * the last process has detached. The result is not reported. */
RZD_EXPORT void ZAN_SHM_Remove(int shmid);
/** Finds the live segment with `key`. A segment marked for removal is no
 * longer found.
 * @return Its id, or -1 with "[zanutil][warning][pid %d] shm id for key %d is
 * not exist\n". */
RZD_EXPORT int ZAN_SHM_GetIdByKey(key_t key);
/** Makes the semaphore of `key` with value 10, or opens the existing one. It
 * is made with flags | IPC_CREAT | IPC_EXCL; an existing one is opened
 * without touching its value, and accepted only when *semid already holds
 * its id or -1.
 * @return 0 with the id in *semid, else a code.
 * @retval UTIL_SEM_ERR_PARA 0x026F0000: a null semid.
 * @retval UTIL_SEM_ERR_SET_VALUE 0x026F0003: the new semaphore's value could
 * not be set ("[zanutil][error] sem set init value failed"; it stays).
 * @retval UTIL_SEM_ERR_OPEN 0x026F0004: it could be neither made nor opened
 * (with a message), or its id differs from *semid (silently, *semid kept). */
RZD_EXPORT unsigned int ZAN_SEM_Init(key_t key, int flags, int *semid);
/** Takes `count` units, blocking while too few are left. The count is used as
 * a signed 16-bit operation value: a count of 0 waits until the value is
 * zero.
 * @return 0, or -1 with "[zanutil][error][pid %d] semId[%d] value[%d]
 * error[%d].\n" (the error is errno's value). A semid of -1 gives -1
 * silently, without a system call. */
RZD_EXPORT int ZAN_SEM_Wait(int semid, int count);
/** Gives back `count` units.
 * @return As ZAN_SEM_Wait, with its messages. */
RZD_EXPORT int ZAN_SEM_Post(int semid, int count);

/** @} @addtogroup ririzodizi_store
 * ### Keyed semaphores
 * A silent family over one-semaphore sets made with permission 0666. Every
 * wait and post is one SEM_UNDO entry of -count or +count (signed 16-bit);
 * an interrupted wait is resumed. Result codes (UTIL_KSEM_ERR_*):
 * - 0x026F0000 no semaphore exists for the key (ByKey functions)
 * - 0x026F0001 creating failed, other than because it exists
 * - 0x026F0002 the initial value could not be set
 * - 0x026F0003 the existing semaphore could not be opened
 * - 0x026F0004 the wait or post failed
 * - 0x026F0005 the existing semaphore's id differs from *semid
 * - 0x026F0006 removal failed
 * @{ */

/** Makes the semaphore of `key` with `initialValue`, or opens it. Its id is
 * stored through semid (may be null). When it exists already: with a null
 * semid 0 at once; otherwise opens it and stores the id when *semid holds it
 * or -1. An existing value is never changed; a new semaphore whose value
 * could not be set stays.
 * @return 0, else a code.
 * @retval UTIL_KSEM_ERR_CREATE 0x026F0001: creating failed, other than
 * because it exists.
 * @retval UTIL_KSEM_ERR_SET_VALUE 0x026F0002: the new semaphore's value could
 * not be set.
 * @retval UTIL_KSEM_ERR_OPEN 0x026F0003: the existing semaphore could not be
 * opened.
 * @retval UTIL_KSEM_ERR_ID_DIFFERS 0x026F0005: the existing semaphore's id
 * differs from *semid (kept). */
RZD_EXPORT unsigned int ZAN_SemInit(key_t key, int *semid, int initialValue);
/** Takes `count` units, blocking while too few are left.
 * @return 0, else a code.
 * @retval UTIL_KSEM_ERR_OP 0x026F0004: the wait failed. */
RZD_EXPORT unsigned int ZAN_SemWaitById(int semid, int count);
/** Gives back `count` units.
 * @return 0, else a code.
 * @retval UTIL_KSEM_ERR_OP 0x026F0004: the post failed. */
RZD_EXPORT unsigned int ZAN_SemPostById(int semid, int count);
/** Removes the semaphore.
 * @return 0, else a code.
 * @retval UTIL_KSEM_ERR_REMOVE 0x026F0006: removal failed. */
RZD_EXPORT unsigned int ZAN_SemDelById(int semid);
/** The ById operations on the existing semaphore of `key`. The semaphore is
 * never made here.
 * @return 0, else a code: the ById result, or one of these.
 * @retval UTIL_KSEM_ERR_NOT_FOUND 0x026F0000: there is none, or the key is
 * IPC_PRIVATE.
 * @retval UTIL_KSEM_ERR_OPEN 0x026F0003: it cannot be opened.
 * @{ */
RZD_EXPORT unsigned int ZAN_SemWaitByKey(key_t key, int count);
RZD_EXPORT unsigned int ZAN_SemPostByKey(key_t key, int count);
RZD_EXPORT unsigned int ZAN_SemDelByKey(key_t key);
/** @} */

/** @} @addtogroup ririzodizi_store
 * ### Global variable store
 * Up to 16 modules (0 to 15), each one System V segment mapped by every
 * process at 0x2F100000 + module * 0x100000 and found through the key
 * ftok("/var/", 103 + module); the same key names the module's semaphore, a
 * reader-writer lock of 10 units (a reader holds 1, a writer all 10). A
 * variable id holds its module in bits 31-16. Values and records come from
 * the pool inside the segment. A process must run an Init variant or
 * ZAN_GVAR_Attach for a module before any other call on it. Messages go to
 * stdout tagged "[gvar][error][pid %d]". Segments and semaphores outlive
 * every process.
 *
 * Life of a module's segment:
 * - unpublished: The process that makes a segment writes its header and pool
 *                and then the magic. Until the magic is there, Init and
 *                Attach in other processes wait for it (up to 1 s, then they
 *                fail and leave nothing attached), and every value and pool
 *                call fails as for a missing module, silently and without
 *                touching any semaphore.
 * - orphaned:    When an unpublished segment's creator (shm_cpid) is no
 *                longer alive and no other process has the segment attached,
 *                the next Init formats it afresh, as a segment it made
 *                itself (created flag 1), and succeeds. Two Inits meeting on
 *                such a segment at once see each other attached and both
 *                fail after the wait; a later one takes it over.
 * - made again:  After a module is deleted and made again, a process still
 *                attached to the deleted segment never reads or writes it:
 *                its next call moves the window over to the live segment (and
 *                fails, as for a missing module, while that one is
 *                unpublished or cannot be mapped: gone again, or of a size no
 *                module has), and its Init or Attach succeeds on the live
 *                segment.
 * - removed behind the library's back: A call does not ask the kernel for
 *                the module's segment each time. ZAN_GVAR_DeleteModule clears
 *                the removed segment's magic, so every process still mapping
 *                it notices at its next call. A segment removed by other
 *                means (ipcrm, shmctl) keeps its magic: a process notices at
 *                its first call once 100 ms have passed since it last looked
 *                the key up (as it does at Init, Attach and every move of the
 *                window), to within the few milliseconds' grain of the
 *                coarse monotonic clock it reads; its calls before that go
 *                on in the removed segment, which no other process will see.
 *
 * A writer killed halfway: every module made by Init keeps a write journal,
 * the first block of its pool (40 bytes, at the top of the pool area, so a
 * fresh module's pool already reports them allocated). A writer marks it as
 * its own and notes there what it changes, and every pool and record-list
 * step commits in one 32-bit store, so whatever instant a writer dies at, the
 * next call finishes or undoes that change whole and rebuilds the pool's free
 * list and counts, before going on: nothing the dead writer allocated is
 * lost. Only one process owns the journal at a time. On a module with
 * semaphore, repairs run under the write lock and readers never see half a
 * value. On a module without semaphore, writers still exclude each other
 * through the journal, but readers take nothing: a reader running beside a
 * writer may copy half a value, so callers that read while others write must
 * keep them apart themselves. The pool functions (ZAN_GVAR_Malloc and the
 * rest) mark the journal for their pool call, so they never run beside a
 * writer or a repair, and a process killed inside one is repaired after like
 * a writer. A call that finds another live process's mark waits for it, on
 * every module: holding the semaphore proves nothing of the mark's owner,
 * since any user may add units to a 0666 semaphore. A mark is taken over
 * only when its owner is dead: its pid is gone, is a zombie whose threads
 * have all ended, or now names a process that started at another time (a
 * process that made its mark while it had no file descriptor free is told
 * from a new process with its pid only once it is gone). The pid and start
 * time come from /proc, so every process using a module without semaphore,
 * or the pool functions, must share one pid namespace (and /proc mounted for
 * it). Across pid namespaces use a module with semaphore and no pool
 * functions: a writer of another namespace counts as dead to the death test,
 * which is then right only while nobody adds units to the semaphore.
 * Leaving a store call halfway in a process that goes on (asynchronous
 * thread cancellation, a longjmp out of a signal handler) is not supported:
 * later calls on the module then wait and fail instead of overwriting the
 * mark it left. Should the pool's block sizes themselves be found broken
 * (never by the library's own writes), the call prints
 * "[gvar][error][pid %d] gvar pool damaged\n" and fails.
 *
 * Threads: the threads of a process may call the store at once; they lock
 * each other out as processes do. A module's window is shared by the
 * threads, and it is attached, moved to a module made again, formatted or
 * detached only while no thread of the process is inside a call on it.
 * Pointers from ZAN_GVAR_GetValue and the memory handle do not survive the
 * module being deleted and made again.
 *
 * Segment bytes are untrusted. A module made with mode 0666 can be rewritten
 * by every local process, so the store treats each word of it as hostile
 * input: the segment's size comes from the kernel, an address is followed
 * only when it lies inside the pool area, every walk is bounded, a value is
 * handed out or copied only from an allocated block that holds its length,
 * the pool checks a block's neighbours before it changes them, the journal
 * is checked before a repair acts on it, and the header's semaphore is used
 * only when it is the one under the module's key. A module that breaks these
 * rules is reported damaged (as above) and the call fails; the library then
 * writes nothing outside the segment, hands out no pointer outside it and
 * removes no other segment. What a hostile writer of the module can still
 * do: change or delete its values, and make calls on it fail, by clearing
 * the magic, breaking the pool or the journal (a journal this process once
 * saw and no longer finds is damage), keeping the journal marked, naming no
 * semaphore (-1 turns locking off, and readers may then see half a value) or
 * holding the semaphore. Every store call waits 5 s at most in all, for the
 * lock and for other processes' marks together, whatever other processes do
 * meanwhile: then it fails, with the semaphore message (error 11, EAGAIN)
 * while waiting for the lock, or "[gvar][error][pid %d] gvar journal busy\n"
 * while waiting for a mark. A fork in another thread of the process waits at
 * most as long, for the calls under way to end.
 * A module that holds anything sensitive should be made with
 * ZAN_UTIL_GVarCustInitEx and mode 0660, for a group the daemons share.
 * @{ */

/** The start of every store segment, 52 bytes of 32-bit words. The address
 * fields hold absolute addresses, all below 4 GiB. */
typedef struct GvarSegmentHeader {
    uint32_t magic;        /**< 0x00052047, written last when the segment is made */
    uint32_t poolLength;   /**< segment size - 52 */
    int32_t semaphoreId;   /**< the module's semaphore; -1: nothing is locked */
    int32_t segmentId;     /**< shared-memory id of this segment */
    uint16_t headerLength; /**< 52 */
    uint16_t reserved;     /**< 0 */
    uint32_t firstRecord;  /**< address of the newest GvarRecord, 0: no variables */
    BgetPool poolControl;  /**< the pool over the rest of the segment */
} GvarSegmentHeader;

/** One variable: a 16-byte block of the module's pool. */
typedef struct GvarRecord {
    uint32_t id;     /**< the variable id */
    uint32_t value;  /**< address of the value: a pool block of exactly length bytes */
    uint32_t length; /**< at least 1 */
    uint32_t next;   /**< address of the next record, 0 at the end */
} GvarRecord;

/** Opens a store module, or makes it. The Init family opens the module's
 * segment, or makes it (size 1024 to 524288 bytes, header included) and
 * writes its header and pool, attaches it at the module's address and opens
 * or makes its semaphore (permission 0666). Created flags get 1 when this
 * call made the segment, 0 when it opened it, and only on success. Reserved
 * arguments are ignored. Without semaphore the module stops locking for
 * every process.
 *
 * The seven calls differ in what they let the caller choose:
 * | call | semaphore | created flag | segment mode |
 * |---|---|---|---|
 * | ZAN_GVAR_Init | yes | no | 0666 |
 * | ZAN_GVAR_Init2 | yes | yes | 0666 |
 * | ZAN_GVAR_Init3 | withSemaphore | no | 0666 |
 * | ZAN_GVAR_Init4 | yes | no | flags (IPC_CREAT ignored) |
 * | ZAN_UTIL_GVarInit | yes | yes | 0666 |
 * | ZAN_UTIL_GVarInitEx | withSemaphore | yes | 0666 |
 * | ZAN_UTIL_GVarCustInitEx | withSemaphore | no | mode & 0777 |
 *
 * ZAN_GVAR_Init is the usual call, for a module every local process may read
 * and write. Use ZAN_GVAR_Init2 (or ZAN_UTIL_GVarInit, the same call) when
 * the process that made the module must also set its first values. Use
 * ZAN_GVAR_Init4 or ZAN_UTIL_GVarCustInitEx with mode 0660, for a group the
 * daemons share, when the module holds anything sensitive. Make a module
 * without semaphore (ZAN_GVAR_Init3, ZAN_UTIL_GVarInitEx or
 * ZAN_UTIL_GVarCustInitEx with withSemaphore 0) only after reading what that
 * gives up (the store's overview, "A writer killed halfway"); every process
 * opening the module should pass the same choice.
 * @return 0 on success; 1 for a module above 15 or a size out of range
 * (silently), or when the segment cannot be opened, attached or published in
 * time, or the semaphore cannot be made or disagrees with the header (then
 * the segment is marked for removal).
 * @{ */
RZD_EXPORT unsigned int ZAN_GVAR_Init(unsigned int module, unsigned int size);
RZD_EXPORT unsigned int ZAN_GVAR_Init2(unsigned int module, unsigned int size, int *created);
RZD_EXPORT unsigned int ZAN_GVAR_Init3(unsigned int module, unsigned int size, int withSemaphore);
RZD_EXPORT unsigned int ZAN_GVAR_Init4(unsigned int module, unsigned int size, int flags);
RZD_EXPORT unsigned int ZAN_UTIL_GVarInit(unsigned int module, unsigned int size, unsigned int reserved,
                                          int *created);
RZD_EXPORT unsigned int ZAN_UTIL_GVarInitEx(unsigned int module, unsigned int size, unsigned int reserved,
                                            int withSemaphore, int *created);
RZD_EXPORT unsigned int ZAN_UTIL_GVarCustInitEx(unsigned int module, unsigned int size,
                                                unsigned int reserved, int withSemaphore,
                                                unsigned int mode);
/** @} */

/** Attaches an existing module without touching its header or semaphore,
 * once its creator has published it.
 * @return 0; 1 for a module above 15, without segment, or not published
 * within 1 s (nothing stays attached); 0x026F0002 (UTIL_SHM_ERR_ATTACH) when
 * the attach fails.
 * @{ */
RZD_EXPORT unsigned int ZAN_GVAR_Attach(unsigned int module);
RZD_EXPORT unsigned int ZAN_UTIL_GVarAttach(unsigned int module);
/** @} */
/** Marks the module's segment for removal. It lives until the last process
 * detaches; the semaphore stays. Afterwards every value operation on the
 * module fails until it is made again. The removal waits for the module's
 * lock and journal (within the store's 5 s; a process that does not have the
 * module attached maps it for the while) and clears the segment's magic with
 * it, so calls of other processes that were waiting for either, or that come
 * later, fail or move to the module made again instead of writing into the
 * removed segment; a segment removed by other means (ipcrm) gives no such
 * notice (see "removed behind the library's back" above).
 * @return 0, or 1 for a module above 15, without segment, or whose removal
 * the kernel refused, such as another user's segment ("gvar delete mod %d
 * failed").
 * @par Errors
 * When the kernel refused the removal, errno tells why (EPERM for another
 * user's segment).
 * @{ */
RZD_EXPORT unsigned int ZAN_GVAR_DeleteModule(unsigned int module);
RZD_EXPORT unsigned int ZAN_UTIL_GVarDelModule(unsigned int module);
/** @} */
/** Gives the module's pool (its address + 24). It is handed out once no
 * writer, repair or pool function is inside; what the caller then does with
 * it is the caller's to keep whole (it takes no lock).
 * The pool functions check a store pool against the segment this process
 * maps, and on a module whose window this process does not hold they fail
 * (null or nothing) without touching it.
 * @return The pool, or null when the module does not exist, its pool is
 * damaged, or its journal does not clear within 5 s. */
RZD_EXPORT BgetPool *ZAN_UTIL_GVarGetMemHandle(unsigned int module);

/** @} @addtogroup ririzodizi_store
 * ### Value operations
 * Value operations fail (1, null or 0) when the module does not exist or is
 * unpublished, this process does not hold its window (it ran no Init or
 * Attach for it), its read or write lock cannot be taken, or it is
 * damaged.
 * @{ */

/** Copies min(size, length) bytes of a variable's value into buffer,
 * unterminated.
 * @return 0, also when the variable is missing (buffer untouched); 1 for a
 * null buffer or a missing module.
 * @{ */
RZD_EXPORT unsigned int ZAN_GVAR_CopyValue(unsigned int id, void *buffer, unsigned int size);
RZD_EXPORT unsigned int ZAN_UTIL_GVarGetValueEx(unsigned int id, void *buffer, unsigned int size);
/** @} */
/** Gives the address of a variable's value in the segment.
 * @return The address, or null.
 * @note The value stays the module's: it stays valid only until the variable
 * is next set or deleted by any process, and reading it takes no lock.
 * ZAN_GVAR_CopyValue reads under the lock.
 * @{ */
RZD_EXPORT void *ZAN_GVAR_GetValue(unsigned int id);
RZD_EXPORT void *ZAN_UTIL_GVarGetValue(unsigned int id);
/** @} */
/** Gives the length of a variable's value.
 * @return The length, or 0 when the variable or module is missing. */
RZD_EXPORT unsigned int ZAN_GVAR_GetValueLength(unsigned int id);
/** Sets a variable to a copy of length bytes of value, or deletes it. The
 * copy is a new block every time; length 0 deletes the variable.
 * @return 0, also when a variable to delete did not exist; 1 for a null value
 * (also with length 0), a missing module, or a full pool ("gvar bget malloc
 * failed" after the pool's own line): the old value then stays.
 * @{ */
RZD_EXPORT unsigned int ZAN_GVAR_SetValue(unsigned int id, const void *value, unsigned int length);
RZD_EXPORT unsigned int ZAN_UTIL_GVarSetValue(unsigned int id, const void *value, unsigned int length);
/** @} */

/** The pool functions on the module's pool, for callers' own shared data.
 * They take no semaphore: each marks the module's journal for its pool call
 * instead, so it never runs beside a writer, a repair or another pool
 * function.
 * @return As the pool calls (ZAN_BGET_Malloc and the rest); null or nothing
 * when the module does not exist, is damaged, or its journal stays busy past
 * 5 s.
 * @note Buffers from these calls live in the shared segment: they are
 * released with ZAN_GVAR_Free on the same module.
 * @{ */
RZD_EXPORT void *ZAN_GVAR_Malloc(unsigned int module, int size);
RZD_EXPORT void *ZAN_GVAR_Calloc(unsigned int module, int size);
RZD_EXPORT void *ZAN_GVAR_Realloc(unsigned int module, void *buffer, int size);
RZD_EXPORT char *ZAN_GVAR_Strdup(unsigned int module, const char *text);
/** @} */
/** Releases a buffer of ZAN_GVAR_Malloc and the rest, as ZAN_BGET_Free on the
 * module's pool. Like them it takes no semaphore, and does nothing when the
 * module does not exist, is damaged, or its journal stays busy past 5 s.
 * @{ */
RZD_EXPORT void ZAN_GVAR_Free(unsigned int module, void *buffer);
/** @} */

/** @} */

/* ------------------------------------------------------------------------
 * Files: string files, whole-file I/O, rotating files, compression
 * ------------------------------------------------------------------------ */
/** @defgroup ririzodizi_files Files: string files, whole-file I/O, rotating files, compression
 * Text printed into a growable buffer or a file, whole files read into
 * memory and written from it, logs that rotate, and zlib compression.
 *
 * @par Threads
 * The string-file calls: any thread, one thread per file. The whole-file,
 * rotating-file and compression calls: any thread. ZAN_UTIL_CheckDatabakExist
 * keeps the first answer it reads: its first call must not run on two
 * threads at once.
 *
 * @par Example
 * @code{.c}
 * #include <ririzodizi.h>
 * #include <stdio.h>
 * #include <stdlib.h>
 *
 * int main(void)
 * {
 *     // Text printed into a growing buffer, then written out whole.
 *     UtilStrFile *text = ZAN_UTIL_StrFileOpen(0);
 *     if (text == NULL)
 *         return 1;
 *     for (int port = 1; port <= 4; port++)
 *         ZAN_UTIL_StrFilePrintf(text, "port%d up\n", port);
 *     const char *path = "/tmp/ririzodizi-example.txt";
 *     unsigned int rc = ZAN_UTIL_WriteBufToFile(ZAN_UTIL_StrFileBuffer(text),
 *                                               ZAN_UTIL_StrFileTell(text), path);
 *     ZAN_UTIL_StrFileClose(text);
 *     if (rc != UTIL_OK)
 *         return 1;
 *
 *     // Read back into a new buffer, compressed and restored.
 *     char *data = NULL;
 *     unsigned int length = 0;
 *     if (ZAN_UTIL_ReadFileToBuf(path, &data, &length) != UTIL_OK)
 *         return 1;
 *     unsigned char *packed = NULL, *unpacked = NULL;
 *     unsigned int packedLength = 0, unpackedLength = 0;
 *     if (ZAN_UTIL_Compress((unsigned char *)data, length, &packed, &packedLength) == 0 &&
 *         ZAN_UTIL_Uncompress(packed, packedLength, &unpacked, &unpackedLength) == 0)
 *         printf("%u bytes, %u compressed, %u restored\n", length, packedLength,
 *                unpackedLength);
 *     free(unpacked);
 *     free(packed);
 *     free(data);
 *     remove(path);
 *     return 0;
 * }
 * @endcode
 * @{ */

/** A string file: text printed into a growable heap buffer (UTIL_STRFILE_MEM),
 * into a stdio stream (UTIL_STRFILE_STREAM), or a caller-made mapping of a
 * file (UTIL_STRFILE_MAPPED). Made by the open calls (or, for the mapped
 * kind, by the caller with malloc) and released by ZAN_UTIL_StrFileClose.
 *   memory kind: buf is the heap buffer of `size` bytes, `len` content bytes
 *                (0 <= len <= size), NUL-terminated after every printf;
 *   stream kind: buf is the FILE *, len counts the bytes written, size is 0;
 *   mapped kind: buf is the mapping, size its file descriptor (< 0: none). */
typedef struct UtilStrFile {
    unsigned int type; /**< UTIL_STRFILE_* */
    int len;           /**< content bytes (memory), bytes written (stream) */
    void *buf;         /**< heap buffer, FILE * or mapping, by kind */
    int size;          /**< buffer size (memory), 0 (stream), descriptor (mapped) */
} UtilStrFile;

/** Opens a memory string file of `size` bytes. size <= 0 gives 2048; above
 * 8 MiB is refused with a message.
 * @return The file; null when refused or memory runs out.
 * @note The caller closes it with ZAN_UTIL_StrFileClose. */
RZD_EXPORT UtilStrFile *ZAN_UTIL_StrFileOpen(int size);
/** Opens a memory string file holding a copy of text. Its len == size ==
 * strlen(text): it takes no more text until flushed or resized.
 * @return The file; null on null text or when memory runs out.
 * @note The caller closes it with ZAN_UTIL_StrFileClose. */
RZD_EXPORT UtilStrFile *ZAN_UTIL_StrFileOpenWithBuffer(const char *text);
/** Opens a stream string file on path, created or truncated ("wb").
 * @return The file; null when the file cannot be opened.
 * @note The caller closes it with ZAN_UTIL_StrFileClose. */
RZD_EXPORT UtilStrFile *ZAN_UTIL_StrFileFOpen(const char *path);
/** Replaces the buffer of a memory file by an empty one of newSize bytes
 * (limit 0: 8 MiB). The content is discarded.
 * @return 1 on success and for a null file, size 0 or a stream file (nothing
 * done); 0 for a negative size, a mapped file (left as it is) or when memory
 * runs out (the file is then left without a buffer until a later resize
 * succeeds).
 * @{ */
RZD_EXPORT unsigned int ZAN_UTIL_StrFileReSizeWithLimit(UtilStrFile *file, int newSize, unsigned int limit);
RZD_EXPORT unsigned int ZAN_UTIL_StrFileReSize(UtilStrFile *file, int newSize);
/** @} */
/** Appends count raw bytes to a string file (no NUL added). A memory file
 * never grows here and refuses count >= size.
 * @return 1 on success, 0 on failure (also count 0 on a stream file); 1
 * without writing for a mapped file. */
RZD_EXPORT unsigned int ZAN_UTIL_StrFileWriteBin(UtilStrFile *file, const void *data, unsigned int count);
/** Prints formatted text into a string file. A memory file grows in
 * 20480-byte steps up to 20 MiB, but a completely full one is not grown. A
 * memory file keeps its content and its NUL after a failed print (a buffer
 * grown before the failure stays grown).
 * @return The number of characters added; 0 (memory) or the stream's own
 * result <= 0 on failure.
 * @{ */
RZD_EXPORT int ZAN_UTIL_StrFileVPrintf(UtilStrFile *file, const char *format, va_list args)
    RZD_PRINTF(2, 0);
RZD_EXPORT int ZAN_UTIL_StrFilePrintf(UtilStrFile *file, const char *format, ...) RZD_PRINTF(2, 3);
/** @} */
/** Gives the length of a string file.
 * @return Content length (memory), bytes written (stream) or file size
 * (mapped). */
RZD_EXPORT unsigned int ZAN_UTIL_StrFileTell(UtilStrFile *file);
/** Gives the buffer of a memory or mapped file.
 * @return The buffer; null for a stream file.
 * @note The buffer is owned by the file: it is invalid after a resize, a
 * printf that grows the buffer, and close. */
RZD_EXPORT char *ZAN_UTIL_StrFileBuffer(UtilStrFile *file);
/** Cuts the content of a memory file to newLen (0 <= newLen < size).
 * @return 1 on success, 0 otherwise (also for other kinds of file). */
RZD_EXPORT unsigned int ZAN_UTIL_StrFileSetLen(UtilStrFile *file, int newLen);
/** Empties a memory file (capacity kept); flushes a stream file. */
RZD_EXPORT void ZAN_UTIL_StrFileFlush(UtilStrFile *file);
/** Closes a string file: wipes and frees a memory buffer, closes a stream,
 * unmaps a mapping and closes its descriptor (printing "munmap error." when
 * that fails), and frees the record. */
RZD_EXPORT void ZAN_UTIL_StrFileClose(UtilStrFile *file);
/** Reads a whole file into a new NUL-terminated buffer at *out. Files of
 * 8 MiB or more are refused.
 * @return The file size, or 0 on failure or for an empty file.
 * @note The caller frees *out with free. */
RZD_EXPORT unsigned int ZAN_UTIL_StrFileToBuf(const char *path, char **out);

/** Reads a file, from offset to its end, into a new NUL-terminated buffer.
 * The buffer goes to *outBuf (with a null outBuf it is dropped), its length
 * to *outLen. The file plus its NUL must fit into 8 MiB, or into limit for
 * ZAN_UTIL_ReadFileToBufLimit (0: 8 MiB). Outputs are untouched on failure.
 * @return 0, else a code.
 * @retval UTIL_ERR_PARA_INVALID the file cannot be opened or is too large
 * (with a message).
 * @retval UTIL_ERR_FILE_READ nothing could be read (an empty file, an offset
 * outside it).
 * @note The caller frees *outBuf with free.
 * @{ */
RZD_EXPORT unsigned int ZAN_UTIL_ReadFileToBufWithOffset(const char *path, char **outBuf,
                                                         unsigned int *outLen, int offset);
RZD_EXPORT unsigned int ZAN_UTIL_ReadFileToBuf(const char *path, char **outBuf, unsigned int *outLen);
RZD_EXPORT unsigned int ZAN_UTIL_ReadFileToBuf_Ex(const char *path, char **outBuf, unsigned int *outLen,
                                                  int offset);
RZD_EXPORT unsigned int ZAN_UTIL_ReadFileToBufLimit(const char *path, char **outBuf, unsigned int *outLen,
                                                    unsigned int limit);
/** @} */
/** Reads part of a file into the caller's buffer. From offset, as much as
 * fits into buf (bufSize bytes) with a NUL after it; *outLen gets the count.
 * @return 0, else a code.
 * @retval UTIL_ERR_PARA_INVALID an unopenable file, a null buffer, a negative
 * size or an offset outside the file.
 * @retval UTIL_ERR_FILE_READ nothing could be read (bufSize 1). */
RZD_EXPORT unsigned int ZAN_UTIL_ReadPartFile(const char *path, char *buf, unsigned int *outLen, int bufSize,
                                              int offset);
/** Gives the size of a file.
 * @return The size of an existing file in bytes, or -1. */
RZD_EXPORT int ZAN_UTIL_FileTell(const char *path);

/** Writes a buffer as the whole new content of a file. The content is
 * replaced with count bytes of data (none with null data or count 0). Paths
 * are resolved through symbolic links; a missing file is created.
 * @return 0, a code, or 1 when the data could not be written (message
 * printed).
 * @retval UTIL_ERR_PARA_INVALID a null or over-long path.
 * @retval UTIL_ERR_PATH_INVALID the path cannot be resolved.
 * @retval UTIL_ERR_FILE_OPEN the file cannot be opened. */
RZD_EXPORT unsigned int ZAN_UTIL_WriteBufToFile(const void *data, unsigned int count, const char *path);
/** Writes count bytes at offset, leaving the rest of the file as it is. A gap
 * past the end reads as zeros. Paths are resolved through symbolic links; a
 * missing file is created, an existing one is never truncated (also when it
 * cannot be opened for reading).
 * @return 0, a code, or 1 when the data could not be written or the offset is
 * negative.
 * @retval UTIL_ERR_PARA_INVALID a null or over-long path.
 * @retval UTIL_ERR_PATH_INVALID the path cannot be resolved.
 * @retval UTIL_ERR_FILE_OPEN the file cannot be opened.
 * @{ */
RZD_EXPORT unsigned int ZAN_UTIL_WriteBufToFileWithOffset(const void *data, unsigned int count, int offset,
                                                          const char *path);
RZD_EXPORT unsigned int ZAN_UTIL_WriteBufToFile_Ex(const void *data, unsigned int count, int offset,
                                                   const char *path);
/** @} */
/** Writes as ZAN_UTIL_WriteBufToFileWithOffset, then pushes the file to the
 * storage device.
 * @return 0; 1 for a failed write, flush or sync (or a negative offset).
 * @retval UTIL_ERR_PARA_INVALID every path or open failure.
 * @{ */
RZD_EXPORT unsigned int ZAN_UTIL_WriteBufToFileSync(const void *data, unsigned int count, int offset,
                                                    const char *path);
RZD_EXPORT unsigned int ZAN_UTIL_WriteBufToFile_Sync(const void *data, unsigned int count, int offset,
                                                     const char *path);
/** @} */
/** Tells whether a "databak" mount area is listed in /proc/mounts. The first
 * answer read from the table is kept for the life of the process.
 * @return 1 when it is listed, 2 when not (also when the table cannot be
 * read). */
RZD_EXPORT unsigned int ZAN_UTIL_CheckDatabakExist(void);

/** Opens a rotating log file for appending. path_0 is opened, after the
 * series path_0 .. path_(k-1) (k = 10 for limits above 1 MiB, else 5) is
 * rotated when path_0 has reached limit / k bytes: path_(k-2) moves over
 * path_(k-1) and so on down to path_0.
 * @return The stream; null for a null path, limit 0, a path containing "./",
 * a name over 127 characters, or a path_0 that is a symbolic link or
 * hard-linked (then deleted, with a message).
 * @note The caller closes the stream with fclose. */
RZD_EXPORT FILE *ZAN_UTIL_OpenRotaingFile(const char *path, unsigned int limit);

/** Compresses len bytes of in into a zlib stream (level 9). The stream goes
 * into a new buffer at *out, of *outLen bytes; outputs are untouched on
 * failure.
 * @return 0 on success, 1 on failure (null pointers, output over 8 MiB with a
 * message).
 * @note The caller frees *out with free. */
RZD_EXPORT unsigned int ZAN_UTIL_Compress(const unsigned char *in, unsigned int len, unsigned char **out,
                                          unsigned int *outLen);
/** Restores the data of a zlib stream, into a new buffer as ZAN_UTIL_Compress
 * gives its stream.
 * @return As ZAN_UTIL_Compress; 1 also for len 0, corrupt or truncated input,
 * and data over 384 times the input length.
 * @note The caller frees *out with free. */
RZD_EXPORT unsigned int ZAN_UTIL_Uncompress(const unsigned char *in, unsigned int len, unsigned char **out,
                                            unsigned int *outLen);

/** @} */

/* ------------------------------------------------------------------------
 * Text and encodings
 * ------------------------------------------------------------------------ */
/** @defgroup ririzodizi_text Text and encodings: strings, matching, shell safety, Base64, hex, MAC, UTF-8, random data
 * String helpers that work in place or into caller's buffers, name tables,
 * checks of text bound for a command line, and encoders.
 *
 * @par Threads
 * Any thread, each call on its own data. ZAN_STR_Upper and ZAN_STR_Lower
 * read the current locale.
 *
 * @par Example
 * @code{.c}
 * #include <ririzodizi.h>
 * #include <stdio.h>
 * #include <stdlib.h>
 *
 * int main(void)
 * {
 *     // Fields of a configuration line, split in place of the caller's copy.
 *     char line[] = "lan eth0 192.168.1.1  ";
 *     unsigned int count = 0;
 *     char **fields = ZAN_UTIL_MSplit(line, " ", 3, &count, 0);
 *     for (unsigned int i = 0; i < count; i++)
 *         printf("field %u: %s\n", i, fields[i]);
 *     ZAN_UTIL_MSplitFree(&fields, (int)count);
 *
 *     // A value from outside is checked before it goes into a command line.
 *     const char *name = "eth0; reboot";
 *     if (!ZAN_VALID_CmdArgs(name))
 *         printf("refused: %s\n", name);
 *
 *     // Base64 both ways; the buffers are the caller's to free.
 *     char *text = NULL;
 *     unsigned char *data = NULL;
 *     int length = ZAN_UTIL_Base64Encode((const unsigned char *)"router", 6, &text);
 *     if (length > 0 && ZAN_UTIL_Base64Decode(text, (unsigned int)length, &data) > 0)
 *         printf("%s is %s\n", text, (char *)data);
 *     free(text);
 *     free(data);
 *     return 0;
 * }
 * @endcode
 * @{ */

/** @} @addtogroup ririzodizi_text
 * ### String utilities
 * White space is bytes 9 to 13 and 32; bytes of 0x80 and above never are.
 * @{ */

/** Splits text into at most maxFields fields. Trailing white space of text is
 * first overwritten with NUL (even when the split then fails). Any byte of
 * delimiters not preceded by escape ends a field (0: no escaping); escape
 * characters stay in the fields; runs of delimiters give no empty fields.
 * Once maxFields - 1 fields are stored, the last field takes the rest of the
 * text unsplit, its leading white space skipped (it may be empty); with
 * maxFields 1 the one field is the text from its first non-delimiter byte.
 * A field that cannot be allocated ends the split with the fields stored so
 * far.
 * @return An array of maxFields slots, fields first, the rest null, with the
 * field count in *count; null (and *count 0) for a null argument, maxFields 0
 * or an array that cannot be allocated (above 8 MiB prints the allocation
 * message). Nothing is written when count is null.
 * @note The caller frees the array and its fields with ZAN_UTIL_MSplitFree. */
RZD_EXPORT char **ZAN_UTIL_MSplit(char *text, const char *delimiters, unsigned int maxFields,
                                  unsigned int *count, char escape);
/** Frees the fields of ZAN_UTIL_MSplit: slots 0 to n - 1 of *array (n at most
 * maxFields) and the array, then sets *array to null, so a second call does
 * nothing. */
RZD_EXPORT void ZAN_UTIL_MSplitFree(char ***array, int n);
/** Removes leading and trailing white space in place. The freed tail is set
 * to NUL.
 * @return text (null for null). */
RZD_EXPORT char *ZAN_UTIL_StrTrim(char *text);
/** Copies a string without its final line feed. source goes into
 * destination (size bytes, cut to size - 1 characters) and one final line
 * feed is dropped. A copy that had to be cut keeps its last
 * byte. Does nothing for a null pointer or size 0. */
RZD_EXPORT void ZAN_UTIL_GetRidOfNewlineSign(const char *source, char *destination,
                                             unsigned int size);
/** Drops a final dot: sets text[length - 1] to NUL when it is a dot. length
 * is the caller's. */
RZD_EXPORT void ZAN_UTIL_GetRidOfLastdot(char *text, unsigned int length);
/** Empties a path that contains "./" or "../" anywhere. */
RZD_EXPORT void ZAN_UTIL_StripSlashes(char *path);
/** Converts text to upper or lower case in place: toupper or tolower of
 * every byte, in the current locale.
 * @return text (null for null).
 * @{ */
RZD_EXPORT char *ZAN_STR_Upper(char *text);
RZD_EXPORT char *ZAN_STR_Lower(char *text);
/** @} */
/** Allocates consecutive blocks with one zero-filled calloc. Block 0 of size0
 * bytes is at the returned address, then for each (void **slot, unsigned int
 * size) pair, up to a null slot, the next block's start is stored in *slot.
 * There are no alignment gaps.
 * @return The first block; null, no slot written, when the total exceeds
 * 10 MiB or calloc fails.
 * @note One free of the result releases every block. */
RZD_EXPORT void *__ZAN_UTIL_CallocVarg(unsigned int size0, ...);
/** Tells whether text holds a control character: a byte 0x01 to 0x1F (DEL and
 * bytes of 0x80 and above do not count).
 * @return 1 when it does; 0 otherwise and for null. */
RZD_EXPORT unsigned int ZAN_UTIL_IsContainsControlChar(const char *text);

/** @} @addtogroup ririzodizi_text
 * ### Matching and string-index tables
 * @{ */

/** Match rules of ZAN_UTIL_CstrMatch and their names.
 * @{ */
#define UTIL_MATCH_EXACT     0 /**< named "Exact" */
#define UTIL_MATCH_PREFIX    1 /**< named "Prefix" */
#define UTIL_MATCH_SUFFIX    2 /**< named "Suffix" */
#define UTIL_MATCH_SUBSTRING 3 /**< named "Substring" */
#define UTIL_MATCH_NONE      4 /**< any other name */
/** @} */

/** One pair of a string-index array; the array ends with a null name (its
 * index is not looked at). The first pair of a name or index wins. */
typedef struct UtilStrIdxPair {
    const char *name; /**< null ends the array */
    int index;        /**< the number the name stands for */
} UtilStrIdxPair;

/** Looks up a match rule by its name, ignoring case.
 * @return The rule (UTIL_MATCH_*); UTIL_MATCH_NONE for an unknown name;
 * UTIL_MATCH_EXACT for null or "". */
RZD_EXPORT int ZAN_UTIL_GetMatchType(const char *name);
/** Matches text against pattern under a rule (UTIL_MATCH_*), case-sensitive
 * and byte-wise.
 * @return 1 when it matches, else 0; 0 for a null argument, a text shorter
 * than the pattern, or an unknown rule. */
RZD_EXPORT unsigned int ZAN_UTIL_CstrMatch(const char *text, const char *pattern,
                                           unsigned int matchType);
/** Finds the name of the first pair with this index. The two names are the
 * same operation.
 * @return The name (the array's); null when none, for a null array or a
 * negative index.
 * @{ */
RZD_EXPORT const char *ZAN_UTIL_StrIdxArrayGetStrByIdx(int index, const UtilStrIdxPair *pairs);
RZD_EXPORT const char *ZAN_UTIL_GetStrByIdx(int index, const UtilStrIdxPair *pairs);
/** @} */
/** Finds the index of the first pair with this name (case-sensitive). The two
 * names are the same operation.
 * @return The index; -1 when none or for a null argument.
 * @{ */
RZD_EXPORT int ZAN_UTIL_StrIdxArrayGetIdxByStr(const char *name, const UtilStrIdxPair *pairs);
RZD_EXPORT int ZAN_UTIL_GetIdxByStr(const char *name, const UtilStrIdxPair *pairs);
/** @} */

/** @} @addtogroup ririzodizi_text
 * ### Two-part name tables
 * first[0 .. count - 1] are the indexes 0 to count - 1
 * (entries may be null); second, optional and ended by a null entry, holds
 * the indexes count, count + 1, ... A negative count counts as 0.
 * @{ */

/** Gives the entry of a two-part name table for an index.
 * @return first[index] (possibly null) when index < count, else the matching
 * entry of second; "" for a null first, a negative index or an index beyond
 * the table. Never a fresh string: the table's own entry. */
RZD_EXPORT const char *ZAN_UTIL_GetStrFromIdx(int index, const char *const *first, int count,
                                              const char *const *second);
/** Finds the index of a name in a two-part name table. The first part is
 * searched up to count or its first null entry. Names are compared with
 * strcmp when caseSensitive is non-zero, else with strcasecmp.
 * @return The index, or -1 (also for a null name). */
RZD_EXPORT int ZAN_UTIL_GetIdxFromStrEx(const char *name, const char *const *first, int count,
                                        const char *const *second, int caseSensitive);
/** Finds a name as ZAN_UTIL_GetIdxFromStrEx does, ignoring case.
 * @return As ZAN_UTIL_GetIdxFromStrEx. */
RZD_EXPORT int ZAN_UTIL_GetIdxFromStr(const char *name, const char *const *first, int count,
                                      const char *const *second);

/** @} @addtogroup ririzodizi_text
 * ### Shell-safe strings and argument validation
 * @{ */

/** Quotes a string for a POSIX shell. The quoted form of source goes into
 * destination: every character becomes three ('c', or "'" for an
 * apostrophe), so a POSIX shell reads the result back as one literal word.
 * The caller provides 3 * strlen(source) + 1 bytes.
 * @return 1 on success, 0 (nothing written) when a pointer is null. */
RZD_EXPORT unsigned int ZAN_UTIL_ConvertStrToShellStr(const char *source, char *destination);
/** Quotes a string as ZAN_UTIL_ConvertStrToShellStr into a buffer of size
 * bytes. It converts min(strlen(source), (size - 1) / 3) whole characters and
 * terminates.
 * @return 0 and nothing written for a null pointer, size <= 3 or
 * strlen(source) >= size; otherwise 1, also when the result was cut short. */
RZD_EXPORT unsigned int ZAN_UTIL_SaveConvertStrToShellStr(const char *source, char *destination,
                                                          unsigned int size);
/** Tells whether text holds a shell-special character. These are the 13 of
 * space ' " | & ; $ > < ` \ line feed !.
 * @return 1 when it does; 0 when it holds none, and for null. */
RZD_EXPORT unsigned int ZAN_VALID_HasSpecialChar(const char *text);
/** Tells whether a value is safe to format into a command line as one
 * argument. It is when non-null and holding neither a shell-special character
 * (ZAN_VALID_HasSpecialChar) nor a byte at which the command-line parser
 * splits arguments (space and bytes 8 to 13: backspace, tab, line feed,
 * vertical tab, form feed, carriage return).
 * @return 1 when safe; 0 otherwise. */
RZD_EXPORT unsigned int ZAN_VALID_CmdArgs(const char *argument);
/** Finds needle in haystack, ignoring case, as strcasestr. Both must be
 * non-null strings.
 * @return The first occurrence in haystack, or null. */
RZD_EXPORT char *ZAN_GNU_StrCaseStr(const char *haystack, const char *needle);

/** @} @addtogroup ririzodizi_text
 * ### Base64
 * RFC 4648 alphabet with "=" padding, one line. Encoded text of n bytes has
 * 4 * ceil(n / 3) characters; decoded data is followed by a NUL that is not
 * counted. Buffers stored through an output pointer come from malloc and are
 * the caller's to free. Allocations above 8 MiB are refused with the message
 * "error: not host tool, but malloc 8M, return NULL, malloc len=%u".
 * @{ */

/** Encodes length bytes (1 to 6291452 in practice) as Base64 into a new
 * buffer at *text. The two names are the same operation.
 * @return The number of characters, or 0: *text untouched for a null pointer
 * or a length of 0 or above 0x1FFFFFFE; *text null when the buffer is refused
 * or cannot be allocated.
 * @note The caller frees *text with free.
 * @{ */
RZD_EXPORT int ZAN_UTIL_Base64Encode(const unsigned char *data, unsigned int length, char **text);
RZD_EXPORT int ZAN_UTIL_Base64EncodeNew(const unsigned char *data, unsigned int length,
                                        char **text);
/** @} */
/** Encodes as ZAN_UTIL_Base64Encode, as a status call. The number of
 * characters is stored in *textLength when it is non-null.
 * @return 0 on success; 1 on failure.
 * @note The caller frees *text with free.
 * @{ */
RZD_EXPORT unsigned int ZAN_UTIL_Base64EncodeEx(const unsigned char *data, unsigned int length,
                                                char **text, unsigned int *textLength);
RZD_EXPORT unsigned int ZAN_UTIL_Base64EncodeExNew(const unsigned char *data, unsigned int length,
                                                   char **text, unsigned int *textLength);
/** @} */
/** Gives the buffer size for decoding textLength characters of Base64.
 * @return 3 * textLength / 4 + 4, or 0 when textLength is above 0x2AAAAAA9. */
RZD_EXPORT unsigned int ZAN_UTIL_Base64GetDecodeBufSize(unsigned int textLength);
/** Decodes Base64 text into a new buffer at *data. textLength is a multiple
 * of 4, from 4 to 0x2AAAAAA9. Characters outside the alphabet are refused
 * except from the last or second-last position on, where they are skipped.
 * @return The number of bytes (at least 1), or 0: *data untouched for bad
 * arguments or text; *data null when the buffer is refused or cannot be
 * allocated.
 * @note The caller frees *data with free. */
RZD_EXPORT unsigned int ZAN_UTIL_Base64Decode(const char *text, unsigned int textLength,
                                              unsigned char **data);
/** Decodes as ZAN_UTIL_Base64Decode into the caller's buffer. Its capacity
 * must be at least ZAN_UTIL_Base64GetDecodeBufSize(textLength).
 * @return The number of bytes; 0, nothing written, on any failure. */
RZD_EXPORT unsigned int ZAN_UTIL_Base64DecodeWithBuffer(const char *text, unsigned int textLength,
                                                        unsigned char *buffer,
                                                        unsigned int capacity);
/** Decodes as ZAN_UTIL_Base64Decode, as a status call. The number of bytes is
 * stored in *dataLength when it is non-null.
 * @return 0 on success; 1 on failure.
 * @note The caller frees *data with free. */
RZD_EXPORT unsigned int ZAN_UTIL_Base64DecodeEx(const char *text, unsigned int textLength,
                                                unsigned char **data, unsigned int *dataLength);

/** @} @addtogroup ririzodizi_text
 * ### Hexadecimal text, MAC address steps, UTF-8 to UCS-2
 * @{ */

/** Writes bytes as lowercase hexadecimal text. The first min(sourceLength,
 * (destinationSize - 1) / 2) bytes of source are written, two digits per
 * byte, and a NUL.
 * Prints "ZAN_UTIL_Hex2Str pcsrc is empty" for a null pointer; writes nothing
 * when destinationSize is 0 or less. */
RZD_EXPORT void ZAN_UTIL_Hex2Str(char *destination, int destinationSize,
                                 const unsigned char *source, int sourceLength);
/** Steps a MAC address text up or down by one in place. The text is
 * "XX:XX:XX:XX:XX:XX" (uppercase digits, buffer size 18). Only colons are
 * passed over; any other character is stepped by its code.
 * @return 0 on success, else a code.
 * @retval UTIL_MAC_ERR_PARA 0x026F0000: a null text or a size other than 18
 * (text untouched).
 * @retval UTIL_MAC_ERR_WRAPPED 0x026F0001: the step wrapped past
 * FF:FF:FF:FF:FF:FF or 00:00:00:00:00:00 (text wrapped).
 * @{ */
RZD_EXPORT unsigned int ZAN_UTIL_MacIncrease(char *mac, int size);
RZD_EXPORT unsigned int ZAN_UTIL_MacDecrease(char *mac, int size);
/** @} */
/** Converts UTF-8 to UCS-2. length bytes of UTF-8 (stopping early at a 0
 * byte) become UCS-2 units in host byte order. *count is the capacity of ucs2
 * in units on entry and the number of units written on return; a 0 unit
 * follows them when there is room. Continuation bytes are not checked and
 * values above 0xFFFF keep their low 16 bits. The two names are the same
 * operation.
 * @return CL_OK, else a code.
 * @retval CL_ERR_PARA a null pointer or length 0.
 * @retval CL_ERR_INVALID_SEQ a bad lead byte or cut sequence (units before it
 * kept and terminated).
 * @retval CL_ERR_BUF_FULL capacity 0, or the units and their terminator do
 * not fit (output full, unterminated).
 * @{ */
RZD_EXPORT unsigned int CL_Utf8ToUcs2(const unsigned char *utf8, unsigned int length,
                                      unsigned short *ucs2, unsigned int *count);
RZD_EXPORT unsigned int cl_utf8ToUCS2(const unsigned char *utf8, unsigned int length,
                                      unsigned short *ucs2, unsigned int *count);
/** @} */

/** @} @addtogroup ririzodizi_text
 * ### Random data
 * Read from "/dev/urandom", or from "/dev/random" (non-blocking) when it
 * cannot be opened; no descriptor is kept between calls.
 * @{ */

/** Fills length bytes of buffer with random bytes.
 * @return 0 on success (length 0 reads nothing), else a code.
 * @retval UTIL_ERR_PARA_INVALID a null buffer or a negative length.
 * @retval UTIL_ERR_FILE_OPEN neither device opens.
 * @retval UTIL_ERR_FILE_READ the device fails or ends before the buffer is
 * full. */
RZD_EXPORT unsigned int ZAN_UTIL_GenRandomBuffer(unsigned char *buffer, int length);
/** Writes a random string: size - 1 random characters of [A-Za-z0-9] and a
 * NUL ('0' is three times as likely as the others).
 * @return 0 on success; a code; 1 when size is too big to encode (above
 * 6291452) or memory runs out, with the buffer then all zero bytes.
 * @retval UTIL_ERR_PARA_INVALID a null buffer or size below 2.
 * @retval UTIL_ERR_FILE_OPEN neither device opens (ZAN_UTIL_GenRandomBuffer).
 * @retval UTIL_ERR_FILE_READ the device fails or ends early
 * (ZAN_UTIL_GenRandomBuffer). */
RZD_EXPORT unsigned int ZAN_UTIL_GenRandomStr(char *buffer, unsigned int size);
/** Gives a random 32-bit value, made from 4 random bytes b0..b3.
 * @return ((b0 * 257 + b1) * 257 + b2) * 257 + b3 modulo 2^32. On a device
 * failure the result is the failure code (UTIL_ERR_FILE_OPEN or
 * UTIL_ERR_FILE_READ), which cannot be told apart from a random value. */
RZD_EXPORT unsigned int ZAN_UTIL_GenRandomInteger(void);
/** Gives a random 16-bit value, made from 2 random bytes b0, b1.
 * @return (b0 * 257 + b1) modulo 65536; on a device failure the low 16 bits
 * of the failure code (9 or 6). */
RZD_EXPORT unsigned short ZAN_UTIL_GenRandomshort(void);

/** @} */

/* ------------------------------------------------------------------------
 * Time
 * ------------------------------------------------------------------------ */
/** @defgroup ririzodizi_time Time: clocks, delays, time strings
 * A monotonic clock, the time since boot, and the time strings of a periodic
 * schedule: checked, compared, and turned into the delay to its next moment.
 *
 * @par Threads
 * Any thread.
 *
 * @par Example
 * @code{.c}
 * #include <ririzodizi.h>
 * #include <stdio.h>
 *
 * int main(void)
 * {
 *     UtilSysTime now;
 *     if (ZAN_UTIL_GetSysTime(&now) == 0)
 *         printf("monotonic %d.%06d s, up %u s\n", now.sec, now.usec,
 *                ZAN_UTIL_GetSysUpTime());
 *
 *     // A daily schedule at 03:00; the delay from a given time to its next run.
 *     uint32_t diff = 0, later = 0, delay = 0;
 *     if (ZAN_UTIL_GetDifTime("2024-01-01T03:00:00", "2024-03-10T17:45:00", &diff, &later) == 0) {
 *         ZAN_UTIL_GetDelayTime(diff, 24 * 3600, later, &delay);
 *         printf("next run in %u s\n", delay);
 *     }
 *     return 0;
 * }
 * @endcode
 * @{ */

/** A monotonic clock reading. usec is 0 to 999999. */
typedef struct UtilSysTime {
    int32_t sec;  /**< seconds */
    int32_t usec; /**< microseconds, 0 to 999999 */
} UtilSysTime;

/** A zone-free Gregorian calendar time. The all-zero time is a periodic time
 * that is not set. The parser stores the fields as written; only
 * ZAN_UTIL_CheckTimeValid enforces ranges. */
typedef struct UtilTime {
    uint32_t year;   /**< four digits as written */
    uint32_t month;  /**< 1 to 12 */
    uint32_t day;    /**< 1 to 31 */
    uint32_t hour;   /**< 0 to 23 */
    uint32_t minute; /**< 0 to 59 */
    uint32_t second; /**< 0 to 59 */
} UtilTime;

/** Reads the monotonic clock, CLOCK_MONOTONIC (direct system call;
 * microseconds truncated).
 * @return 0 on success; 1 for a null out, or when the clock cannot be read:
 * then out is zeroed and the error goes to stderr as
 * "syscall:__NR_clock_gettime: ..." */
RZD_EXPORT uint32_t ZAN_UTIL_GetSysTime(UtilSysTime *out);
/** Gives the time since boot, as sysinfo reports it.
 * @return Seconds since boot; 0 when sysinfo fails. */
RZD_EXPORT uint32_t ZAN_UTIL_GetSysUpTime(void);
/** Gives the delay in seconds to the next moment of a periodic schedule. It
 * takes a diff and later flag as ZAN_UTIL_GetDifTime gives them (periodic
 * time first, now second): r = diff mod interval; the delay is r when laterFlag is non-zero,
 * interval - r when it is 0, and interval instead of 0; so 1 to interval.
 * Nothing is written for an interval of 0 or a null out. */
RZD_EXPORT void ZAN_UTIL_GetDelayTime(uint32_t diff, uint32_t interval, uint32_t laterFlag,
                                      uint32_t *out);

/** Checks the form of a time string and reads its fields. The text has 17 to
 * 40 characters: "YYYY-MM-DDThh:mm:ss" when the text holds a '-' anywhere,
 * else "YYYYMMDDThh:mm:ss"; each field with exactly its digit count. Without
 * a '.', nothing may follow the seconds. With a '.', the text after the first
 * '.' must hold a 'Z', or digits then "+hh:mm" or "-hh:mm" (the zone is
 * checked for form only, never applied).
 * @return 0: accepted, out holds the fields. 1: refused; null text or out,
 * wrong length or field digits leave out untouched, a refusal for what
 * follows the seconds leaves the fields in out. The empty text gives 0, out
 * untouched. */
RZD_EXPORT uint32_t ZAN_UTIL_UCTTimeFormatCheck(const char *text, UtilTime *out);
/** Checks that time is a usable periodic time. The checks, in this order:
 * month > 12 or day > 31 (silent); a day its month does not have, 29 February only in
 * leap years and year 0 not one (prints "The day[%u-%u-%u] of periodictime
 * isn't exit.\n"); hour, minute, second out of range (their line); the
 * all-zero time ("Dosen't need to change the interval of inform." line);
 * then a month or day of 0 (silent).
 * @return 0 when usable, else 1. */
RZD_EXPORT uint32_t ZAN_UTIL_CheckTimeValid(UtilTime time);
/** Counts the seconds between two time strings. first must be a valid
 * periodic time; second is only parsed, and a date it names past its month's
 * end counts as the following days (2023-02-29 as 2023-03-01). Year 0 is
 * counted on the proleptic Gregorian calendar, in which it is a leap year
 * just before 0001.
 * @return 0 with *diff = |first - second| and *laterFlag = 1 when first is later,
 * 0 when not. Also 0, *laterFlag = 0 and *diff left as it was, when the two
 * name the same moment (prints "\nThe two times are the same.") or their
 * years are more than 50 apart. 1 for null arguments, a refused string or an
 * invalid first time (its message printed). */
RZD_EXPORT uint32_t ZAN_UTIL_GetDifTime(const char *first, const char *second, uint32_t *diff,
                                        uint32_t *laterFlag);

/** @} */

/* ------------------------------------------------------------------------
 * System administration
 * ------------------------------------------------------------------------ */
/** @defgroup ririzodizi_sys System administration: privileges, file ownership, resource figures, dynamic loading
 * What a daemon does with the system around it: giving up root, owning its
 * files, reading memory and CPU figures, loading modules.
 *
 * @par Threads
 * The privilege calls: the main thread at start-up, before other threads
 * exist (capabilities belong to the calling thread). The chown and chmod
 * command calls, ZAN_UTIL_GetCpuUsage and the cache drops run commands: one
 * thread at a time in a process, with the other command calls (see the
 * process family). ZAN_UTIL_Mkdir, ZAN_UTIL_ChangeFileUGid and the memory
 * figures: any thread. The dynamic loading calls: any thread, one thread at a
 * time per record.
 *
 * @par Example
 * @code{.c}
 * #include <ririzodizi.h>
 * #include <inttypes.h>
 * #include <stdio.h>
 *
 * int main(void)
 * {
 *     uint64_t total = 0, avail = 0;
 *     if (ZAN_UTIL_GetTotalMem(2, &total) == UTIL_OK &&
 *         ZAN_UTIL_GetFreeMem(2, &avail) == UTIL_OK) // unit 2: KiB
 *         printf("memory: %" PRIu64 " KiB, %" PRIu64 " KiB free\n", total, avail);
 *
 *     // A module loaded at run time, a function looked up in it.
 *     UtilDlHandle zlib;
 *     void *version = NULL;
 *     if (ZAN_UTIL_DlOpen("libz.so.1", &zlib) == 0 &&
 *         ZAN_UTIL_DlSym(&zlib, "zlibVersion", &version) == 0)
 *         printf("zlib %s\n", ((const char *(*)(void))version)());
 *     else
 *         printf("no zlib: %s\n", ZAN_UTIL_DlError(&zlib));
 *     ZAN_UTIL_DlClose(&zlib);
 *     return 0;
 * }
 * @endcode
 * @{ */

/** @} @addtogroup ririzodizi_sys
 * ### Privileges and capabilities
 * Meant for the main thread at start-up, before other threads exist.
 * Password and group entries are wiped after use.
 *
 * Account lookups: ZAN_UTIL_ForceSetPrivileges, ZAN_UTIL_DropRootPrivileges
 * (getpwnam_r, initgroups), ZAN_UTIL_Mkdir with a group (getgrnam_r) and
 * ZAN_UTIL_ChangeFileUGid with a user or group (getpwnam_r, getgrnam_r) look
 * accounts up in the calling process; the chown/chmod command calls leave
 * that to their child. The first lookup of a process sets up libc's name
 * service state, and glibc 2.36 can crash inside getpwnam_r when an
 * allocation fails at that moment: a daemon that must survive memory
 * shortage makes its first lookup early, while memory is plentiful. musl
 * keeps no such state: it reads /etc/passwd and /etc/group (or asks nscd) at
 * every lookup, with no name service modules. A name
 * that could not be looked up (memory, database error) is never taken for an
 * unknown one: the call fails as documented below.
 * @{ */

/** ZAN_UTIL_DropRootPrivileges: the gid, uid or capability sets could not be
 * changed; the process may still hold root's ids or capabilities. */
#define UTIL_ERR_SET_ID 0x0001000Du

/** Tells whether appName is one of the 32 applications run under the
 * capability scheme (exact, case-sensitive).
 * @return 1 when it is; 0 otherwise and for null. */
RZD_EXPORT unsigned int ZAN_UTIL_CheckCapability(const char *appName);
/** Becomes the user named appName, keeping exactly the capabilities 0 to 37
 * that the line "appName = mask" of /etc/routercapinfo grants (first such
 * line), in the effective, permitted, inheritable and ambient sets; drops
 * every other capability the running kernel knows from the bounding set.
 * The ambient set carries the grant across execve; the secure bits that keep
 * the capabilities across the change of uid are cleared right after it, and
 * a failure before it leaves them as they were. Other steps already done are
 * not undone. Prints a line for each failure.
 * @return 0 on success (also when an ambient raise failed); 1 on every
 * failure: no mask line, unknown user, a root user (no change), initgroups,
 * setgid, setuid, clearing the secure bits or capset failing. */
RZD_EXPORT unsigned int ZAN_UTIL_ForceSetPrivileges(const char *appName);
/** Becomes the ordinary user userName (or "anonymous" when unknown), with
 * userName's supplementary groups and no capabilities; the secure bits stay
 * as they were.
 * @return 0 on success, else a code.
 * @retval UTIL_ERR_USER_NOT_FOUND null, neither user exists, or userName
 * could not be looked up (no fallback then).
 * @retval UTIL_ERR_INIT_GROUPS the supplementary groups were not set.
 * @retval UTIL_ERR_SET_ID setgid, setuid or clearing the capabilities
 * failed. */
RZD_EXPORT unsigned int ZAN_UTIL_DropRootPrivileges(const char *userName);

/** @} @addtogroup ririzodizi_sys
 * ### File ownership
 * Through direct system calls.
 * @{ */

/** Makes directory path with mode, owned by the real uid and by group (gid 0
 * when null or unknown).
 * @return 0, else a code.
 * @retval UTIL_ERR_PARA_INVALID a null path.
 * @retval UTIL_ERR_MKDIR the directory could not be made (also when it
 * exists).
 * @retval UTIL_ERR_CHOWN the owner could not be set (with a message), also
 * when group could not be looked up (the directory then stays, the
 * caller's). */
RZD_EXPORT unsigned int ZAN_UTIL_Mkdir(const char *path, mode_t mode, const char *group);
/** Sets owner and group of path by name. A null or unknown name leaves that
 * id as it is.
 * @return 0, else a code.
 * @retval UTIL_ERR_PARA_INVALID a null path.
 * @retval UTIL_ERR_CHOWN the change failed (with a message), also when a name
 * could not be looked up (nothing changed). */
RZD_EXPORT unsigned int ZAN_UTIL_ChangeFileUGid(const char *path, const char *user, const char *group);

/** @} @addtogroup ririzodizi_sys
 * ### File ownership and modes through commands
 * Through chown/chmod command lines (run with
 * ZAN_UTIL_VExecCmdNoHang, so the execution context applies). Every string
 * (path, user, group, mode) must pass ZAN_VALID_CmdArgs and the path must
 * exist; a refused call returns 1 and runs nothing.
 * @{ */

/** Gives path and what it holds to group: runs "chown -R :group path".
 * @return 0 when the command result is 0, else 1. */
RZD_EXPORT unsigned int ZAN_UTIL_ChangeFileGrp(const char *group, const char *path);
/** Sets the mode of path and what it holds: runs "chmod -R mode path"; mode
 * exactly 3 characters.
 * @return 0 when the command result is 0, else 1. */
RZD_EXPORT unsigned int ZAN_UTIL_ChangeFileMod(const char *mode, const char *path);
/** Sets owner and group of path: runs "chown -R user:group path" when
 * recursive is 1, else "chown user:group path".
 * @return 1 only when the command could not run or was killed (-1), else 0
 * (also when chown exited non-zero). */
RZD_EXPORT unsigned int ZAN_UTIL_ChangeFileOrDirUserGrp(const char *user, const char *group, const char *path,
                                                        int recursive);
/** Sets the mode of path: runs "chmod -R mode path" when recursive is 1, else
 * "chmod mode path".
 * @return As ZAN_UTIL_ChangeFileOrDirUserGrp. */
RZD_EXPORT unsigned int ZAN_UTIL_ChangeFileOrDirMode(const char *mode, const char *path, int recursive);

/** @} @addtogroup ririzodizi_sys
 * ### System resource figures
 * Units: 1 bytes, 2 KiB, 3 MiB; 0 is refused and any other value means
 * bytes.
 * @{ */

/** Reads a memory figure: the MemTotal, MemFree, Cached and Buffers figures
 * of /proc/meminfo, in unit, through out (truncated).
 * @return 0, else a code.
 * @retval UTIL_ERR_PARA_INVALID unit 0 or a null out.
 * @retval UTIL_ERR_FILE_OPEN /proc/meminfo could not be opened.
 * @retval UTIL_ERR_FILE_READ any one of the four figures is missing or
 * unreadable (a figure of 0 is a value).
 * @{ */
RZD_EXPORT unsigned int ZAN_UTIL_GetTotalMem(unsigned int unit, uint64_t *out);
RZD_EXPORT unsigned int ZAN_UTIL_GetFreeMem(unsigned int unit, uint64_t *out);
RZD_EXPORT unsigned int ZAN_UTIL_GetCached(unsigned int unit, uint64_t *out);
RZD_EXPORT unsigned int ZAN_UTIL_GetBuffers(unsigned int unit, uint64_t *out);
/** @} */

/** Measures the CPU usage in whole percent, through usage: 100 minus the idle
 * share of the first line of "top -n 1" output holding "nice".
 * @return 0, else a code.
 * @retval UTIL_CPU_ERR_PARA 0x026F0000: a null usage.
 * @retval UTIL_CPU_ERR_TOP 0x026F0005: top failed.
 * @retval UTIL_CPU_ERR_OUTPUT 0x026F0006: its output could not be opened.
 * @retval UTIL_CPU_ERR_NO_FIGURE 0x026F0007: it holds no usable figure.
 * @note It uses the fixed file /var/cpuinfo (removed again), so callers in
 * different processes must serialise. */
RZD_EXPORT unsigned int ZAN_UTIL_GetCpuUsage(unsigned int *usage);
/** Drops the kernel's caches: runs "echo 1|2|3 > /proc/sys/vm/drop_caches"
 * (page cache, slab objects, both) with ZAN_UTIL_ExecCmdNoHang.
 * @return The command's result as is (-1 as 0xFFFFFFFF, also when the kernel
 * file cannot be opened for writing: echo then never runs).
 * @{ */
RZD_EXPORT unsigned int ZAN_UTIL_DropPageCaches(void);
RZD_EXPORT unsigned int ZAN_UTIL_DropSlabCaches(void);
RZD_EXPORT unsigned int ZAN_UTIL_DropAllCaches(void);
/** @} */

/** @} @addtogroup ririzodizi_sys
 * ### Dynamic loading
 * Modules opened with dlopen, their symbols looked up, the loader's error
 * text kept in the record.
 * @{ */

/** A loaded module and the loader's last error text (heap, owned by the
 * record). Need not be initialised before ZAN_UTIL_DlOpen.
 * On musl, the loader binds every symbol at load even for RTLD_LAZY, so a
 * module with an unresolved function fails to open rather than when the
 * function is called; closing never unloads a module (its static data and
 * memory stay, and reopening finds them as they were); and the loader's texts
 * differ from glibc's ("Error loading shared library NAME: ...", "Symbol not
 * found: NAME"). */
typedef struct UtilDlHandle {
    void *handle; /**< from dlopen; null when not open */
    char *error;  /**< last loader error, or null */
} UtilDlHandle;

/** Loads a module: dlopen(fileName, RTLD_LAZY) into dl. Sets error to null
 * without freeing it, so close a used record first.
 * @return 0, else a code.
 * @retval UTIL_DL_ERR_PARA 0x026F0000: a null argument.
 * @retval UTIL_DL_ERR_LOADER 0x026F0007: loading failed; the loader's text is
 * kept (ZAN_UTIL_DlError).
 * @note Close the record with ZAN_UTIL_DlClose, also after a failure. */
RZD_EXPORT unsigned int ZAN_UTIL_DlOpen(const char *fileName, UtilDlHandle *dl);
/** Looks symbol up in the open module dl, through out. Success clears the kept
 * text.
 * @return 0 (also for a symbol whose value is null), else a code.
 * @retval UTIL_DL_ERR_PARA 0x026F0000: a null argument or a record that is
 * not open (out untouched).
 * @retval UTIL_DL_ERR_LOADER 0x026F0007: the lookup failed; the loader's text
 * is kept. */
RZD_EXPORT unsigned int ZAN_UTIL_DlSym(UtilDlHandle *dl, const char *symbol, void **out);
/** Closes a module record: frees the error text and closes the module when
 * open; null does nothing. */
RZD_EXPORT void ZAN_UTIL_DlClose(UtilDlHandle *dl);
/** Gives the loader's last error text kept in the record.
 * @return The kept text, or "no error".
 * @note The text is owned by the record: valid until its next call. */
RZD_EXPORT const char *ZAN_UTIL_DlError(const UtilDlHandle *dl);

/** @} */
#ifdef __cplusplus
}
#endif

#endif /* RIRIZODIZI_H */
