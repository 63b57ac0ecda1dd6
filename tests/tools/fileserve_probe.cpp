// fileserve_probe: starts the file server the way the main window does for a file offer
// and serves until it is killed.
//
//   fileserve_probe --port P --offer FILE --peer ADDR [--idle-time S]
//
// Searches a port from P upward as the main window does, offers FILE (made absolute,
// symbolic links left as they are) to the receiver at ADDR, prints "PORT=<n>" on
// standard output and serves. --idle-time sets the server's idle_time option (seconds a
// connection may stay silent; workers end one second after that without work).
// Exit status 2 for bad arguments, 1 when the server cannot start or the offer is refused.
#include "file_server.h"
#include "mongoose.h"
#include "offered_file.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>
#include <unistd.h>

namespace {

int usage()
{
    fprintf(stderr, "usage: fileserve_probe --port P --offer FILE --peer ADDR [--idle-time S]\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[])
{
    // As in the program, where the application object takes the user's locale: the
    // server's replies must not depend on it.
    setlocale(LC_ALL, "");
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Blocked before the server's threads start, so that they inherit the mask and the
    // signal reaches the wait below.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    int port = -1;
    std::string offer;
    const char* peer = nullptr;
    const char* idle_time = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--port") == 0)
            port = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--offer") == 0)
            offer = argv[i + 1];
        else if (strcmp(argv[i], "--peer") == 0)
            peer = argv[i + 1];
        else if (strcmp(argv[i], "--idle-time") == 0)
            idle_time = argv[i + 1];
        else
            return usage();
    }
    if (argc % 2 != 1 || port < 0 || offer.empty() || peer == nullptr)
        return usage();
    if (offer[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return 1;
        offer = std::string(cwd) + "/" + offer;
    }

    ServerContext* ctx = nullptr;
    int counter = port;
    if (!fileServerStart(&ctx, &counter)) {
        fprintf(stderr, "fileserve_probe: no port from %d to 65535 can be opened\n", port);
        return 1;
    }
    if (idle_time != nullptr)
        mg_set_option(ctx, "idle_time", idle_time);
    if (!offer_file(offer.c_str(), peer)) {
        fprintf(stderr, "fileserve_probe: offer refused (path too long or bad address)\n");
        return 1;
    }
    printf("PORT=%d\n", counter);

    int sig = 0;
    sigwait(&set, &sig);
    return 0;
}
