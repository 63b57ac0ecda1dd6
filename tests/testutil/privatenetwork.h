#ifndef TESTUTIL_PRIVATENETWORK_H
#define TESTUTIL_PRIVATENETWORK_H

// For tests of a component that takes a port on every address (the file server's port
// search): on the machine's own loopback another program, or another copy of the suite, can
// take that port or the next between the test's look and the component's bind, and the
// kernel's own choice of ports for outgoing connections fills every second port. In a network
// namespace of its own the test is alone: the ports it names are free, and it takes none from
// anyone else.
#include <QByteArray>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testutil {

// Moves the calling thread, and every thread it starts from then on, into a new network
// namespace with its loopback up. Needs root, as the rig tests do. False, with the reason,
// when that fails.
inline bool enterPrivateNetwork(QByteArray* why)
{
    if (unshare(CLONE_NEWNET) != 0) {
        *why = "no network namespace of its own (unshare: " + QByteArray(strerror(errno))
            + "); the test needs root";
        return false;
    }
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request = {};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ioctl(s, SIOCSIFFLAGS, &request) == 0;
    if (!up)
        *why = "the loopback of the private network namespace stays down: " + QByteArray(strerror(errno));
    if (s >= 0)
        close(s);
    return up;
}

} // namespace testutil

#endif // TESTUTIL_PRIVATENETWORK_H
