// Small socket helpers of the latency benches (the receiver's side of a cast).
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include <sys/socket.h>

// A listening TCP socket (SOCK_STREAM) or a bound UDP socket (SOCK_DGRAM) on address:port;
// -1 (with a message on stderr) when it cannot be had.
int listenOn(const std::string& address, int port, int type = SOCK_STREAM);

// The port a socket is bound to (IPv4).
int boundPort(int fd);

// Accepts one connection, or gives -1 when stop is set first.
int acceptOne(int server, const std::atomic<bool>& stop);

// Reads exactly length bytes; false at the end of the stream, an error or stop.
bool readExact(int fd, unsigned char* data, size_t length, const std::atomic<bool>& stop);

// The receiver's side of a cast session's control connection, accepted on server: every
// request answered with an empty 200 reply echoing its CSeq, which lets the cast go on and
// names no audio data port. Returns once the connection ends or stop is set.
void serveCastControl(int server, const std::atomic<bool>& stop);

// The 1, 5 and 15 minute load averages as /proc/loadavg gives them.
std::string loadAverage();
