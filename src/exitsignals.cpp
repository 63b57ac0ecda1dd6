/*
 * Carries a termination signal out of handler context through a socket pair in a file-level array,
 * which the handler can reach without an object. The constructor opens the pair before it installs
 * the handlers, and the destructor undoes this in reverse. When the notifier fires, the slot
 * drains the pair and ends the event loop.
 */
#include "exitsignals.h"

#include "QsLog.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// [0] is written by the handler, [1] read by the notifier.
int signalPipe[2] = {-1, -1};

void onExitSignal(int)
{
    // write() may change errno, which the interrupted code could be about to read.
    const int savedErrno = errno;
    const char byte = 1;
    // Nothing to do when the pipe is full: a quit is pending anyway.
    ssize_t written = ::write(signalPipe[0], &byte, 1);
    (void)written;
    errno = savedErrno;
}

void setHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

} // namespace

ExitSignals::ExitSignals(QObject* parent)
    : QObject(parent)
    , notifier(nullptr)
{
    // Non-blocking at both ends: the handler cannot stall on a full pair, and the drain loop ends
    // once nothing is left.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        QLOG_ERROR() << "cannot watch for SIGTERM and SIGINT: no socket pair";
        return;
    }
    notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &ExitSignals::quitRequested);
    setHandler(SIGTERM, onExitSignal);
    setHandler(SIGINT, onExitSignal);
}

ExitSignals::~ExitSignals()
{
    if (!notifier)
        return;
    // The default handlers come back before the descriptors close, so a later signal does not
    // write to a closed or reused one.
    setHandler(SIGTERM, SIG_DFL);
    setHandler(SIGINT, SIG_DFL);
    delete notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void ExitSignals::quitRequested()
{
    char bytes[16];
    while (::read(signalPipe[1], bytes, sizeof bytes) > 0) {
    }
    QLOG_INFO() << "exit requested by signal";
    QCoreApplication::quit();
}
