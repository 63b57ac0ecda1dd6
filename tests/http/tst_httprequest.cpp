// The reply reader of the cast session: messages fed in the pieces in which they arrive,
// the limits and hostile lengths that must end a message at once, form parameters,
// multipart uploads, cookies, and one real socket on loopback.
#include "feeddevice.h"
#include "httpcookie.h"
#include "httprequest.h"

#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

namespace {

// What the reader made of the pieces, and the status after each piece.
struct Outcome {
    // Held by pointer so the reader outlives feedPieces() and the test can question it afterwards.
    // It also makes an Outcome movable but not copyable.
    std::unique_ptr<HttpRequest> request;
    // Plain ints, so that the list compares directly with the numbers in the data tables.
    QList<int> statusAfterPiece;
    // Bytes that were fed but not taken by the reader.
    QByteArray unread;
    // Counts readFromSocket() calls over all pieces together, not per piece.
    int steps = 0;
};

// Feeds each piece and steps the reader as the cast session does: while bytes are
// buffered and the message is not finished. Every step must read or finish, so the number
// of steps is bounded by the number of bytes.
Outcome feedPieces(const QList<QByteArray>& pieces)
{
    Outcome out;
    out.request.reset(new HttpRequest);
    FeedDevice device;
    // Grows with each piece, so the step limit follows the bytes fed so far and not the length of
    // the whole message.
    int totalBytes = 0;
    for (const QByteArray& piece : pieces) {
        device.feed(piece);
        totalBytes += piece.size();
        // Once the reader is complete or aborted it is not called again: later pieces pile up in
        // the device and show in Outcome::unread.
        while (device.bytesAvailable() > 0 && out.request->getStatus() != HttpRequest::complete
               && out.request->getStatus() != HttpRequest::aborted) {
            out.request->readFromSocket(&device);
            // The 10 leaves room for steps that change the status without taking a byte. With 5
            // bytes fed, the 16th step leaves the loop.
            if (++out.steps > totalBytes + 10)
                break; // a reader that steps without reading would spin here for ever
        }
        // Recorded for each piece even if the reader finished earlier, so the list is as long as
        // the list of pieces.
        out.statusAfterPiece << out.request->getStatus();
    }
    // The device is local, so what is left in it has to be copied out before returning.
    out.unread = device.unread();
    return out;
}

QByteArray bytesOf(int count, char c)
{
    return QByteArray(count, c);
}

} // namespace

// QtTest runs the private slots in declaration order. A slot whose name ends in _data fills the
// table for the slot of the same name, which then runs once per row.
class TestHttpRequest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this once before the first test. The rules cover the default category, to which
    // plain qWarning() and qDebug() write; critical messages still appear.
    void initTestCase()
    {
        // The reader's warnings are expected here; the statuses say what happened.
        QLoggingCategory::setFilterRules(QStringLiteral("default.warning=false\ndefault.debug=false"));
    }

    // The expected statuses are the numbers of HttpRequest::RequestStatus, one per piece: 0 while
    // the first line is incomplete, 1 while headers are read, 2 while body bytes are missing, 3
    // complete, 4 aborted.
    void readsMessagesArrivingInPieces_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QByteArray>("body");

        const QByteArray forty = bytesOf(40, 'b');
        QTest::newRow("status line, Content-Length 40, 40-byte body")
            << QList<QByteArray>{"RTSP/1.0 200 OK\r\nCSeq: 0\r\nContent-Length: 40\r\n\r\n" + forty}
            << QList<int>{3} << forty;
        // Header names are matched by exact case, so this message has no length: it is complete at
        // the empty line and the 40 bytes stay unread.
        QTest::newRow("lower-case content-length is not the length")
            << QList<QByteArray>{"RTSP/1.0 200 OK\r\ncontent-length: 40\r\n\r\n" + forty}
            << QList<int>{3} << QByteArray();
        QTest::newRow("no body")
            << QList<QByteArray>{"RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n"} << QList<int>{3} << QByteArray();
        // After the pieces 3, 6 and 9 of the 9 body bytes have arrived, which gives the statuses
        // 2, 2, 3.
        QTest::newRow("body in three parts stays expecting its rest")
            << QList<QByteArray>{"RTSP/1.0 200 OK\r\nContent-Length: 9\r\n\r\nabc", "def", "ghi"}
            << QList<int>{2, 2, 3} << QByteArray("abcdefghi");
        // The first piece leaves the first line open (0), the second ends it and starts a header
        // (1), the third ends that header (1), the empty line asks for the body (2) and "xy" fills
        // it (3).
        QTest::newRow("head in pieces")
            << QList<QByteArray>{"RTSP/1.0 2", "00 OK\r\nConte", "nt-Length: 2\r\n", "\r\n", "xy"}
            << QList<int>{0, 1, 1, 2, 3} << QByteArray("xy");
        // A CR LF pair cut between two reads is one line end, not an extra empty line
        // that would end the headers before the Content-Length.
        QTest::newRow("CR and LF in different reads")
            << QList<QByteArray>{"RTSP/1.0 200 OK\r", "\nContent-Length: 4\r", "\n\r", "\nbody"}
            << QList<int>{0, 1, 1, 3} << QByteArray("body");
        // Empty lines before the first line must not be taken for the one that ends the headers.
        QTest::newRow("leading empty lines skipped")
            << QList<QByteArray>{"\r\n\r\nRTSP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nz"}
            << QList<int>{3} << QByteArray("z");
        // The first line has to split at single spaces into exactly three parts. The double space
        // makes an empty fourth part, so the message is aborted.
        QTest::newRow("two spaces in a row in the first line")
            << QList<QByteArray>{"RTSP/1.0 200  OK\r\nContent-Length: 1\r\n\r\nz"}
            << QList<int>{4} << QByteArray();
        // Four parts again, this time from the second word of the reason.
        QTest::newRow("reason phrase of two words")
            << QList<QByteArray>{"RTSP/1.0 404 Not Found\r\n\r\n"} << QList<int>{4} << QByteArray();
        QTest::newRow("first line of two parts")
            << QList<QByteArray>{"RTSP/1.0 200\r\n\r\n"} << QList<int>{4} << QByteArray();
        // Text that is no number counts as no length: the message completes at the empty line and
        // "rest" is not read.
        QTest::newRow("Content-Length not a number means no body")
            << QList<QByteArray>{"RTSP/1.0 200 OK\r\nContent-Length: ten\r\n\r\nrest"}
            << QList<int>{3} << QByteArray();
        // Hostile lengths end the message at the empty line, before any body byte.
        QTest::newRow("negative Content-Length")
            << QList<QByteArray>{"RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\nrest"}
            << QList<int>{4} << QByteArray();
        // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, and the reader would accept a
        // one-byte body "r" instead of aborting.
        QTest::newRow("Content-Length beyond 32 bits")
            << QList<QByteArray>{"RTSP/1.0 200 OK\r\nContent-Length: 4294967297\r\n\r\nrest"}
            << QList<int>{4} << QByteArray();
        // This does not fit 64 bits either, so converting it fails just as it does for "ten". The
        // two must still be told apart: digits that overflow abort, text means no body.
        QTest::newRow("Content-Length beyond 64 bits")
            << QList<QByteArray>{"RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nrest"}
            << QList<int>{4} << QByteArray();
        // The value itself fits an int, but adding the size of the head to it would not. The limit
        // check has to hold without that sum wrapping to a negative number.
        QTest::newRow("Content-Length of the largest int")
            << QList<QByteArray>{"RTSP/1.0 200 OK\r\nContent-Length: 2147483647\r\n\r\nrest"}
            << QList<int>{4} << QByteArray();
    }

    void readsMessagesArrivingInPieces()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QList<int>, statuses);
        QFETCH(QByteArray, body);

        const Outcome out = feedPieces(pieces);
        // Comparing the status after each piece also catches a reader that finishes too early or
        // too late but ends with the right body.
        QCOMPARE(out.statusAfterPiece, statuses);
        QCOMPARE(out.request->getBody(), body);
    }

    void keepsTheFirstLineAndHeaders()
    {
        const Outcome out = feedPieces({"RTSP/1.0 200 OK\r\nCSeq: 7\r\nServer: Box\r\n"
                                        ":continued\r\nX-Two: a\r\nX-Two: b\r\nCSeq : 9\r\n\r\n"});
        QCOMPARE(int(out.request->getStatus()), int(HttpRequest::complete));
        // A reply reads as method = protocol, path = status code, version = reason.
        QCOMPARE(out.request->getMethod(), QByteArray("RTSP/1.0"));
        QCOMPARE(out.request->getRawPath(), QByteArray("200"));
        QCOMPARE(out.request->getVersion(), QByteArray("OK"));
        // The later "CSeq : 9" does not replace the 7, because its name includes the space and is
        // a different one.
        QCOMPARE(out.request->getHeader("CSeq"), QByteArray("7"));
        // A line whose colon comes first continues the header before it.
        QCOMPARE(out.request->getHeader("Server"), QByteArray("Box :continued"));
        // The continuation adds a second entry with the joined text beside the first "Box";
        // getHeader() returns the later one.
        QCOMPARE(out.request->getHeaders("Server").size(), 2);
        // For a repeated header getHeader() gives the last value received, while getHeaders()
        // keeps both.
        QCOMPARE(out.request->getHeader("X-Two"), QByteArray("b"));
        QCOMPARE(out.request->getHeaders("X-Two").size(), 2);
        // Names are kept as received, spaces included.
        QCOMPARE(out.request->getHeader("CSeq "), QByteArray("9"));
        // A name that differs in case is not found, and a missing header reads as an empty array.
        QCOMPARE(out.request->getHeader("cseq"), QByteArray());
    }

    void limitsTheMessageSize_data()
    {
        QTest::addColumn<int>("bodyLength");
        QTest::addColumn<int>("status");

        // The head below is 42 bytes; the head and body together may be 16000.
        QTest::newRow("exactly 16000 bytes") << 16000 - 42 << 3;
        // 15959 body bytes and 42 of head make 16001.
        QTest::newRow("one byte more") << 16000 - 42 + 1 << 4;
    }

    void limitsTheMessageSize()
    {
        QFETCH(int, bodyLength);
        QFETCH(int, status);

        const QByteArray head = "RTSP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(bodyLength) + "\r\n\r\n";
        // 17 bytes of first line, 16 of "Content-Length: ", 5 digits and 4 for the two line ends.
        // The sum holds only for five-digit lengths, so check it again when changing the rows.
        QCOMPARE(head.size(), 42);
        const QByteArray body = bytesOf(bodyLength, 'q');
        // Head and body go in as one piece, so the body is already buffered when the reader judges
        // its length.
        const Outcome out = feedPieces({head + body});
        QCOMPARE(int(out.request->getStatus()), status);
        if (status == HttpRequest::aborted) {
            // Refused at the empty line: not one body byte was taken.
            QCOMPARE(out.request->getBody(), QByteArray());
            QCOMPARE(out.unread, body);
        } else {
            QCOMPARE(out.request->getBody(), body);
        }
    }

    // Each row floods the reader in a different state: inside the first line, inside one header
    // line, between complete headers, and before any first line.
    void endsEndlessInput_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QByteArray>("filler");

        QTest::newRow("first line without end") << QByteArray() << QByteArray("x");
        QTest::newRow("header line without end") << QByteArray("RTSP/1.0 200 OK\r\n") << QByteArray("x");
        QTest::newRow("endless headers") << QByteArray("RTSP/1.0 200 OK\r\n") << QByteArray("A: b\r\n");
        // Skipped empty lines have to count towards the limit too, or this input would never end.
        QTest::newRow("endless empty lines") << QByteArray() << QByteArray("\r\n");
    }

    // Whatever the peer sends, the reader ends by the limit, in pieces or all at once.
    void endsEndlessInput()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(QByteArray, filler);

        QByteArray flood = prefix;
        // 20000 is well past the limit of 16000 bytes, whatever the prefix.
        while (flood.size() < 20000)
            flood += filler;
        const Outcome whole = feedPieces({flood});
        QCOMPARE(int(whole.request->getStatus()), int(HttpRequest::aborted));

        QList<QByteArray> pieces;
        // Seven is odd, so with the "\r\n" filler the first cut already falls between a CR and its
        // LF, and in the header filler of 6 bytes the cut moves through the line.
        for (int i = 0; i < flood.size(); i += 7)
            pieces << flood.mid(i, 7);
        const Outcome pieced = feedPieces(pieces);
        QCOMPARE(int(pieced.request->getStatus()), int(HttpRequest::aborted));
    }

    // Each step counts only the bytes it read: a long line that arrives a byte at a time
    // is counted once and not aborted.
    void countsALineInManyPiecesOnce()
    {
        // If each step counted the whole line gathered so far, 3000 single bytes would add up to
        // 3000 * 3001 / 2 = 4501500 and break the limit, though the message has little more than
        // 3000 bytes.
        const QByteArray message = "RTSP/1.0 200 OK\r\nX-Long: " + bytesOf(3000, 'l') + "\r\nContent-Length: 2\r\n\r\nok";
        QList<QByteArray> pieces;
        for (char c : message)
            pieces << QByteArray(1, c);
        const Outcome out = feedPieces(pieces);
        QCOMPARE(int(out.request->getStatus()), int(HttpRequest::complete));
        QCOMPARE(out.request->getBody(), QByteArray("ok"));
        QCOMPARE(out.request->getHeader("X-Long").size(), 3000);
    }

    void decodesParameters()
    {
        // A binary body without Content-Type is decoded as form parameters as well; the
        // body itself is left as it was.
        QByteArray body("a=1&b=%41%2541&c+d=x+y&flag&=empty&&");
        // The two bytes follow the closing "&&" and so form one more name without a value, which
        // the last check looks for.
        body += "\x01\x02";
        // The query and the body both carry an "a", to show that their parameters end up in one
        // map.
        const Outcome out = feedPieces({"GET /p%20q?z=9&a=0 HTTP/1.1\r\nContent-Length: "
                                        + QByteArray::number(body.size()) + "\r\n\r\n" + body});
        const HttpRequest& request = *out.request;
        QCOMPARE(int(request.getStatus()), int(HttpRequest::complete));
        QCOMPARE(request.getBody(), body);
        // The raw path has lost the query but keeps its percent codes; getPath() returns the
        // decoded form.
        QCOMPARE(request.getRawPath(), QByteArray("/p%20q"));
        QCOMPARE(request.getPath(), QByteArray("/p q"));
        QCOMPARE(request.getParameter("z"), QByteArray("9"));
        // Both values are kept, the body's "1" ahead of the query's "0".
        QCOMPARE(request.getParameters("a"), (QList<QByteArray>{"1", "0"}));
        // %41 gives "A" and %25 gives "%". The "41" behind it is plain text and must not be
        // decoded in a second pass.
        QCOMPARE(request.getParameter("b"), QByteArray("A%41"));
        QCOMPARE(request.getParameter("c d"), QByteArray("x y"));
        QVERIFY(request.getParameterMap().contains("flag"));
        // "=empty" is kept under the empty name, while the empty pieces between "&" signs do no
        // harm to it.
        QCOMPARE(request.getParameter(""), QByteArray("empty"));
        QVERIFY(request.getParameterMap().contains(QByteArray("\x01\x02")));
    }

    // The body "a=1" would give a parameter if it were decoded, so the empty map shows that a
    // foreign content type switches decoding off.
    void leavesOtherContentTypesAlone()
    {
        const Outcome out = feedPieces({"RTSP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                        "Content-Length: 3\r\n\r\na=1"});
        QCOMPARE(out.request->getBody(), QByteArray("a=1"));
        QVERIFY(out.request->getParameterMap().isEmpty());
    }

    void percentDecodes_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("decoded");

        QTest::newRow("decoded percent is not decoded again") << QByteArray("%41%2541") << QByteArray("A%41");
        // %2B must come out as a real plus, so blanks have to be made from the source's plus signs
        // and not from decoded ones.
        QTest::newRow("plus is a blank") << QByteArray("a+b%2B") << QByteArray("a b+");
        QTest::newRow("percent without number stays") << QByteArray("%zz%4") << QByteArray("%zz%4");
        QTest::newRow("percent at the end") << QByteArray("100%") << QByteArray("100%");
        // The length 3 is needed because a plain literal would end at the zero byte.
        QTest::newRow("lower-case digits, zero byte") << QByteArray("%6a%00x") << QByteArray("j\0x", 3);
        // A number parser that accepts signs would read "+4" as 4. Here the percent stays, and the
        // plus turns into a blank as anywhere else.
        QTest::newRow("sign is not a digit") << QByteArray("%+4%-1") << QByteArray("% 4%-1");
    }

    void percentDecodes()
    {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, decoded);
        QCOMPARE(HttpRequest::urlDecode(source), decoded);
    }

    void extractsCookies()
    {
        const Outcome out = feedPieces({"GET / HTTP/1.1\r\nCookie: a=1; Secure\r\n"
                                        "Cookie: b = \"x;y\" ; a=2\r\n\r\n"});
        // The second Cookie header replaces the earlier a=1.
        QCOMPARE(out.request->getCookie("a"), QByteArray("2"));
        // The quotes keep the semicolon inside the value; they and the blanks around the equals
        // sign are dropped.
        QCOMPARE(out.request->getCookie("b"), QByteArray("x;y"));
        // In a request "Secure" is an ordinary cookie name, unlike in HttpCookie's own parsing,
        // where it is an attribute.
        QVERIFY(out.request->getCookieMap().contains("Secure"));
        // Cookie lines are taken out of the headers once they are parsed, so they must be read
        // through the cookie calls.
        QVERIFY(out.request->getHeaders("Cookie").isEmpty());
    }

    void readsMultipartBodies()
    {
        // Four parts: a text field with a line end inside, a file, a file without content, and a
        // part that is no form field. A line end just before a delimiter belongs to the delimiter.
        const QByteArray body =
            "--XyZ\r\n"
            "Content-Disposition: form-data; name=\"field\"\r\n"
            "\r\n"
            "line one\r\nline two\r\n"
            "--XyZ\r\n"
            "Content-Disposition: form-data; name=\"upload\"; filename=\"a.txt\"\r\n"
            "Content-Type: text/plain\r\n"
            "\r\n"
            "file\r\ncontent\r\n"
            "--XyZ\r\n"
            "Content-Disposition: form-data; name=\"empty\"; filename=\"e.bin\"\r\n"
            "\r\n"
            "--XyZ\r\n"
            "Content-Disposition: attachment\r\n"
            "\r\n"
            "ignored\r\n"
            "--XyZ--\r\n";
        QList<QByteArray> pieces{"POST /up HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=\"XyZ\"\r\n"
                                 "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n"};
        // Cuts every 50 bytes ignore line ends: the first one falls just before the closing quote
        // of name="field".
        for (int i = 0; i < body.size(); i += 50)
            pieces << body.mid(i, 50);
        const Outcome out = feedPieces(pieces);
        const HttpRequest& request = *out.request;
        QCOMPARE(int(request.getStatus()), int(HttpRequest::complete));
        QCOMPARE(request.getParameter("field"), QByteArray("line one\r\nline two"));
        // A file part also leaves its file name as a parameter under the field's name.
        QCOMPARE(request.getParameter("upload"), QByteArray("a.txt"));
        QTemporaryFile* file = request.getUploadedFile("upload");
        QVERIFY(file != nullptr);
        // Nothing is rewound here, so the reader must hand the file over positioned at its start.
        QCOMPARE(file->readAll(), QByteArray("file\r\ncontent"));
        // No data line stands between this part's headers and the next delimiter, yet a file must
        // exist, with size 0.
        QTemporaryFile* empty = request.getUploadedFile("empty");
        QVERIFY(empty != nullptr);
        QCOMPARE(empty->size(), qint64(0));
        QVERIFY(request.getUploadedFile("field") == nullptr);
        // The last part has no name, so it is skipped and its disposition is not mistaken for one.
        QVERIFY(!request.getParameterMap().contains("attachment"));
    }

    void limitsMultipartBodies()
    {
        // Just one delimiter line of the announced 1000001 bytes is sent, so the abort comes from
        // the announced length and not from the data received.
        const Outcome out = feedPieces({"POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                                        "Content-Length: 1000001\r\n\r\n--b\r\n"});
        QCOMPARE(int(out.request->getStatus()), int(HttpRequest::aborted));
    }

    // The real path: a socket with the reply arriving in two segments, and the peer
    // address recorded.
    void readsFromATcpSocket()
    {
        QTcpServer server;
        // Port 0 lets the system pick a free port, which serverPort() then reports.
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, server.serverPort());
        QVERIFY(server.waitForNewConnection(5000));
        // The server is the parent of this socket. Being declared after the server, the pointer is
        // destroyed first and takes the socket off its parent, so it is not deleted twice.
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
        QVERIFY(client.waitForConnected(5000));

        HttpRequest request;
        peer->write("RTSP/1.0 200 OK\r\nContent-Length: 6\r\n\r\nhal");
        peer->flush();
        // Limits the loop to about 5 seconds, so a reply that never completes fails the checks
        // below instead of hanging the test.
        QElapsedTimer clock;
        clock.start();
        bool second = false;
        while (request.getStatus() != HttpRequest::complete && request.getStatus() != HttpRequest::aborted
               && clock.elapsed() < 5000) {
            if (client.bytesAvailable() == 0) {
                // The second half is sent only after the reader has used up "hal" and waits for
                // more, so the two halves cannot arrive as one segment.
                if (!second && request.getStatus() == HttpRequest::expectingBody) {
                    peer->write("ves");
                    peer->flush();
                    second = true;
                }
                // No event loop runs here, so this wait is what lets the socket receive. Its short
                // timeout returns control to the clock check.
                client.waitForReadyRead(100);
                continue;
            }
            request.readFromSocket(&client);
        }
        QCOMPARE(int(request.getStatus()), int(HttpRequest::complete));
        QCOMPARE(request.getBody(), QByteArray("halves"));
        QCOMPARE(request.getPeerAddress(), QHostAddress(QHostAddress::LocalHost));
    }

    void parsesCookieHeaders_data()
    {
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("secure");
        QTest::addColumn<QByteArray>("headerForm");

        // A cookie without a version is written with Version=1.
        QTest::newRow("pair and bare Secure") << QByteArray("a=1; Secure") << QByteArray("a") << QByteArray("1")
                                              << true << QByteArray("a=1; Secure; Version=1");
        // Attributes are written in a fixed order, and a Version in the source replaces the
        // default 1.
        QTest::newRow("all attributes")
            << QByteArray("sid=\"x;y\"; Comment=c; Domain=d.example; Max-Age=60; Path=/p; Version=2")
            << QByteArray("sid") << QByteArray("x;y") << false
            << QByteArray("sid=x;y; Comment=c; Domain=d.example; Max-Age=60; Path=/p; Version=2");
        // The first pair that is no attribute becomes name and value; later ones are dropped.
        QTest::newRow("second unknown pair ignored") << QByteArray("a=1; b=2") << QByteArray("a")
                                                     << QByteArray("1") << false << QByteArray("a=1; Version=1");
        // Separators alone give an empty cookie, which still writes its equals sign and version.
        QTest::newRow("empty") << QByteArray(" ; ;") << QByteArray() << QByteArray() << false
                               << QByteArray("=; Version=1");
    }

    void parsesCookieHeaders()
    {
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, value);
        QFETCH(bool, secure);
        QFETCH(QByteArray, headerForm);

        const HttpCookie cookie(source);
        QCOMPARE(cookie.getName(), name);
        QCOMPARE(cookie.getValue(), value);
        QCOMPARE(cookie.getSecure(), secure);
        QCOMPARE(cookie.toByteArray(), headerForm);
    }

    void buildsCookieHeaders()
    {
        // The 0, the two empty arrays and the false leave no trace in the header; of the optional
        // arguments only the path appears.
        HttpCookie cookie("n", "v", 0, "/p", QByteArray(), QByteArray(), false);
        QCOMPARE(cookie.toByteArray(), QByteArray("n=v; Path=/p; Version=1"));
        QCOMPARE(HttpCookie().toByteArray(), QByteArray("=; Version=1"));
        // Wrapped in QByteArray to compare the text. A new version number has to be entered here
        // too.
        QCOMPARE(QByteArray(httpModuleVersion()), QByteArray("1.6.1"));
    }
};

// Starts a QCoreApplication, which is enough for sockets and needs no display. The moc file is
// included because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(TestHttpRequest)
#include "tst_httprequest.moc"
