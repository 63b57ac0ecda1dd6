// The logger's line format, its filter at the log site and its destination list.
#include "QsLog.h"
#include "QsLogDestFunctor.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using namespace QsLogging;

namespace {

// Both lists get one entry per line, so the same index belongs to the same line. They have no
// lock: the tests read them after flushLogger(), when the writer is done.
QStringList gCaptured;
QList<int> gCapturedLevels;

void capture(const QString& line, Level level)
{
    gCaptured << line;
    gCapturedLevels << level;
}

// destroyInstance() waits for every queued line, so it doubles as "flush" here.
void flushLogger()
{
    // The next Logger::instance() makes a new logger with the default level and no destinations,
    // so a test that logs again after a flush has to add its destination again.
    Logger::destroyInstance();
}

// The text after "<prefix> <date> <time> ".
QString messageOf(const QString& line)
{
    // Split at blanks, fields 0 to 2 are prefix, date and time. Everything from field 3 on is
    // returned, including further blanks and the one at the end.
    return line.section(QLatin1Char(' '), 3);
}

// Counts how often a log statement really evaluated the value it was given.
int gSideEffects = 0;
int sideEffect()
{
    ++gSideEffects;
    return 42;
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    // Level and destinations belong to the one shared logger, so it is destroyed here to keep
    // settings of one test out of the next.
    void init()
    {
        gCaptured.clear();
        gCapturedLevels.clear();
        gSideEffects = 0;
        Logger::destroyInstance();
    }

    void lineFormat_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("letter");
        QTest::newRow("trace") << int(TraceLevel) << "T";
        QTest::newRow("debug") << int(DebugLevel) << "D";
        QTest::newRow("info") << int(InfoLevel) << "I";
        QTest::newRow("warning") << int(WarnLevel) << "W";
        QTest::newRow("error") << int(ErrorLevel) << "E";
        QTest::newRow("fatal") << int(FatalLevel) << "F";
        // A line built with OffLevel is still written, but has no letter after the prefix.
        QTest::newRow("off, built directly") << int(OffLevel) << "";
    }

    void lineFormat()
    {
        QFETCH(int, level);
        QFETCH(QString, letter);
        Logger::instance().setLoggingLevel(TraceLevel);
        Logger::instance().addDestination(DestinationFactory::MakeFunctorDestination(capture));
        // Built by hand instead of through a QLOG macro, so that any level can be passed, OffLevel
        // included. The temporary ends with this statement, before the flush.
        Logger::Helper(Level(level)).stream() << "hello";
        flushLogger();

        QCOMPARE(gCaptured.size(), 1);
        // The letter is optional to let the OffLevel row match; the captured group is then empty.
        // The blank before the end is the one QDebug adds after each item.
        const QRegularExpression format(QStringLiteral(
            "^\\[v7\\.6\\.0312\\]([TDIWEF]?) \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} hello $"));
        const QRegularExpressionMatch match = format.match(gCaptured.first());
        QVERIFY2(match.hasMatch(), qPrintable(gCaptured.first()));
        QCOMPARE(match.captured(1), letter);
        // The destination gets the level as a separate argument as well, and it has to agree with
        // the letter in the text.
        QCOMPARE(gCapturedLevels.first(), level);
    }

    void timeStampIsNow()
    {
        Logger::instance().addDestination(DestinationFactory::MakeFunctorDestination(capture));
        const QDateTime before = QDateTime::currentDateTime();
        QLOG_INFO() << "x";
        flushLogger();
        // The prefix "[v7.6.0312]" has 11 characters, followed by the letter and a blank, so the
        // time stamp starts at 13. Date, blank and time with milliseconds take 10 + 1 + 12 = 23.
        const QDateTime stamped = QDateTime::fromString(gCaptured.first().mid(13, 23),
                                                        QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        QVERIFY(stamped.isValid());
        // The difference may have either sign, hence qAbs(); the 2 seconds leave room for a slow
        // machine.
        QVERIFY(qAbs(stamped.msecsTo(before)) < 2000);
    }

    // What QDebug makes of the inserted values is the message, trailing blank included.
    void messageText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        QTest::newRow("literal") << "literal" << "abc ";
        QTest::newRow("string value quoted") << "qstring" << "\"abc\" ";
        // Literals and numbers appear bare, while a QString gets quotes and has the quote inside
        // it escaped.
        QTest::newRow("several items") << "mixed" << "port 8121 true \"a\\\"b\" ";
        // Text that looks like a QString::arg() placeholder must come through unchanged; a line
        // put together with chained arg() calls could replace it.
        QTest::newRow("placeholders kept") << "percent" << "%1 %2 \"%3\" ";
    }

    void messageText()
    {
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        Logger::instance().addDestination(DestinationFactory::MakeFunctorDestination(capture));
        // The inserted values differ in type and cannot share a data column, so the row names a
        // kind and the statement is chosen here.
        if (kind == QLatin1String("literal"))
            QLOG_INFO() << "abc";
        else if (kind == QLatin1String("qstring"))
            QLOG_INFO() << QString("abc");
        else if (kind == QLatin1String("mixed"))
            QLOG_INFO() << "port" << 8121 << true << QString("a\"b");
        else
            QLOG_INFO() << "%1 %2" << QString("%3");
        flushLogger();
        QCOMPARE(gCaptured.size(), 1);
        QCOMPARE(messageOf(gCaptured.first()), expected);
    }

    // A site below the level builds nothing: its values are not even evaluated.
    void filteredAtSite_data()
    {
        QTest::addColumn<int>("threshold");
        QTest::addColumn<int>("expectedLines");
        // The test logs one line each at debug, info and error. The trace threshold lets all 3
        // pass, info 2, error 1 and off none.
        QTest::newRow("trace passes all") << int(TraceLevel) << 3;
        QTest::newRow("info drops debug") << int(InfoLevel) << 2;
        QTest::newRow("error keeps error") << int(ErrorLevel) << 1;
        QTest::newRow("off drops all") << int(OffLevel) << 0;
    }

    void filteredAtSite()
    {
        QFETCH(int, threshold);
        QFETCH(int, expectedLines);
        Logger::instance().setLoggingLevel(Level(threshold));
        QCOMPARE(int(Logger::instance().loggingLevel()), threshold);
        Logger::instance().addDestination(DestinationFactory::MakeFunctorDestination(capture));
        QLOG_DEBUG() << sideEffect();
        QLOG_INFO() << sideEffect();
        QLOG_ERROR() << sideEffect();
        flushLogger();
        QCOMPARE(gCaptured.size(), expectedLines);
        QCOMPARE(gSideEffects, expectedLines);
    }

    void defaultLevelIsInfo()
    {
        // Holds only on a new logger, which init() ensures by destroying the one before.
        QCOMPARE(Logger::instance().loggingLevel(), InfoLevel);
    }

    void destinationsAddedTwiceAndRemoved()
    {
        const DestinationPtr dest = DestinationFactory::MakeFunctorDestination(capture);
        Logger& logger = Logger::instance();
        logger.addDestination(dest);
        logger.addDestination(dest);
        // This destination wraps the same function but is another object. Removal goes by the
        // object, so both entries of dest stay and the line arrives twice.
        logger.removeDestination(DestinationFactory::MakeFunctorDestination(capture)); // never added
        QLOG_INFO() << "twice";
        flushLogger();
        QCOMPARE(gCaptured.size(), 2);

        gCaptured.clear();
        Logger::instance().addDestination(dest);
        Logger::instance().addDestination(dest);
        // One call removes one of the two entries, not both, so the line still arrives once.
        Logger::instance().removeDestination(dest);
        QLOG_INFO() << "once";
        flushLogger();
        QCOMPARE(gCaptured.size(), 1);
    }

    // Lines go to the destinations listed when the writer writes them; none are kept.
    void lineWithoutDestinationsIsNotKept()
    {
        QLOG_INFO() << "lost";
        // The flush has to come before the destination is added. A line still waiting at that
        // point could otherwise reach the new destination and make the count 2.
        Logger::destroyInstance(); // written, to nobody
        Logger::instance().addDestination(DestinationFactory::MakeFunctorDestination(capture));
        QLOG_INFO() << "kept";
        flushLogger();
        QCOMPARE(gCaptured.size(), 1);
        QVERIFY(gCaptured.first().endsWith(QLatin1String("kept ")));
    }

    void levelFromLogMessage_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("ok");
        QTest::newRow("error letter") << "E something" << int(ErrorLevel) << true;
        // The first character alone decides; no blank has to follow it.
        QTest::newRow("trace letter") << "Tx" << int(TraceLevel) << true;
        QTest::newRow("case-sensitive") << "debug" << int(OffLevel) << false;
        // A complete log line starts with "[" and not with its letter, so it is not recognised.
        QTest::newRow("whole line") << "[v7.6.0312]D 2026-01-01 00:00:00.000 x" << int(OffLevel) << false;
        QTest::newRow("empty") << "" << int(OffLevel) << false;
    }

    void levelFromLogMessage()
    {
        QFETCH(QString, text);
        QFETCH(int, level);
        QFETCH(bool, ok);
        // Starts as the opposite of the expected result, so the check fails unless the function
        // sets the flag, on failure as well as on success.
        bool converted = !ok;
        QCOMPARE(int(Logger::levelFromLogMessage(text, &converted)), level);
        QCOMPARE(converted, ok);
        QCOMPARE(int(Logger::levelFromLogMessage(text)), level);
    }

    // The function hears trace lines; the signal only the levels above trace.
    void functorTraceRule()
    {
        DestinationPtr dest = DestinationFactory::MakeFunctorDestination(capture);
        // QSignalSpy records in the thread that emits, so its entries are complete once the flush
        // returns, without running the event loop.
        QSignalSpy spy(static_cast<FunctorDestination*>(dest.data()), &FunctorDestination::logMessageReady);
        Logger::instance().setLoggingLevel(TraceLevel);
        Logger::instance().addDestination(dest);
        QLOG_TRACE() << "t";
        QLOG_DEBUG() << "d";
        flushLogger();
        QCOMPARE(gCaptured.size(), 2);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.first().at(1).toInt(), int(DebugLevel));
    }

    void functorToReceiverIsQueuedToItsThread()
    {
        DestinationPtr dest = DestinationFactory::MakeFunctorDestination(this, SLOT(onLine(QString,int)));
        Logger::instance().addDestination(dest);
        QLOG_INFO() << "via slot";
        flushLogger();
        // The flush ensures that the line was written, but the call of the slot is still queued to
        // this thread. QTRY_COMPARE processes events until it has run.
        QTRY_COMPARE(mSlotLines.size(), 1);
        QCOMPARE(mSlotThread, QThread::currentThread());
    }

public slots:
    // A public slot because QtTest treats private slots as test functions. The thread it runs on
    // is kept to show that the call did not happen on the writer's.
    void onLine(const QString& line, int)
    {
        mSlotLines << line;
        mSlotThread = QThread::currentThread();
    }

private:
    QStringList mSlotLines;
    QThread* mSlotThread = nullptr;
};

QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
