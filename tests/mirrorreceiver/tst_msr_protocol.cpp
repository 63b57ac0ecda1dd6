// The mirror receiver's parsers and text helpers: the request parser with its request and
// response objects, the SDP parser, Base64, Digest, the logger and the text utilities.
#include "base64.h"
#include "digest.h"
#include "http_parser.h"
#include "http_request.h"
#include "http_response.h"
#include "logger.h"
#include "sdp.h"
#include "utils.h"
#include "testutil/stderrcapture.h"

#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Keeps a request for the length of a test. QCOMPARE and QVERIFY return from the slot when they
// fail, and the destructor still releases the request then. Keep it as a plain local and don't
// copy it, or two destructors would release the same request.
struct Parsed {
    http_request_t* request = nullptr;
    // What the latest http_request_add_data call returned: the number of bytes at the end of that
    // piece which the request did not take.
    int left = 0;
    ~Parsed() { http_request_destroy(request); }
};

// Feeds `bytes` in pieces of `step` bytes (0: all at once) to a new request.
void feed(Parsed& parsed, const std::string& bytes, size_t step = 0)
{
    // Overwrites the pointer without releasing it, so call feed once for each Parsed.
    parsed.request = http_request_init();
    // With empty `bytes` the step stays 0, but the loop below is then not entered, so it cannot
    // spin.
    if (step == 0)
        step = bytes.size();
    for (size_t at = 0; at < bytes.size(); at += step) {
        // The last piece may be shorter: 10 bytes in steps of 7 go in as 7 and 3.
        const size_t n = std::min(step, bytes.size() - at);
        parsed.left = http_request_add_data(parsed.request, bytes.data() + at, static_cast<int>(n));
        // Bytes left over mean the request has ended inside this piece, so later pieces would
        // belong to another request. `left` counts the rest of this piece, not pieces that were
        // never fed.
        if (parsed.left || http_request_has_error(parsed.request))
            break;
    }
}

// Copies by length rather than up to a NUL, so the text stays usable after the response is
// destroyed. The caller still owns the response.
std::string responseText(http_response_t* response)
{
    int length = 0;
    const char* data = http_response_get_data(response, &length);
    return std::string(data, static_cast<size_t>(length));
}

// Collects log messages as pairs of level and text. The address of the object is handed to the
// logger as `cls`, so it must stay alive and in place as long as the logger may log. The text is
// copied into a std::string and does not depend on the logger's buffer.
struct LogCapture {
    std::vector<std::pair<int, std::string>> lines;
    static void callback(void* cls, int level, const char* msg)
    {
        static_cast<LogCapture*>(cls)->lines.emplace_back(level, msg);
    }
};

} // namespace

// Qt Test runs the private slots as tests; a slot whose name ends in _data fills the table for its
// namesake, which then runs once per row. The tests share no state: each builds its own request,
// response, codec or logger.
class TestMsrProtocol : public QObject
{
    Q_OBJECT

private slots:
    void methodsParseAsTheirOwn_data()
    {
        QTest::addColumn<QString>("method");
        // Several names share a beginning, such as GET with GET_PARAMETER or SETUP with
        // SET_PARAMETER, so a parser that settles on a method too early would report the wrong
        // one. M-SEARCH and the underscores cover characters that are not letters.
        for (const char* m : {"OPTIONS", "SETUP", "SET_PARAMETER", "GET", "GET_PARAMETER", "FLUSH", "RECORD",
                              "TEARDOWN", "ANNOUNCE", "DESCRIBE", "PLAY", "POST", "REDIRECT", "M-SEARCH"})
            QTest::newRow(m) << QString::fromLatin1(m);
    }
    void methodsParseAsTheirOwn()
    {
        QFETCH(QString, method);
        Parsed p;
        feed(p, method.toStdString() + " * RTSP/1.0\r\nCSeq: 1\r\n\r\n");
        QVERIFY(http_request_is_complete(p.request));
        QCOMPARE(QString::fromLatin1(http_request_get_method(p.request)), method);
    }

    void optionsRequestLineAndVersion()
    {
        Parsed p;
        feed(p, "OPTIONS * RTSP/1.0\r\nCSeq: 3\r\n\r\n");
        QVERIFY(http_request_is_complete(p.request));
        // QCOMPARE compares C strings by their text, not by address.
        QCOMPARE(http_request_get_url(p.request), "*");
        // The version numbers are the parser's; reach them through a bare parser.
        http_parser parser;
        parser.data = nullptr;
        http_parser_init(&parser, HTTP_REQUEST);
        // Zeroed settings hold no callbacks, so this run shows the parser's own state, without the
        // request object's handlers.
        http_parser_settings none = {};
        // HTTP in place of RTSP, and bare LF line ends, are accepted too. The size passed below
        // leaves out the literal's closing NUL, which is not part of the request.
        const char line[] = "OPTIONS * HTTP/1.1\nCSeq: 3\n\n";
        // Zero is expected although the line was read and its version stored, so this return value
        // is not a count of bytes read. The error code is therefore checked as well.
        QCOMPARE(http_parser_execute(&parser, &none, line, sizeof(line) - 1), size_t(0));
        QCOMPARE(int(parser.http_errno), int(HPE_OK));
        QCOMPARE(int(parser.http_major), 1);
        QCOMPARE(int(parser.http_minor), 1);
    }

    // What a hostile or confused peer may send: each fails with the named error.
    void malformedRequestsFail_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown method") << QByteArray("FROB * RTSP/1.0\r\n\r\n") << "HPE_INVALID_METHOD";
        QTest::newRow("lower-case method") << QByteArray("options * RTSP/1.0\r\n\r\n") << "HPE_INVALID_METHOD";
        // Starts with the valid SET_PARAMETER, so matching the beginning of a name must not be
        // enough.
        QTest::newRow("long method") << QByteArray("SET_PARAMETERSSSSSSS * RTSP/1.0\r\n\r\n") << "HPE_INVALID_METHOD";
        QTest::newRow("other protocol") << QByteArray("OPTIONS * XTSP/1.0\r\n\r\n") << "HPE_INVALID_VERSION";
        QTest::newRow("major 0") << QByteArray("OPTIONS * RTSP/0.9\r\n\r\n") << "HPE_INVALID_VERSION";
        QTest::newRow("major 1000") << QByteArray("OPTIONS * RTSP/1000.0\r\n\r\n") << "HPE_INVALID_VERSION";
        // The value of 0000 is still 0, so it is the number of digits that gets refused here.
        QTest::newRow("minor 4 digits") << QByteArray("OPTIONS * RTSP/1.0000\r\n\r\n") << "HPE_INVALID_VERSION";
        QTest::newRow("no version") << QByteArray("OPTIONS *\r\n\r\n") << "HPE_INVALID_VERSION";
        QTest::newRow("control in URL") << QByteArray("OPTIONS a\x01 RTSP/1.0\r\n\r\n") << "HPE_INVALID_URL";
        QTest::newRow("CR without LF") << QByteArray("OPTIONS * RTSP/1.0\rX") << "HPE_LF_EXPECTED";
        QTest::newRow("header without colon") << QByteArray("OPTIONS * RTSP/1.0\r\nCSeq\r\n\r\n") << "HPE_INVALID_HEADER_TOKEN";
        // The size is passed because a QByteArray built from the bare literal would end at the NUL
        // after the 1, and the byte under test would be lost.
        QTest::newRow("NUL in value") << QByteArray("OPTIONS * RTSP/1.0\r\nCSeq: 1\0\r\n\r\n", 33) << "HPE_INVALID_HEADER_TOKEN";
        QTest::newRow("letters in length") << QByteArray("SETUP * RTSP/1.0\r\nContent-Length: 1x\r\n\r\n") << "HPE_INVALID_CONTENT_LENGTH";
        QTest::newRow("empty length") << QByteArray("SETUP * RTSP/1.0\r\nContent-Length:\r\n\r\n") << "HPE_INVALID_CONTENT_LENGTH";
        // The number is larger than 64 bits can hold, so it must be caught as an overflow and not
        // wrap to a small length.
        QTest::newRow("huge length") << QByteArray("SETUP * RTSP/1.0\r\nContent-Length: 99999999999999999999999\r\n\r\n") << "HPE_INVALID_CONTENT_LENGTH";
        // Both lengths say 1 and the names differ in case: a repeated length is refused even when
        // the values agree, and the names are matched without regard to case.
        QTest::newRow("two lengths") << QByteArray("SETUP * RTSP/1.0\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\nx") << "HPE_INVALID_CONTENT_LENGTH";
        // 209715200 is 200 MiB. No body follows, so the refusal comes from the declared length
        // once the headers end. An HPE_CB_ name means that a callback stopped the parser, not that
        // the syntax was wrong.
        QTest::newRow("body over the limit") << QByteArray("SETUP * RTSP/1.0\r\nContent-Length: 209715200\r\n\r\n") << "HPE_CB_headers_complete";
        QTest::newRow("bad chunk size") << QByteArray("SETUP * RTSP/1.0\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n") << "HPE_INVALID_CHUNK_SIZE";
        // The two headers give rival ways to find the end of the body, so the pair is refused
        // instead of one being preferred.
        QTest::newRow("chunked and length") << QByteArray("SETUP * RTSP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n") << "HPE_INVALID_CONTENT_LENGTH";
        // The line never ends, so the limit has to act while header bytes are still coming in.
        QTest::newRow("1 MB header line") << (QByteArray("OPTIONS * RTSP/1.0\r\nX-Long: ") + QByteArray(1 << 20, 'a')) << "HPE_HEADER_OVERFLOW";
    }
    void malformedRequestsFail()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        Parsed p;
        feed(p, bytes.toStdString());
        QVERIFY(http_request_has_error(p.request));
        QVERIFY(!http_request_is_complete(p.request));
        QCOMPARE(QString::fromLatin1(http_request_get_error_name(p.request)), error);
        // Once failed, nothing more is consumed.
        QCOMPARE(http_request_add_data(p.request, "OPTIONS * RTSP/1.0\r\n\r\n", 22), 0);
        // A return of 0 is also what a fully read request gives, so this check is needed to show
        // that the valid request was not parsed after the error.
        QVERIFY(!http_request_is_complete(p.request));
    }

    // A chunked body declares no total, so the limit can act only as the data arrives. The error
    // is thus the body callback's, unlike the headers_complete error for a Content-Length that is
    // too large.
    void chunkedBodyOverTheLimitFails()
    {
        Parsed p;
        p.request = http_request_init();
        const std::string head = "SETUP * RTSP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n";
        http_request_add_data(p.request, head.data(), int(head.size()));
        // Chunk sizes are hexadecimal: 100000 is 0x100000, or 1 MiB. The eight rounds below
        // therefore offer at most 8 MiB, and the loop ends at the first error.
        const std::string chunk = "100000\r\n" + std::string(0x100000, 'x') + "\r\n";
        for (int i = 0; i < 8 && !http_request_has_error(p.request); i++)
            http_request_add_data(p.request, chunk.data(), int(chunk.size()));
        QCOMPARE(http_request_get_error_name(p.request), "HPE_CB_body");
    }

    void twoRequestsInOneBuffer()
    {
        const std::string first = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
        const std::string second = "SET_PARAMETER rtsp://x/1 RTSP/1.0\r\nCSeq: 2\r\nContent-Length: 4\r\n\r\nabcd";
        Parsed p;
        feed(p, first + second);
        QVERIFY(http_request_is_complete(p.request));
        // The parser stops at the end of the first request: of the 100 bytes it takes 31 and
        // reports 69. A caller must pass those on to a new request, as is done with `q`.
        QCOMPARE(p.left, int(second.size()));
        Parsed q;
        feed(q, second);
        QCOMPARE(q.left, 0);
        QCOMPARE(http_request_get_method(q.request), "SET_PARAMETER");
        QCOMPARE(http_request_get_header(q.request, "CSeq"), "2");
    }

    void bodySplitOverCallsCompletesAfterLastByte_data()
    {
        QTest::addColumn<int>("step");
        QTest::newRow("one byte at a time") << 1;
        QTest::newRow("seven bytes") << 7;
        QTest::newRow("whole") << 0;
    }
    void bodySplitOverCallsCompletesAfterLastByte()
    {
        QFETCH(int, step);
        const std::string head = "ANNOUNCE rtsp://a/b RTSP/1.0\r\nCSeq: 9\r\nContent-Length: 22\r\n\r\n";
        const std::string body = "v=0\r\no=x\r\na=aesiv:AA\r\n";
        // Guards the Content-Length of 22 written into `head`; if the body is edited, both must
        // change together.
        QCOMPARE(body.size(), size_t(22));
        Parsed p;
        p.request = http_request_init();
        const std::string all = head + body;
        const size_t s = step ? size_t(step) : all.size();
        for (size_t at = 0; at < all.size(); at += s) {
            // Checked before each piece, which feed cannot do, so completing even one piece early
            // fails the test. In steps of 7 the 83 bytes go in as eleven full pieces and one of 6,
            // and the request must still be open before that last one.
            QVERIFY(!http_request_is_complete(p.request));
            http_request_add_data(p.request, all.data() + at, int(std::min(s, all.size() - at)));
        }
        QVERIFY(http_request_is_complete(p.request));
        int length = 0;
        const char* data = http_request_get_data(p.request, &length);
        QCOMPARE(std::string(data, size_t(length)), body);
    }

    void chunkedBodyIsJoined()
    {
        Parsed p;
        // The chunks carry 3 and 2 bytes. The extension `;x=y` must not get into the body, and the
        // trailer after the 0 chunk must be read before the request is complete. REST lies beyond
        // the end and is counted as 4 bytes left.
        feed(p, "SETUP * RTSP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\nTrailer: t\r\n\r\nREST");
        QVERIFY(http_request_is_complete(p.request));
        int length = 0;
        const char* data = http_request_get_data(p.request, &length);
        QCOMPARE(std::string(data, size_t(length)), std::string("abcde"));
        QCOMPARE(p.left, 4);
    }

    void headerLookupIgnoresCaseAndBlanks()
    {
        Parsed p;
        // Blanks around the name and before the value are dropped, but those after the value stay,
        // as the result for `x` shows. An empty header gives an empty string, while a missing one
        // gives null, so callers can tell them apart.
        feed(p, "OPTIONS * RTSP/1.0\r\n  cseq  :   7\r\nEmpty:\r\nX: a\tb \r\n\r\n");
        QVERIFY(http_request_is_complete(p.request));
        QCOMPARE(http_request_get_header(p.request, "CSeq"), "7");
        QCOMPARE(http_request_get_header(p.request, "empty"), "");
        QCOMPARE(http_request_get_header(p.request, "x"), "a\tb ");
        QVERIFY(!http_request_get_header(p.request, "Missing"));
    }

    void methodIsNullUntilComplete()
    {
        Parsed p;
        // The blank line that ends the headers is missing. The method has already gone by, yet its
        // getter gives null, so callers must check for completion before they use it.
        feed(p, "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n");
        QVERIFY(!http_request_is_complete(p.request));
        QVERIFY(!http_request_get_method(p.request));
    }

    void responseBytes()
    {
        http_response_t* r = http_response_init("RTSP/1.0", 200, "OK");
        http_response_add_header(r, "CSeq", "3");
        http_response_add_header(r, "Empty", "");
        // Without a body no Content-Length is written, just the blank line that ends the headers.
        http_response_finish(r, nullptr, 0);
        QCOMPARE(responseText(r), std::string("RTSP/1.0 200 OK\r\nCSeq: 3\r\nEmpty: \r\n\r\n"));
        http_response_destroy(r);

        r = http_response_init("RTSP/1.0", 200, "OK");
        // With a body, finish adds the Content-Length itself. The 19 bytes are 17 characters and
        // the line break.
        http_response_finish(r, "volume: -2.010000\r\n", 19);
        QCOMPARE(responseText(r), std::string("RTSP/1.0 200 OK\r\nContent-Length: 19\r\n\r\nvolume: -2.010000\r\n"));
        http_response_destroy(r);
    }

    void responseGrowsPast4096()
    {
        http_response_t* r = http_response_init("RTSP/1.0", 200, "OK");
        const std::string value(3000, 'v');
        // The first header brings the text to 3022 bytes and the second to 6027, so 4096 is passed
        // while headers are still being added. The 9000-byte body then exceeds that size in a
        // single step.
        for (int i = 0; i < 5; i++)
            http_response_add_header(r, "H", value.c_str());
        std::string body(9000, 'b');
        http_response_finish(r, body.data(), int(body.size()));
        const std::string text = responseText(r);
        // 17 is the status line with its line break; each header adds "H: ", the value and a line
        // break; 24 is the Content-Length line of 22 and the blank line of 2. The sum is 24066.
        QCOMPARE(text.size(), size_t(17 + 5 * (3 + 3000 + 2) + 24 + 9000));
        QVERIFY(text.compare(text.size() - 9000, 9000, body) == 0);
        http_response_destroy(r);
    }

    void sdpValues()
    {
        // Repeated attributes test which one counts: the first for rtpmap and fmtp, the last for
        // rsaaeskey and aesiv. The lines `x`, `ab` and `a=nocolon` are too short or lack a colon
        // and must leave the checked values alone.
        const std::string text = "v=0\r\no=TestSender 1 0 IN IP4 10.0.0.2\r\ns=TestSession\r\nc=IN IP4 10.0.0.2\r\nt=0 0\r\n"
                                 "m=audio 0 RTP/AVP 96\r\na=rtpmap:96 mpeg4-generic/44100/2\r\na=rtpmap:97 second\r\n"
                                 "a=fmtp:96 first\r\na=fmtp:96 second\r\na=rsaaeskey:KEY1\r\na=rsaaeskey:KEY2\r\n"
                                 "a=aesiv:IV1\r\na=aesiv:IV2\r\na=min-latency:11025\r\nx\r\nab\r\na=nocolon\r\n"
                                 "a=fpaeskey:LAST";
        sdp_t* sdp = sdp_init(text.data(), int(text.size()));
        QCOMPARE(sdp_get_version(sdp), "0");
        QCOMPARE(sdp_get_connection(sdp), "IN IP4 10.0.0.2");
        QCOMPARE(sdp_get_media(sdp), "audio 0 RTP/AVP 96");
        QCOMPARE(sdp_get_rtpmap(sdp), "96 mpeg4-generic/44100/2");
        QCOMPARE(sdp_get_fmtp(sdp), "96 first");
        QCOMPARE(sdp_get_rsaaeskey(sdp), "KEY2");
        QCOMPARE(sdp_get_aesiv(sdp), "IV2");
        QCOMPARE(sdp_get_min_latency(sdp), "11025");
        // The last line has no line break: it is not read.
        QVERIFY(!sdp_get_fpaeskey(sdp));
        sdp_destroy(sdp);
    }

    void base64Encode_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("padding");
        QTest::addColumn<QString>("text");
        QTest::newRow("3 bytes") << QByteArray("abc") << 0 << "YWJj";
        QTest::newRow("2 bytes") << QByteArray("ab") << 0 << "YWI";
        QTest::newRow("2 bytes padded") << QByteArray("ab") << 1 << "YWI=";
        QTest::newRow("1 byte padded") << QByteArray("a") << 1 << "YQ==";
        QTest::newRow("empty") << QByteArray() << 1 << "";
    }
    void base64Encode()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, padding);
        QFETCH(QString, text);
        // A null alphabet selects the standard one. The second argument turns padding on, the
        // third the skipping of blanks.
        base64_t* codec = base64_init(nullptr, padding, 0);
        char out[64];
        // The length includes the closing NUL, while base64_encode returns the characters without
        // it: for "YWI=" that is 5 and 4. Empty input still needs 1 byte.
        QCOMPARE(base64_encoded_length(codec, bytes.size()), text.size() + 1);
        QCOMPARE(base64_encode(codec, out, reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size()),
                 text.size());
        QCOMPARE(QString::fromLatin1(out), text);
        base64_destroy(codec);
    }

    void base64Decode_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("padding");
        QTest::addColumn<int>("spaces");
        QTest::addColumn<int>("result");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("3 chars") << QByteArray("YWI") << 0 << 0 << 2 << QByteArray("ab");
        QTest::newRow("3 chars and =") << QByteArray("YWI=") << 0 << 0 << 2 << QByteArray("ab");
        // One character carries 6 bits, too few for a byte.
        QTest::newRow("single char") << QByteArray("Y") << 0 << 0 << -2 << QByteArray();
        // With padding on, the closing `=` is required; with it off, the row above shows that it
        // is still accepted.
        QTest::newRow("padding needed") << QByteArray("YWI") << 1 << 0 << -3 << QByteArray();
        QTest::newRow("outside alphabet") << QByteArray("YW*j") << 0 << 0 << -5 << QByteArray();
        QTest::newRow("group starts with =") << QByteArray("=WJj") << 0 << 0 << -6 << QByteArray();
        QTest::newRow("data after end") << QByteArray("YQ==YWJj") << 0 << 0 << -6 << QByteArray();
        QTest::newRow("= then letter") << QByteArray("YW=j") << 0 << 0 << -6 << QByteArray();
        // Without the blanks and the line break YWJj remains, a full group that needs no padding.
        QTest::newRow("spaces skipped") << QByteArray(" YW\r\nJj ") << 1 << 1 << 3 << QByteArray("abc");
        QTest::newRow("spaces kept") << QByteArray("YW Jjk") << 0 << 0 << -5 << QByteArray();
        QTest::newRow("empty") << QByteArray("") << 0 << 0 << 0 << QByteArray();
    }
    void base64Decode()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, padding);
        QFETCH(int, spaces);
        QFETCH(int, result);
        QFETCH(QByteArray, bytes);
        base64_t* codec = base64_init(nullptr, padding, spaces);
        unsigned char* out = nullptr;
        QCOMPARE(base64_decode(codec, &out, text.constData(), text.size()), result);
        if (result >= 0)
            QCOMPARE(QByteArray(reinterpret_cast<char*>(out), result), bytes);
        else
            QVERIFY(!out);
        // The decoder allocates the output and the caller releases it with free. After an error
        // the pointer is still null, which free accepts.
        free(out);
        base64_destroy(codec);
    }

    void base64AlphabetChecked()
    {
        QVERIFY(!base64_init("short", 0, 0));
        // This alphabet has the right 64 characters, but the last is `=`, which could not be told
        // from padding.
        QVERIFY(!base64_init("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+=", 0, 0));
        base64_t* url = base64_init("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 0, 0);
        QVERIFY(url);
        char out[8];
        // The bits split into 62, 63 and 60. The first two pick the characters in which this
        // alphabet differs from the standard one, where the result would be "+/8".
        const unsigned char bytes[] = {0xfb, 0xff};
        base64_encode(url, out, bytes, 2);
        QCOMPARE(out, "-_8");
        base64_destroy(url);
    }

    // RFC 2617 section 3.5 example, without qop: HA1 and HA2 from the RFC's values.
    void digestChecksEveryPart()
    {
        char response[33];
        digest_get_response("Mufasa", "mirror", "Circle", "0123456789abcdef0123456789abcdef", "SETUP",
                            "rtsp://10.0.0.1/1", response);
        QCOMPARE(strlen(response), size_t(32));
        const QString good = QString("Digest username=\"Mufasa\", realm=\"mirror\", "
                                     "nonce=\"0123456789abcdef0123456789abcdef\", uri=\"rtsp://10.0.0.1/1\", "
                                     "response=\"%1\"")
                                 .arg(QString::fromLatin1(response));
        // The defaults match the good header, so a call changes just what it names: either the
        // header the client sent or the nonce or URI the server expects.
        auto valid = [](const QString& header, const char* nonce = "0123456789abcdef0123456789abcdef",
                        const char* uri = "rtsp://10.0.0.1/1") {
            // The temporary byte array lives until the end of the full expression, so the pointer
            // stays valid throughout the call.
            return digest_is_valid("mirror", "Circle", nonce, "SETUP", uri, header.toLatin1().constData());
        };
        QCOMPARE(valid(good), 1);
        QCOMPARE(valid(QString(good).replace("realm=\"mirror\"", "realm=\"other\"")), 0);
        QCOMPARE(valid(good, "ffffffffffffffffffffffffffffffff"), 0);
        QCOMPARE(valid(good, "0123456789abcdef0123456789abcdef", "rtsp://10.0.0.1/2"), 0);
        QCOMPARE(valid(QString(good).replace("Digest", "Basic")), 0);
        QCOMPARE(valid(QString(good).replace(response, "00000000000000000000000000000000")), 0);
        // A header that lacks fields must come out as not valid.
        QCOMPARE(valid(QString("Digest username=\"Mufasa\"")), 0);
        QCOMPARE(digest_is_valid("mirror", "Circle", "n", "SETUP", "u", nullptr), 0);
    }

    void digestKnownAnswer()
    {
        // MD5("a:b:c") etc. computed independently with Python's hashlib.
        char response[33];
        digest_get_response("a", "b", "c", "n", "M", "u", response);
        // A fixed value from outside this code. The test above makes its header with
        // digest_get_response itself, so it could not notice an error shared by making and
        // checking.
        QCOMPARE(response, "5e46181410a14667af04e3361ab54b6e");
    }

    void noncesDiffer()
    {
        char a[33], b[33];
        digest_generate_nonce(a, sizeof a);
        digest_generate_nonce(b, sizeof b);
        QCOMPARE(strlen(a), size_t(32));
        QVERIFY(strcmp(a, b) != 0);
        char small[9];
        // The size counts the closing NUL, so 9 bytes hold 8 characters.
        digest_generate_nonce(small, sizeof small);
        QCOMPARE(strlen(small), size_t(8));
    }

    void loggerLevelsAndCallback()
    {
        logger_t* logger = logger_init();
        LogCapture capture;
        logger_set_callback(logger, LogCapture::callback, &capture);
        logger_log(logger, LOGGER_DEBUG, "hidden %d", 7);
        QVERIFY(capture.lines.empty());
        // LOGGER_DEBUG is 7, as the captured level shows. The initial level hides it and 8 lets it
        // through.
        logger_set_level(logger, 8);
        logger_log(logger, LOGGER_DEBUG, "shown %d", 7);
        QCOMPARE(capture.lines.size(), size_t(1));
        QCOMPARE(capture.lines[0].first, 7);
        QCOMPARE(capture.lines[0].second, std::string("shown 7"));
        logger_destroy(logger);
    }

    void loggerWithoutCallbackWritesTimeAndMessageToStderr()
    {
        logger_t* logger = logger_init();
        // The message contains `%s` itself. It must reach stderr unchanged, which would fail if
        // the finished text were used as a format again.
        const QString text = QString::fromUtf8(
            captureStandardError([&] { logger_log(logger, LOGGER_ERR, "%s", "a %s b"); }));
        logger_destroy(logger);
        QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d a %s b\\n$").match(text).hasMatch(),
                 qPrintable(text));
    }

    void strsepAndPositions()
    {
        // An array and not a pointer to a literal, because utils_strsep writes into the text to
        // end each token.
        char text[] = "a, b";
        char* cursor = text;
        QCOMPARE(utils_strsep(&cursor, ","), "a");
        QCOMPARE(utils_strsep(&cursor, ","), " b");
        // After the last token the cursor is null, and further calls return null, so a loop over
        // tokens can end on that.
        QVERIFY(!cursor);
        QVERIFY(!utils_strsep(&cursor, ","));
        QCOMPARE(URL_CHECK_FAILED("RTSP://x/rtsp://y"), 9);
        QCOMPARE(URL_CHECK_FAILED("/info"), -1);
        QCOMPARE(URL_CHECK_FAILED(nullptr), -1);
        char out[13];
        const char hw[] = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
        QCOMPARE(utils_hwaddr_plain(out, sizeof out, hw, 6), 13);
        QCOMPARE(out, "0A1B2C3D4E5F");
        // Six bytes need 12 digits and the NUL, so 12 is one too small and is refused instead of
        // cut short. The colon form needs 12 digits, 5 colons and the NUL, 18 in all.
        QCOMPARE(utils_hwaddr_plain(out, 12, hw, 6), -1);
        char colons[18];
        QCOMPARE(utils_hwaddr_colons(colons, sizeof colons, hw, 6), 18);
        QCOMPARE(colons, "0a:1b:2c:3d:4e:5f");
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestMsrProtocol)
#include "tst_msr_protocol.moc"
