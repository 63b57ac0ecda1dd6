// Threads the system cannot give, and a listener that must not block: an RTP audio session
// whose thread cannot start hands out no ports (the SETUP reply then names port 0) and keeps
// no socket open; a mirror stream server whose thread cannot start stays stopped without
// ending the program, and starts normally later; its listening socket does not block.
#include "fakedecoder.h"
#include "logger.h"
#include "msrtestserver.h"
#include "msr_rtp.h"
#include "tcpserver.h"

#include <QDir>
#include <QtTest>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace {

const msr_decoder_hooks kFake = fakedecoder::hooks(16);
std::atomic<int> starts{0};

int failingStart(pthread_t*, void* (*)(void*), void*)
{
    ++starts;
    return EAGAIN;
}

int countingStart(pthread_t* thread, void* (*routine)(void*), void* arg)
{
    ++starts;
    return msr_thread_start(thread, routine, arg);
}

std::atomic<int> audioSessions{0};
void* audioInit(void*, int, int, int)
{
    ++audioSessions;
    return malloc(1);
}
void audioProcess(void*, void*, const char*, const void*, int) {}
void audioDestroy(void*, void* session) { free(session); }

int openDescriptors()
{
    return int(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

// The flags of the socket listening on TCP `port` in this process, or -1.
int listenerFlags(int port)
{
    for (const QString& name : QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        const int fd = name.toInt();
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET
            && ntohs(address.sin_port) == port
            && getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening)
            return fcntl(fd, F_GETFL);
    }
    return -1;
}

} // namespace

class TestMsrThreadStart : public QObject
{
    Q_OBJECT

private slots:
    void rtpSessionWhoseThreadCannotStartHandsOutNoPorts_data()
    {
        QTest::addColumn<bool>("threadStarts");
        QTest::newRow("thread refused") << false;
        QTest::newRow("thread started") << true;
    }
    void rtpSessionWhoseThreadCannotStartHandsOutNoPorts()
    {
        QFETCH(bool, threadStarts);
        LogLines lines;
        logger_t* logger = logger_init();
        logger_set_level(logger, 8);
        logger_set_callback(logger, LogLines::sink, &lines);
        msr_callbacks cb{};
        cb.audio_init = audioInit;
        cb.audio_process = audioProcess;
        cb.audio_destroy = audioDestroy;
        starts = 0;
        audioSessions = 0;
        const int descriptors = openDescriptors();
        msr_rtp* rtp = msr_rtp_init_with_thread_starter(logger, &cb, &kFake,
                                                        threadStarts ? countingStart : failingStart);
        QVERIFY(rtp);
        unsigned short control = 0, timing = 0, data = 0;
        msr_rtp_start(rtp, 1, 0, 0, &control, &timing, &data);
        QCOMPARE(int(starts), 1);
        if (threadStarts) {
            QVERIFY(control && timing && data);
            QTRY_COMPARE(int(audioSessions), 1);
            QCOMPARE(openDescriptors(), descriptors + 3);
        } else {
            QCOMPARE(control + timing + data, 0);
            QCOMPARE(openDescriptors(), descriptors);
            QVERIFY(lines.contains("Starting the audio thread failed"));
            QCOMPARE(int(audioSessions), 0);
        }
        msr_rtp_destroy(rtp);
        QCOMPARE(openDescriptors(), descriptors);
        logger_destroy(logger);
    }

    void mirrorServerWhoseThreadCannotStartStaysStopped()
    {
        tag_tcpserver* server = tcpserver_create_with_thread_starter(0, nullptr, failingStart);
        starts = 0;
        tcpserver_start(server);
        QCOMPARE(int(starts), 1);
        QVERIFY(tcpserver_port(server) > 0); // the socket is there for a later start
        QElapsedTimer clock;
        clock.start();
        tcpserver_stop(server); // nothing to wait for
        QVERIFY(clock.elapsed() < 1000);
        tcpserver_start(server); // tried again, refused again
        QCOMPARE(int(starts), 2);
        tcpserver_destroy(server);

        tag_tcpserver* working = tcpserver_create_with_thread_starter(0, nullptr, countingStart);
        tcpserver_start(working);
        const int port = tcpserver_port(working);
        QVERIFY(port > 0);
        // A sender that gives up between the server's poll and its accept must not leave
        // the server thread blocked in accept.
        const int flags = listenerFlags(port);
        QVERIFY(flags >= 0);
        QVERIFY(flags & O_NONBLOCK);
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        QCOMPARE(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        QTRY_COMPARE(tcpserver_connections(working), 1);
        close(client);
        QTRY_COMPARE(tcpserver_connections(working), 0);
        tcpserver_destroy(working);
    }
};

QTEST_GUILESS_MAIN(TestMsrThreadStart)
#include "tst_msr_thread_start.moc"
