// The body of a file reply over a real loopback connection: moved by the kernel or, where
// it cannot, read and written; in pieces, interrupted, on a full socket; a file shorter
// than the length promised, a peer that goes or stops reading, a file that cannot be read.
#include "file_body.h"
#include "mongoose_internal.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

Q_DECLARE_METATYPE(move_file_bytes_fn)
Q_DECLARE_METATYPE(FileBodyEnd)

namespace {

// Calls of the movers below in the current case; only the sending thread counts them.
int g_moverCalls = 0;

template <int Error>
ssize_t refuse(int, int, off_t*, size_t)
{
    errno = Error;
    return -1;
}

// At most 1000 bytes a call, and before each piece one call interrupted and one that
// finds the socket full.
ssize_t inSmallPieces(int out_fd, int in_fd, off_t* offset, size_t count)
{
    switch (g_moverCalls++ % 3) {
    case 0:
        errno = EINTR;
        return -1;
    case 1:
        errno = EAGAIN;
        return -1;
    default:
        return sendfile(out_fd, in_fd, offset, std::min<size_t>(count, 1000));
    }
}

// The first 100000 bytes, then the file turns out not to be movable this way.
ssize_t refuseAfterFirstPiece(int out_fd, int in_fd, off_t* offset, size_t count)
{
    if (g_moverCalls++ == 0)
        return sendfile(out_fd, in_fd, offset, std::min<size_t>(count, 100000));
    errno = EINVAL;
    return -1;
}

// How the receiving end reads.
enum Reader { READS_ALL, READS_SLOWLY, STOPS_READING, CLOSES_EARLY };

// A connected loopback pair: the server's end as a worker has it, and the peer's.
struct Connection {
    int server = -1;
    int peer = -1;

    explicit Connection(bool smallBuffers)
    {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sin = {};
        sin.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
        socklen_t len = sizeof sin;
        bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len);
        peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (smallBuffers) {
            const int size = 4096;
            setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        }
        ::connect(peer, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
        server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        close(listener);
        if (smallBuffers) {
            const int size = 16384;
            setsockopt(server, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        }
        const timeval receiveTimeout = {10, 0};
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &receiveTimeout, sizeof receiveTimeout);
    }
    ~Connection()
    {
        close(server);
        if (peer >= 0)
            close(peer);
    }
};

QByteArray randomBytes(int size)
{
    QByteArray data(size, '\0');
    QRandomGenerator generator(20261214);
    for (int i = 0; i < size; i++)
        data[i] = static_cast<char>(generator.generate());
    return data;
}

} // namespace

class TestFileBody : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QByteArray path;
    // Not a multiple of the page size, so that pieces and ranges straddle pages.
    const QByteArray data = randomBytes(3 * 1024 * 1024 + 123);
    ServerContext* ctx = nullptr;

private slots:
    void initTestCase()
    {
        path = QFile::encodeName(dir.filePath("talk.pdf"));
        QFile f(dir.filePath("talk.pdf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(data), static_cast<qint64>(data.size()));
        ctx = mg_start();
        QVERIFY(ctx != nullptr);
        // A peer that takes nothing for a second is gone.
        QCOMPARE(mg_set_option(ctx, "idle_time", "1"), 1);
    }

    void cleanupTestCase() { mg_stop(ctx); }

    void body_data()
    {
        QTest::addColumn<move_file_bytes_fn>("mover");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("nonBlocking");
        QTest::addColumn<int>("reader");
        QTest::addColumn<FileBodyEnd>("end");
        QTest::addColumn<bool>("writeOnlyFile");

        // The mover the server uses.
        const move_file_bytes_fn kernel = splice_file_bytes;
        const qint64 size = data.size();
        const qint64 mid = 1024 * 1024 + 4095;
        QTest::newRow("whole file, moved by the kernel")
            << kernel << qint64(0) << size << false << int(READS_ALL) << BODY_COMPLETE << false;
        QTest::newRow("whole file, sendfile without a pipe")
            << move_file_bytes_fn(sendfile) << qint64(0) << size << false << int(READS_ALL) << BODY_COMPLETE << false;
        QTest::newRow("range from mid-page, moved by the kernel")
            << kernel << mid << qint64(100003) << false << int(READS_ALL) << BODY_COMPLETE << false;
        QTest::newRow("small pieces, interrupted, socket full")
            << &inSmallPieces << mid << size - mid << false << int(READS_ALL) << BODY_COMPLETE << false;
        QTest::newRow("non-blocking socket, slow peer")
            << kernel << qint64(0) << size << true << int(READS_SLOWLY) << BODY_COMPLETE << false;
        QTest::newRow("kernel cannot move the file (EINVAL): read and written")
            << &refuse<EINVAL> << mid << size - mid << false << int(READS_ALL) << BODY_COMPLETE << false;
        QTest::newRow("kernel cannot move the file (ENOSYS), non-blocking socket, slow peer")
            << &refuse<ENOSYS> << qint64(0) << size << true << int(READS_SLOWLY) << BODY_COMPLETE << false;
        QTest::newRow("kernel stops moving after the first piece")
            << &refuseAfterFirstPiece << qint64(1) << size - 1 << false << int(READS_ALL) << BODY_COMPLETE << false;
        QTest::newRow("file shorter than promised, moved by the kernel")
            << kernel << mid << size - mid + 5000 << false << int(READS_ALL) << BODY_FILE_SHRANK << false;
        QTest::newRow("file shorter than promised, read and written")
            << &refuse<EINVAL> << mid << size - mid + 5000 << false << int(READS_ALL) << BODY_FILE_SHRANK << false;
        QTest::newRow("range beyond the end")
            << kernel << size << qint64(10) << false << int(READS_ALL) << BODY_FILE_SHRANK << false;
        QTest::newRow("peer stops reading, blocking socket")
            << kernel << qint64(0) << size << false << int(STOPS_READING) << BODY_PEER_GONE << false;
        QTest::newRow("peer stops reading, non-blocking socket")
            << kernel << qint64(0) << size << true << int(STOPS_READING) << BODY_PEER_GONE << false;
        QTest::newRow("peer stops reading, read and written")
            << &refuse<EINVAL> << qint64(0) << size << false << int(STOPS_READING) << BODY_PEER_GONE << false;
        QTest::newRow("peer closes early")
            << kernel << qint64(0) << size << false << int(CLOSES_EARLY) << BODY_PEER_GONE << false;
        QTest::newRow("peer closes early, read and written")
            << &refuse<ENOSYS> << qint64(0) << size << false << int(CLOSES_EARLY) << BODY_PEER_GONE << false;
        QTest::newRow("file not open for reading")
            << kernel << qint64(0) << size << false << int(READS_ALL) << BODY_FAILED << true;
    }

    // What the peer receives is exactly the file's bytes from the offset on, as many as
    // were promised and the file still holds, or a prefix of them when the peer goes.
    void body()
    {
        QFETCH(move_file_bytes_fn, mover);
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(bool, nonBlocking);
        QFETCH(int, reader);
        QFETCH(FileBodyEnd, end);
        QFETCH(bool, writeOnlyFile);

        const Sent sent = send(mover, offset, length, nonBlocking, reader, writeOnlyFile);
        QCOMPARE(sent.result.end, end);
        const QByteArray expected = data.mid(static_cast<int>(offset), static_cast<int>(length));
        switch (end) {
        case BODY_COMPLETE:
        case BODY_FILE_SHRANK:
            QCOMPARE(sent.received.size(), expected.size());
            QVERIFY(sent.received == expected);
            QCOMPARE(sent.bytesSent, static_cast<uint64_t>(expected.size()));
            break;
        case BODY_PEER_GONE:
            QVERIFY(sent.bytesSent < static_cast<uint64_t>(length));
            QVERIFY(expected.startsWith(sent.received));
            break;
        case BODY_FAILED:
            QCOMPARE(sent.result.error, EBADF);
            QVERIFY(sent.received.isEmpty());
            break;
        }
    }

    // A worker's pipe still holds bytes when a peer goes; the worker's next body must not
    // carry them.
    void nextBodyAfterAPeerWentIsClean()
    {
        const qint64 size = data.size();
        QCOMPARE(send(splice_file_bytes, 0, size, false, CLOSES_EARLY, false).result.end, BODY_PEER_GONE);
        const qint64 offset = 777;
        const Sent next = send(splice_file_bytes, offset, size - offset, false, READS_ALL, false);
        QCOMPARE(next.result.end, BODY_COMPLETE);
        QVERIFY(next.received == data.mid(static_cast<int>(offset)));
    }

private:
    struct Sent {
        FileBodyResult result;
        QByteArray received;
        uint64_t bytesSent;
    };

    // One body over a fresh loopback connection, sent on this thread while a peer thread
    // reads as asked.
    Sent send(move_file_bytes_fn mover, qint64 offset, qint64 length, bool nonBlocking, int reader,
              bool writeOnlyFile)
    {
        const bool stalls = reader == STOPS_READING || reader == CLOSES_EARLY;
        Connection connection(stalls);
        // As the worker sets it: a peer that takes nothing for the idle time ends the reply.
        const timeval sendTimeout = {1, 0};
        setsockopt(connection.server, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
        if (nonBlocking)
            fcntl(connection.server, F_SETFL, fcntl(connection.server, F_GETFL) | O_NONBLOCK);
        const int fd = open(path.constData(), (writeOnlyFile ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
        if (fd < 0)
            qFatal("cannot open the test file");

        QByteArray received;
        std::thread peer([&] {
            char buf[65536];
            if (reader == STOPS_READING)
                return;
            ssize_t n;
            while ((n = recv(connection.peer, buf, sizeof buf, 0)) > 0) {
                received.append(buf, static_cast<int>(n));
                if (reader == CLOSES_EARLY && received.size() >= 100000) {
                    close(connection.peer);
                    connection.peer = -1;
                    return;
                }
                if (reader == READS_SLOWLY)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

        ServerConnection conn = {};
        conn.ctx = ctx;
        conn.client.sock = connection.server;
        g_moverCalls = 0;
        const FileBodyResult result =
            send_file_body(&conn, fd, static_cast<uint64_t>(offset), static_cast<uint64_t>(length), mover);
        close(fd);
        shutdown(connection.server, SHUT_WR);
        if (reader == STOPS_READING) {
            // Whatever is still queued, so that the bytes sent can be checked.
            fcntl(connection.peer, F_SETFL, fcntl(connection.peer, F_GETFL) | O_NONBLOCK);
            char buf[65536];
            ssize_t n;
            while ((n = recv(connection.peer, buf, sizeof buf, 0)) > 0)
                received.append(buf, static_cast<int>(n));
        }
        peer.join();
        return {result, received, conn.num_bytes_sent};
    }
};

QTEST_GUILESS_MAIN(TestFileBody)
#include "tst_file_body.moc"
