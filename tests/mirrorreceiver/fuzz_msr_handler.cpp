// The RTSP server's request handling end to end: each input is the bytes of one connection
// (the first byte chooses how they are cut into writes, 1 to 256 bytes each), sent over
// loopback to a running server; its connection thread parses them and handles every
// complete request (SETUP and TEARDOWN bodies read as property lists, ANNOUNCE as SDP,
// audio sessions made and ended). The input ends when the server has closed the
// connection after the client's end of it.
#include "msr.h"
#include "msr_peer.h"
#include "rsakey.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void* audioInit(void*, int, int, int) { return malloc(1); }
void audioProcess(void*, void*, const char*, const void*, int) {}
void audioDestroy(void*, void* session) { free(session); }
void videoEvent(const char*) {}

unsigned short startServer()
{
    msr_peer_set_filter([](const char* ip) { return strcmp(ip, "127.0.0.1") == 0 ? 1 : 0; });
    msr_callbacks callbacks;
    memset(&callbacks, 0, sizeof callbacks);
    callbacks.audio_init = audioInit;
    callbacks.audio_process = audioProcess;
    callbacks.audio_destroy = audioDestroy;
    callbacks.video_setup = videoEvent;
    callbacks.video_close = videoEvent;
    callbacks.video_heart = videoEvent;
    char* pem = rsakey_generate_pem();
    msr_t* msr = pem ? msr_init(48, &callbacks, pem, nullptr) : nullptr;
    free(pem);
    unsigned short port = 0;
    const unsigned char hwaddr[6] = {};
    if (!msr || msr_start(msr, &port, hwaddr, sizeof hwaddr) != 1)
        abort();
    msr_set_log_level(msr, 8);
    msr_set_log_callback(msr, [](void*, int, const char*) {}, nullptr);
    return port;
}

// libFuzzer's time-out alarm can interrupt a blocking connect; the connection then goes on
// by itself and is waited for.
bool finishInterruptedConnect(int fd)
{
    pollfd p = {fd, POLLOUT, 0};
    int ready;
    do
        ready = poll(&p, 1, 10000);
    while (ready < 0 && errno == EINTR);
    int error = 0;
    socklen_t length = sizeof error;
    if (ready <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return false;
    errno = error;
    return error == 0;
}

int connectTo(unsigned short port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
                   && !(errno == EINTR && finishInterruptedConnect(fd)))) {
        perror("fuzz_msr_handler: connecting to the server");
        abort();
    }
    return fd;
}

// Closes with a reset once the server has closed its end: a normal close would leave this
// side in TIME_WAIT, and at hundreds of inputs a second those would use up every local
// port within a minute.
void closeWithoutTimeWait(int fd)
{
    const linger reset = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const unsigned short port = startServer();
    if (size < 1)
        return 0;
    const size_t step = size_t(data[0]) + 1;
    const uint8_t* bytes = data + 1;
    size_t left = size - 1;
    const int fd = connectTo(port);
    bool writing = true;
    char reply[65536];
    // Writes and reads by turns, so that replies never fill the socket while the rest of
    // the input waits; the server's close ends the loop.
    for (;;) {
        pollfd p = {fd, short(POLLIN | (writing ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 1000) <= 0)
            continue;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = recv(fd, reply, sizeof reply, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
        }
        if (writing && (p.revents & POLLOUT)) {
            const size_t chunk = left < step ? left : step;
            const ssize_t sent = chunk ? send(fd, bytes, chunk, MSG_NOSIGNAL) : 0;
            if (sent > 0) {
                bytes += sent;
                left -= size_t(sent);
            }
            if ((sent < 0 && errno != EINTR) || left == 0) {
                shutdown(fd, SHUT_WR);
                writing = false;
            }
        }
    }
    closeWithoutTimeWait(fd);
    return 0;
}
