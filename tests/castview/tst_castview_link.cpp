// castview keeps no logger of its own: its lines reach the one logger of the executable
// that loaded it, with the same prefix and behind the same level filter.
#include "QsLog.h"
#include "castviewlink.h"

#include <QtTest>

using namespace QsLogging;

namespace {
QStringList gLines;
void capture(const QString& line, Level) { gLines << line; }
} // namespace

class TestCastviewLink : public QObject
{
    Q_OBJECT

private slots:
    void libraryLinesReachTheProgramsLogger()
    {
        Logger::instance().setLoggingLevel(TraceLevel);
        Logger::instance().addDestination(DestinationFactory::MakeFunctorDestination(capture));
        castviewLogLinked("tst_castview_link");
        Logger::destroyInstance();
        QCOMPARE(gLines.size(), 1);
        QVERIFY(gLines.first().startsWith(QLatin1String("[v7.6.0312]D ")));
        QVERIFY(gLines.first().endsWith(QLatin1String(" castview linked into tst_castview_link ")));
    }

    void libraryObeysTheProgramsLevel()
    {
        gLines.clear();
        Logger::instance().setLoggingLevel(InfoLevel);
        Logger::instance().addDestination(DestinationFactory::MakeFunctorDestination(capture));
        castviewLogLinked("filtered");
        Logger::destroyInstance();
        QVERIFY(gLines.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCastviewLink)
#include "tst_castview_link.moc"
