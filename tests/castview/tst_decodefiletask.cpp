// The dump replay: sizes from "dump\dump.txt", bytes from "dump\dump.h264" in the working
// directory; every picture comes out as RenderFrame, oversized entries are skipped without
// being copied past their area, missing files replay nothing.
#include "DecodeFileTask.h"
#include "loglines.h"
#include "teststream.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QList<QByteArray> nalsOf(const QByteArray& config)
{
    QList<QByteArray> out;
    const QByteArray startCode("\x00\x00\x00\x01", 4);
    int from = 0;
    while (from < config.size()) {
        const int next = config.indexOf(startCode, from + 4);
        out << config.mid(from, (next < 0 ? config.size() : next) - from);
        from = next < 0 ? config.size() : next;
    }
    return out;
}

// Writes the two dump files the way the replay reads them: the parameter sets' sizes
// without their start codes, then one size per picture.
void writeDump(const QString& dir, const TestStream& stream, const QList<int>& extraSizes = {})
{
    QFile index(dir + QStringLiteral("/dump\\dump.txt"));
    QFile data(dir + QStringLiteral("/dump\\dump.h264"));
    QVERIFY(index.open(QIODevice::WriteOnly | QIODevice::Text));
    QVERIFY(data.open(QIODevice::WriteOnly));
    for (const QByteArray& nal : nalsOf(stream.config)) {
        index.write(QByteArray::number(nal.size() - 4) + '\n');
        data.write(nal);
    }
    for (const QByteArray& picture : stream.pictures) {
        index.write(QByteArray::number(picture.size()) + '\n');
        data.write(picture);
    }
    for (int size : extraSizes) {
        index.write(QByteArray::number(size) + '\n');
        data.write(QByteArray(size, '\x11'));
    }
}

} // namespace

class TestDecodeFileTask : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LogLines> logLines{new LogLines};
    QTemporaryDir dir;
    TestStream stream;
    QString previous;

private slots:
    void initTestCase()
    {
        qRegisterMetaType<cv::VideoFrame>();
        QVERIFY(dir.isValid());
        stream = makeTestStream(dir.path(), QStringLiteral("testsrc2=size=320x240:rate=25"), 10);
        QVERIFY(stream.isValid());
        QCOMPARE(nalsOf(stream.config).size(), 2);
        previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
    }
    void cleanupTestCase() { QDir::setCurrent(previous); }
    void cleanup()
    {
        QFile::remove(QStringLiteral("dump\\dump.txt"));
        QFile::remove(QStringLiteral("dump\\dump.h264"));
    }

    void replaysEveryPictureOfTheDump()
    {
        writeDump(dir.path(), stream);
        DecodeFileTask task(nullptr);
        QSignalSpy spy(&task, &DecodeFileTask::RenderFrame);
        task.start();
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 10, 10000);
        const auto frame = spy.at(5).at(0).value<cv::VideoFrame>();
        QCOMPARE(frame.size(), QSize(320, 240));
        QCOMPARE(QCryptographicHash::hash(frame.yuv420pBytes(), QCryptographicHash::Md5),
                 QCryptographicHash::hash(ffmpegPicture(stream.path, 5), QCryptographicHash::Md5));
    }

    // A picture entry above 1,048,576 bytes is skipped whole with a log line; the replay
    // goes on behind it.
    void oversizedPictureIsSkipped()
    {
        writeDump(dir.path(), stream, {DecodeFileTask::kPictureArea + 1});
        DecodeFileTask task(nullptr);
        QSignalSpy spy(&task, &DecodeFileTask::RenderFrame);
        task.start();
        QVERIFY(logLines->waitFor(QStringLiteral("is too large, skipped"), 1, 10000));
        QCOMPARE(spy.count(), 10);
    }

    // A parameter-set entry that would not fit its 32-byte area stops the replay.
    void oversizedParameterSetStopsTheReplay()
    {
        writeDump(dir.path(), stream);
        QFile index(QStringLiteral("dump\\dump.txt"));
        QVERIFY(index.open(QIODevice::WriteOnly | QIODevice::Text));
        index.write("29\n4\n100\n");
        index.close();
        DecodeFileTask task(nullptr);
        QSignalSpy spy(&task, &DecodeFileTask::RenderFrame);
        task.start();
        QVERIFY(logLines->waitFor(QStringLiteral("does not fit, stopped"), 1, 10000));
        QTest::qWait(100);
        QCOMPARE(spy.count(), 0);
    }

    void missingFilesReplayNothing()
    {
        DecodeFileTask task(nullptr);
        QSignalSpy spy(&task, &DecodeFileTask::RenderFrame);
        task.start();
        QTest::qWait(300);
        QCOMPARE(spy.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDecodeFileTask)
#include "tst_decodefiletask.moc"
