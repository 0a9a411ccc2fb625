// SPDX-License-Identifier: MIT
/* A small daemon to copy from. It keeps its state in a store module, where
 * other processes read it (`rzd gvar get 0x000E0002`), and every round runs
 * a status command without a shell, under a time-out, and keeps the
 * command's output there.
 *
 *   example-daemon [-n ROUNDS] [-t TIMEOUT_MS] [COMMAND LINE]
 *
 * Defaults: 3 rounds, 1000 ms, "uname -sr". SIGTERM or SIGINT ends it after
 * the current round. It makes module 14 and removes it (segment and
 * semaphore) when it ends; it refuses to start when the module exists
 * already, so it never removes a module that another program made. */
#define _XOPEN_SOURCE 700
#include <ririzodizi.h>

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <time.h>
#include <unistd.h>

#define MODULE 14u
#define MODULE_SIZE 16384u
/* A variable id holds its module in bits 31-16. */
#define VAR_ROUNDS ((MODULE << 16) | 1u) /* uint32_t: rounds done */
#define VAR_OUTPUT ((MODULE << 16) | 2u) /* text: the last command's output */
#define ROUND_PAUSE_MS 100

static volatile sig_atomic_t stopping;

static void on_stop(int signal)
{
    (void)signal;
    stopping = 1;
}

/* Runs line with its standard output in outPath. Writes the output, without
 * its last newline, into the store; "(timed out)" or "(cannot run)" when
 * there is none. */
static int run_status_command(const char *line, int timeoutMs, const char *outPath)
{
    char **argv = NULL;
    int argc = 0;
    char path[256];
    const char *result = "(cannot run)";
    char *output = NULL;
    unsigned int length = 0;

    /* No redirections wanted from the line: null symbols keeps them arguments. */
    if (ZAN_UTIL_ParseArgsEx(line, &argv, &argc, NULL) != 0 || argc == 0)
        fprintf(stderr, "daemon: cannot parse '%s'\n", line);
    else if (ZAN_UTIL_GetExeFullPath(argv[0], path, sizeof path) != 0)
        fprintf(stderr, "daemon: %s is not in /bin, /sbin, /usr/bin or /usr/sbin\n", argv[0]);
    else {
        char outFile[256];
        UtilSymbols toFile = {outFile, NULL, 0, 0, 0};
        int signalNo = 0, exitCode = 0;

        snprintf(outFile, sizeof outFile, "%s", outPath);
        /* With the clock-measured waits set in main, a command still running
         * at its time-out is killed and the result is -1. */
        if (ZAN_UTIL_ForkProcessFullFunc(argv, timeoutMs, &signalNo, &exitCode, &toFile) < 0)
            result = "(timed out)";
        else if (ZAN_UTIL_ReadFileToBuf(outPath, &output, &length) == UTIL_OK) {
            if (length > 0 && output[length - 1] == '\n')
                output[--length] = '\0';
            result = output;
        } else
            result = exitCode != 0 || signalNo != 0 ? "(failed)" : "";
    }
    ZAN_UTIL_FreeArgs(argv);
    /* A value is bytes: the text goes in with its NUL, so readers get a string. */
    unsigned int stored = ZAN_GVAR_SetValue(VAR_OUTPUT, result, (unsigned int)strlen(result) + 1);
    free(output);
    unlink(outPath);
    return stored == 0 ? 0 : -1;
}

/* Reads back what this round stored, as another process would. */
static int report(void)
{
    uint32_t rounds = 0;
    char output[512] = "";
    unsigned int length = ZAN_GVAR_GetValueLength(VAR_OUTPUT);

    if (ZAN_GVAR_CopyValue(VAR_ROUNDS, &rounds, sizeof rounds) != 0 || length == 0 ||
        ZAN_GVAR_CopyValue(VAR_OUTPUT, output, sizeof output - 1) != 0)
        return -1;
    printf("round %u: %s\n", (unsigned int)rounds, output);
    fflush(stdout);
    return 0;
}

int main(int argc, char **argv)
{
    int rounds = 3, timeoutMs = 1000, opt, created = 0, status = 0;
    const char *line = "uname -sr";
    char dir[] = "/tmp/example-daemon.XXXXXX";
    char outPath[sizeof dir + 8];
    struct sigaction stop;

    while ((opt = getopt(argc, argv, "n:t:")) != -1) {
        if (opt == 'n')
            rounds = atoi(optarg);
        else if (opt == 't')
            timeoutMs = atoi(optarg);
        else {
            fprintf(stderr, "usage: %s [-n ROUNDS] [-t TIMEOUT_MS] [COMMAND LINE]\n", argv[0]);
            return 2;
        }
    }
    if (optind < argc)
        line = argv[optind];

    memset(&stop, 0, sizeof stop);
    stop.sa_handler = on_stop;
    sigaction(SIGTERM, &stop, NULL);
    sigaction(SIGINT, &stop, NULL);
    /* Time-outs measured on the clock, and a command past its time-out killed. */
    ZAN_UTIL_SetForkWaitActureTime(1);

    if (ZAN_GVAR_Init2(MODULE, MODULE_SIZE, &created) != 0) {
        fprintf(stderr, "daemon: cannot make store module %u\n", MODULE);
        return 1;
    }
    if (!created) {
        fprintf(stderr, "daemon: store module %u exists already: another program owns it\n", MODULE);
        return 1;
    }
    if (mkdtemp(dir) == NULL) {
        perror("daemon: mkdtemp");
        status = 1;
        goto remove_module;
    }
    snprintf(outPath, sizeof outPath, "%s/out", dir);

    for (uint32_t done = 1; done <= (uint32_t)rounds && !stopping; done++) {
        if (run_status_command(line, timeoutMs, outPath) != 0 ||
            ZAN_GVAR_SetValue(VAR_ROUNDS, &done, sizeof done) != 0 || report() != 0) {
            fprintf(stderr, "daemon: the store refused a value\n");
            status = 1;
            break;
        }
        if (done < (uint32_t)rounds)
            nanosleep(&(struct timespec){0, ROUND_PAUSE_MS * 1000000L}, NULL);
    }
    rmdir(dir);

remove_module:
    /* The segment goes when the last process detaches; the semaphore, under
     * the module's key, is removed apart. */
    if (ZAN_GVAR_DeleteModule(MODULE) != 0 || ZAN_SemDelByKey(ftok("/var/", 103 + (int)MODULE)) != 0) {
        fprintf(stderr, "daemon: store module %u was not removed whole\n", MODULE);
        status = 1;
    }
    return status;
}
