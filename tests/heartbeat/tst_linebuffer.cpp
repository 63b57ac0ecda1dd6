// The control channel's line framing: lines cut by TCP into several reads come out once
// and whole; over-long lines are dropped without growing the buffer.
#include "linebuffer.h"

#include <QtTest>

// Feeds a LineBuffer reads cut at chosen places and checks three things: the lines returned, the
// over-long lines counted as dropped and the bytes still held. Each row of feed_data is one run of
// feed with a fresh buffer, so no row depends on another. Clearing has its own test because it has
// to happen between two feeds of the same buffer.
class TestLineBuffer : public QObject
{
    Q_OBJECT

private slots:
    void feed_data();
    void feed();
    void clearForgetsPartialLine();
};

void TestLineBuffer::feed_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QByteArrayList>("reads");
    QTest::addColumn<QByteArrayList>("lines");
    // Summed over the row's reads, while pending is what the buffer holds after the last one.
    QTest::addColumn<int>("dropped");
    QTest::addColumn<int>("pending");

    const int big = LineBuffer::kDefaultMaxLineBytes;
    QTest::newRow("one line") << big << QByteArrayList{"{\"a\":1}\n"} << QByteArrayList{"{\"a\":1}"} << 0 << 0;
    QTest::newRow("two lines in one read")
        << big << QByteArrayList{"{\"a\":1}\n{\"b\":2}\n"} << QByteArrayList{"{\"a\":1}", "{\"b\":2}"} << 0 << 0;
    QTest::newRow("one line over two reads")
        << big << QByteArrayList{"{\"castM", "ode\":1}\n"} << QByteArrayList{"{\"castMode\":1}"} << 0 << 0;
    QTest::newRow("two lines and half a third, then the rest")
        << big << QByteArrayList{"{\"a\":1}\n{\"b\":2}\n{\"c\"", ":3}\n"}
        << QByteArrayList{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"} << 0 << 0;
    // "é" is C3 A9: the read boundary falls between the two bytes.
    QTest::newRow("UTF-8 character cut by the read boundary")
        << big << QByteArrayList{"{\"deviceName\":\"Caf\xc3", "\xa9\"}\n"}
        << QByteArrayList{"{\"deviceName\":\"Caf\xc3\xa9\"}"} << 0 << 0;
    QTest::newRow("three reads, nothing before the last")
        << big << QByteArrayList{"{\"in", "vite", "Cast\":\"R\"}\n"} << QByteArrayList{"{\"inviteCast\":\"R\"}"} << 0 << 0;
    QTest::newRow("empty lines come out empty")
        << big << QByteArrayList{"\n{\"a\":1}\n\n"} << QByteArrayList{"", "{\"a\":1}", ""} << 0 << 0;
    // The 4 pending bytes are {"b" without a line feed.
    QTest::newRow("unfinished line waits") << big << QByteArrayList{"{\"a\":1}\n{\"b\""} << QByteArrayList{"{\"a\":1}"}
                                          << 0 << 4;
    // The line feed doesn't count towards the limit: 8 bytes of text still pass.
    QTest::newRow("line of exactly the limit") << 8 << QByteArrayList{"12345678\n"} << QByteArrayList{"12345678"} << 0
                                               << 0;
    QTest::newRow("complete line over the limit is dropped, the next one kept")
        << 8 << QByteArrayList{"123456789\nok\n"} << QByteArrayList{"ok"} << 1 << 0;
    // The second read brings the line to 5 + 7 = 12 bytes, over 8. The 345 in the third read is
    // still its tail, so it must neither come out as a line nor count as a second drop.
    QTest::newRow("partial line over the limit: dropped up to its line feed")
        << 8 << QByteArrayList{"12345", "6789012", "345\nok\n"} << QByteArrayList{"ok"} << 1 << 0;
    QTest::newRow("partial line growing over the limit across reads")
        << 8 << QByteArrayList{"123456", "789", "xx", "\n{}\n"} << QByteArrayList{"{}"} << 1 << 0;
}

void TestLineBuffer::feed()
{
    QFETCH(int, limit);
    QFETCH(QByteArrayList, reads);
    QFETCH(QByteArrayList, lines);
    QFETCH(int, dropped);
    QFETCH(int, pending);

    LineBuffer buffer(limit);
    QByteArrayList got;
    int droppedTotal = 0;
    for (const QByteArray& read : reads) {
        // Starts at 0 for each read, so the sum holds whether feed sets the count or adds to it.
        int droppedHere = 0;
        got += buffer.feed(read, &droppedHere);
        droppedTotal += droppedHere;
        // Checked after each read, since a buffer that grew too far and shrank again would pass
        // the final check.
        QVERIFY(buffer.pendingBytes() <= limit);
    }
    QCOMPARE(got, lines);
    QCOMPARE(droppedTotal, dropped);
    QCOMPARE(buffer.pendingBytes(), pending);
}

void TestLineBuffer::clearForgetsPartialLine()
{
    LineBuffer buffer;
    QVERIFY(buffer.feed("{\"half").isEmpty());
    buffer.clear();
    QCOMPARE(buffer.feed("{\"a\":1}\n"), QByteArrayList{"{\"a\":1}"});

    // Also when the buffer was skipping an over-long line.
    LineBuffer small(4);
    // Six bytes without a line feed exceed the limit of 4. If the skipping outlasted clear(), the
    // "ab" below would be lost as the tail of this line.
    QVERIFY(small.feed("123456").isEmpty());
    small.clear();
    QCOMPARE(small.feed("ab\n"), QByteArrayList{"ab"});
}

QTEST_GUILESS_MAIN(TestLineBuffer)
#include "tst_linebuffer.moc"
