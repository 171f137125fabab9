/* A host as an embedder writes one, built against the installed library alone: plays a record
 * file without a window and prints how many pictures it decoded.
 *   play_record FILE    (exit 0 when the whole file played and pictures were decoded) */
#define _POSIX_C_SOURCE 200112L /* nanosleep */

#include <vlnet.h>

#include <stdio.h>
#include <time.h>

static volatile int endOfFile = 0;

static void VLNET_CALL OnNotify(VLNET_HANDLE client, int32_t code, int32_t value,
                                uint32_t userData) {
    (void)client;
    (void)value;
    (void)userData;
    if (code == VLNET_NOTIFY_END_OF_FILE) {
        endOfFile = 1;
    }
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: play_record FILE\n");
        return 2;
    }
    if ((VLNET_GetVersion() >> 16) != VLNET_VERSION_MAJOR) {
        fprintf(stderr, "library version %x, header %x\n", (unsigned)VLNET_GetVersion(),
                (unsigned)VLNET_VERSION);
        return 1;
    }
    VLNET_Startup(0, 0, OnNotify, 0);
    VLNET_HANDLE client = VLNET_OpenFile(argv[1], 0, 0);
    if (client == NULL) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        VLNET_Cleanup();
        return 1;
    }
    const struct timespec tenth = {0, 100000000L};
    for (int i = 0; i < 300 && !endOfFile; ++i) { /* at most 30 s */
        nanosleep(&tenth, NULL);
    }
    VLNET_CLIENT_STATS stats = {0};
    stats.size = sizeof stats;
    VLNET_GetClientStats(client, &stats);
    VLNET_CloseFile(client);
    VLNET_Cleanup();
    printf("%s: %llu pictures decoded%s\n", argv[1], (unsigned long long)stats.picturesDecoded,
           endOfFile ? "" : ", end not reached");
    return endOfFile && stats.picturesDecoded > 0 ? 0 : 1;
}
