// castview's H.264 decoder on its own: a stream that deepens the decoder's picture store
// past what its parameter sets declare cannot take more memory than the decoder's bound.
#include "H264Decoder.h"
#include "loglines.h"
#include "teststream.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool decode(H264Decoder& decoder, const QByteArray& unit)
{
    return decoder.decode(reinterpret_cast<const unsigned char*>(unit.constData()), int(unit.size()), 0);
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

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    // The process's peak memory is still that of the set-up. 4096x4096 pictures
    // with one reference frame pass the parameter set check (25 MB each), but pictures in
    // falling order make the decoder hold up to 15 more for reordering (the peak grew by
    // 326 MB without a bound): the decoder's own bound (142 MB of pictures, with their
    // tables about 200 MB) stops it with a log line.
    void reorderingStoreStaysWithinTheDecodersMemory()
    {
        const QString path = dir.filePath(QStringLiteral("reorder.h264"));
        QProcess forge;
        forge.start(QStringLiteral("python3"), {QStringLiteral(H264_FORGE), "--size", "4096x4096", "--refs", "1",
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

};

QTEST_GUILESS_MAIN(TestH264Decoder)
#include "tst_h264decoder.moc"
