// Running an outside tool: its standard output comes back whole (also when it is larger
// than a pipe holds), its standard input is empty, a tool that cannot be started gives
// nothing, and a tool still running at the time limit is killed with what it wrote so far
// returned; how it ended (its status, the limit, a signal) comes with it. No child is left
// behind.
#include "common.h"

#include <QElapsedTimer>
#include <QtTest>

#include <sys/wait.h>

#include <cerrno>

class RunProgramTest : public QObject
{
    Q_OBJECT

private slots:
    void outputAndEnd_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("withinMs");

        QTest::newRow("arguments passed as they are")
            << "printf" << QStringList {"%s|%s", "a b", "$HOME;x"} << 5000 << QByteArray("a b|$HOME;x") << 5000;
        QTest::newRow("standard input is empty") << "cat" << QStringList() << 5000 << QByteArray() << 5000;
        QTest::newRow("missing tool") << "tvc-no-such-tool" << QStringList() << 5000 << QByteArray() << 5000;
        QTest::newRow("killed at the limit, output so far kept")
            << "sh" << QStringList {"-c", "echo part; exec sleep 20"} << 300 << QByteArray("part\n") << 3000;
        QTest::newRow("no limit waits for the end")
            << "sh" << QStringList {"-c", "sleep 0.3; echo done"} << -1 << QByteArray("done\n") << 5000;
    }

    void outputAndEnd()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, timeoutMs);
        QFETCH(QByteArray, expected);
        QFETCH(int, withinMs);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(runProgram(program, arguments, timeoutMs), expected);
        QVERIFY2(clock.elapsed() < withinMs, qPrintable(QString::number(clock.elapsed())));
        // Every child was waited for.
        errno = 0;
        QCOMPARE(waitpid(-1, nullptr, WNOHANG), -1);
        QCOMPARE(errno, ECHILD);
    }

    // How it ended: only a tool that exited by itself with status 0 answered, whatever the
    // others wrote.
    void ending_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("timedOut");
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<QByteArray>("output");

        QTest::newRow("status 0") << "sh" << QStringList {"-c", "echo yes"} << 5000 << true << false << 0 << QByteArray("yes\n");
        QTest::newRow("an error status, output and all")
            << "sh" << QStringList {"-c", "echo half; exit 1"} << 5000 << true << false << 1 << QByteArray("half\n");
        QTest::newRow("ended by a signal") << "sh" << QStringList {"-c", "kill -9 $$"} << 5000 << true << false << -1
                                           << QByteArray();
        QTest::newRow("killed at the limit")
            << "sh" << QStringList {"-c", "echo part; exec sleep 20"} << 300 << true << true << -1 << QByteArray("part\n");
        QTest::newRow("missing tool") << "tvc-no-such-tool" << QStringList() << 5000 << false << false << -1 << QByteArray();
    }

    void ending()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, timeoutMs);
        QFETCH(bool, started);
        QFETCH(bool, timedOut);
        QFETCH(int, exitStatus);
        QFETCH(QByteArray, output);
        const ProgramRun run = runProgramWithStatus(program, arguments, timeoutMs);
        QCOMPARE(run.started, started);
        QCOMPARE(run.timedOut, timedOut);
        QCOMPARE(run.exitStatus, exitStatus);
        QCOMPARE(run.output, output);
        QCOMPARE(run.succeeded(), started && !timedOut && exitStatus == 0);
    }

    void largeOutput()
    {
        // Far more than a pipe's 64 KiB: the reading never stalls the tool.
        const QByteArray output = runProgram("head", {"-c", "1000000", "/dev/zero"}, 10000);
        QCOMPARE(output.size(), 1000000);
        QCOMPARE(output.count('\0'), 1000000);
    }
};

QTEST_GUILESS_MAIN(RunProgramTest)
#include "tst_runprogram.moc"
