// The gate in front of libplist: nesting up to the bound and no further (arrays,
// dictionaries, both by turns), unfolding up to the node and byte bounds, broken object
// tables, and the property lists this system really sends and receives (written by libplist
// and by Python's plistlib) admitted and then read by libplist within the bounds.
#include "bplist_check.h"
#include "bplistwriter.h"
#include "castsessionmessages.h"
#include "plisttree.h"

#include <QtTest>

#include <plist/plist.h>

Q_DECLARE_METATYPE(bplist_check_result)

namespace {

using bplist::Layout;

// The list a sender puts in a mirror SETUP, the way the program writes it.
QByteArray programVideoSetup()
{
    CastSessionMessages::VideoStreamFacts facts;
    facts.displayName = QStringLiteral("Desk 7");
    facts.clientIp = QStringLiteral("198.18.0.1");
    facts.clientMac = QStringLiteral("0a1b2c3d4e5f");
    facts.mouseStyle = 1;
    facts.connectId = QStringLiteral("42");
    facts.accountName = QStringLiteral("user");
    return CastSessionMessages::videoStreamBody(facts);
}

// A valid list with one broken detail; `edit` changes the layout before it is written.
QByteArray broken(void (*edit)(Layout&))
{
    Layout layout;
    layout.objects << bplist::container(bplist::Array, {1, 2}, layout.refSize) << bplist::integer(1)
                   << bplist::integer(2);
    edit(layout);
    return layout.bytes();
}

// The valid list of `broken` with object `index`'s entry in the offset table replaced.
QByteArray withOffset(int index, quint64 offset)
{
    QByteArray bytes = broken([](Layout&) {});
    const int table = bytes.size() - 32 - 3 * 4;
    for (int i = 3; i >= 0; --i, offset >>= 8)
        bytes[table + index * 4 + i] = char(offset & 0xff);
    return bytes;
}

bool libplistReads(const QByteArray& bytes)
{
    plist_t root = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    const bool read = root != nullptr;
    plist_free(root);
    return read;
}

// The nodes and bytes of texts and data libplist builds for an admitted list.
plist_tree_size libplistBuilds(const QByteArray& bytes)
{
    plist_t root = nullptr;
    plist_from_bin(bytes.constData(), uint32_t(bytes.size()), &root);
    const plist_tree_size size = root ? plist_tree_measure(root) : plist_tree_size{0, 0};
    plist_free(root);
    return size;
}

QByteArray filler(int size)
{
    return QByteArray(size, 'x');
}

QVector<quint16> units(int count, quint16 unit)
{
    return QVector<quint16>(count, unit);
}

QVector<quint16> surrogatePairs(int count)
{
    QVector<quint16> out;
    for (int i = 0; i < count; ++i)
        out << 0xD83D << 0xDE00;
    return out;
}

// One dictionary whose `entries` keys are all the one text `key`, each with the integer 1.
QByteArray sharedKeys(int entries, const QByteArray& key)
{
    Layout l;
    QList<quint64> refs;
    for (int i = 0; i < entries; ++i)
        refs << 1;
    for (int i = 0; i < entries; ++i)
        refs << 2;
    l.objects << bplist::container(bplist::Dict, refs, l.refSize) << bplist::ascii(key) << bplist::integer(1);
    return l.bytes();
}

// `count` different data objects of `size` bytes, each held twice by one array.
QByteArray distinctTwice(int count, int size)
{
    Layout l;
    QList<quint64> refs;
    for (int round = 0; round < 2; ++round)
        for (int i = 1; i <= count; ++i)
            refs << quint64(i);
    l.objects << bplist::container(bplist::Array, refs, l.refSize);
    for (int i = 0; i < count; ++i)
        l.objects << bplist::data(QByteArray(size, char('a' + i % 26)));
    return l.bytes();
}

QByteArray topData(int size)
{
    Layout l;
    l.objects << bplist::data(filler(size));
    return l.bytes();
}

} // namespace

class TestBplistCheck : public QObject
{
    Q_OBJECT

private slots:
    void results_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bplist_check_result>("expected");
        const int bound = BPLIST_MAX_DEPTH;

        QTest::newRow("arrays at the bound") << bplist::nestedArrays(bound) << BPLIST_CHECK_OK;
        QTest::newRow("arrays one past") << bplist::nestedArrays(bound + 1) << BPLIST_CHECK_TOO_DEEP;
        QTest::newRow("arrays 200000 deep") << bplist::nestedArrays(200000) << BPLIST_CHECK_TOO_DEEP;
        QTest::newRow("dictionaries at the bound") << bplist::nestedDicts(bound) << BPLIST_CHECK_OK;
        QTest::newRow("dictionaries one past") << bplist::nestedDicts(bound + 1) << BPLIST_CHECK_TOO_DEEP;
        QTest::newRow("dictionaries 200000 deep") << bplist::nestedDicts(200000) << BPLIST_CHECK_TOO_DEEP;
        QTest::newRow("mixed at the bound") << bplist::nestedMixed(bound) << BPLIST_CHECK_OK;
        QTest::newRow("mixed one past") << bplist::nestedMixed(bound + 1) << BPLIST_CHECK_TOO_DEEP;

        // Shared references: libplist copies the object for every reference.
        QTest::newRow("fan-out unfolding to the node bound") << bplist::sharedFanout(12, 2) << BPLIST_CHECK_OK;
        QTest::newRow("fan-out unfolding past it") << bplist::sharedFanout(13, 2) << BPLIST_CHECK_TOO_LARGE;
        QTest::newRow("fan-out of 64, 8 deep") << bplist::sharedFanout(8, 64) << BPLIST_CHECK_TOO_LARGE;
        QTest::newRow("one leaf shared to the bound") << bplist::flatShared(BPLIST_MAX_NODES - 1) << BPLIST_CHECK_OK;
        QTest::newRow("one leaf shared past it") << bplist::flatShared(BPLIST_MAX_NODES) << BPLIST_CHECK_TOO_LARGE;
        QTest::newRow("empty data shared 100000 times")
            << bplist::flatShared(100000, bplist::data({})) << BPLIST_CHECK_TOO_LARGE;

        // Texts and data: libplist copies them for every reference too. 1024 * 1024 is the
        // byte bound and 17 * 61681 one past it.
        static_assert(BPLIST_MAX_BYTES == 1024 * 1024 && 17 * 61681 == BPLIST_MAX_BYTES + 1, "rows below");
        const auto tooMany = BPLIST_CHECK_TOO_MANY_BYTES;
        QTest::newRow("SETUP of 266 KB: data shared 8000 times")
            << bplist::flatShared(8000, bplist::data(filler(234000))) << tooMany;
        QTest::newRow("data shared to the byte bound")
            << bplist::flatShared(1024, bplist::data(filler(1024))) << BPLIST_CHECK_OK;
        QTest::newRow("data shared one byte past") << bplist::flatShared(17, bplist::data(filler(61681))) << tooMany;
        // An ASCII text is kept with a terminating zero.
        QTest::newRow("ASCII text shared to the byte bound")
            << bplist::flatShared(1024, bplist::ascii(filler(1023))) << BPLIST_CHECK_OK;
        QTest::newRow("ASCII text shared one byte past")
            << bplist::flatShared(17, bplist::ascii(filler(61680))) << tooMany;
        // A UTF-16 text is kept as UTF-8 with a zero: three bytes a unit from U+0800 on...
        QTest::newRow("UTF-16 text of 3-byte units to the byte bound")
            << bplist::flatShared(1024, bplist::utf16(units(341, 0x4E2D))) << BPLIST_CHECK_OK;
        QTest::newRow("UTF-16 text of 3-byte units one byte past")
            << bplist::flatShared(17, bplist::utf16(units(20560, 0x4E2D))) << tooMany;
        // (four a surrogate pair: past the bound by its zeros alone)
        QTest::newRow("UTF-16 text of surrogate pairs just past the byte bound")
            << bplist::flatShared(1024, bplist::utf16(surrogatePairs(256))) << tooMany;
        // ... and counted at no less than its own size, which stray surrogates it drops do not
        // make smaller.
        QTest::newRow("UTF-16 text of ASCII units to the byte bound")
            << bplist::flatShared(1024, bplist::utf16(units(512, 'a'))) << BPLIST_CHECK_OK;
        QTest::newRow("UTF-16 text of stray surrogates to the byte bound")
            << bplist::flatShared(1024, bplist::utf16(units(512, 0xD800))) << BPLIST_CHECK_OK;
        QTest::newRow("UTF-16 text of stray surrogates past it")
            << bplist::flatShared(1024, bplist::utf16(units(513, 0xDC00))) << tooMany;
        QTest::newRow("dictionary keys shared to the byte bound") << sharedKeys(1024, filler(1023))
                                                                  << BPLIST_CHECK_OK;
        QTest::newRow("dictionary keys shared past it") << sharedKeys(1025, filler(1023)) << tooMany;
        QTest::newRow("arrays of arrays sharing data, to the byte bound")
            << bplist::sharedFanout(2, 16, bplist::data(filler(4096))) << BPLIST_CHECK_OK;
        QTest::newRow("arrays of arrays sharing data, past it")
            << bplist::sharedFanout(2, 16, bplist::data(filler(4097))) << tooMany;
        QTest::newRow("arrays of arrays of arrays sharing data")
            << bplist::sharedFanout(3, 16, bplist::data(filler(1024))) << tooMany;
        QTest::newRow("64 different data each held twice, to the byte bound") << distinctTwice(64, 8192)
                                                                              << BPLIST_CHECK_OK;
        QTest::newRow("64 different data each held twice, past it") << distinctTwice(64, 8193) << tooMany;
        QTest::newRow("offsets all pointing at one data, to the byte bound")
            << bplist::aliasedOffsets(1024, bplist::data(filler(1024))) << BPLIST_CHECK_OK;
        QTest::newRow("offsets all pointing at one data, past it")
            << bplist::aliasedOffsets(1025, bplist::data(filler(1024))) << tooMany;
        QTest::newRow("offsets all pointing at one integer, numbers chosen to collide, to the node bound")
            << bplist::collidingNumbers(BPLIST_MAX_NODES - 1, 49152) << BPLIST_CHECK_OK;
        QTest::newRow("offsets all pointing at one integer, numbers chosen to collide, past it")
            << bplist::collidingNumbers(BPLIST_MAX_NODES, 49152) << BPLIST_CHECK_TOO_LARGE;
        QTest::newRow("data at the top at the byte bound") << topData(BPLIST_MAX_BYTES) << BPLIST_CHECK_OK;
        QTest::newRow("data at the top one byte past") << topData(BPLIST_MAX_BYTES + 1) << tooMany;
        // A shared object reached deeper than where it was first met still counts its depth:
        // 0 = [2, 1], 1 = [2], then a chain from 2 that reaches the bound through 0 alone.
        {
            Layout l;
            l.objects << bplist::container(bplist::Array, {2, 1}, l.refSize)
                      << bplist::container(bplist::Array, {2}, l.refSize);
            for (int i = 0; i < bound - 1; ++i)
                l.objects << bplist::container(bplist::Array, {quint64(l.objects.size()) + 1}, l.refSize);
            l.objects << bplist::integer(0);
            QTest::newRow("shared chain met shallow, then deep") << l.bytes() << BPLIST_CHECK_TOO_DEEP;
        }

        QTest::newRow("a lone integer") << broken([](Layout& l) { l.objects = {bplist::integer(7)}; })
                                        << BPLIST_CHECK_OK;
        QTest::newRow("an empty dictionary")
            << broken([](Layout& l) { l.objects = {bplist::container(bplist::Dict, {}, l.refSize)}; })
            << BPLIST_CHECK_OK;
        QTest::newRow("one-byte sizes") << broken([](Layout& l) {
            l.refSize = l.offsetSize = 1;
            l.objects[0] = bplist::container(bplist::Array, {1, 2}, 1);
        }) << BPLIST_CHECK_OK;

        QTest::newRow("text") << QByteArray("this is not a property list") << BPLIST_CHECK_NOT_BINARY;
        QTest::newRow("header alone") << QByteArray("bplist00") << BPLIST_CHECK_NOT_BINARY;
        QTest::newRow("other version") << broken([](Layout&) {}).replace(0, 8, "bplist01") << BPLIST_CHECK_NOT_BINARY;
        QTest::newRow("cut short") << broken([](Layout&) {}).left(39) << BPLIST_CHECK_NOT_BINARY;
        QTest::newRow("array holding itself")
            << broken([](Layout& l) { l.objects[0] = bplist::container(bplist::Array, {1, 0}, l.refSize); })
            << BPLIST_CHECK_MALFORMED;
        QTest::newRow("two arrays holding each other") << broken([](Layout& l) {
            l.objects[0] = bplist::container(bplist::Array, {1}, l.refSize);
            l.objects[1] = bplist::container(bplist::Array, {0}, l.refSize);
        }) << BPLIST_CHECK_MALFORMED;
        QTest::newRow("reference past the objects")
            << broken([](Layout& l) { l.objects[0] = bplist::container(bplist::Array, {1, 3}, l.refSize); })
            << BPLIST_CHECK_MALFORMED;
        QTest::newRow("huge reference")
            << broken([](Layout& l) { l.objects[0] = bplist::container(bplist::Array, {1, ~0ull >> 32}, l.refSize); })
            << BPLIST_CHECK_MALFORMED;
        QTest::newRow("references running into the table") << broken([](Layout& l) {
            l.objects[2] = bplist::container(bplist::Array, {1, 1, 1}, l.refSize).left(3);
        }) << BPLIST_CHECK_MALFORMED;
        QTest::newRow("count of 2^64-1") << broken([](Layout& l) {
            l.objects[0] = QByteArray::fromHex("af13ffffffffffffffff") + QByteArray(8, '\0');
        }) << BPLIST_CHECK_MALFORMED;
        QTest::newRow("count that is no integer") << broken([](Layout& l) {
            l.objects[0] = QByteArray::fromHex("af5101") + QByteArray(8, '\0');
        }) << BPLIST_CHECK_MALFORMED;
        QTest::newRow("count of 16 bytes") << broken([](Layout& l) {
            l.objects[0] = QByteArray::fromHex("af14") + QByteArray(15, '\0') + char(1) + QByteArray(4, '\0');
        }) << BPLIST_CHECK_MALFORMED;
        QTest::newRow("data running into the table")
            << broken([](Layout& l) { l.objects[2] = bplist::data(filler(100)).left(20); }) << BPLIST_CHECK_MALFORMED;
        QTest::newRow("UTF-16 text running into the table") << broken([](Layout& l) {
            l.objects[2] = bplist::utf16(units(50, 'a')).left(20);
        }) << BPLIST_CHECK_MALFORMED;
        QTest::newRow("data of 2^64-1 bytes") << broken([](Layout& l) {
            l.objects[2] = QByteArray::fromHex("4f13ffffffffffffffff");
        }) << BPLIST_CHECK_MALFORMED;
        QTest::newRow("offset size 0") << broken([](Layout& l) { l.trailerOffsetSize = 0; }) << BPLIST_CHECK_MALFORMED;
        QTest::newRow("reference size 9") << broken([](Layout& l) { l.trailerRefSize = 9; }) << BPLIST_CHECK_MALFORMED;
        QTest::newRow("no objects") << broken([](Layout& l) { l.trailerObjects = 0; }) << BPLIST_CHECK_MALFORMED;
        QTest::newRow("top past the objects") << broken([](Layout& l) { l.top = 3; }) << BPLIST_CHECK_MALFORMED;
        QTest::newRow("more objects than the table holds")
            << broken([](Layout& l) { l.trailerObjects = 4; }) << BPLIST_CHECK_MALFORMED;
        QTest::newRow("2^61 objects (the table size overflows)")
            << broken([](Layout& l) { l.trailerObjects = qint64(1) << 61; }) << BPLIST_CHECK_MALFORMED;
        QTest::newRow("table in the header") << broken([](Layout& l) { l.trailerTable = 4; }) << BPLIST_CHECK_MALFORMED;
        QTest::newRow("table past the end")
            << broken([](Layout& l) { l.trailerTable = qint64(1) << 62; }) << BPLIST_CHECK_MALFORMED;
        QTest::newRow("object offset in the header") << withOffset(1, 4) << BPLIST_CHECK_MALFORMED;
        // The three objects take bytes 8 to 20; the table starts at 21.
        QTest::newRow("object offset in the table") << withOffset(2, 21) << BPLIST_CHECK_MALFORMED;

        // What the program and the receiver really exchange.
        QTest::newRow("program: video SETUP") << programVideoSetup() << BPLIST_CHECK_OK;
        QTest::newRow("program: audio SETUP") << CastSessionMessages::audioStreamBody() << BPLIST_CHECK_OK;
        QTest::newRow("receiver: DESCRIBE allow (plistlib)")
            << QByteArray::fromHex("62706c6973743030d101025e616c6c6f775f64656e795f6b657955616c6c6f77080b1a000000"
                                   "0000000101000000000000000300000000000000000000000000000020")
            << BPLIST_CHECK_OK;
        QTest::newRow("receiver: video SETUP reply (plistlib)")
            << QByteArray::fromHex("62706c6973743030d101025773747265616d73a103d20405060754747970655864617461506f"
                                   "7274106e11c756080b13151a1f282a0000000000000101000000000000000800000000000000"
                                   "00000000000000002d")
            << BPLIST_CHECK_OK;
        QTest::newRow("receiver: audio SETUP reply (plistlib)")
            << QByteArray::fromHex("62706c6973743030d101025773747265616d73a103d304050607080954747970655864617461"
                                   "506f72745b636f6e74726f6c506f72741060111bbc111bbd080b13151c212a36383b00000000"
                                   "00000101000000000000000a0000000000000000000000000000003e")
            << BPLIST_CHECK_OK;
        // A sender's SETUP with every key the mirror receiver reads, as Python's plistlib writes it:
        // one-byte references, a UTF-16 name ("S\u00fcd 7") and a 16-byte integer (2^64 - 1).
        QTest::newRow("sender: SETUP with every key read (plistlib)")
            << QByteArray::fromHex("62706c6973743030d701020304050607082425262728295773747265616d73546e616d655265"
                                   "745a74696d696e67506f727454656b6579536569765d736f7572636556657273696f6ea109de"
                                   "0a0b0c0d0e0f101112131415161718191a1b1c1d1e1f1f1e2021222354747970655864617461"
                                   "506f72745b636f6e74726f6c506f72745f101273747265616d436f6e6e656374696f6e49445b"
                                   "617564696f466f726d61745e616e64726f696456657273696f6e5b67726f757073747265616d"
                                   "5c77696e646f7753747265616d5c4d61634f535853747265616d5f101077696e646f77387570"
                                   "56657273696f6e5d646f6e676c6563617374696e675c6d616368696e655f6e616d655f10136d"
                                   "616368696e655f6d61635f616464726573735a6d616368696e655f6970106e11c75611177114"
                                   "0000000000000000ffffffffffffffff1201000000100b100109084653c3bc6420374c306131"
                                   "6232633364346535664a3139382e31382e302e3165005300fc0064002000371020111b634f10"
                                   "4800000000000000000000000000000000000000000000000000000000000000000000000000"
                                   "00000000000000000000000000000000000000000000000000000000000000000000004f1010"
                                   "00000000000000000000000000000000563232302e363800080017001f002400270032003700"
                                   "3b0049004b0068006d00760082009700a300b200be00cb00d800eb00f90106011c0127012901"
                                   "2c012f0140014501470149014a014b0152015f016a01750177017a01c501d800000000000002"
                                   "01000000000000002a000000000000000000000000000001df")
            << BPLIST_CHECK_OK;
    }
    void results()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bplist_check_result, expected);
        const bplist_check_result result = bplist_check(bytes.constData(), size_t(bytes.size()));
        QVERIFY2(result == expected, bplist_check_text(result));
        // Admitted lists are ones libplist reads, into no more than the bounds.
        if (expected == BPLIST_CHECK_OK) {
            QVERIFY(libplistReads(bytes));
            const plist_tree_size built = libplistBuilds(bytes);
            QVERIFY2(built.nodes <= BPLIST_MAX_NODES && built.bytes <= BPLIST_MAX_BYTES,
                     qPrintable(QString("%1 nodes, %2 bytes").arg(built.nodes).arg(built.bytes)));
        }
    }

    // Object numbers are the sender's to choose (an offset table may list one object under
    // many of them): numbers chosen to collide cost no more steps per node to look up than
    // ordinary numbers in a list of the same size. The steps are the cells a lookup read,
    // each counted as it is read: a memo that probes linearly from a hash of the number (the
    // low bits of the number times 0x9E3779B97F4A7C15) fails the two rows on one run of
    // slots with 1332 and 3875 steps per node, and the row of a number in each block with
    // 4.4, against 1 for the ordinary numbers.
    void lookupsCostNoMoreForChosenNumbers_data()
    {
        QTest::addColumn<QByteArray>("chosen");
        QTest::addColumn<QByteArray>("ordinary");
        const int count = 8000;
        QTest::newRow("numbers on one run of slots, 49152 objects (65 KB)")
            << bplist::collidingNumbers(count, 49152) << bplist::consecutiveNumbers(count, 49152);
        QTest::newRow("numbers on one run of slots, 1048576 objects (1 MB)")
            << bplist::collidingNumbers(count, 1 << 20) << bplist::consecutiveNumbers(count, 1 << 20);
        // The last numbers of a table whose last block is part-filled, one number in each
        // block of 32, and one number over and over, in an array and in a dictionary.
        const quint64 objects = 32 * quint64(count) + 7;
        QList<quint64> last, spread, repeated;
        for (int i = 0; i < count; ++i) {
            last << objects - 1 - quint64(i);
            spread << 2 + 32 * quint64(i);
            repeated << objects - 1;
        }
        const QByteArray ordinary = bplist::consecutiveNumbers(count, objects);
        QTest::newRow("the table's last numbers") << bplist::aliasedNumbers(last, objects) << ordinary;
        QTest::newRow("a number in each block") << bplist::aliasedNumbers(spread, objects) << ordinary;
        QTest::newRow("one number over and over") << bplist::aliasedNumbers(repeated, objects) << ordinary;
        QList<quint64> keys = repeated.mid(0, count / 2);
        QTest::newRow("one number over and over, in a dictionary")
            << bplist::aliasedNumbers(keys + last.mid(0, count / 2), objects, bplist::Dict) << ordinary;
    }
    void lookupsCostNoMoreForChosenNumbers()
    {
        QFETCH(QByteArray, chosen);
        QFETCH(QByteArray, ordinary);
        QCOMPARE(chosen.size(), ordinary.size());
        bplist_check_cost chosenCost, ordinaryCost;
        QCOMPARE(bplist_check_costed(chosen.constData(), size_t(chosen.size()), &chosenCost), BPLIST_CHECK_OK);
        QCOMPARE(bplist_check_costed(ordinary.constData(), size_t(ordinary.size()), &ordinaryCost), BPLIST_CHECK_OK);
        QCOMPARE(chosenCost.nodes, ordinaryCost.nodes);
        const QString figures = QString("steps per node: %1 for the chosen numbers, %2 for the ordinary ones")
                                    .arg(double(chosenCost.steps) / chosenCost.nodes)
                                    .arg(double(ordinaryCost.steps) / ordinaryCost.nodes);
        qInfo("%s", qPrintable(figures));
        // Every lookup reads a cell at least, each read counted where it happens.
        QVERIFY(chosenCost.lookups > 0 && chosenCost.steps >= chosenCost.lookups);
        QVERIFY2(chosenCost.steps <= ordinaryCost.steps, qPrintable(figures));
    }

    // Refused only for their depth or size: the lists themselves are well formed.
    void refusedListsAreWellFormed()
    {
        QVERIFY(libplistReads(bplist::nestedArrays(BPLIST_MAX_DEPTH + 1)));
        QVERIFY(libplistReads(bplist::nestedDicts(BPLIST_MAX_DEPTH + 1)));
        QVERIFY(libplistReads(bplist::flatShared(BPLIST_MAX_NODES)));
    }

    void nullAndEmpty()
    {
        QCOMPARE(bplist_check(nullptr, 100), BPLIST_CHECK_NOT_BINARY);
        QCOMPARE(bplist_check("", 0), BPLIST_CHECK_NOT_BINARY);
    }

    // The cast session's readers take a refused reply as they take one that is no
    // property list at all.
    void castSessionReadsRefusedRepliesAsNoList_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("arrays 200000 deep") << bplist::nestedArrays(200000);
        QTest::newRow("dictionaries one past the bound") << bplist::nestedDicts(BPLIST_MAX_DEPTH + 1);
        QTest::newRow("fan-out") << bplist::sharedFanout(20, 2);
        QTest::newRow("data shared past the byte bound") << bplist::flatShared(600, bplist::data(filler(2000)));
    }
    void castSessionReadsRefusedRepliesAsNoList()
    {
        QFETCH(QByteArray, body);
        const QByteArray garbage("this is not a property list");
        QString answer = QStringLiteral("untouched");
        QCOMPARE(CastSessionMessages::describeAnswer(body, &answer),
                 CastSessionMessages::describeAnswer(garbage));
        QCOMPARE(answer, QStringLiteral("untouched"));
        const CastSessionMessages::AudioSetupReply reply = CastSessionMessages::audioSetupReply(body);
        QCOMPARE(reply.type, 0);
        QCOMPARE(reply.dataPort, 0);
        QCOMPARE(reply.controlPort, 0);
    }
};

QTEST_GUILESS_MAIN(TestBplistCheck)
#include "tst_bplist_check.moc"
