// The delay monitor: the ping-output table, and the measuring loop against a fake "ping"
// first on PATH whose answer the test changes while the monitor runs.
#include "networkmonitor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <mutex>
#include <vector>

namespace {

// Checks how ping output becomes a delay in milliseconds, and when the running monitor reports
// one. A shell script named ping, placed first on PATH, stands in for the tool: it logs its
// arguments to one file and prints the contents of another. The test steers the monitor by
// swapping the printed file and follows it by counting logged lines. Script, monitor thread and
// test thread thus meet only in the temporary directory and in a locked list of emitted delays.
// PATH has to be set before the first ping and is put back at the end.
const char kFakePing[] =
    "#!/bin/sh\n"
    "echo \"$*\" >> \"$FAKE_PING_DIR/calls\"\n"
    "cat \"$FAKE_PING_DIR/output\" 2>/dev/null\n";

const char kAnswer[] =
    "PING 198.18.5.5 (198.18.5.5) 56(84) bytes of data.\n"
    "64 bytes from 198.18.5.5: icmp_seq=1 ttl=64 time=12.5 ms\n\n"
    "--- 198.18.5.5 ping statistics ---\n"
    "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
    "rtt min/avg/max/mdev = 12.500/12.500/12.500/0.000 ms\n";

// The summary's "time 2030ms" has no '=' and must not be taken for a delay; this output counts as
// 3000.
const char kNoAnswer[] =
    "PING 198.18.5.5 (198.18.5.5) 56(84) bytes of data.\n\n"
    "--- 198.18.5.5 ping statistics ---\n"
    "3 packets transmitted, 0 received, 100% packet loss, time 2030ms\n";

// Emissions seen on the monitor's thread, read on the test's.
class Delays
{
public:
    void add(int ms)
    {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(ms);
    }
    // Returns a copy made under the lock, so the caller can go through it while the monitor's
    // thread adds more.
    std::vector<int> all() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }

private:
    mutable std::mutex mutex;
    std::vector<int> values;
};

} // namespace

class TestNetworkMonitor : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QByteArray oldPath;

    // Writes the new output beside the old one and renames it, so the script never prints a
    // half-written file. QFile::rename does not overwrite, hence the remove first; "|| true" lets
    // the first call pass, when there is nothing to remove.
    void answer(const QByteArray& output)
    {
        QFile file(dir.filePath(QStringLiteral("output.new")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(output);
        file.close();
        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("output"))) || true);
        QVERIFY(file.rename(dir.filePath(QStringLiteral("output"))));
    }

    // One entry per run of the script, with its arguments joined by blanks. Before the first run
    // the log does not exist, which reads as an empty list.
    QStringList calls() const
    {
        QFile file(dir.filePath(QStringLiteral("calls")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Waits until the fake has been run `more` further times.
    bool waitForCalls(int more)
    {
        const int target = calls().size() + more;
        QElapsedTimer clock;
        clock.start();
        while (calls().size() < target) {
            if (clock.elapsed() > 15000)
                return false;
            QThread::msleep(20);
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        const QString bin = dir.filePath(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(bin));
        QFile fake(bin + QStringLiteral("/ping"));
        QVERIFY(fake.open(QIODevice::WriteOnly));
        fake.write(kFakePing);
        fake.close();
        QVERIFY(fake.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        oldPath = qgetenv("PATH");
        // Putting the directory in front makes a search for "ping" find the script before the
        // system's tool. Child processes inherit both variables.
        qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);
        qputenv("FAKE_PING_DIR", QFile::encodeName(dir.path()));
    }

    void cleanupTestCase()
    {
        qputenv("PATH", oldPath);
    }

    void delayFromOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<int>("ms");
        QTest::newRow("fraction dropped") << QString::fromLatin1(kAnswer) << 12;
        QTest::newRow("below one ms") << "64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=0.042 ms" << 0;
        // Slow replies come without a fraction; read as the whole number, not as 1.
        QTest::newRow("no fraction") << "64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=123 ms" << 123;
        // A decimal comma, as some locales print it, ends the whole number just as a point does.
        QTest::newRow("comma fraction") << "icmp_seq=1 ttl=64 time=7,25 ms" << 7;
        QTest::newRow("first of two") << "time=4.1 ms\ntime=9.9 ms" << 4;
        QTest::newRow("no reply") << QString::fromLatin1(kNoAnswer) << 3000;
        QTest::newRow("unreachable") << "From 198.18.0.1 icmp_seq=1 Destination Host Unreachable" << 3000;
        QTest::newRow("empty") << QString() << 3000;
        QTest::newRow("no unit") << "time=12.5" << 3000;
        // The number does not fit an int, so it counts as no answer instead of overflowing.
        QTest::newRow("too large") << "time=99999999999.1 ms" << 3000;
    }

    void delayFromOutput()
    {
        QFETCH(QString, output);
        QFETCH(int, ms);
        QCOMPARE(NetworkMonitor::delayFromPingOutput(output), ms);
    }

    void pingRunsTheToolWithAnArgumentList()
    {
        QTextCodec* gbk = QTextCodec::codecForName("GBK");
        QVERIFY(gbk);
        // The bytes are GBK, not UTF-8, so the delay has to be found among localized text: 7.3
        // gives 7.
        answer(gbk->fromUnicode(QStringLiteral("来自 198.18.5.5 的回复 time=7.3 ms\n")));
        NetworkMonitor monitor;
        const int before = calls().size();
        QCOMPARE(monitor.ping(QStringLiteral("198.18.5.5")), 7);
        QCOMPARE(calls().mid(before), QStringList{QStringLiteral("198.18.5.5 -c 1 -w 3")});
        // An address that would read as an option is never handed to ping.
        QCOMPARE(monitor.ping(QStringLiteral("-f")), 3000);
        // Still only one more line in the log: "-f" was turned down without starting a process.
        QCOMPARE(calls().size(), before + 1);
    }

    void reportsOnlyAfterAFirstAnswer()
    {
        Delays delays;
        NetworkMonitor monitor;
        // A direct connection runs the lambda on the emitting thread; a queued one would wait for
        // an event loop that waitForCalls does not run. Delays is declared before the monitor so
        // that it outlives it.
        connect(&monitor, &NetworkMonitor::EventNetworkDelay, &monitor,
                [&delays](int ms) { delays.add(ms); }, Qt::DirectConnection);
        answer(kNoAnswer);
        const int before = calls().size();
        monitor.start();

        // No target: it only idles.
        QThread::msleep(1500);
        QCOMPARE(calls().size(), before);

        monitor.setTargetIp(QStringLiteral("198.18.5.5"));
        QCOMPARE(monitor.targetIp(), QStringLiteral("198.18.5.5"));
        // The script logs a run as it starts, so with measurements made one after another, the
        // second line means the first has finished.
        QVERIFY(waitForCalls(2));
        QVERIFY(delays.all().empty());

        answer(kAnswer);
        QTRY_VERIFY_WITH_TIMEOUT(!delays.all().empty(), 10000);
        QCOMPARE(delays.all().back(), 12);

        answer(kNoAnswer);
        // Once the target has answered, a lost reply is reported as 3000 and no longer kept
        // silent.
        QTRY_VERIFY_WITH_TIMEOUT(delays.all().back() == 3000, 10000);

        // A new target has not answered yet: silence again.
        monitor.setTargetIp(QStringLiteral("198.18.5.6"));
        QVERIFY(waitForCalls(1)); // may still be the old target's measurement
        // Counted only after one further run, since the old target's last measurement may still
        // add a delay.
        const size_t seen = delays.all().size();
        QVERIFY(waitForCalls(2));
        QCOMPARE(delays.all().size(), seen);

        QElapsedTimer clock;
        clock.start();
        monitor.stop();
        QVERIFY(clock.elapsed() < 3000);
        for (const QString& call : calls().mid(before))
            QVERIFY2(call == QLatin1String("198.18.5.5 -c 1 -w 3") || call == QLatin1String("198.18.5.6 -c 1 -w 3"),
                     qPrintable(call));
    }
};

QTEST_GUILESS_MAIN(TestNetworkMonitor)
#include "tst_networkmonitor.moc"
