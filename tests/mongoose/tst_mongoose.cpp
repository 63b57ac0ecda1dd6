// The file server's options and listening sockets, its start with the port search, and
// the parsers of what a peer sends (head length, byte ranges, dates, URIs) together with
// the date and content-type texts of its replies.
//
// The server takes its ports on every address, and the port search's cases need a port held
// with the next one free: the test runs in a network namespace of its own, where nobody
// else takes ports between its look and the server's bind.
#include "file_server.h"
#include "mongoose_internal.h"
#include "testutil/privatenetwork.h"
#include "testutil/stderrcapture.h"

#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <clocale>

namespace {

// Drives the server in-process and checks its return values, its listening sockets and the text it
// logs. initTestCase has to come first, because later cases bind both fixed and kernel-chosen
// ports. Cases that need a context build a Server, whose destructor stops it, or let
// fileServerStart create one; the parser cases call the internal functions directly with rows from
// the matching _data slot. Log checks share this pattern, which pins the start of an entry: ten
// digits, the error level and the client address 0.0.0.0.
const char* const kLogPrefix = R"(^\[\d{10}\] \[error\] \[client 0\.0\.0\.0\] )";

// A socket bound to addr:port (port 0: any free one); -1 when that fails.
int bindSocket(const char* addr, int port, bool listening)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, addr, &sin.sin_addr);
    // A failed socket() gives -1, on which bind fails too, so it takes the same exit. A socket
    // that is bound but not listening still occupies its port, yet connections to it are refused.
    if (bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 || (listening && listen(s, 4) != 0)) {
        close(s);
        return -1;
    }
    return s;
}

// Reads the port back from the kernel, which is the only way to learn it after a bind to port 0.
int boundPort(int s)
{
    sockaddr_in sin = {};
    socklen_t len = sizeof sin;
    getsockname(s, reinterpret_cast<sockaddr*>(&sin), &len);
    return ntohs(sin.sin_port);
}

// n distinct free ports (in the test's own network they stay free).
QList<int> freePorts(int n)
{
    // All n sockets stay open until the last port is known. Closing each one at once would let the
    // kernel hand out the same port twice. None of them ever listens or connects, so the ports can
    // be bound again as soon as they are closed.
    QList<int> sockets;
    QList<int> ports;
    for (int i = 0; i < n; i++) {
        const int s = bindSocket("0.0.0.0", 0, false);
        sockets << s;
        ports << boundPort(s);
    }
    for (int s : sockets)
        close(s);
    return ports;
}

// The kernel completes the handshake for a listening socket before the server accepts it, so true
// means only that something listens there. The connection is closed without sending a byte.
bool canConnect(const char* addr, int port)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, addr, &sin.sin_addr);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
    close(s);
    return ok;
}

// A started server whose error log goes to a file the test can read.
class Server
{
public:
    Server()
    {
        ctx = mg_start();
        log.open();
        // The stream gets its own descriptor, so the fclose in the destructor leaves the one owned
        // by the temporary file alone.
        ctx->error_log = fdopen(dup(log.handle()), "w");
    }
    ~Server()
    {
        // The stream pointer is fetched first so that ctx is not touched after mg_stop. Closing
        // comes last, because the server may still write to the log until it has stopped.
        FILE* fp = ctx->error_log;
        mg_stop(ctx);
        fclose(fp);
    }
    QStringList logLines()
    {
        // Flushing moves entries still held in the stream's buffer into the file. Both descriptors
        // share one file offset, so reading from 0 to the end also leaves it where the next entry
        // has to be appended.
        fflush(ctx->error_log);
        log.seek(0);
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    ServerContext* ctx;
    QTemporaryFile log;
};

} // namespace

class TestMongoose : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QByteArray why;
        // When this check fails, Qt Test runs none of the test functions, so no case touches the
        // ports of the real network.
        QVERIFY2(testutil::enterPrivateNetwork(&why), why.constData());
    }

    void unknownOptionIsRefusedAndLogged()
    {
        Server server;
        QCOMPARE(mg_set_option(server.ctx, "rootx", "/"), -1);
        // Option names are matched with case: "Root" is as unknown as "rootx". The results are -1
        // for an unknown name, 1 for success and, as portsFailures shows, 0 for a known option
        // whose value fails. Only the two unknown names leave an entry.
        QCOMPARE(mg_set_option(server.ctx, "Root", "/"), -1);
        QCOMPARE(mg_set_option(server.ctx, "root", ""), 1);
        const QStringList lines = server.logLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].contains(QRegularExpression(kLogPrefix + QString("mg_set_option: No such option: \\[rootx\\]$"))));
    }

    // A stranger knocking in a loop must not flood the log: the first five refusals are
    // written whole, later ones only at powers of two with the running count.
    void refusalsAreLoggedBoundedly()
    {
        // No file is offered in this case, so every connection is one the server has to refuse.
        Server server;
        const int port = freePorts(1)[0];
        QCOMPARE(mg_set_option(server.ctx, "ports", QByteArray("127.0.0.1:" + QByteArray::number(port))), 1);
        const int knocks = 300;
        for (int i = 0; i < knocks; i++)
            QVERIFY(canConnect("127.0.0.1", port));
        // canConnect returns before the server has dealt with the connection, so the count trails
        // the loop and has to be waited for.
        QTRY_COMPARE_WITH_TIMEOUT(server.ctx->refusals.load(), uint64_t(knocks), 10000);

        QStringList refusals = server.logLines().filter("connection refused");
        QCOMPARE(refusals.size(), 5 + 6); // 1-5, then 8, 16, 32, 64, 128, 256
        QVERIFY(refusals[4].endsWith("connection refused: not the receiver the file is offered to"));
        // Index 5 is the sixth entry. Refusals 6 and 7 are counted but not written, so the entry
        // after the fifth carries the count 8.
        QVERIFY(refusals[5].endsWith("(8 refused since the start)"));
        QVERIFY(refusals.last().endsWith("(256 refused since the start)"));
    }

    void portsOnOneAddressOnly()
    {
        Server server;
        const int port = freePorts(1)[0];
        QCOMPARE(mg_set_option(server.ctx, "ports", QByteArray("127.0.0.1:" + QByteArray::number(port))), 1);
        QVERIFY(canConnect("127.0.0.1", port));
        QVERIFY(!canConnect("127.0.0.2", port));
    }

    void portsSetAgainClosesTheOldSockets()
    {
        Server server;
        const QList<int> ports = freePorts(2);
        QCOMPARE(mg_set_option(server.ctx, "ports", QByteArray::number(ports[0])), 1);
        QVERIFY(canConnect("127.0.0.1", ports[0]));
        // A new value replaces the old listeners instead of adding to them, and a null value,
        // further down, closes them without opening others. Both count as success.
        QCOMPARE(mg_set_option(server.ctx, "ports", QByteArray::number(ports[1])), 1);
        QVERIFY(!canConnect("127.0.0.1", ports[0]));
        QVERIFY(canConnect("127.0.0.1", ports[1]));
        QCOMPARE(mg_set_option(server.ctx, "ports", nullptr), 1);
        QVERIFY(!canConnect("127.0.0.1", ports[1]));
    }

    void portsFailures_data()
    {
        QTest::addColumn<QString>("value");   // "%1".."%10" stand for free ports
        QTest::addColumn<int>("listening");   // how many of %1.. listen afterwards
        QTest::addColumn<QString>("lastLine"); // the entry before "mg_set_option(ports): failure"
        // The trailing "s" asks for a TLS port. No certificate option was set before, so the item
        // fails and nothing listens.
        QTest::newRow("TLS port") << "%1s" << 0
                                  << "cannot add SSL socket, please specify -ssl_cert option BEFORE -ports option";
        QTest::newRow("not a port") << "%1,abc" << 1 << "cannot bind to abc";
        // Items are taken from left to right and the first bad one ends the work: %1 is already
        // listening, the empty item fails, and %2 is never opened.
        QTest::newRow("empty item") << "%1,,%2" << 1 << "cannot bind to ";
        // The first nine items get their sockets; the tenth makes the whole option fail.
        QTest::newRow("ten items") << "%1,%2,%3,%4,%5,%6,%7,%8,%9,%10" << 9 << "Too many listeninig sockets";
    }

    void portsFailures()
    {
        QFETCH(QString, value);
        QFETCH(int, listening);
        QFETCH(QString, lastLine);
        const QList<int> ports = freePorts(10);
        // Counting down matters because "%1" is also the start of "%10": going up, the first pass
        // would turn "%10" into the first port followed by a 0. In "%%1" only the "%1" is filled
        // in, so i = 10 gives the text "%10".
        for (int i = 10; i >= 1; i--)
            value.replace(QString("%%1").arg(i), QString::number(ports[i - 1]));
        Server server;
        QCOMPARE(mg_set_option(server.ctx, "ports", value.toUtf8()), 0);
        const QStringList lines = server.logLines();
        QVERIFY(lines.size() >= 2);
        // The specific reason is the entry before the general failure. The leading "] " ties the
        // text to the start of the message, which matters for the empty item, where nothing
        // follows "cannot bind to ".
        QVERIFY2(lines[lines.size() - 2].endsWith("] " + lastLine), qPrintable(lines.join('\n')));
        QVERIFY(lines.last().endsWith("] mg_set_option(ports): failure"));
        // A failed option does not undo the sockets opened before the bad item. With listening =
        // 1, ports[0] accepts and the other nine refuse.
        for (int i = 0; i < 10; i++)
            QCOMPARE(canConnect("127.0.0.1", ports[i]), i < listening);
    }

    void busyPortMovesTheSearchOnWithThreeLogEntries()
    {
        // A port held by someone else, with the next one free (nothing else binds here).
        const int port = 8000;
        const int held = bindSocket("0.0.0.0", port, true);
        QVERIFY(held != -1);
        ServerContext* ctx = nullptr;
        int counter = port;
        bool started = false;
        // The context is created inside fileServerStart, so its log cannot be redirected
        // beforehand as Server does; the entries are picked up from standard error. The held
        // socket has to stay open until this call returns.
        const QByteArray err = captureStandardError([&] { started = fileServerStart(&ctx, &counter); });
        close(held);
        QVERIFY(started);
        // counter is both input and output: it goes in as the first port to try, 8000, and comes
        // back as the port in use, 8001. The three entries checked below all belong to the failed
        // try on 8000.
        QCOMPARE(counter, port + 1);
        QVERIFY(canConnect("127.0.0.1", port + 1));
        const QStringList lines = QString::fromUtf8(err).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 3);
        const QString p = QString::number(port);
        QVERIFY(lines[0].contains(QRegularExpression(kLogPrefix + QString("mg_open_listening_port\\(%1\\): Address already in use$").arg(p))));
        QVERIFY(lines[1].contains(QRegularExpression(kLogPrefix + QString("cannot bind to %1$").arg(p))));
        QVERIFY(lines[2].contains(QRegularExpression(kLogPrefix + QString("mg_set_option\\(ports\\): failure$"))));
        // A second offer reuses the server as it is.
        QVERIFY(fileServerStart(&ctx, &counter));
        QCOMPARE(counter, port + 1);
        mg_stop(ctx);
    }

    void portSearchEndsAt65535()
    {
        const int held = bindSocket("0.0.0.0", 65535, true);
        QVERIFY(held != -1);
        ServerContext* ctx = nullptr;
        int counter = 65535;
        bool started = true;
        // started begins as true, so the false checked below can only come from the call.
        const QByteArray err = captureStandardError([&] { started = fileServerStart(&ctx, &counter); });
        close(held);
        QVERIFY(!started);
        QVERIFY(ctx == nullptr);
        QCOMPARE(counter, 65535);
        QVERIFY(err.contains("cannot bind to 65535"));
        // Ports have 16 bits, so 65536 would wrap to 0, which means "any free port" to bind. The
        // two checks rule out a search that runs past the end in either form.
        QVERIFY(!err.contains("65536"));
        QVERIFY(!err.contains("cannot bind to 0"));
    }

    void requestLength_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("length");
        // The length runs through the blank line and leaves the body out: 16 bytes for the request
        // line, 6 for "A: b" and 2 for the empty line make 24. A result of 0 means that more bytes
        // are needed.
        QTest::newRow("CRLF CRLF") << QByteArray("GET / HTTP/1.1\r\nA: b\r\n\r\nbody") << 24;
        QTest::newRow("LF LF") << QByteArray("GET / HTTP/1.0\n\nx") << 16;
        QTest::newRow("incomplete") << QByteArray("GET / HTTP/1.1\r\nA: b\r\n") << 0;
        QTest::newRow("end is the last byte") << QByteArray("GET / HTTP/1.1\r\n\r\n") << 18;
        QTest::newRow("control byte, complete") << QByteArray("GET /\x01 HTTP/1.1\r\n\r\n") << 19;
        // Without an end, the control byte makes the head invalid at once, so there is no waiting
        // for more. The row above has the same byte in a complete head and still gets its length,
        // 19.
        QTest::newRow("control byte, incomplete") << QByteArray("GET /\x01 HTTP/1.1\r\n") << -1;
        // These bytes are negative where char is signed and must not be taken for control bytes.
        QTest::newRow("bytes above 127") << QByteArray("GET /\xc3\xa9 HTTP/1.1\r\n\r\n") << 20;
        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("one byte") << QByteArray("\n") << 0;
    }

    void requestLength()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, length);
        QCOMPARE(get_request_len(head.constData(), head.size()), length);
    }

    void requestLine_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("uri");
        QTest::addColumn<int>("minor");
        QTest::newRow("GET") << QByteArray("GET /a%20b HTTP/1.1\r\nHost: x") << true << "GET" << "/a%20b" << 1;
        QTest::newRow("HEAD 1.0") << QByteArray("HEAD / HTTP/1.0") << true << "HEAD" << "/" << 0;
        // Rejected rows still expect a method and a URI, since the parser fills both in before it
        // gives its verdict. The minor version is compared for valid rows only, so its 0 here is a
        // filler.
        QTest::newRow("OPTIONS") << QByteArray("OPTIONS / HTTP/1.1") << false << "OPTIONS" << "/" << 0;
        QTest::newRow("lower-case method") << QByteArray("get / HTTP/1.1") << false << "get" << "/" << 0;
        QTest::newRow("absolute URI") << QByteArray("GET http://h/x HTTP/1.1") << false << "GET" << "http://h/x" << 0;
        QTest::newRow("junk after version") << QByteArray("GET / HTTP/1.1x") << false << "GET" << "/" << 0;
        QTest::newRow("huge version") << QByteArray("GET / HTTP/1.99999999999") << false << "GET" << "/" << 0;
        QTest::newRow("version 2.0 parses") << QByteArray("GET / HTTP/2.0") << true << "GET" << "/" << 0;
        // A null uri would pass as well, because a QString made from a null pointer compares equal
        // to an empty one.
        QTest::newRow("no URI") << QByteArray("GET") << false << "GET" << "" << 0;
    }

    void requestLine()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, valid);
        QFETCH(QString, method);
        QFETCH(QString, uri);
        QFETCH(int, minor);
        RequestInfo ri = {};
        // data() detaches head from the row's shared data, so the parser works on a private
        // buffer, which stays alive while the fields of ri are read.
        QCOMPARE(parse_http_request(head.data(), &ri), valid);
        QCOMPARE(QString(ri.request_method), method);
        QCOMPARE(QString(ri.uri), uri);
        if (valid)
            QCOMPARE(ri.http_version_minor, minor);
    }

    void headersAreCappedAt64()
    {
        QByteArray head = "GET / HTTP/1.1\r\n";
        // Seventy headers go in and X-0 to X-63 are kept. The surplus is dropped without failing
        // the request: X-63 is the last one found, X-64 the first one missing. The lookup with
        // "x-63" also shows that names match without case.
        for (int i = 0; i < 70; i++)
            head += "X-" + QByteArray::number(i) + ": v" + QByteArray::number(i) + "\r\n";
        RequestInfo ri = {};
        QVERIFY(parse_http_request(head.data(), &ri));
        QCOMPARE(ri.num_headers, 64);
        QCOMPARE(QString(get_header(&ri, "x-63")), QString("v63"));
        QVERIFY(get_header(&ri, "X-64") == nullptr);
    }

    void uriNormalising_data()
    {
        QTest::addColumn<QByteArray>("uri");
        QTest::addColumn<QByteArray>("normalised");
        QTest::newRow("percent-encoded absolute path") << QByteArray("/%2Fhome%2Fu%2FTalk.pdf") << QByteArray("/home/u/Talk.pdf");
        QTest::newRow("lower-case hex") << QByteArray("/%2fa%2f%2e%2e%2fb") << QByteArray("/a//b");
        // Taking ".." out leaves the slashes on both sides of it. The parent directory is not
        // applied, and no second pass merges the two slashes.
        QTest::newRow("dot-dot is not resolved") << QByteArray("/a/../b") << QByteArray("/a//b");
        QTest::newRow("leading dot-dots") << QByteArray("/../../etc/passwd") << QByteArray("///etc/passwd");
        QTest::newRow("double slash") << QByteArray("//x") << QByteArray("/x");
        QTest::newRow("backslashes") << QByteArray("/a\\\\..\\b") << QByteArray("/a\\\\b");
        QTest::newRow("lone percent stays") << QByteArray("/100%") << QByteArray("/100%");
        // A percent sign is decoded only when two hex digits follow, so "%zz" and the cut-off "%4"
        // pass through unchanged.
        QTest::newRow("bad hex stays") << QByteArray("/%zz%4") << QByteArray("/%zz%4");
        QTest::newRow("plus stays") << QByteArray("/a+b") << QByteArray("/a+b");
        QTest::newRow("decoded zero ends") << QByteArray("/a%00/etc/passwd") << QByteArray("/a");
        QTest::newRow("dot-dot inside a name") << QByteArray("/home/u/..notes/a") << QByteArray("/home/u/notes/a");
    }

    void uriNormalising()
    {
        QFETCH(QByteArray, uri);
        QFETCH(QByteArray, normalised);
        // Decoding has to come first. In the other order "%2e%2e" would pass the removal as
        // harmless text and turn into ".." afterwards.
        url_decode_in_place(uri.data());
        remove_double_dots_and_double_slashes(uri.data());
        // Both calls shorten the text in place while the array keeps its old size. Rebuilding it
        // from the pointer stops at the first zero byte and so leaves out the stale tail.
        QCOMPARE(QByteArray(uri.constData()), normalised);
    }

    void ranges_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<qulonglong>("size");
        QTest::addColumn<int>("kind");
        QTest::addColumn<qulonglong>("first");
        QTest::addColumn<qulonglong>("length");
        // The int names match the type of the "kind" column; Qt Test requires each streamed value
        // to have exactly its column's type, hence also the ull suffixes below.
        const int none = RANGE_NONE, part = RANGE_PARTIAL, bad = RANGE_UNSATISFIABLE;
        // Both ends are inclusive, so 0-99 is 99 - 0 + 1 = 100 bytes. A suffix counts from the
        // end: -100 of 1000 bytes starts at 900.
        QTest::newRow("0-99") << QByteArray("bytes=0-99") << 1000ull << part << 0ull << 100ull;
        QTest::newRow("900-") << QByteArray("bytes=900-") << 1000ull << part << 900ull << 100ull;
        QTest::newRow("-100") << QByteArray("bytes=-100") << 1000ull << part << 900ull << 100ull;
        QTest::newRow("suffix longer than file") << QByteArray("bytes=-5000") << 1000ull << part << 0ull << 1000ull;
        // A last byte past the end is pulled back to 999, which gives 999 - 990 + 1 = 10 bytes.
        QTest::newRow("last byte beyond the end") << QByteArray("bytes=990-5000") << 1000ull << part << 990ull << 10ull;
        QTest::newRow("last byte") << QByteArray("bytes=999-999") << 1000ull << part << 999ull << 1ull;
        QTest::newRow("first of a list") << QByteArray("bytes=0-9,20-29") << 1000ull << part << 0ull << 10ull;
        QTest::newRow("blanks") << QByteArray(" bytes= 5 - 9") << 1000ull << part << 5ull << 5ull;
        // A well-formed range whose first byte lies at or past the size is unsatisfiable. An empty
        // file has no byte to offer, so even "0-" ends this way.
        QTest::newRow("2000-") << QByteArray("bytes=2000-") << 1000ull << bad << 0ull << 0ull;
        QTest::newRow("first at the end") << QByteArray("bytes=1000-1001") << 1000ull << bad << 0ull << 0ull;
        QTest::newRow("-0") << QByteArray("bytes=-0") << 1000ull << bad << 0ull << 0ull;
        QTest::newRow("empty file") << QByteArray("bytes=0-") << 0ull << bad << 0ull << 0ull;
        QTest::newRow("empty file, suffix") << QByteArray("bytes=-10") << 0ull << bad << 0ull << 0ull;
        QTest::newRow("huge first") << QByteArray("bytes=99999999999999999999999-") << 1000ull << bad << 0ull << 0ull;
        // A number too big for 64 bits must not wrap around to a small one. As the last byte it is
        // clamped like any other, giving 1000 - 10 = 990 bytes; as the first byte, in the row
        // above, it lies past the end.
        QTest::newRow("huge last") << QByteArray("bytes=10-99999999999999999999999") << 1000ull << part << 10ull << 990ull;
        // From here on the header is malformed or in another unit, and the result is RANGE_NONE
        // rather than an error.
        QTest::newRow("last before first") << QByteArray("bytes=99-0") << 1000ull << none << 0ull << 0ull;
        QTest::newRow("negative first") << QByteArray("bytes=--5") << 1000ull << none << 0ull << 0ull;
        QTest::newRow("other unit") << QByteArray("items=0-9") << 1000ull << none << 0ull << 0ull;
        QTest::newRow("no dash") << QByteArray("bytes=5") << 1000ull << none << 0ull << 0ull;
        QTest::newRow("empty") << QByteArray("bytes=") << 1000ull << none << 0ull << 0ull;
    }

    void ranges()
    {
        QFETCH(QByteArray, header);
        QFETCH(qulonglong, size);
        QFETCH(int, kind);
        QFETCH(qulonglong, first);
        QFETCH(qulonglong, length);
        uint64_t f = 0, n = 0;
        QCOMPARE(static_cast<int>(parse_range(header.constData(), size, &f, &n)), kind);
        // first and length mean something only for a partial range; the zeros in the other rows
        // are fillers.
        if (kind == RANGE_PARTIAL) {
            QCOMPARE(static_cast<qulonglong>(f), first);
            QCOMPARE(static_cast<qulonglong>(n), length);
        }
    }

    void httpDates_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("utc"); // ISO date of the result
        QTest::newRow("IMF fixdate") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << "1994-11-06T08:49:37";
        QTest::newRow("day month year") << QByteArray("06 Nov 1994 08:49:37") << "1994-11-06T08:49:37";
        QTest::newRow("slashes") << QByteArray("06/Nov/2021 10:00:00") << "2021-11-06T10:00:00";
        QTest::newRow("dashes, two-digit year") << QByteArray("06-Nov-21 10:00:00") << "2021-11-06T10:00:00";
        // Two-digit years split by century: 70 becomes 1970, while 21 in the row above becomes
        // 2021.
        QTest::newRow("two-digit year 70 is 1970") << QByteArray("01 Jan 70 00:00:01") << "1970-01-01T00:00:01";
        // Text that cannot be parsed gives a fixed date instead of an error. It equals day 0 of
        // January 2000, that is, the day before the 1st.
        QTest::newRow("month case matters") << QByteArray("Sun, 06 NOV 1994 08:49:37 GMT") << "1999-12-31T00:00:00";
        QTest::newRow("garbage") << QByteArray("yesterday") << "1999-12-31T00:00:00";
        QTest::newRow("Russian month") << QByteArray("Пн, 06 нояб 1994 08:49:37") << "1999-12-31T00:00:00";
        QTest::newRow("huge fields") << QByteArray("99999999 Jan 99999999 99999999:0:0") << "1899-12-31T00:00:00";
    }

    void httpDates()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, utc);
        const QDateTime t = QDateTime::fromSecsSinceEpoch(parse_http_date(text.constData()), Qt::UTC);
        // The ISO text of a UTC time ends in "Z"; the first 19 characters are the date and time
        // without it.
        QCOMPARE(t.toString(Qt::ISODate).left(19), utc);
    }

    // The program runs in the user's locale; the dates of its replies must stay HTTP's.
    void datesIgnoreTheLocale_data()
    {
        QTest::addColumn<QByteArray>("locale");
        QTest::newRow("C") << QByteArray("C");
        QTest::newRow("Russian") << QByteArray("ru_RU.UTF-8");
        QTest::newRow("Chinese") << QByteArray("zh_CN.UTF-8");
    }

    void datesIgnoreTheLocale()
    {
        QFETCH(QByteArray, locale);
        // The string is copied because setlocale returns a pointer to storage that a later call
        // may overwrite.
        const std::string saved = setlocale(LC_ALL, nullptr);
        // A failed setlocale changes nothing, so the skip has nothing to restore.
        if (setlocale(LC_ALL, locale.constData()) == nullptr)
            QSKIP("locale not installed (scripts/setup.sh generates it)");
        // Shanghai is eight hours ahead of UTC. A formatter using local time would print 16:49:37
        // instead of 08:49:37, and a parser using it would be off by 28800 seconds.
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        char buf[64];
        format_http_date(buf, sizeof buf, 784111777);
        const time_t back = parse_http_date(buf);
        // Everything is put back before the comparisons, since a failing QCOMPARE returns at once
        // and would leave the changed locale to the tests that follow.
        setlocale(LC_ALL, saved.c_str());
        unsetenv("TZ");
        tzset();
        QCOMPARE(QByteArray(buf), QByteArray("Sun, 06 Nov 1994 08:49:37 GMT"));
        QCOMPARE(back, static_cast<time_t>(784111777));
    }

    void contentTypes_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("type");
        QTest::newRow("pdf") << QByteArray("/d/Talk.pdf") << QByteArray("application/pdf");
        QTest::newRow("upper-case PDF") << QByteArray("/d/TALK.PDF") << QByteArray("application/pdf");
        QTest::newRow("html before htm") << QByteArray("/d/a.html") << QByteArray("text/html");
        QTest::newRow("shtml") << QByteArray("/d/a.shtml") << QByteArray("text/html");
        QTest::newRow("php") << QByteArray("/d/a.php") << QByteArray("text/plain");
        QTest::newRow("mp3") << QByteArray("/d/a.mp3") << QByteArray("audio/x-mp3");
        // Extensions without a type of their own fall back to text/plain, as do names without an
        // extension.
        QTest::newRow("mp4") << QByteArray("/d/a.mp4") << QByteArray("text/plain");
        QTest::newRow("docx") << QByteArray("/d/a.docx") << QByteArray("text/plain");
        QTest::newRow("pptx") << QByteArray("/d/a.pptx") << QByteArray("text/plain");
        QTest::newRow("mkv") << QByteArray("/d/a.mkv") << QByteArray("text/plain");
        QTest::newRow("mov") << QByteArray("/d/a.mov") << QByteArray("text/plain");
        QTest::newRow("ogg") << QByteArray("/d/a.ogg") << QByteArray("text/plain");
        QTest::newRow("rar shares arj's type") << QByteArray("/d/a.rar") << QByteArray("application/x-arj-compressed");
        // ".ra" is also the beginning of ".ram", so the whole extension has to match, not just a
        // part of it.
        QTest::newRow("ra after ram") << QByteArray("/d/a.ra") << QByteArray("audio/x-pn-realaudio");
        QTest::newRow("tgz") << QByteArray("/d/a.tgz") << QByteArray("application/x-tar-gz");
        QTest::newRow("bmp, last row") << QByteArray("/d/a.bmp") << QByteArray("image/bmp");
        // An extension needs something in front of it: a path that is nothing but ".pdf" gets the
        // fallback.
        QTest::newRow("name is only the extension") << QByteArray(".pdf") << QByteArray("text/plain");
        QTest::newRow("no extension") << QByteArray("/d/README") << QByteArray("text/plain");
    }

    void contentTypes()
    {
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, type);
        size_t len = 0;
        // The type is returned as a pointer plus a length, so the comparison uses exactly len
        // bytes and does not rely on a terminating zero.
        const char* t = lookup_content_type(nullptr, path.constData(), &len);
        QCOMPARE(QByteArray(t, static_cast<int>(len)), type);
    }

    void passwordsFile()
    {
        Server server;
        QTemporaryDir dir;
        const QByteArray file = QFile::encodeName(dir.filePath(".htpasswd"));
        // The file is opened afresh for each check, so every comparison sees what the latest call
        // left on disk.
        auto lines = [&] {
            QFile f(QString::fromUtf8(file));
            f.open(QIODevice::ReadOnly);
            return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
        };
        // Computes the expected hash independently of the server: MD5 in hex over user, the fixed
        // middle field and password, joined by colons. The file keeps the first two in clear and
        // the hash in place of the password.
        auto ha1 = [](const char* user, const char* pass) {
            return QString::fromLatin1(QCryptographicHash::hash(QByteArray(user) + ":tolvekcast:" + pass,
                                                                QCryptographicHash::Md5).toHex());
        };
        QCOMPARE(mg_modify_passwords_file(server.ctx, file.constData(), "ann", "pw1"), 0);
        QCOMPARE(mg_modify_passwords_file(server.ctx, file.constData(), "bob", "pw2"), 0);
        QCOMPARE(lines(), QStringList({"ann:tolvekcast:" + ha1("ann", "pw1"), "bob:tolvekcast:" + ha1("bob", "pw2")}));
        // A known user's line is rewritten where it stands, so ann stays ahead of bob; an unknown
        // user is added at the end.
        QCOMPARE(mg_modify_passwords_file(server.ctx, file.constData(), "ann", "new"), 0);
        QCOMPARE(lines(), QStringList({"ann:tolvekcast:" + ha1("ann", "new"), "bob:tolvekcast:" + ha1("bob", "pw2")}));
        // This call drops ann's line and leaves bob's as it was.
        QCOMPARE(mg_modify_passwords_file(server.ctx, file.constData(), "ann", ""), 0);
        QCOMPARE(lines(), QStringList({"bob:tolvekcast:" + ha1("bob", "pw2")}));
        QVERIFY(!QFile::exists(QString::fromUtf8(file) + ".tmp"));
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestMongoose)
#include "tst_mongoose.moc"
