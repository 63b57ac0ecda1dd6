// The file server under concurrent use: the offer replaced while requests run, the
// worker pool's limit and queue, and workers that end while connections arrive.
#include "mongoose_internal.h"
#include "offered_file.h"

#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

int connectTo(int port, int receiveBuffer = 0)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
        close(s);
        return -1;
    }
    const timeval timeout = {10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return s;
}

void sendAll(int s, const QByteArray& data)
{
    send(s, data.constData(), static_cast<size_t>(data.size()), MSG_NOSIGNAL);
}

QByteArray readAll(int s)
{
    QByteArray out;
    char buf[65536];
    ssize_t n;
    while ((n = recv(s, buf, sizeof buf, 0)) > 0)
        out.append(buf, static_cast<int>(n));
    return out;
}

bool readable(int s, int ms)
{
    pollfd p = {s, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

QByteArray bodyOf(const QByteArray& reply)
{
    const int end = reply.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : reply.mid(end + 4);
}

int workers(ServerContext* ctx)
{
    std::lock_guard<std::mutex> lock(ctx->thr_mutex);
    return ctx->num_threads;
}

// A server on a free loopback port with the given options.
struct Server {
    explicit Server(const char* maxThreads, const char* idleTime)
    {
        ctx = mg_start();
        mg_set_option(ctx, "root", "");
        mg_set_option(ctx, "max_threads", maxThreads);
        mg_set_option(ctx, "idle_time", idleTime);
        mg_set_option(ctx, "ports", "127.0.0.1:0");
        sockaddr_in sin = {};
        socklen_t len = sizeof sin;
        getsockname(ctx->listeners[0].sock, reinterpret_cast<sockaddr*>(&sin), &len);
        port = ntohs(sin.sin_port);
    }
    ~Server()
    {
        clear_offered_file();
        mg_stop(ctx);
    }
    ServerContext* ctx;
    int port = 0;
};

QByteArray writeFile(const QTemporaryDir& dir, const char* name, int size, char seed)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; i++)
        data[i] = static_cast<char>(seed + i * 7);
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return QFile::encodeName(dir.filePath(name));
}

} // namespace

class TestMongoosePool : public QObject
{
    Q_OBJECT

private slots:
    // Every reply is the whole offered file or nothing: a request never sees a mix of
    // an old and a new offer, and never the other file.
    void offerReplacedWhileServing()
    {
        QTemporaryDir dir;
        const QByteArray a = writeFile(dir, "a.bin", 200000, 1);
        const QByteArray b = writeFile(dir, "b.bin", 300000, 2);
        QFile fa(QString::fromUtf8(a));
        fa.open(QIODevice::ReadOnly);
        const QByteArray aBytes = fa.readAll();
        Server server("100", "5");

        std::atomic<bool> done{false};
        std::thread offerer([&] {
            for (int i = 0; !done; i++) {
                offer_file(i % 2 == 0 ? a.constData() : b.constData(), "127.0.0.1");
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        std::atomic<int> whole{0}, empty{0}, wrong{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 4; c++) {
            clients.emplace_back([&] {
                for (int i = 0; i < 25; i++) {
                    const int s = connectTo(server.port);
                    sendAll(s, "GET " + a + " HTTP/1.1\r\n\r\n");
                    const QByteArray reply = readAll(s);
                    close(s);
                    if (reply.isEmpty())
                        empty++;
                    else if (reply.startsWith("HTTP/1.1 200 OK\r\n") && bodyOf(reply) == aBytes)
                        whole++;
                    else
                        wrong++;
                }
            });
        }
        for (std::thread& t : clients)
            t.join();
        done = true;
        offerer.join();
        QCOMPARE(wrong.load(), 0);
        QCOMPARE(whole + empty, 100);
        QVERIFY(whole > 0);
    }

    // With every worker held by a slow peer, further connections wait in the queue and
    // are served once workers free; the pool never grows past its limit.
    void poolLimitAndQueue()
    {
        QTemporaryDir dir;
        const QByteArray file = writeFile(dir, "talk.pdf", 1000, 3);
        Server server("3", "5");
        QVERIFY(offer_file(file.constData(), "127.0.0.1"));
        const QByteArray head = "GET " + file + " HTTP/1.1\r\n";

        std::vector<int> slow;
        for (int i = 0; i < 3; i++) {
            slow.push_back(connectTo(server.port));
            sendAll(slow.back(), head);
        }
        QTRY_COMPARE_WITH_TIMEOUT(workers(server.ctx), 3, 5000);
        std::vector<int> queued;
        for (int i = 0; i < 4; i++) {
            queued.push_back(connectTo(server.port));
            sendAll(queued.back(), head + "\r\n");
        }
        for (int s : queued)
            QVERIFY(!readable(s, 200));
        QCOMPARE(workers(server.ctx), 3);

        for (int s : slow)
            sendAll(s, "\r\n");
        for (int s : slow) {
            QVERIFY(readAll(s).startsWith("HTTP/1.1 200 OK"));
            close(s);
        }
        for (int s : queued) {
            QCOMPARE(bodyOf(readAll(s)).size(), 1000);
            close(s);
        }
        QVERIFY(workers(server.ctx) <= 3);
    }

    // Signals that interrupt the server's waits, reads and writes (no SA_RESTART) end
    // no thread and cut no reply short.
    void interruptedSystemCalls()
    {
        QTemporaryDir dir;
        const QByteArray file = writeFile(dir, "talk.pdf", 2000000, 5);
        Server server("100", "5");
        QVERIFY(offer_file(file.constData(), "127.0.0.1"));
        // The do-nothing handler stays for the rest of the run: a signal sent just before
        // the end may reach its thread only after this test.
        struct sigaction sa = {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGUSR1, &sa, nullptr);
        // Only the server's threads (started above, before the block) take the signal.
        sigset_t usr1, saved;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, &saved);
        std::atomic<bool> done{false};
        // Every thread of the process in turn, so that the workers get their share.
        std::thread signaller([&] {
            while (!done) {
                const QStringList tids = QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
                for (const QString& tid : tids)
                    syscall(SYS_tgkill, getpid(), tid.toInt(), SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        int whole = 0;
        for (int i = 0; i < 5; i++) {
            const int s = connectTo(server.port, 4096);
            // The head in two parts: the worker waits for the rest while signals arrive.
            sendAll(s, "GET " + file + " HTTP/1.1\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            sendAll(s, "\r\n");
            QByteArray reply;
            char buf[65536];
            // A small window, read slowly: the server also waits in its sends.
            ssize_t n;
            while ((n = recv(s, buf, sizeof buf, 0)) > 0) {
                reply.append(buf, static_cast<int>(n));
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            close(s);
            whole += bodyOf(reply).size() == 2000000 ? 1 : 0;
        }
        done = true;
        signaller.join();
        pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        QCOMPARE(whole, 5);
    }

    // A connection that arrives while workers are ending for lack of work is still
    // served, at once.
    void connectionsWhileWorkersEnd()
    {
        QTemporaryDir dir;
        const QByteArray file = writeFile(dir, "talk.pdf", 1000, 4);
        Server server("100", "1");
        QVERIFY(offer_file(file.constData(), "127.0.0.1"));
        for (int round = 0; round < 3; round++) {
            const int s = connectTo(server.port);
            sendAll(s, "GET " + file + " HTTP/1.1\r\n\r\n");
            QVERIFY(readAll(s).startsWith("HTTP/1.1 200 OK"));
            close(s);
            // Workers give up after idle time + 1 = 2 s; meet that moment from both sides.
            std::this_thread::sleep_for(std::chrono::milliseconds(1950 + 40 * round));
            const auto start = std::chrono::steady_clock::now();
            const int t = connectTo(server.port);
            sendAll(t, "GET " + file + " HTTP/1.1\r\n\r\n");
            QVERIFY(readable(t, 3000));
            QVERIFY(readAll(t).startsWith("HTTP/1.1 200 OK"));
            close(t);
            QVERIFY(std::chrono::steady_clock::now() - start < std::chrono::seconds(2));
        }
        QTRY_COMPARE_WITH_TIMEOUT(workers(server.ctx), 0, 5000);
    }
};

QTEST_GUILESS_MAIN(TestMongoosePool)
#include "tst_mongoose_pool.moc"
