/*
 * Opens IPv4 sockets for the benches and plays the answering end of a control connection. A
 * descriptor from listenOn goes to acceptOne, or to serveCastControl, which accepts through it and
 * closes just the accepted connection, so the listening socket stays the caller's to close. Waits
 * are cut into polls of 100 ms, so a stop flag set by another thread is noticed soon.
 */
#include "benchsockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

int listenOn(const std::string& address, int port, int type)
{
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        std::perror("socket");
        return -1;
    }
    const int one = 1;
    // Lets a new run bind the port while connections of an earlier one linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &addr.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || (type == SOCK_STREAM && listen(fd, 4) != 0)) {
        std::fprintf(stderr, "%s:%d: ", address.c_str(), port);
        std::perror("bind/listen");
        close(fd);
        return -1;
    }
    return fd;
}

int boundPort(int fd)
{
    // After a bind to port 0 this is how the number the system picked is learned.
    sockaddr_in address {};
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int acceptOne(int server, const std::atomic<bool>& stop)
{
    while (!stop) {
        pollfd p {server, POLLIN, 0};
        if (poll(&p, 1, 100) > 0)
            return accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
}

bool readExact(int fd, unsigned char* data, size_t length, const std::atomic<bool>& stop)
{
    size_t done = 0;
    while (done < length && !stop) {
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = recv(fd, data + done, length - done, 0);
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    // Still true when stop is set just after the last byte came in.
    return done == length;
}

void serveCastControl(int server, const std::atomic<bool>& stop)
{
    const int fd = acceptOne(server, stop);
    if (fd < 0)
        return;
    std::string pending;
    char buffer[4096];
    while (!stop) {
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        pending.append(buffer, size_t(n));
        // One recv may bring several requests or part of one, so whole ones are taken until none
        // is left.
        for (;;) {
            const size_t end = pending.find("\r\n\r\n");
            if (end == std::string::npos)
                break;
            const std::string head = pending.substr(0, end + 4);
            size_t length = 0;
            int cseq = 0;
            const size_t lengthAt = head.find("Content-Length: ");
            if (lengthAt != std::string::npos)
                length = std::stoul(head.substr(lengthAt + 16));
            const size_t cseqAt = head.find("CSeq: ");
            if (cseqAt != std::string::npos)
                cseq = std::stoi(head.substr(cseqAt + 6));
            // The body is still incomplete: nothing is erased, and the head is parsed again after
            // the next recv.
            if (pending.size() < end + 4 + length)
                break;
            // With end at 56 and an 85-byte body, 145 bytes go and the next request starts at 0.
            pending.erase(0, end + 4 + length);
            const std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\nContent-Length: 0\r\n\r\n";
            // MSG_NOSIGNAL keeps a closed peer from ending the process with SIGPIPE.
            send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }
    close(fd);
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}
