// castview's H.264 decoder on its own: pictures sent in slices (one slice per unit, a few
// per unit, the whole picture per unit) come out byte for byte as ffmpeg decodes them, each
// from the unit that carries its last slice; a damaged or missing unit costs only the
// pictures it spoils (the later ones show without a key picture); and a stream that deepens
// the decoder's picture store past what its parameter sets declare cannot take more memory
// than the decoder's bound.
#include "H264Decoder.h"
#include "loglines.h"
#include "teststream.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

#include <sched.h>

namespace {

QByteArray md5(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

bool decode(H264Decoder& decoder, const QByteArray& unit)
{
    return decoder.decode(reinterpret_cast<const unsigned char*>(unit.constData()), int(unit.size()), 0);
}

bool init(H264Decoder& decoder, const QByteArray& config)
{
    return decoder.init(reinterpret_cast<const uint8_t*>(config.constData()), int(config.size()));
}

// The units a sender that puts `perUnit` slices in each frame makes of a picture.
QList<QByteArray> unitsOf(const QByteArray& picture, int perUnit)
{
    QList<QByteArray> units;
    const QList<QByteArray> slices = sliceUnits(picture);
    for (int i = 0; i < slices.size(); i += perUnit) {
        QByteArray unit;
        for (int j = i; j < i + perUnit && j < slices.size(); ++j)
            unit += slices.at(j);
        units << unit;
    }
    return units;
}

// A unit cut short a third into its last NAL unit, or with every 7th byte of that NAL
// unit's payload flipped.
QByteArray damagedUnit(QByteArray unit, const QString& damage)
{
    const int nal = unit.lastIndexOf(QByteArray("\x00\x00\x01", 3)) + 3;
    if (damage == QLatin1String("truncated")) {
        unit.truncate(nal + 1 + (unit.size() - nal - 1) / 3);
    } else {
        for (int i = nal + 2; i < unit.size(); i += 7)
            unit[i] = char(unit[i] ^ 0x5a);
    }
    return unit;
}

const QByteArray kStartCode("\x00\x00\x00\x01", 4);

QByteArray bigEndian(int value, int bytes)
{
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out += char((value >> (8 * i)) & 0xff);
    return out;
}

// The NAL units of a unit made by makeTestStream or sliceUnits (4-byte start codes).
QList<QByteArray> nalsOf(const QByteArray& unit)
{
    QList<QByteArray> nals;
    for (int at = unit.indexOf(kStartCode); at >= 0;) {
        const int next = unit.indexOf(kStartCode, at + 4);
        nals << unit.mid(at + 4, next < 0 ? -1 : next - at - 4);
        at = next;
    }
    return nals;
}

// A unit as it goes after an avcC configuration: each NAL unit behind its length, of
// `lengthSize` bytes. Behind 1-byte lengths the encoder's version string (an SEI) is left out:
// it does not fit.
QByteArray lengthPrefixed(const QByteArray& unit, int lengthSize)
{
    QByteArray out;
    for (const QByteArray& nal : nalsOf(unit))
        if (lengthSize > 1 || (nal[0] & 0x1f) != 6)
            out += bigEndian(nal.size(), lengthSize) + nal;
    return out;
}

// The avcC record (lengths of `lengthSize` bytes) of a configuration of one sequence and one
// picture parameter set.
QByteArray avcRecord(const QByteArray& config, int lengthSize)
{
    const QList<QByteArray> nals = nalsOf(config);
    if (nals.size() != 2 || nals.first().size() < 4)
        return {};
    const QByteArray& sps = nals.first();
    return QByteArray(1, char(1)) + sps.mid(1, 3) + char(0xfc | (lengthSize - 1)) + char(0xe1)
        + bigEndian(sps.size(), 2) + sps + char(1) + bigEndian(nals.last().size(), 2) + nals.last();
}

QString toText(const QList<int>& numbers)
{
    QStringList texts;
    for (int n : numbers)
        texts << QString::number(n);
    return texts.join(QLatin1Char(' '));
}

// The mean of each plane of a 640x360 yuv420p picture, for a failure message.
QString planeMeans(const QByteArray& picture)
{
    const int sizes[] = {640 * 360, 320 * 180, 320 * 180};
    QStringList means;
    int at = 0;
    for (int size : sizes) {
        qint64 sum = 0;
        for (int i = at; i < at + size && i < picture.size(); ++i)
            sum += uchar(picture[i]);
        means << QString::number(sum / size);
        at += size;
    }
    return QStringLiteral("last picture's Y, U, V means: ") + means.join(QLatin1Char(' '));
}

// A lavfi source of 640x360 pictures, 25 a second: red for the first half of `pictures`,
// lime for the rest.
QString redThenLime(int pictures)
{
    const QString seconds = QString::number(pictures / 2 / 25.0);
    return QStringLiteral("color=c=0xff0000:s=640x360:r=25:d=%1[red];color=c=0x00ff00:s=640x360:r=25:d=%1[lime];"
                          "[red][lime]concat=n=2:v=1:a=0")
        .arg(seconds);
}

long statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(strlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

class TestH264Decoder : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LogLines> logLines{new LogLines};
    QTemporaryDir dir;
    TestStream sliced; // 12 pictures of a moving pattern, 4 slices each
    QList<QByteArray> reference;
    // 10 red pictures then 10 lime ones, one key picture; whole, and in 4 slices each. Frame
    // numbers wrap to 0 at picture 16.
    TestStream coloursWhole;
    TestStream coloursInSlices;
    QList<QByteArray> coloursReference;
    // 20 red pictures then 20 lime ones, one key picture and columns of intra-coded blocks
    // after it, in slices of at most 250 bytes; frame numbers wrap at picture 32.
    TestStream refreshedColours;
    QList<QByteArray> refreshedReference;

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        EncoderOptions options;
        options.x264Params = QStringLiteral("slices=4:threads=1"); // one thread: exactly 4 slices
        sliced = makeTestStream(dir.path(), QStringLiteral("testsrc2=size=640x360:rate=25"), 12,
                                QStringLiteral("sliced.h264"), options);
        QVERIFY2(sliced.isValid(), "ffmpeg with libx264 made no stream");
        QCOMPARE(sliced.pictures.size(), 12);
        for (const QByteArray& picture : sliced.pictures)
            QCOMPARE(sliceUnits(picture).size(), 4);
        reference = ffmpegPictures(sliced.path, 640, 360);
        QCOMPARE(reference.size(), 12);

        const QString colours = redThenLime(20);
        EncoderOptions oneKeyPicture;
        oneKeyPicture.x264Params = QStringLiteral("keyint=infinite:scenecut=0");
        coloursWhole = makeTestStream(dir.path(), colours, 20, QStringLiteral("colours.h264"), oneKeyPicture);
        oneKeyPicture.x264Params += QStringLiteral(":slices=4:threads=1");
        coloursInSlices = makeTestStream(dir.path(), colours, 20, QStringLiteral("colours-sliced.h264"), oneKeyPicture);
        QCOMPARE(coloursWhole.pictures.size(), 20);
        QCOMPARE(coloursInSlices.pictures.size(), 20);
        for (const QByteArray& picture : coloursInSlices.pictures)
            QCOMPARE(sliceUnits(picture).size(), 4);
        coloursReference = ffmpegPictures(coloursWhole.path, 640, 360);
        QCOMPARE(coloursReference.size(), 20);
        QCOMPARE(ffmpegPictures(coloursInSlices.path, 640, 360), coloursReference);

        EncoderOptions refreshed;
        refreshed.x264Params = QStringLiteral("keyint=30:intra-refresh=1:slice-max-size=250");
        refreshedColours = makeTestStream(dir.path(), redThenLime(40), 40, QStringLiteral("refreshed.h264"), refreshed);
        QCOMPARE(refreshedColours.pictures.size(), 40);
        refreshedReference = ffmpegPictures(refreshedColours.path, 640, 360);
        QCOMPARE(refreshedReference.size(), 40);
    }

    // Runs first: the process's peak memory is still that of the set-up. 4096x4096 pictures
    // with one reference frame pass the parameter set check (25 MB each), but pictures in
    // falling order make the decoder hold up to 15 more for reordering (the peak grew by
    // 326 MB without a bound): the decoder's own bound (142 MB of pictures, with their
    // tables about 200 MB) stops it with a log line.
    void reorderingStoreStaysWithinTheDecodersMemory()
    {
        const QString path = dir.filePath(QStringLiteral("reorder.h264"));
        QProcess forge;
        forge.start(QStringLiteral(PYTHON3), {QStringLiteral(H264_FORGE), "--size", "4096x4096", "--refs", "1",
                                              "--pictures", "24", "--poc-order", "descending", "--out", path});
        QVERIFY(forge.waitForFinished(60000));
        QCOMPARE(forge.exitCode(), 0);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> units = sliceUnits(file.readAll()); // parameter sets ride with the first
        QCOMPARE(units.size(), 24);

        logLines->clear();
        const long peakBefore = statusKb("VmHWM:");
        int refused = 0;
        {
            H264Decoder decoder;
            QVERIFY(decoder.init(nullptr, 0));
            for (const QByteArray& unit : units)
                decode(decoder, unit);
            refused = decoder.damagedUnits();
        }
        const long grownMb = (statusKb("VmHWM:") - peakBefore) / 1024;
        qInfo("peak grew by %ld MB", grownMb);
        QVERIFY2(grownMb < 250, qPrintable(QString::number(grownMb)));
        QVERIFY(refused > 0);
        QVERIFY2(logLines->waitFor(QStringLiteral("would bring its pictures past"), 1), "no log line");
    }

    // Every picture comes out of the decode of the unit that carries its last slice, never
    // sooner and never later, and is ffmpeg's picture byte for byte.
    // Also on a machine of one CPU (the decoder is opened with this thread bound to one).
    void picturesInSlicesComeOutWithTheirLastSlice_data()
    {
        QTest::addColumn<int>("slicesPerUnit");
        QTest::addColumn<bool>("oneCpu");
        QTest::newRow("one slice per unit") << 1 << false;
        QTest::newRow("two slices per unit") << 2 << false;
        QTest::newRow("whole picture per unit") << 4 << false;
        QTest::newRow("one slice per unit, one CPU") << 1 << true;
        QTest::newRow("whole picture per unit, one CPU") << 4 << true;
    }
    void picturesInSlicesComeOutWithTheirLastSlice()
    {
        QFETCH(int, slicesPerUnit);
        QFETCH(bool, oneCpu);
        H264Decoder decoder;
        cpu_set_t all;
        QCOMPARE(sched_getaffinity(0, sizeof(all), &all), 0);
        if (oneCpu) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu(), &one);
            QCOMPARE(sched_setaffinity(0, sizeof(one), &one), 0);
        }
        const bool opened = init(decoder, sliced.config);
        QCOMPARE(sched_setaffinity(0, sizeof(all), &all), 0);
        QVERIFY(opened);
        for (int p = 0; p < sliced.pictures.size(); ++p) {
            const QList<QByteArray> units = unitsOf(sliced.pictures.at(p), slicesPerUnit);
            QCOMPARE(units.size(), 4 / slicesPerUnit);
            for (int u = 0; u < units.size(); ++u)
                QCOMPARE(decode(decoder, units.at(u)), u == units.size() - 1);
            QCOMPARE(md5(decoder.getframe().yuv420pBytes()), md5(reference.at(p)));
        }
        QCOMPARE(decoder.damagedUnits(), 0);
    }

    // One damaged unit costs at most the pictures it spoils, in a stream as a receiver's
    // encoder sends it: red pictures, then lime ones, one key picture at the start and none
    // after. Whichever unit is truncated, garbled or lost (a picture sent whole, a first,
    // middle or last slice, the key picture's, two in a row, one that a configuration
    // follows at once; Annex-B, behind lengths, or behind lengths and then, from the next
    // picture on, between start codes), every later picture comes out of the
    // decode of its last unit without waiting for a key picture or a configuration, and the
    // lime part shows as ffmpeg decodes it. The damaged pictures do not, with a log line;
    // after an unfinished key picture neither does the next one, which FFmpeg refuses for
    // its missing reference. Also where frame numbers wrap to 0 (at 16 pictures, as libx264
    // numbers them by default, and at 32): FFmpeg, missing that picture, counts the later ones
    // as earlier than the last one shown until the next wrap; lost whole there, the picture
    // also costs the next one.
    void aDamagedUnitCostsOnlyThePicturesItSpoils_data()
    {
        // One unit per picture ("whole") or slice; "avcC": behind 4-byte lengths, "avcC, then
        // start codes": the pictures after the damaged one between start codes (the decoder
        // follows such a unit, and those after it, by start codes); "1-byte": behind 1-byte
        // lengths; "refreshed": the stream whose frame numbers wrap at 32.
        QTest::addColumn<QString>("form");
        QTest::addColumn<QList<int>>("damaged"); // pictures
        QTest::addColumn<int>("unit");           // of each damaged picture; -1: its last
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QList<int>>("lost"); // the pictures not shown
        QTest::addColumn<QString>("logged"); // a part of the line logged; "|" between lines that may come
        const QString damagedUnit = QStringLiteral("is damaged, dropped");
        const QString unfinished = QStringLiteral("ended without its last slices");
        const QList<int> key{0}, keyAndNext{0, 1}, five{5}, fiveAndSix{5, 6}, wrap{16}, wrapAndNext{16, 17},
            longerWrap{32};
        QTest::newRow("whole picture truncated") << "whole" << five << 0 << "truncated" << five << damagedUnit;
        QTest::newRow("whole picture garbled") << "whole" << five << 0 << "garbled" << five << damagedUnit;
        QTest::newRow("whole key picture truncated") << "whole" << key << 0 << "truncated" << keyAndNext << damagedUnit;
        QTest::newRow("whole key picture missing") << "whole" << key << 0 << "missing" << key << QString();
        QTest::newRow("whole picture truncated, a configuration follows")
            << "whole" << five << 0 << "truncated, configuration follows" << five << damagedUnit;
        QTest::newRow("two whole pictures in a row truncated")
            << "whole" << fiveAndSix << 0 << "truncated" << fiveAndSix << damagedUnit;
        QTest::newRow("first slice truncated") << "slices" << five << 0 << "truncated" << five << damagedUnit;
        QTest::newRow("middle slice truncated") << "slices" << five << 2 << "truncated" << five << damagedUnit;
        QTest::newRow("last slice truncated") << "slices" << five << -1 << "truncated" << five << damagedUnit;
        QTest::newRow("last slice garbled") << "slices" << five << -1 << "garbled" << five << damagedUnit;
        QTest::newRow("last slice missing") << "slices" << five << -1 << "missing" << five << unfinished;
        QTest::newRow("key picture's first slice truncated")
            << "slices" << key << 0 << "truncated" << key << damagedUnit;
        QTest::newRow("key picture's last slice missing")
            << "slices" << key << -1 << "missing" << keyAndNext << damagedUnit;
        QTest::newRow("two last slices in a row truncated")
            << "slices" << fiveAndSix << -1 << "truncated" << fiveAndSix << damagedUnit;
        QTest::newRow("whole picture truncated, avcC")
            << "whole avcC" << five << 0 << "truncated" << five << damagedUnit;
        QTest::newRow("last slice missing, avcC") << "slices avcC" << five << -1 << "missing" << five << unfinished;
        QTest::newRow("whole picture truncated, avcC, then start codes")
            << "whole avcC, then start codes" << five << 0 << "truncated" << five << damagedUnit;
        QTest::newRow("last slice missing, avcC, then start codes")
            << "slices avcC, then start codes" << five << -1 << "missing" << five << unfinished;
        QTest::newRow("whole picture truncated where frame numbers wrap")
            << "whole" << wrap << 0 << "truncated" << wrap << damagedUnit;
        QTest::newRow("last slice missing where frame numbers wrap")
            << "slices" << wrap << -1 << "missing" << wrap << unfinished;
        QTest::newRow("whole picture missing where frame numbers wrap")
            << "whole" << wrap << 0 << "missing" << wrapAndNext << QString();
        // A unit of many slices: with slice threads, FFmpeg may report the damaged slice with
        // the unit, or leave the picture open, so that the next picture's first unit tells.
        const QString eitherLine = damagedUnit + QLatin1Char('|') + unfinished;
        QTest::newRow("whole picture garbled where 32 frame numbers wrap")
            << "whole refreshed" << longerWrap << 0 << "garbled" << longerWrap << eitherLine;
        QTest::newRow("whole picture truncated where 32 frame numbers wrap, avcC with 1-byte lengths")
            << "whole refreshed avcC 1-byte" << longerWrap << 0 << "truncated" << longerWrap << eitherLine;
        QTest::newRow("last slice missing, avcC with 1-byte lengths")
            << "slices refreshed avcC 1-byte" << five << -1 << "missing" << five << unfinished;
    }
    void aDamagedUnitCostsOnlyThePicturesItSpoils()
    {
        QFETCH(QString, form);
        QFETCH(QList<int>, damaged);
        QFETCH(int, unit);
        QFETCH(QString, damage);
        QFETCH(QList<int>, lost);
        QFETCH(QString, logged);
        const bool inSlices = form.startsWith(QLatin1String("slices"));
        const bool configurationFollows = damage.endsWith(QLatin1String("configuration follows"));
        damage = damage.section(QLatin1Char(','), 0, 0);
        const bool avc = form.contains(QLatin1String("avcC"));
        const int lengthSize = form.contains(QLatin1String("1-byte")) ? 1 : 4;
        const bool startCodesAfter = form.endsWith(QLatin1String("then start codes"));
        const bool refreshed = form.contains(QLatin1String("refreshed"));
        const TestStream& stream = refreshed ? refreshedColours : inSlices ? coloursInSlices : coloursWhole;
        const QList<QByteArray>& reference = refreshed ? refreshedReference : coloursReference;
        logLines->clear();
        H264Decoder decoder;
        QVERIFY(init(decoder, avc ? avcRecord(stream.config, lengthSize) : stream.config));
        QList<int> shown;
        for (int p = 0; p < stream.pictures.size(); ++p) {
            const QByteArray& picture = stream.pictures.at(p);
            QList<QByteArray> units = inSlices ? sliceUnits(picture) : QList<QByteArray>{picture};
            if (damaged.contains(p)) {
                const int u = unit < 0 ? units.size() - 1 : unit;
                if (damage == QLatin1String("missing"))
                    units.removeAt(u);
                else
                    units[u] = damagedUnit(units.at(u), damage);
            }
            for (const QByteArray& piece : units)
                if (decode(decoder, avc && !(startCodesAfter && p > damaged.last()) ? lengthPrefixed(piece, lengthSize) : piece))
                    shown << p;
            if (configurationFollows && damaged.contains(p))
                QVERIFY(init(decoder, stream.config)); // the decoder starts anew, with no picture stored
            if (p < damaged.first())
                QCOMPARE(md5(decoder.getframe().yuv420pBytes()), md5(reference.at(p)));
        }
        QList<int> expected;
        for (int p = 0; p < stream.pictures.size(); ++p)
            if (!lost.contains(p))
                expected << p;
        QVERIFY2(shown == expected, qPrintable(QStringLiteral("pictures shown: ") + toText(shown)));
        const QByteArray last = decoder.getframe().yuv420pBytes();
        QVERIFY2(last == reference.last(), qPrintable(planeMeans(last)));
        if (logged.isEmpty()) {
            QCOMPARE(decoder.damagedUnits(), 0); // nothing damaged arrived
        } else {
            QVERIFY(decoder.damagedUnits() > 0);
            QDeadlineTimer deadline(5000);
            const QStringList lines = logged.split(QLatin1Char('|'));
            auto loggedOne = [&] {
                return std::any_of(lines.begin(), lines.end(),
                                   [&](const QString& line) { return !logLines->matching(line).isEmpty(); });
            };
            while (!loggedOne() && !deadline.hasExpired())
                QThread::msleep(10);
            QVERIFY2(loggedOne(), qPrintable(QStringLiteral("no log line: ") + logged));
        }
    }
};

QTEST_GUILESS_MAIN(TestH264Decoder)
#include "tst_h264decoder.moc"
