/* The mirror receiver's RTSP server on its own, for the rig tests: serves one allowed
 * peer on the given port until SIGTERM or SIGINT, prints "PORT=<n>" once it listens and
 * "SIGNALS=<n>" at the end (SIGUSR1 is counted, so a burst of it interrupts the server
 * thread's waits). The key is made in memory for the run. */
#include "msr.h"
#include "msr_peer.h"
#include "rsakey.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char allowed_peer[64];
static volatile sig_atomic_t stop_requested;
static volatile sig_atomic_t signals_seen;

static int allow_peer(const char* ip) { return strcmp(ip, allowed_peer) == 0; }
static void on_stop(int sig) { (void)sig; stop_requested = 1; }
static void on_usr1(int sig) { (void)sig; signals_seen++; }

static void* audio_init(void* opaque, int bits, int channels, int rate)
{
    (void)opaque; (void)bits; (void)channels; (void)rate;
    return malloc(1);
}
static void audio_process(void* opaque, void* session, const char* ip, const void* buffer, int length)
{
    (void)opaque; (void)session; (void)ip; (void)buffer; (void)length;
}
static void audio_destroy(void* opaque, void* session) { (void)opaque; free(session); }
static void heart(const char* ip) { printf("HEART %s\n", ip); fflush(stdout); }
static void quiet(void* cls, int level, const char* msg) { (void)cls; (void)level; (void)msg; }

int main(int argc, char** argv)
{
    unsigned short port = 0;
    int idle_ms = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--port"))
            port = (unsigned short)atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--peer"))
            snprintf(allowed_peer, sizeof(allowed_peer), "%s", argv[i + 1]);
        else if (!strcmp(argv[i], "--idle-ms"))
            idle_ms = atoi(argv[i + 1]);
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_stop;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);
    sa.sa_handler = on_usr1; /* no SA_RESTART: waits in progress are interrupted */
    sigaction(SIGUSR1, &sa, NULL);

    msr_peer_set_filter(allow_peer);
    char* pem = rsakey_generate_pem();
    msr_callbacks callbacks;
    memset(&callbacks, 0, sizeof(callbacks));
    callbacks.audio_init = audio_init;
    callbacks.audio_process = audio_process;
    callbacks.audio_destroy = audio_destroy;
    callbacks.video_heart = heart;
    msr_t* msr = pem ? msr_init(48, &callbacks, pem, NULL) : NULL;
    free(pem);
    if (!msr) {
        fprintf(stderr, "msr_init failed\n");
        return 1;
    }
    msr_set_log_level(msr, 8);
    msr_set_log_callback(msr, quiet, NULL);
    if (idle_ms > 0)
        msr_set_idle_timeout(msr, idle_ms);
    const unsigned char hwaddr[6] = {0};
    if (msr_start(msr, &port, hwaddr, 6) != 1) {
        fprintf(stderr, "msr_start failed\n");
        return 1;
    }
    printf("PORT=%u\n", port);
    fflush(stdout);
    while (!stop_requested)
        pause();
    msr_destroy(msr);
    printf("SIGNALS=%d\n", (int)signals_seen);
    return 0;
}
