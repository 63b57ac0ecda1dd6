// The file destination's size rotation, its truncate mode and its error messages.
#include "QsLogDestFile.h"
#include "testutil/stderrcapture.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace QsLogging;

namespace {

// A failed QVERIFY here leaves this helper alone: the test is marked as failed, but its caller
// runs on.
void writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// The text "<missing>" lets a comparison tell a file that cannot be opened from one that is empty.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A size strategy whose renames of chosen names fail.
class FailingRenameStrategy : public SizeRotationStrategy
{
public:
    // File names without their folder, because renameFileFromTo() compares the last part of the
    // source path.
    QStringList failingSources;

protected:
    bool renameFileFromTo(const QString& from, const QString& to) override
    {
        // Returns false without touching the file, so the source stays where it was, as after a
        // rename that really failed.
        if (failingSources.contains(QFileInfo(from).fileName()))
            return false;
        return SizeRotationStrategy::renameFileFromTo(from, to);
    }
};

} // namespace

class TestLogDest : public QObject
{
    Q_OBJECT

private:
    // Follows mDir, so the path differs from test to test and is valid only after init() has run.
    QString logPath() const { return mDir->filePath(QStringLiteral("log.txt")); }

    // Files of the folder as "name=content", sorted.
    QStringList folderState() const
    {
        // Trimming removes the last line break but keeps those between lines: a file holding
        // "old\n12345\n" shows as "log.txt=old\n12345". Sorting by name puts log.txt ahead of its
        // numbered backups.
        QStringList state;
        const QStringList names = QDir(mDir->path()).entryList(QDir::Files, QDir::Name);
        for (const QString& name : names)
            state << name + QLatin1Char('=') + QString::fromUtf8(readFile(mDir->filePath(name))).trimmed();
        return state;
    }

    DestinationPtr makeRotating(qint64 limit, int backups)
    {
        return DestinationFactory::MakeFileDestination(logPath(), EnableLogRotation, MaxSizeBytes(limit),
                                                       MaxOldLogCount(backups));
    }

private slots:
    // Each test and each data row gets an empty folder; replacing the old QTemporaryDir also
    // removes its folder with the files in it.
    void init() { mDir.reset(new QTemporaryDir); }

    // The limit is 10 bytes and lines are 5 bytes ("lineN"); the log starts with "old".
    void rotation_data()
    {
        QTest::addColumn<int>("backups");
        QTest::addColumn<QStringList>("backupsBefore");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("expected");

        // The line ends of written lines do not count: 4 bytes of "old\n" plus 5 plus 1 make
        // exactly 10, and only a sum above the limit rotates.
        QTest::newRow("at the limit: no rotation")
            << 3 << QStringList() << QStringList{"12345", "1"}
            << QStringList{"log.txt=old\n12345\n1"};
        // 4 + 5 + 2 = 11 is over the limit. The rotation comes before the write, so "12" opens the
        // new file.
        QTest::newRow("one byte over: rotated")
            << 3 << QStringList() << QStringList{"12345", "12"}
            << QStringList{"log.txt=12", "log.txt.1=old\n12345"};
        // The highest backup has to move first: .2 to .3, then .1 to .2, then the log to .1. In
        // the other order each move would land on a backup not yet moved.
        QTest::newRow(".1 and .2 shift up")
            << 3 << QStringList{"1", "2"} << QStringList{"12345", "1234"}
            << QStringList{"log.txt=1234", "log.txt.1=old\n12345", "log.txt.2=1", "log.txt.3=2"};
        QTest::newRow("oldest of three dropped")
            << 3 << QStringList{"1", "2", "3"} << QStringList{"12345", "1234"}
            << QStringList{"log.txt=1234", "log.txt.1=old\n12345", "log.txt.2=1", "log.txt.3=2"};
        // The empty entry means that no .1 is created. With nothing to move into its place, .2
        // keeps its number.
        QTest::newRow(".2 without .1 stays")
            << 3 << QStringList{"", "2"} << QStringList{"12345", "1234"}
            << QStringList{"log.txt=1234", "log.txt.1=old\n12345", "log.txt.2=2"};
        QTest::newRow("no backups kept: log removed")
            << 0 << QStringList() << QStringList{"12345", "1234"}
            << QStringList{"log.txt=1234"};
        QTest::newRow("one backup replaced")
            << 1 << QStringList{"1"} << QStringList{"12345", "1234"}
            << QStringList{"log.txt=1234", "log.txt.1=old\n12345"};
        // "1234" would make 13 and rotates, and as the line that causes a rotation it is not
        // counted in the new file. "abcdefgh" then brings the count to 8, and "xyz" would make 11,
        // so the log rotates again.
        QTest::newRow("rotates again after refill")
            << 2 << QStringList() << QStringList{"12345", "1234", "abcdefgh", "xyz"}
            << QStringList{"log.txt=xyz", "log.txt.1=1234\nabcdefgh", "log.txt.2=old\n12345"};
    }

    void rotation()
    {
        QFETCH(int, backups);
        QFETCH(QStringList, backupsBefore);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, expected);

        // Written before the destination is made, so that it finds a log with content and has to
        // count it.
        writeFile(logPath(), "old\n");
        for (int i = 0; i < backupsBefore.size(); ++i) {
            // Index 0 stands for .1, hence the i + 1 below; an empty entry leaves a gap in the
            // numbering.
            if (!backupsBefore.at(i).isEmpty())
                writeFile(logPath() + QStringLiteral(".%1").arg(i + 1), backupsBefore.at(i).toUtf8());
        }
        // "old\n" counts 4 bytes towards the limit of 10.
        DestinationPtr dest = makeRotating(10, backups);
        QVERIFY(dest->isValid());
        for (const QString& line : lines)
            dest->write(line, InfoLevel);
        QCOMPARE(folderState(), expected);
    }

    // Each é takes two bytes in UTF-8. Three of them reach the limit of 6, and the fourth would
    // make 8 and rotates; counted as characters, 4 would still fit.
    void sizeCountsUtf8BytesNotCharacters()
    {
        DestinationPtr dest = makeRotating(6, 1);
        dest->write(QStringLiteral("ééé"), InfoLevel); // 6 bytes: at the limit
        QCOMPARE(folderState(), QStringList{QStringLiteral("log.txt=ééé")});
        dest->write(QStringLiteral("é"), InfoLevel);
        QCOMPARE(folderState(), (QStringList{QStringLiteral("log.txt=é"), QStringLiteral("log.txt.1=ééé")}));
    }

    void existingLogOverLimitRotatesOnFirstLine()
    {
        writeFile(logPath(), QByteArray(64, 'x'));
        // The 64 bytes already there are over the limit of 32, but nothing moves until a line is
        // written. The old content must then be whole in .1, with the new line alone in the log.
        DestinationPtr dest = makeRotating(32, 3);
        dest->write(QStringLiteral("first"), InfoLevel);
        QCOMPARE(readFile(logPath()), QByteArray("first\n"));
        QCOMPARE(readFile(logPath() + QStringLiteral(".1")).size(), 64);
    }

    void backupCountIsCapped()
    {
        // With failingSources left empty, every rename goes through to the base class.
        FailingRenameStrategy strategy;
        strategy.setBackupCount(25);
        strategy.setMaximumSizeInBytes(0);
        for (int i = 1; i <= 12; ++i)
            writeFile(logPath() + QStringLiteral(".%1").arg(i), QByteArray::number(i));
        writeFile(logPath(), "current");
        // 7 is the length of "current". The strategy is used without a destination here, so the
        // test passes the path and size itself and calls rotate() directly.
        strategy.setInitialInfo(logPath(), 7);
        strategy.rotate();
        // Ten kept: .10 (the old .9) is the oldest; .11 and .12 are untouched strays.
        QCOMPARE(readFile(logPath() + QStringLiteral(".1")), QByteArray("current"));
        QCOMPARE(readFile(logPath() + QStringLiteral(".10")), QByteArray("9"));
        QCOMPARE(readFile(logPath() + QStringLiteral(".11")), QByteArray("11"));
    }

    void withoutRotationTheFileIsTruncated()
    {
        writeFile(logPath(), QByteArray(100, 'x'));
        // Opening the log drops the 100 old bytes. The five lines are far over the limit of 10,
        // yet all stay in one file, since the limit has no effect with rotation disabled.
        DestinationPtr dest = DestinationFactory::MakeFileDestination(logPath(), DisableLogRotation,
                                                                      MaxSizeBytes(10), MaxOldLogCount(3));
        for (int i = 0; i < 5; ++i)
            dest->write(QStringLiteral("0123456789"), InfoLevel);
        QCOMPARE(readFile(logPath()), QByteArray("0123456789\n").repeated(5));
        QCOMPARE(folderState().size(), 1);
    }

    void unopenableLogReportsWithoutLineEnd()
    {
        const QString path = mDir->filePath(QStringLiteral("missing-folder/log.txt"));
        DestinationPtr dest;
        // Both the creation and a write are captured. The comparison with a single message
        // therefore also shows that the write adds no second one.
        const QByteArray err = captureStandardError([&] {
            dest = DestinationFactory::MakeFileDestination(path, EnableLogRotation, MaxSizeBytes(100),
                                                           MaxOldLogCount(3));
            dest->write(QStringLiteral("lost"), InfoLevel);
        });
        QCOMPARE(err, QByteArray("QsLog: could not open log file ") + path.toLocal8Bit());
        QVERIFY(!dest->isValid());
    }

    // Something other than a file at the log path (a FIFO would block the opening for
    // good): reported, never written, never rotated aside; a symbolic link to a file is
    // followed.
    void onlyRegularFilesAreWritten_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("written");
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("link to a file") << "link" << true;
    }

    void onlyRegularFilesAreWritten()
    {
        QFETCH(QString, kind);
        QFETCH(bool, written);
        // This file does not exist yet, so the link made below points to nothing until the
        // destination opens it and thereby creates the target.
        const QString target = mDir->filePath(QStringLiteral("elsewhere.txt"));
        if (kind == "fifo")
            QCOMPARE(mkfifo(QFile::encodeName(logPath()).constData(), 0600), 0);
        else if (kind == "folder")
            QVERIFY(QDir().mkdir(logPath()));
        else
            QVERIFY(QFile::link(target, logPath()));
        DestinationPtr dest;
        // Five lines of 10 bytes against a limit of 10 would rotate a regular log, so a missing .1
        // shows that a FIFO or folder was not moved.
        const QByteArray err = captureStandardError([&] {
            dest = makeRotating(10, 3);
            for (int i = 0; i < 5; ++i)
                dest->write(QStringLiteral("0123456789"), InfoLevel);
        });
        QCOMPARE(dest->isValid(), written);
        QCOMPARE(QFileInfo::exists(logPath() + QStringLiteral(".1")), written);
        if (written) {
            QVERIFY(err.isEmpty());
            // The first line went where the link led; the link itself was rotated aside.
            QCOMPARE(readFile(target), QByteArray("0123456789\n"));
            QCOMPARE(readFile(logPath()), QByteArray("0123456789\n").repeated(2));
            return;
        }
        // Only the start is compared, because the reason after the colon may differ between a FIFO
        // and a folder.
        QVERIFY2(err.startsWith("QsLog: could not open log file " + logPath().toLocal8Bit() + ": "), err);
        const QFileInfo left(logPath());
        QVERIFY(left.exists() && !left.isFile());
    }

    // A backup that cannot move up is reported; the rest of the shift goes on.
    void failedRenamesAreReportedAndShiftGoesOn()
    {
        writeFile(logPath() + QStringLiteral(".1"), "1");
        writeFile(logPath() + QStringLiteral(".2"), "2");
        writeFile(logPath(), "current");
        FailingRenameStrategy strategy;
        // Moving .2 to .3 and the log to .1 will fail, while .1 to .2 succeeds and replaces the
        // "2" there. That leaves "current" in the log and "1" in .2.
        strategy.failingSources = QStringList{QStringLiteral("log.txt.2"), QStringLiteral("log.txt")};
        strategy.setBackupCount(3);
        strategy.setInitialInfo(logPath(), 7);
        const QByteArray err = captureStandardError([&] { strategy.rotate(); });
        // The two messages follow each other with nothing between them, as neither ends in a line
        // break. Their order is the order of the shift, highest number first.
        QCOMPARE(err, QByteArray("QsLog: could not rename backup ") + (logPath() + ".2").toLocal8Bit()
                          + " to " + (logPath() + ".3").toLocal8Bit() + "QsLog: could not rename log "
                          + logPath().toLocal8Bit() + " to " + (logPath() + ".1").toLocal8Bit());
        QCOMPARE(folderState(), (QStringList{"log.txt=current", "log.txt.2=1"}));
    }

private:
    QScopedPointer<QTemporaryDir> mDir;
};

QTEST_GUILESS_MAIN(TestLogDest)
#include "tst_logdest.moc"
