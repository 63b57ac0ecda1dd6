// castview's H.264 decoder on its own: pictures sent in slices (one slice per unit, a few
// per unit, the whole picture per unit) come out byte for byte as ffmpeg decodes them, each
// from the unit that carries its last slice; a damaged or missing slice shows nothing wrong;
// and a stream that deepens the decoder's picture store past what its parameter sets
// declare cannot take more memory than the decoder's bound.
#include "H264Decoder.h"
#include "loglines.h"
#include "teststream.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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

    // A damaged or missing slice: that picture and the ones that depend on it are not
    // shown (nothing half-decoded reaches a preview), with a log line; the next
    // configuration brings every picture back.
    void damagedOrMissingSlices_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("truncated slice") << "truncated";
        QTest::newRow("garbled slice") << "garbled";
        QTest::newRow("missing last slice") << "missing";
    }
    void damagedOrMissingSlices()
    {
        QFETCH(QString, damage);
        logLines->clear();
        H264Decoder decoder;
        QVERIFY(init(decoder, sliced.config));
        QList<int> shown;
        for (int p = 0; p < sliced.pictures.size(); ++p) {
            QList<QByteArray> units = sliceUnits(sliced.pictures.at(p));
            if (p == 6) {
                QByteArray& bad = units[2];
                if (damage == QLatin1String("truncated"))
                    bad.truncate(bad.size() / 3);
                else if (damage == QLatin1String("garbled"))
                    for (int i = 8; i < bad.size(); i += 7)
                        bad[i] = char(bad[i] ^ 0x5a);
                else
                    units.removeLast();
            }
            for (const QByteArray& unit : units) {
                if (decode(decoder, unit)) {
                    shown << p;
                    QCOMPARE(md5(decoder.getframe().yuv420pBytes()), md5(reference.at(p)));
                }
            }
        }
        QCOMPARE(shown, (QList<int>{0, 1, 2, 3, 4, 5}));
        QVERIFY(decoder.damagedUnits() > 0);
        QVERIFY2(logLines->waitFor(QStringLiteral("is damaged, dropped"), 1), "no log line");

        QVERIFY(init(decoder, sliced.config));
        for (int p = 0; p < sliced.pictures.size(); ++p) {
            for (const QByteArray& unit : sliceUnits(sliced.pictures.at(p)))
                decode(decoder, unit);
            QCOMPARE(md5(decoder.getframe().yuv420pBytes()), md5(reference.at(p)));
        }
    }
};

QTEST_GUILESS_MAIN(TestH264Decoder)
#include "tst_h264decoder.moc"
