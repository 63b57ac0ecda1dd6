// The record of what the program changed in the user's sound server, against recording
// fakes of pactl and pacmd: what the exit puts back (however slowly the server answers),
// what it hands to the put-back process when the server hangs, what a start puts back after
// a run that never reached its exit, and that nothing is changed before it is on record.
// The put-back process is this test program started anew, as it is the program itself in
// the program: its main() looks for the put-back first, as the program's does.
#include "common.h"
#include "fakepulsetools.h"
#include "pulseaudiochanges.h"
#include "soundputback.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <QSemaphore>

#include <limits>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The exit's budget for the sound server where it is not what a case is about: what a loaded
// machine needs for the calls, so that the exit puts back by itself.
const int kUnhurriedMs = 120000;

// How long a case waits for what must come (the fake's log line, a process's end): what a
// loaded machine may take. Only a failing case waits it out.
const int kEventWaitMs = 60000;

// The tool runner of a case whose fake server does not answer a call: the call gets at most
// limitMs, counted from when the fake has logged it, since runProgramWithStatus ends a call at
// its limit only once watch is back. A limit counted from the start could end the fake on a
// loaded machine before it had logged the call, and the case would read a log without it.
PulseAudioChanges::ToolRunner limitFromTheLogLine(const FakeTools& tools, int limitMs = std::numeric_limits<int>::max())
{
    return [&tools, limitMs](const QString& program, const QStringList& arguments, int callLimitMs,
                             const std::function<void(qint64)>& watch) {
        const QString line = (QStringList(program) + arguments).join(' ');
        const int before = tools.calls().count(line);
        return runProgramWithStatus(program, arguments, qMin(callLimitMs, limitMs), [&](qint64 pid) {
            watch(pid);
            if (pid >= 0)
                tools.waitForCall(line, before + 1, kEventWaitMs);
        });
    };
}

const QString kModules = "17\tmodule-null-sink\tsink_name=MiravaAudio\n"
                         "18\tmodule-loopback\tsink=MiravaAudio\n";

// The record of the start-up's changes (kModules loaded, our sink and monitor the defaults),
// as a run leaves it.
const QByteArray kStartupRecord = R"({"modules":[{"index":17,"name":"module-null-sink","argument":"sink_name=MiravaAudio"},)"
                                  R"({"index":18,"name":"module-loopback","argument":"sink=MiravaAudio"}],"defaults":[)"
                                  R"({"kind":"source","previous":"mic","set":"Speaker.monitor"},)"
                                  R"({"kind":"sink","previous":"Speaker","set":"MiravaAudio"}]})";

// The changes the start-up makes, as a run leaves them in its record.
void makeStartupChanges(PulseAudioChanges& changes)
{
    changes.noteDefault(PulseAudioChanges::DefaultSource, "mic", "Speaker.monitor");
    changes.noteDefault(PulseAudioChanges::DefaultSink, "Speaker", "MiravaAudio");
    changes.loadModule("start-up", {"module-null-sink", "sink_name=MiravaAudio"});
    changes.loadModule("start-up", {"module-loopback", "sink=MiravaAudio"});
}

// The fakes answer as the server does while the start-up's changes are in place.
void answerWithStartupChanges(FakeTools& tools)
{
    tools.answer(QString(), "MiravaAudio", "17", "18");
    tools.answerFile("default_source", "Speaker.monitor\n");
    tools.answerFile("modules", kModules);
}

// The start-up's changes made and on record in the runtime folder, the fakes answering as the
// server does while they are in place; the record's path.
QString recordStartupChanges(FakeTools& tools)
{
    answerWithStartupChanges(tools);
    const QString record = tools.runtimeFolder() + "/tolvekcast-soundchanges.json";
    PulseAudioChanges::instance().setRecordFile(record);
    makeStartupChanges(PulseAudioChanges::instance());
    return record;
}

// The exit's put-back when our sink and monitor are still the defaults.
const QStringList kExitPutBack{"pactl get-default-source", "pactl set-default-source mic",
                               "pactl get-default-sink", "pactl set-default-sink Speaker",
                               "pactl unload-module 18", "pactl unload-module 17"};

// A cast's own module, the call that loads it, and the put-back of a record that holds it
// beside the start-up's changes (its index found in the server's listing).
const QStringList kCastModule{"module-null-sink", "sink_name=MiravaSink"};
const QString kCastModuleCall = "pactl load-module module-null-sink sink_name=MiravaSink";
const QStringList kPutBackWithCastModule = QStringList{"pactl list short modules"} + kExitPutBack.mid(0, 4)
    + QStringList{"pactl unload-module 30"} + kExitPutBack.mid(4);

// The fakes' answers while a cast worker's call is in flight at the exit.
void answerForCallInFlight(FakeTools& tools)
{
    answerWithStartupChanges(tools);
    tools.answerFile("modules", kModules + "30\tmodule-null-sink\tsink_name=MiravaSink\n");
}

QJsonObject readRecord(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

// The index the record at path gives the module with these arguments; -2 when it names
// none.
int recordedIndex(const QString& path, const QString& argument)
{
    for (const QJsonValue& entry : readRecord(path)["modules"].toArray()) {
        if (entry.toObject()["argument"].toString() == argument)
            return entry.toObject()["index"].toInt(-2);
    }
    return -2;
}

// The handover records in folder.
QStringList handOverRecords(const QString& folder)
{
    return QDir(folder).entryList({"tolvekcast-soundchanges.handover-*.json"}, QDir::Files);
}

// A call into the server on a thread of its own, as a cast worker's; however the case ends,
// the fakes answer and the thread is joined.
struct ServerCall {
    ServerCall(FakeTools& fakes, std::function<void()> call)
        : tools(fakes)
        , thread(std::move(call))
    {
    }
    ~ServerCall()
    {
        if (thread.joinable())
            answerAndJoin();
    }
    // The server answers; the call ends, with whatever it records.
    void answerAndJoin()
    {
        tools.answerFile("hang", "");
        thread.join();
    }
    FakeTools& tools;
    std::thread thread;
};

// The status of the put-back process once it has ended, within timeoutMs; -1 when it has
// not (then it is ended here).
int waitForProcess(qint64 pid, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    int status = 0;
    while (clock.elapsed() < timeoutMs) {
        if (waitpid(pid_t(pid), &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
        QThread::msleep(20);
    }
    kill(pid_t(pid), SIGKILL);
    waitpid(pid_t(pid), &status, 0);
    return -1;
}

// Set (to the record's path): this test program is the exiting program of
// callOutlivesTheExit.
const char* const kExitingVariable = "TST_SOUND_CHANGES_EXITING";

// The exiting program: makes the start-up's changes, lets a cast worker's call wait for
// the server, hands over at the exit, prints the put-back process's id and ends, with
// the worker still waiting (as a process ends: its threads end with it).
int exitWithCallInFlight(const QString& record)
{
    PulseAudioChanges& changes = PulseAudioChanges::instance();
    changes.setRecordFile(record);
    makeStartupChanges(changes);
    const QString log = qEnvironmentVariable("FAKE_LOG");
    QFile::remove(log);
    QFile hang(qEnvironmentVariable("FAKE_DIR") + "/hang");
    if (!hang.open(QIODevice::WriteOnly) || hang.write("1") != 1)
        return 1;
    hang.close();
    std::thread([] { PulseAudioChanges::instance().loadModule("cast", kCastModule); }).detach();
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo(log).size() == 0 && clock.elapsed() < 30000)
        QThread::msleep(20);
    const PulseAudioChanges::HandOver handed = changes.restore();
    std::printf("%lld\n", static_cast<long long>(handed.process));
    std::fflush(stdout);
    ::_exit(handed.process > 0 ? 0 : 1);
}

// Set (to the runtime folder): this test program, in a mount namespace of its own, is a run
// whose runtime folder fills up (fullRuntimeFolder).
const char* const kFullFolderVariable = "TST_SOUND_CHANGES_FULL_FOLDER";

QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// Fills the file system of folder to its last byte.
void fillUp(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder + "/filler").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    for (const int size : {65536, 4096, 1}) {
        const QByteArray block(size, '\0');
        while (::write(fd, block.constData(), size_t(size)) == size) {
        }
    }
    ::close(fd);
}

// The run of fullRuntimeFolder: its runtime folder a small file system of its own, which is
// full once the start-up's changes are on record. Prints what each step gave, and the
// put-back process's id; the exit's end is its own.
int runWithFullFolder(const QString& folder)
{
    if (::mount("tst-full-folder", QFile::encodeName(folder).constData(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
        std::printf("mount failed: %s\n", std::strerror(errno));
        return 1;
    }
    PulseAudioChanges& changes = PulseAudioChanges::instance();
    const QString record = folder + "/tolvekcast-soundchanges.json";
    changes.setRecordFile(record);
    makeStartupChanges(changes);
    const QByteArray before = fileContent(record);
    fillUp(folder);
    const bool noted = changes.noteDefault(PulseAudioChanges::DefaultSink, "Speaker", "MiravaSink");
    const int loaded = changes.loadModule("cast", kCastModule);
    const bool kept = fileContent(record) == before;
    // The failed writes' files, each removed: a full folder is not made fuller.
    const int temporaries = QDir(folder).entryList({"*.new-*"}, QDir::Files | QDir::Hidden).size();
    QFile hang(qEnvironmentVariable("FAKE_DIR") + "/hang");
    if (!hang.open(QIODevice::WriteOnly) || hang.write("1") != 1)
        return 1;
    hang.close();
    const PulseAudioChanges::HandOver handed = changes.restore(300);
    const QStringList handOvers = handOverRecords(folder);
    const bool handedWhole = handOvers.size() == 1 && fileContent(folder + "/" + handOvers.first()) == before;
    std::printf("noted %d loaded %d kept %d temporaries %d handed_whole %d put_back %lld\n", int(noted), loaded,
                int(kept), temporaries, int(handedWhole), static_cast<long long>(handed.process));
    std::fflush(stdout);
    ::_exit(0);
}

} // namespace

class TestPulseAudioChanges : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // The record is process-wide: each case starts from nothing, with no record file.
        forgetChanges();
        // A case that failed half-way ends its put-back process here.
        for (const qint64 pid : qAsConst(putBacks)) {
            if (pid > 0)
                waitForProcess(pid, 0);
        }
        putBacks.clear();
        // What callOutlivesTheExit adopted: the exiting program's tool calls, once ended.
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    // The record follows every change and is gone once everything is put back.
    void recordFollowsTheChanges()
    {
        FakeTools tools;
        tools.answer(QString(), "MiravaAudio", "17", "18");
        tools.answerFile("default_source", "Speaker.monitor\n");
        const QString record = tools.dataFolder() + "/soundchanges.json";
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        changes.setRecordFile(record);
        QVERIFY(!QFile::exists(record));
        makeStartupChanges(changes);

        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(saved["modules"].toArray().size(), 2);
        QCOMPARE(saved["modules"].toArray()[1].toObject()["index"].toInt(), 18);
        QCOMPARE(saved["modules"].toArray()[1].toObject()["argument"].toString(), QString("sink=MiravaAudio"));
        QCOMPARE(saved["defaults"].toArray().size(), 2);

        tools.clear();
        QCOMPARE(changes.restore(PulseAudioChanges::kSoundToolTimeoutMs, kUnhurriedMs).process, -1);
        QCOMPARE(tools.calls(), kExitPutBack);
        QVERIFY(!QFile::exists(record));
    }

    // The exit gives the sound server its budget (2 s) in all, with the usual limits, and
    // hands the rest over: a loaded machine's server (seconds a call) and one that does not
    // answer at all cost a quit the same short time. The put-back process then puts
    // everything back, however slowly the server answers.
    void exitIsBounded_data()
    {
        QTest::addColumn<QString>("slowness"); // an answer file of the fake, and its text
        QTest::addColumn<QString>("text");
        QTest::newRow("loaded machine: 1.5 s a module's unloading") << "slow_unload-module" << "1.5";
        QTest::newRow("server does not answer") << "hang" << "1";
    }

    void exitIsBounded()
    {
        QFETCH(QString, slowness);
        QFETCH(QString, text);
        FakeTools tools;
        const QString record = recordStartupChanges(tools);
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        tools.answerFile(qPrintable(slowness), text);
        tools.clear();
        QElapsedTimer clock;
        clock.start();
        const PulseAudioChanges::HandOver handed = changes.restore();
        const qint64 took = clock.elapsed();
        putBacks << handed.process;
        const QStringList atExit = tools.calls();
        qInfo("the exit took %lld ms, %d calls", took, int(atExit.size()));
        // Far below one call's own limit (10 s), which a hung server used to cost.
        QVERIFY2(took < 6000, qPrintable(QString::number(took)));
        QVERIFY(handed.process > 0);
        QCOMPARE(atExit, kExitPutBack.mid(0, atExit.size()));

        ::close(handed.exitFd);
        tools.answerFile("hang", "");
        QCOMPARE(waitForPutBack(handed.process, 30000), 0);
        QCOMPARE(tools.calls().mid(atExit.size()), QStringList{"pactl list short modules"} + kExitPutBack);
        QVERIFY(!QFile::exists(record));
        QCOMPARE(handOverRecords(tools.runtimeFolder()), QStringList());
        forgetChanges();
    }

    // The server stops answering during the exit's put-back: nothing is dropped, the record
    // goes to the put-back process under a handover name, and that process puts everything
    // back once the server answers (which may be long after the exit).
    void hungServerAtExitIsHandedOver()
    {
        FakeTools tools;
        const QString record = recordStartupChanges(tools);
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        const QJsonObject before = readRecord(record);
        tools.clear();
        tools.answerFile("hang", "1");
        PulseAudioChanges::setToolRunner(limitFromTheLogLine(tools));
        const PulseAudioChanges::HandOver handed = changes.restore(300);
        PulseAudioChanges::setToolRunner({});
        putBacks << handed.process;
        QVERIFY(handed.process > 0);
        QCOMPARE(tools.calls(), QStringList{"pactl get-default-source"}); // then nothing more here
        QVERIFY(!QFile::exists(record));
        const QStringList handedOver = handOverRecords(tools.runtimeFolder());
        QCOMPARE(handedOver.size(), 1);
        const QString handOverPath = tools.runtimeFolder() + "/" + handedOver.first();
        QCOMPARE(readRecord(handOverPath), before);
        // No change and no call once handed over (the put-back process waits for the exit's
        // end: putBackWaitsForTheExitsEnd).
        QCOMPARE(changes.loadModule("cast", {"module-null-sink", "sink_name=MiravaSink"}), -1);
        QVERIFY(!changes.noteDefault(PulseAudioChanges::DefaultSink, "Speaker", "MiravaSink"));
        // The record went to it locked: a start in the meantime leaves it alone.
        QCOMPARE(PulseAudioChanges::restoreLeftovers(record, 300, 300), PulseAudioChanges::LeftoversHeld);
        QCOMPARE(readRecord(handOverPath), before);
        QCOMPARE(tools.calls().size(), 1);

        // The exit ends; the put-back process asks the server, which still hangs: the record stays.
        ::close(handed.exitFd);
        QVERIFY(tools.waitForCall("pactl list short modules", 1, kEventWaitMs));
        QCOMPARE(readRecord(handOverPath), before);
        tools.answerFile("hang", "");
        QCOMPARE(waitForPutBack(handed.process, kEventWaitMs), 0);
        QCOMPARE(tools.calls().mid(1), QStringList{"pactl list short modules"} + kExitPutBack);
        QVERIFY(!QFile::exists(handOverPath));
        forgetChanges();
    }

    // A call that the server does not answer (an error status, or what is no answer) is
    // never read as an answer. At the exit, it hands the rest over with the record whole:
    // nothing it names is taken for put back. In the put-back process (here after an exit on
    // a hung server) it is not read as "nothing loaded" either: a stopped server makes pactl
    // fail that way once it has waited 30 s ("Connection failure: Timeout", status 1, no
    // output). The put-back process asks again and again while the server fails, the record
    // kept, and puts everything back once it answers.
    void aFailedCallIsNoAnswer_data()
    {
        QTest::addColumn<bool>("atExit");  // or in the put-back process only
        QTest::addColumn<QString>("file"); // an answer file of the fake while the server fails
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("answering"); // that file once it answers (empty: none)
        QTest::addColumn<QString>("call");      // the call that fails
        QTest::newRow("exit: a default not named, status 1")
            << true << "fail_get-default-source" << "1" << "" << "pactl get-default-source";
        QTest::newRow("exit: a default named by nothing")
            << true << "default" << "\n" << "MiravaAudio\n" << "pactl get-default-sink";
        QTest::newRow("exit: a default not set") << true << "fail_set-default-sink" << "1" << "" << "pactl set-default-sink Speaker";
        QTest::newRow("exit: an unloading fails") << true << "fail_unload-module" << "1" << "" << "pactl unload-module 18";
        QTest::newRow("put-back: every call fails") << false << "fail" << "1" << "" << "pactl list short modules";
        QTest::newRow("put-back: the module listing fails") << false << "fail_list" << "1" << "" << "pactl list short modules";
        QTest::newRow("put-back: the module listing is none")
            << false << "modules" << "Connection failure: Timeout\n" << kModules << "pactl list short modules";
    }

    void aFailedCallIsNoAnswer()
    {
        QFETCH(bool, atExit);
        QFETCH(QString, file);
        QFETCH(QString, failing);
        QFETCH(QString, answering);
        QFETCH(QString, call);
        FakeTools tools;
        const QString record = recordStartupChanges(tools);
        const QJsonObject before = readRecord(record);
        tools.answerFile(atExit ? qPrintable(file) : "hang", failing);
        tools.clear();
        const PulseAudioChanges::HandOver handed =
            PulseAudioChanges::instance().restore(atExit ? PulseAudioChanges::kSoundToolTimeoutMs : 300, kUnhurriedMs);
        putBacks << handed.process;
        QVERIFY(handed.process > 0);
        if (atExit)
            QCOMPARE(tools.calls().last(), call); // nothing asked after it
        const QStringList handedOver = handOverRecords(tools.runtimeFolder());
        QCOMPARE(handedOver.size(), 1);
        const QString handOverPath = tools.runtimeFolder() + "/" + handedOver.first();
        QCOMPARE(readRecord(handOverPath), before);
        if (!atExit) {
            tools.answerFile(qPrintable(file), failing);
            tools.answerFile("hang", "");
        }

        ::close(handed.exitFd);
        expectAskedAgain(tools, call, handed.process, handOverPath, before);
        if (QTest::currentTestFailed())
            return;
        tools.answerFile(qPrintable(file), answering);
        QCOMPARE(waitForPutBack(handed.process, 20000), 0);
        expectLastRoundWhole(tools);
        QVERIFY(!QFile::exists(handOverPath));
    }

    // What a start left on record for later (the server did not answer then) the exit puts
    // back only within its own budget, and without waiting for a record a put-back process
    // holds: a quit is quick whatever the leftovers. What the exit cannot do stays on record
    // for the next start.
    void exitLeavesLeftoversToLater_data()
    {
        QTest::addColumn<bool>("held");    // a put-back process at work holds the leftover
        QTest::addColumn<QString>("slow"); // seconds each module listing takes
        QTest::addColumn<QStringList>("afterOwn"); // the calls after the exit's own
        QTest::newRow("a put-back process holds it") << true << "" << QStringList();
        QTest::newRow("a slow server") << false << "8" << QStringList{"pactl list short modules"};
    }

    void exitLeavesLeftoversToLater()
    {
        QFETCH(bool, held);
        QFETCH(QString, slow);
        QFETCH(QStringList, afterOwn);
        FakeTools tools;
        recordStartupChanges(tools);
        const QString leftover = tools.runtimeFolder() + "/tolvekcast-soundchanges.handover-99-1.json";
        const QByteArray content = R"({"modules":[{"index":18,"name":"module-loopback","argument":"sink=MiravaAudio"}],"defaults":[]})";
        QFile file(leftover);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const int holder = ::open(QFile::encodeName(leftover).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(holder >= 0);
        if (held)
            QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        tools.answerFile("slow_list", slow);
        tools.clear();
        QElapsedTimer clock;
        clock.start();
        const PulseAudioChanges::HandOver handed = PulseAudioChanges::instance().restore();
        const qint64 took = clock.elapsed();
        ::close(holder);
        putBacks << handed.process;
        qInfo("the exit took %lld ms", took);
        // The exit's budget is 2 s; a held record would have it wait 20 s, a slow listing 8 s.
        QVERIFY2(took < 6000, qPrintable(QString::number(took)));
        if (handed.process < 0) // (on a loaded machine the budget may end before the leftover)
            QCOMPARE(tools.calls(), kExitPutBack + afterOwn);
        QCOMPARE(fileContent(leftover), content);
    }

    // The put-back process begins only once the exit is over (the exit may still write the
    // record), and waits for that a bounded time: an exit that never ends leaves the record
    // for the next start, which puts it back.
    void putBackWaitsForTheExitsEnd()
    {
        FakeTools tools;
        const QString record = recordStartupChanges(tools);
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        tools.answerFile("hang", "1");
        const PulseAudioChanges::HandOver handed = changes.restore(300, 2000, 1500);
        putBacks << handed.process;
        QVERIFY(handed.process > 0);
        // The server answers again at once; the exit does not end.
        tools.answerFile("hang", "");
        tools.clear();
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(waitForPutBack(handed.process, 20000), 1);
        qInfo("the put-back process gave up %lld ms after the handover", clock.elapsed());
        ::close(handed.exitFd);
        QCOMPARE(tools.calls(), QStringList());
        const QStringList kept = handOverRecords(tools.runtimeFolder());
        QCOMPARE(kept.size(), 1);

        forgetChanges();
        tools.clear();
        QCOMPARE(PulseAudioChanges::restoreLeftovers(record), PulseAudioChanges::LeftoversPutBack);
        QCOMPARE(tools.calls(), QStringList{"pactl list short modules"} + kExitPutBack);
        QCOMPARE(handOverRecords(tools.runtimeFolder()), QStringList());
    }

    // The put-back process is patient with a server that does not answer, but not for ever:
    // once its patience is over (3 min; here less) it ends and leaves the record as it was,
    // for the next start, which puts everything back once the server answers. A record
    // removed then would leave the program's sink as the user's for good. The server stays
    // silent throughout: to the put-back process's own calls, or to the exit's call that the
    // process waits for before its own.
    void silentServerOutlastsThePutBack_data()
    {
        QTest::addColumn<bool>("callInFlight");
        QTest::newRow("its own calls get no answer") << false;
        QTest::newRow("the exit's call still waits for the server") << true;
    }

    void silentServerOutlastsThePutBack()
    {
        QFETCH(bool, callInFlight);
        const int kShortPatienceMs = 1500;
        FakeTools tools;
        answerWithStartupChanges(tools);
        const QString path = tools.runtimeFolder() + "/tolvekcast-soundchanges.handover-5-1.json";
        QFile written(path);
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(kStartupRecord);
        written.close();
        // The exit's call stays in the server (which answers any other) as long as the case lasts.
        QProcess call;
        QList<int> calls;
        if (callInFlight) {
            tools.answerFile("hang_load-module", "1");
            call.start("pactl", kCastModuleCall.split(' ').mid(1));
            QVERIFY(call.waitForStarted(kEventWaitMs));
            const int callFd = int(::syscall(SYS_pidfd_open, pid_t(call.processId()), 0));
            QVERIFY(callFd >= 0);
            calls << callFd;
        } else {
            tools.answerFile("hang", "1");
        }
        // Handed over as the exit does: the record locked, the calls in flight given.
        const int recordFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(recordFd >= 0);
        QCOMPARE(::flock(recordFd, LOCK_EX | LOCK_NB), 0);
        const PulseAudioChanges::HandOver handed = SoundPutBack::start(path, recordFd, calls, kEventWaitMs, kShortPatienceMs);
        ::close(recordFd);
        for (const int fd : qAsConst(calls))
            ::close(fd);
        putBacks << handed.process;
        QVERIFY(handed.process > 0);
        ::close(handed.exitFd);
        QCOMPARE(waitForPutBack(handed.process, kEventWaitMs), 1);
        QCOMPARE(fileContent(path), kStartupRecord);
        QVERIFY(tools.calls().filter(QRegularExpression("unload-module|set-default")).isEmpty());

        // The server answers again: the next start puts back what the record names.
        tools.answerFile("hang", "");
        tools.answerFile("hang_load-module", "");
        if (callInFlight)
            QVERIFY(call.waitForFinished(kEventWaitMs));
        tools.clear();
        QCOMPARE(PulseAudioChanges::restoreLeftovers(tools.runtimeFolder() + "/tolvekcast-soundchanges.json"),
                 PulseAudioChanges::LeftoversPutBack);
        QCOMPARE(tools.calls(), QStringList{"pactl list short modules"} + kExitPutBack);
        QCOMPARE(handOverRecords(tools.runtimeFolder()), QStringList());
    }

    // A cast worker is blocked in the server when the exit begins: the exit asks the server
    // nothing and hands over at once. Here the call ends before the exit does; the module it
    // loaded is on the handed-over record, by name and arguments, and the put-back process
    // finds it once the exit is over.
    void callInFlightHandsOverAtOnce()
    {
        FakeTools tools;
        const QString record = recordStartupChanges(tools);
        answerForCallInFlight(tools);
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        tools.clear();
        tools.answerFile("hang", "1");
        ServerCall worker(tools, [&changes] { changes.loadModule("cast", kCastModule); });
        QTRY_COMPARE_WITH_TIMEOUT(tools.calls().size(), 1, 10000);

        QElapsedTimer clock;
        clock.start();
        const PulseAudioChanges::HandOver handed = changes.restore();
        const qint64 took = clock.elapsed();
        putBacks << handed.process;
        qInfo("exit with a call in flight: %lld ms", took);
        QVERIFY(handed.process > 0);
        // Bounded: no call of its own (each would wait for the server's limit, 10 s).
        QVERIFY2(took < 3000, qPrintable(QString::number(took)));
        QCOMPARE(tools.calls(), QStringList{kCastModuleCall});
        const QStringList handedOver = handOverRecords(tools.runtimeFolder());
        QCOMPARE(handedOver.size(), 1);
        const QString handOverPath = tools.runtimeFolder() + "/" + handedOver.first();

        tools.answerFile("null_index", "30\n");
        worker.answerAndJoin();
        // The record stays as it was handed over, held by the put-back process, which finds
        // the module by its name and arguments.
        QCOMPARE(recordedIndex(handOverPath, "sink_name=MiravaSink"), -1);
        QCOMPARE(PulseAudioChanges::restoreLeftovers(record, 300, 300), PulseAudioChanges::LeftoversHeld);
        QVERIFY(!QFile::exists(record));
        ::close(handed.exitFd);
        QCOMPARE(waitForPutBack(handed.process, 20000), 0);
        QCOMPARE(tools.calls().mid(1), kPutBackWithCastModule);
        QVERIFY(!QFile::exists(handOverPath));
        forgetChanges();
    }

    // The exiting program ends while its worker still waits for the server (the worker
    // ends with it). The put-back process waits for that call first, so that the module
    // it loads reaches the server before the put-back's own calls, and then finds it by
    // its name and arguments: its index never reached the record. The exiting program
    // is this test program started anew; this process adopts the put-back process it
    // leaves behind, so as to wait for it.
    void callOutlivesTheExit()
    {
        FakeTools tools;
        answerForCallInFlight(tools);
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        QProcess exiting;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kExitingVariable, tools.runtimeFolder() + "/tolvekcast-soundchanges.json");
        exiting.setProcessEnvironment(environment);
        exiting.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        exiting.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(exiting.waitForFinished(60000));
        QCOMPARE(exiting.exitCode(), 0);
        bool ok = false;
        const qint64 process = exiting.readAllStandardOutput().trimmed().toLongLong(&ok);
        QVERIFY(ok && process > 0);
        putBacks << process;
        QCOMPARE(tools.calls(), QStringList{kCastModuleCall});
        const QStringList handedOver = handOverRecords(tools.runtimeFolder());
        QCOMPARE(handedOver.size(), 1);
        const QString handOverPath = tools.runtimeFolder() + "/" + handedOver.first();
        QCOMPARE(recordedIndex(handOverPath, "sink_name=MiravaSink"), -1);

        // The exit is over; the put-back process still waits for the call.
        QTest::qWait(1000);
        QCOMPARE(tools.calls().size(), 1);
        tools.answerFile("null_index", "30\n");
        tools.answerFile("hang", "");
        QCOMPARE(waitForPutBack(process, 20000), 0);
        QCOMPARE(tools.calls().mid(1), kPutBackWithCastModule);
        QVERIFY(!QFile::exists(handOverPath));
    }

    // The last call to the server took all its time, and none has answered since (a worker
    // between two calls that both wait for it): the exit hands over at once as well.
    void lateLastCallHandsOverAtOnce()
    {
        FakeTools tools;
        const QString record = recordStartupChanges(tools);
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        tools.clear();
        tools.answerFile("hang", "1");
        // The worker's call reaches its limit (10 s, here less) and ends: nothing in flight any more.
        PulseAudioChanges::setToolRunner(limitFromTheLogLine(tools, 300));
        std::thread worker([] { PulseAudioChanges::pactl({"list", "short", "sinks"}); });
        worker.join();
        PulseAudioChanges::setToolRunner({});
        QCOMPARE(tools.calls(), QStringList{"pactl list short sinks"});
        tools.clear();
        QElapsedTimer clock;
        clock.start();
        const PulseAudioChanges::HandOver handed = changes.restore();
        putBacks << handed.process;
        QVERIFY(handed.process > 0);
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(tools.calls(), QStringList());
        ::close(handed.exitFd);
        tools.answerFile("hang", "");
        QCOMPARE(waitForPutBack(handed.process, 20000), 0);
        QCOMPARE(tools.calls(), QStringList{"pactl list short modules"} + kExitPutBack);
        forgetChanges();
    }

    // Another thread's call is under way from before its process starts: an exit that comes
    // just then hands over at once, as once the process runs, and asks the server nothing
    // itself (it would wait on a hung server). The call, once it has its process, is ended:
    // the put-back process does not know of it.
    void callStartingAtTheExitIsUnderWay()
    {
        FakeTools tools;
        const QString record = recordStartupChanges(tools);
        answerForCallInFlight(tools);
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        tools.clear();
        QSemaphore starting;
        QSemaphore go;
        PulseAudioChanges::setToolRunner([&](const QString& program, const QStringList& arguments, int limitMs,
                                             const std::function<void(qint64)>& watch) {
            starting.release();
            go.acquire();
            return runProgramWithStatus(program, arguments, limitMs, watch);
        });
        std::thread worker([&changes] { changes.loadModule("cast", kCastModule); });
        const bool held = starting.tryAcquire(1, 10000);
        PulseAudioChanges::setToolRunner({}); // the exit's own calls, if any, run as usual
        const PulseAudioChanges::HandOver handed = held ? changes.restore() : PulseAudioChanges::HandOver();
        const QStringList atExit = tools.calls();
        go.release();
        worker.join();
        putBacks << handed.process;
        QVERIFY(held);
        QVERIFY(handed.process > 0);
        QCOMPARE(atExit, QStringList());
        ::close(handed.exitFd);
        QCOMPARE(waitForPutBack(handed.process, 20000), 0);
        QCOMPARE(handOverRecords(tools.runtimeFolder()), QStringList());
        forgetChanges();
    }

    // Another thread's call has started (its load-module is on its way to the server) but
    // has no process id yet when the exit hands over: the hand-over waits for the id (up to
    // kCallIdWaitMs), so that the call goes on and the put-back process waits for it too. Here
    // the server loads the module late, once it answers again after the exit, and only then
    // ends the call: the put-back process must look at the server after that, and so find
    // the module and unload it. The runner holds the id from the call's start until the
    // exit's hand-over has begun (its record moved aside), and then kIdHeldMs: a hand-over
    // that waited less would end the call once it got its id.
    void callBetweenItsStartAndItsIdIsHandedOver()
    {
        // Far more than a thread is kept from running between two steps on a loaded machine,
        // and far less than the hand-over's wait (1 s).
        const int kIdHeldMs = 300;
        FakeTools tools;
        recordStartupChanges(tools);
        answerForCallInFlight(tools);
        tools.answerFile("modules", kModules);
        tools.answerFile("loaded_modules", kModules + "30\tmodule-null-sink\tsink_name=MiravaSink\n");
        tools.answerFile("null_index", "30\n");
        tools.answerFile("hang", "1");
        tools.clear();
        QSemaphore started;
        QSemaphore go;
        QSemaphore idGiven;
        // The call ends when the case lets the server answer, never at its limit.
        PulseAudioChanges::setToolRunner([&](const QString& program, const QStringList& arguments, int,
                                             const std::function<void(qint64)>& watch) {
            return runProgramWithStatus(program, arguments, kEventWaitMs, [&](qint64 pid) {
                if (pid >= 0) {
                    started.release();
                    go.acquire();
                }
                watch(pid);
                if (pid >= 0)
                    idGiven.release();
            });
        });
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        int loaded = -2;
        ServerCall worker(tools, [&] { loaded = changes.loadModule("cast", kCastModule); });
        const bool held = started.tryAcquire(1, kEventWaitMs);
        std::thread letGo([&] {
            QElapsedTimer waited;
            waited.start();
            while (handOverRecords(tools.runtimeFolder()).isEmpty() && !waited.hasExpired(kEventWaitMs))
                QThread::msleep(5);
            QThread::msleep(kIdHeldMs);
            go.release();
        });
        const PulseAudioChanges::HandOver handed =
            held ? changes.restore(PulseAudioChanges::kSoundToolTimeoutMs, kUnhurriedMs) : PulseAudioChanges::HandOver();
        PulseAudioChanges::setToolRunner({});
        letGo.join();
        putBacks << handed.process;
        QVERIFY(held);
        QVERIFY(handed.process > 0);
        // The hand-over has the call's id by now, or has ended the call at it.
        QVERIFY(idGiven.tryAcquire(1, kEventWaitMs));
        ::close(handed.exitFd);
        worker.answerAndJoin();
        // Not ended: the server loaded the module and said so.
        QCOMPARE(loaded, 30);
        QCOMPARE(waitForPutBack(handed.process, kEventWaitMs), 0);
        // The exit asked the server nothing itself; the put-back process, only once the call was over.
        const QStringList calls = tools.calls();
        QVERIFY2(calls == QStringList{kCastModuleCall} + kPutBackWithCastModule, qPrintable(calls.join(", ")));
        QCOMPARE(handOverRecords(tools.runtimeFolder()), QStringList());
    }

    // The put-back process takes only a handover record of the runtime folder: the variable
    // that names it cannot steer it to any other file.
    void putBackTakesOnlyItsOwnRecords_data()
    {
        QTest::addColumn<QString>("path"); // "RUNTIME" and "DATA" stand for the folders
        QTest::newRow("the data folder") << "DATA/tolvekcast-soundchanges.handover-1-1.json";
        QTest::newRow("the usual record") << "RUNTIME/tolvekcast-soundchanges.json";
        QTest::newRow("another name") << "RUNTIME/settings.ini";
        QTest::newRow("out through ..") << "RUNTIME/../data/tolvekcast-soundchanges.handover-1-1.json";
        QTest::newRow("relative") << "tolvekcast-soundchanges.handover-1-1.json";
    }

    void putBackTakesOnlyItsOwnRecords()
    {
        QFETCH(QString, path);
        FakeTools tools;
        tools.answer(QString(), "MiravaAudio");
        tools.answerFile("modules", kModules);
        path.replace("RUNTIME", tools.runtimeFolder()).replace("DATA", tools.dataFolder());
        const QByteArray content = R"({"modules":[{"index":18,"name":"module-loopback","argument":"sink=MiravaAudio"}],"defaults":[]})";
        // A relative path is the put-back process's working folder's: the data folder.
        for (const QString& file : {path, tools.dataFolder() + "/tolvekcast-soundchanges.handover-1-1.json"}) {
            QFile record(QDir(tools.dataFolder()).filePath(file));
            QVERIFY(record.open(QIODevice::WriteOnly));
            record.write(content);
        }
        // Started as the exit starts it, its record's descriptor and the exit's pipe given.
        const QString home = QDir::currentPath();
        QDir::setCurrent(tools.dataFolder());
        const int recordFd = ::open(QFile::encodeName(QDir(tools.dataFolder()).filePath(path)).constData(), O_RDONLY | O_CLOEXEC);
        const PulseAudioChanges::HandOver handed = SoundPutBack::start(path, recordFd, {}, 20000);
        QDir::setCurrent(home);
        ::close(recordFd);
        QVERIFY(handed.process > 0);
        ::close(handed.exitFd);
        QCOMPARE(waitForProcess(handed.process, 20000), 2);
        QCOMPARE(tools.calls(), QStringList());
        QVERIFY(QFile::exists(QDir(tools.dataFolder()).filePath(path)));
    }

    // The file at the handed-over record's name is no longer the one the exit locked when the
    // put-back process gets to it: what is there now is taken only if it is this user's own
    // regular file, not reached through a link. Here it names the user's own loopback and
    // monitor, which stay as they are.
    void putBackLeavesAFileSwappedInAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("another user's file") << "foreign";
        QTest::newRow("a link to a file of ours") << "link";
    }

    void putBackLeavesAFileSwappedInAlone()
    {
        QFETCH(QString, kind);
        if (kind == "foreign" && ::geteuid() != 0)
            QSKIP("handing a file to another user needs root");
        FakeTools tools;
        tools.answer(QString(), "Speaker");
        tools.answerFile("default_source", "Speaker.monitor\n");
        tools.answerFile("modules", kModules);
        const QString path = tools.runtimeFolder() + "/tolvekcast-soundchanges.handover-5-1.json";
        const QString swapped = tools.runtimeFolder() + "/swapped.json";
        QFile handed(path);
        QVERIFY(handed.open(QIODevice::WriteOnly));
        handed.write(R"({"modules":[],"defaults":[]})");
        handed.close();
        QFile other(swapped);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write(R"({"modules":[{"index":18,"name":"module-loopback","argument":"sink=MiravaAudio"}],)"
                    R"("defaults":[{"kind":"source","previous":"mic","set":"Speaker.monitor"}]})");
        other.close();
        // Handed over as the exit does: the record locked, the process waiting for the exit's end.
        const int recordFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(recordFd >= 0);
        QCOMPARE(::flock(recordFd, LOCK_EX | LOCK_NB), 0);
        const PulseAudioChanges::HandOver process = SoundPutBack::start(path, recordFd, {}, 20000);
        ::close(recordFd);
        putBacks << process.process;
        QVERIFY(process.process > 0);
        if (kind == "foreign") {
            QCOMPARE(::chown(QFile::encodeName(swapped).constData(), 65534, 65534), 0);
            QCOMPARE(::rename(QFile::encodeName(swapped).constData(), QFile::encodeName(path).constData()), 0);
        } else {
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::link(swapped, path));
        }
        struct stat facts;
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &facts), 0);
        ::close(process.exitFd);
        QCOMPARE(waitForPutBack(process.process, 20000), 1);
        QVERIFY(tools.calls().filter(QRegularExpression("unload-module|set-default")).isEmpty());
        struct stat after;
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &after), 0);
        QCOMPARE(after.st_ino, facts.st_ino);
    }

    // A run that was killed: the next start's look at its record puts back exactly what
    // its own exit would have.
    void leftoversAreTakenBack_data()
    {
        QTest::addColumn<QString>("modules");       // what pactl lists now
        QTest::addColumn<QString>("currentSink");
        QTest::addColumn<QString>("currentSource");
        QTest::addColumn<QStringList>("expected"); // after the look at the modules

        QTest::newRow("everything still as the run left it")
            << kModules << "MiravaAudio" << "Speaker.monitor" << kExitPutBack;
        QTest::newRow("server restarted: the indices name other modules")
            << "17\tmodule-bluetooth-policy\t\n18\tmodule-loopback\tsink=Elsewhere\n"
            << "MiravaAudio" << "Speaker.monitor" << QStringList(kExitPutBack.mid(0, 4));
        QTest::newRow("the user has chosen other defaults since")
            << kModules << "Headset" << "Headset.mic"
            << QStringList{"pactl get-default-source", "pactl get-default-sink", "pactl unload-module 18",
                           "pactl unload-module 17"};
        QTest::newRow("one module already gone")
            << "18\tmodule-loopback\tsink=MiravaAudio\n" << "Speaker" << "mic"
            << QStringList{"pactl get-default-source", "pactl get-default-sink", "pactl unload-module 18"};
    }

    void leftoversAreTakenBack()
    {
        QFETCH(QString, modules);
        QFETCH(QString, currentSink);
        QFETCH(QString, currentSource);
        QFETCH(QStringList, expected);
        FakeTools tools;
        tools.answer(QString(), "Speaker", "17", "18");
        const QString record = tools.dataFolder() + "/soundchanges.json";
        PulseAudioChanges::instance().setRecordFile(record);
        makeStartupChanges(PulseAudioChanges::instance());
        // The run dies here: its record stays, nothing is put back.
        QFile::copy(record, record + ".kept");
        forgetChanges();
        QFile::remove(record);
        QFile::rename(record + ".kept", record);

        tools.answerFile("modules", modules);
        tools.answerFile("default", currentSink + "\n");
        tools.answerFile("default_source", currentSource + "\n");
        tools.clear();
        QCOMPARE(PulseAudioChanges::restoreLeftovers(record), PulseAudioChanges::LeftoversPutBack);
        QCOMPARE(tools.calls(), QStringList{"pactl list short modules"} + expected);
        QVERIFY(!QFile::exists(record));
    }

    // The next start finds the server hung, or failing: the leftovers stay on record (nothing
    // taken for put back on a call that got no answer), out of the way of the new run's own
    // record, and that run's exit puts them back with its own.
    void leftoversOfAHungServerStayOnRecord_data()
    {
        QTest::addColumn<QString>("file"); // an answer file of the fake while the server fails
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("answering");
        QTest::addColumn<QString>("call"); // the call that gets no answer, the last one asked
        QTest::newRow("the server does not answer") << "hang" << "1" << "" << "pactl list short modules";
        QTest::newRow("the module listing fails") << "fail_list" << "1" << "" << "pactl list short modules";
        QTest::newRow("the module listing is none") << "modules" << "\n" << kModules << "pactl list short modules";
        QTest::newRow("a default not named") << "fail_get-default-source" << "1" << "" << "pactl get-default-source";
        QTest::newRow("an unloading fails") << "fail_unload-module" << "1" << "" << "pactl unload-module 18";
    }

    void leftoversOfAHungServerStayOnRecord()
    {
        QFETCH(QString, file);
        QFETCH(QString, failing);
        QFETCH(QString, answering);
        QFETCH(QString, call);
        FakeTools tools;
        answerWithStartupChanges(tools);
        const QString record = tools.runtimeFolder() + "/tolvekcast-soundchanges.json";
        QFile written(record);
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(kStartupRecord);
        written.close();
        const QJsonObject left = readRecord(record);
        tools.answerFile(qPrintable(file), failing);
        // A failing call ends by itself: only the hung server needs the call limit, short to
        // keep the row quick. That short a limit would cut a loaded machine's slow answer to
        // an earlier call and stop the undoing before the call the row fails.
        const int limitMs = file == "hang" ? 300 : PulseAudioChanges::kSoundToolTimeoutMs;
        PulseAudioChanges::setToolRunner(limitFromTheLogLine(tools));
        const PulseAudioChanges::LeftoverResult found = PulseAudioChanges::restoreLeftovers(record, limitMs);
        PulseAudioChanges::setToolRunner({});
        QCOMPARE(found, PulseAudioChanges::LeftoversKept);
        const QStringList asked = QStringList{"pactl list short modules"} + kExitPutBack;
        QCOMPARE(tools.calls(), asked.mid(0, asked.indexOf(call) + 1));
        QVERIFY(!QFile::exists(record));
        const QStringList kept = handOverRecords(tools.runtimeFolder());
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readRecord(tools.runtimeFolder() + "/" + kept.first()), left);

        // This run's own record, under the usual name, leaves it alone.
        tools.answerFile(qPrintable(file), answering);
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        changes.setRecordFile(record);
        tools.answer(QString(), "MiravaAudio", "25");
        changes.loadModule("start-up", {"module-null-sink", "sink_name=MiravaAudio"});
        QCOMPARE(readRecord(tools.runtimeFolder() + "/" + kept.first()), left);

        tools.clear();
        QCOMPARE(changes.restore(PulseAudioChanges::kSoundToolTimeoutMs, kUnhurriedMs).process, -1);
        QCOMPARE(tools.calls(), (QStringList{"pactl unload-module 25", "pactl list short modules"} + kExitPutBack));
        QVERIFY(!QFile::exists(record));
        QCOMPARE(handOverRecords(tools.runtimeFolder()), QStringList());
    }

    // A handover record that a put-back process holds is its own: a start waits for it (what
    // it is about to unload must not pass for present), and then finds it gone, or puts it
    // back itself when the process gave it up; one still held at the end of the wait is
    // reported as such, untouched.
    void heldHandOverRecordIsWaitedFor_data()
    {
        QTest::addColumn<int>("letGoMs");     // -1: held throughout
        QTest::addColumn<bool>("putBack");    // the holder removes it before letting go
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("its put-back ends") << 500 << true << int(PulseAudioChanges::NoLeftovers) << QStringList();
        QTest::newRow("its put-back gives it up") << 500 << false << int(PulseAudioChanges::LeftoversPutBack)
                                                  << QStringList{"pactl list short modules", "pactl unload-module 18"};
        QTest::newRow("held past the wait") << -1 << false << int(PulseAudioChanges::LeftoversHeld) << QStringList();
    }

    void heldHandOverRecordIsWaitedFor()
    {
        QFETCH(int, letGoMs);
        QFETCH(bool, putBack);
        QFETCH(int, result);
        QFETCH(QStringList, calls);
        FakeTools tools;
        tools.answer(QString(), "Speaker");
        tools.answerFile("default_source", "mic\n");
        tools.answerFile("modules", kModules);
        const QString handOver = tools.runtimeFolder() + "/tolvekcast-soundchanges.handover-99-1.json";
        QFile file(handOver);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"modules":[{"index":18,"name":"module-loopback","argument":"sink=MiravaAudio"}],"defaults":[]})");
        file.close();
        const int held = ::open(QFile::encodeName(handOver).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0);
        QCOMPARE(::flock(held, LOCK_EX | LOCK_NB), 0);
        // As a put-back process ends: its record removed once put back, then the lock let go.
        std::thread holder([&] {
            if (letGoMs < 0)
                return;
            QThread::msleep(ulong(letGoMs));
            if (putBack)
                QFile::remove(handOver);
            ::close(held);
        });
        QElapsedTimer clock;
        clock.start();
        const int found = PulseAudioChanges::restoreLeftovers(tools.runtimeFolder() + "/tolvekcast-soundchanges.json",
                                                              PulseAudioChanges::kSoundToolTimeoutMs, 3000);
        const qint64 took = clock.elapsed();
        holder.join();
        if (letGoMs < 0)
            ::close(held);
        QCOMPARE(found, result);
        QCOMPARE(tools.calls(), calls);
        // Not before its holder let go (or the wait ended).
        QVERIFY2(took >= (letGoMs >= 0 ? letGoMs : 3000), qPrintable(QString::number(took)));
        QCOMPARE(QFile::exists(handOver), result == PulseAudioChanges::LeftoversHeld);
    }

    void badOrMissingRecords_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no record file
        QTest::addColumn<int>("found");
        const int none = PulseAudioChanges::NoLeftovers;
        const int putBack = PulseAudioChanges::LeftoversPutBack;
        QTest::newRow("no record: a clean last exit") << QByteArray() << none;
        QTest::newRow("not JSON") << QByteArray("\x01\x02garbage") << putBack;
        QTest::newRow("names starting with a dash are never passed on")
            << QByteArray(R"({"modules":[],"defaults":[{"kind":"sink","previous":"-x","set":"MiravaAudio"}]})") << putBack;
        QTest::newRow("unknown kind, negative index")
            << QByteArray(R"({"modules":[{"index":-1,"name":"module-null-sink","argument":""}],)"
                          R"("defaults":[{"kind":"card","previous":"a","set":"b"}]})")
            << putBack;
    }

    void badOrMissingRecords()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, found);
        FakeTools tools;
        tools.answer(QString(), "MiravaAudio");
        const QString record = tools.dataFolder() + "/soundchanges.json";
        if (!content.isNull()) {
            QFile file(record);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QCOMPARE(int(PulseAudioChanges::restoreLeftovers(record)), found);
        QVERIFY(tools.calls().filter(QRegularExpression("unload-module|set-default")).isEmpty());
        QVERIFY(!QFile::exists(record));
    }

    // A runtime folder that fills up: a record that cannot be written whole is a failure, the
    // old record stays as it was (the file the new one went to removed, not left to fill the
    // folder further), and no change is made that it does not name. An exit that
    // hands over then hands over that whole record, never an empty one, and its put-back
    // process puts everything back. The run is this test program, in a mount namespace of
    // its own with a small file system on its runtime folder; this process adopts the
    // put-back process it leaves behind.
    void fullRuntimeFolder()
    {
        if (::geteuid() != 0)
            QSKIP("a file system of its own needs root, as the rig does");
        FakeTools tools;
        answerForCallInFlight(tools);
        tools.answerFile("default", "MiravaAudio\n");
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        QProcess run;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kFullFolderVariable, tools.runtimeFolder());
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        run.start("unshare", {"--mount", "--propagation", "private", "--", QCoreApplication::applicationFilePath()});
        QVERIFY(run.waitForFinished(60000));
        const QString said = QString::fromUtf8(run.readAllStandardOutput()).trimmed();
        const QRegularExpressionMatch facts = QRegularExpression(
            "^noted (\\d+) loaded (-?\\d+) kept (\\d+) temporaries (\\d+) handed_whole (\\d+) put_back (-?\\d+)$")
                                                      .match(said);
        QVERIFY2(facts.hasMatch(), qPrintable(said));
        const qint64 process = facts.captured(6).toLongLong();
        putBacks << process;
        QCOMPARE(facts.captured(1), QString("0"));  // the cast's default left alone
        QCOMPARE(facts.captured(2), QString("-1")); // its module not loaded
        QCOMPARE(facts.captured(3), QString("1"));  // the record as it was
        QCOMPARE(facts.captured(4), QString("0"));  // no partly written file left beside it
        QCOMPARE(facts.captured(5), QString("1"));  // and handed over whole
        QVERIFY(process > 0);
        QVERIFY(tools.calls().filter("MiravaSink").isEmpty());

        // The run is over: its put-back process may have made its first call already.
        tools.answerFile("hang", "");
        QCOMPARE(waitForPutBack(process, 20000), 0);
        const QStringList expected = QStringList{"pactl list short modules"} + kExitPutBack;
        const QStringList calls = tools.calls();
        QCOMPARE(calls.mid(calls.size() - expected.size()), expected);
    }

    // Only this user's own regular files are records: a link (whatever it leads to), a file
    // of another user's, one too large to be read, a FIFO are left as they are, nothing of
    // what they name is touched.
    void recordsNotOursAreLeftAlone_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        const QString handOver = "tolvekcast-soundchanges.handover-7-1.json";
        QTest::newRow("a link at a handover name") << handOver << "link";
        QTest::newRow("a link at the usual name") << "tolvekcast-soundchanges.json" << "link";
        QTest::newRow("another user's file") << handOver << "foreign";
        QTest::newRow("too large to be read") << handOver << "large";
        QTest::newRow("a FIFO") << handOver << "fifo";
    }

    void recordsNotOursAreLeftAlone()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        FakeTools tools;
        tools.answer(QString(), "Speaker");
        tools.answerFile("default_source", "Speaker.monitor\n");
        tools.answerFile("modules", kModules);
        // The user's own sink and monitor, as a record of ours would name them.
        QByteArray content = R"({"modules":[{"index":18,"name":"module-loopback","argument":"sink=MiravaAudio"}],)"
                             R"("defaults":[{"kind":"source","previous":"mic","set":"Speaker.monitor"}]})";
        const QString path = tools.runtimeFolder() + "/" + name;
        const QString elsewhere = tools.dataFolder() + "/record.json";
        if (kind == "large")
            content.insert(content.size() - 1, ",\"padding\":\"" + QByteArray(70000, 'x') + "\"");
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QFile file(kind == "link" ? elsewhere : path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        if (kind == "link")
            QVERIFY(QFile::link(elsewhere, path));
        if (kind == "foreign") {
            if (::geteuid() != 0)
                QSKIP("handing a file to another user needs root");
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        }
        struct stat facts;
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &facts), 0);

        PulseAudioChanges::restoreLeftovers(tools.runtimeFolder() + "/tolvekcast-soundchanges.json");
        QVERIFY(tools.calls().filter(QRegularExpression("unload-module|set-default")).isEmpty());
        struct stat after;
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &after), 0);
        QCOMPARE(after.st_ino, facts.st_ino);
        if (kind == "link")
            QCOMPARE(fileContent(elsewhere), content);
    }

    // The defaults on record are put back only on the sound server they were changed on:
    // after a restart the server's defaults are the user's new choices, even where one is
    // named as ours was. The modules are checked by name and arguments, as always.
    void defaultsOnlyOnTheirServer_data()
    {
        QTest::addColumn<QString>("cookie"); // what pactl info says at the next start
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("the same server") << "1a2b:3c4d" << QStringList{"pactl list short modules", "pactl info"} + kExitPutBack;
        QTest::newRow("the server started anew")
            << "9f9f:0001" << QStringList{"pactl list short modules", "pactl info", "pactl unload-module 18", "pactl unload-module 17"};
        QTest::newRow("the server cannot be told") << "" << QStringList{"pactl list short modules", "pactl info"} + kExitPutBack;
    }

    void defaultsOnlyOnTheirServer()
    {
        QFETCH(QString, cookie);
        QFETCH(QStringList, expected);
        FakeTools tools;
        answerWithStartupChanges(tools);
        const QString info = "Server String: /run/user/1000/pulse/native\nServer Name: pulseaudio\n"
                             "Default Sink: %1\nDefault Source: Speaker.monitor\nCookie: %2\n";
        tools.answerFile("info", info.arg("MiravaAudio", "1a2b:3c4d"));
        const QString record = tools.runtimeFolder() + "/tolvekcast-soundchanges.json";
        PulseAudioChanges::instance().setRecordFile(record);
        makeStartupChanges(PulseAudioChanges::instance());
        QCOMPARE(readRecord(record)["defaults"].toArray()[0].toObject()["server"].toString(), QString("1a2b:3c4d"));
        // The run dies here: its record stays, nothing is put back.
        const QByteArray left = fileContent(record);
        forgetChanges();
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(left);
        file.close();

        // No cookie: a listing that does not tell one server from the next.
        tools.answerFile("info", cookie.isEmpty() ? info.arg("MiravaAudio", "").section('\n', 0, 3) + "\n" : info.arg("MiravaAudio", cookie));
        tools.clear();
        QCOMPARE(PulseAudioChanges::restoreLeftovers(record), PulseAudioChanges::LeftoversPutBack);
        QCOMPARE(tools.calls(), expected);
    }

    // The cast's pair goes at the cast's own unload; the start-up's stays until the exit.
    // An unloading that fails leaves the module on record, for the exit.
    void ownersUnloadOnlyTheirOwn_data()
    {
        QTest::addColumn<bool>("fails");
        QTest::newRow("the server unloads it") << false;
        QTest::newRow("the unloading fails") << true;
    }

    void ownersUnloadOnlyTheirOwn()
    {
        QFETCH(bool, fails);
        FakeTools tools;
        tools.answer(QString(), "Speaker", "30", "31");
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        changes.setRecordFile(tools.dataFolder() + "/soundchanges.json");
        changes.loadModule("start-up", {"module-null-sink", "sink_name=MiravaAudio"});
        changes.loadModule("cast", {"module-loopback", "sink=MiravaSink"});
        tools.clear();
        tools.answerFile("fail_unload-module", fails ? "1" : "");
        changes.unloadModules("cast");
        QCOMPARE(tools.calls(), QStringList{"pactl unload-module 31"});
        QCOMPARE(recordedIndex(tools.dataFolder() + "/soundchanges.json", "sink=MiravaSink"), fails ? 31 : -2);
        tools.clear();
        tools.answerFile("fail_unload-module", "");
        changes.restore(PulseAudioChanges::kSoundToolTimeoutMs, kUnhurriedMs);
        QCOMPARE(tools.calls(), (fails ? QStringList{"pactl unload-module 31"} : QStringList()) + QStringList{"pactl unload-module 30"});
    }

    // A load-module that got no answer may have loaded the module all the same: it stays on
    // record by its name and arguments, and the exit looks for it in the server's listing.
    // One the server refused (status 1) is not loaded, and forgotten.
    void loadingWithoutAnAnswerStaysOnRecord_data()
    {
        QTest::addColumn<QString>("file"); // an answer file of the fake for the loading
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("kept");
        QTest::newRow("its limit reached") << "hang" << "1" << true;
        QTest::newRow("an answer that is no index") << "null_index" << "Welcome\n" << true;
        QTest::newRow("refused by the server: status 1") << "fail_load-module" << "1" << false;
    }

    void loadingWithoutAnAnswerStaysOnRecord()
    {
        QFETCH(QString, file);
        QFETCH(QString, text);
        QFETCH(bool, kept);
        FakeTools tools;
        const QString record = recordStartupChanges(tools);
        answerForCallInFlight(tools);
        // The loading's limit is 10 s; a server that does not answer is given less here. The
        // others answer by themselves, however slowly a loaded machine runs them.
        PulseAudioChanges::setToolRunner(limitFromTheLogLine(tools, file == "hang" ? 300 : std::numeric_limits<int>::max()));
        tools.answerFile(qPrintable(file), text);
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        QCOMPARE(changes.loadModule("cast", kCastModule), -1);
        tools.answerFile(qPrintable(file), file == "null_index" ? "30\n" : "");
        PulseAudioChanges::setToolRunner({});
        QCOMPARE(recordedIndex(record, "sink_name=MiravaSink"), kept ? -1 : -2);
        // The server answers again (else the exit would not ask it itself).
        QVERIFY(!PulseAudioChanges::sinkListing().isNull());

        tools.clear();
        QCOMPARE(changes.restore(PulseAudioChanges::kSoundToolTimeoutMs, kUnhurriedMs).process, -1);
        QCOMPARE(tools.calls(), kept ? kPutBackWithCastModule : kExitPutBack);
    }

    // Each module is on record before pactl loads it: a run killed while the tool runs
    // still leaves its name and arguments behind.
    void recordedBeforeTheChange()
    {
        FakeTools tools;
        tools.answer(QString(), "Speaker", "17", "18");
        const QString record = tools.dataFolder() + "/soundchanges.json";
        tools.watchRecord(record);
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        changes.setRecordFile(record);
        changes.loadModule("start-up", {"module-null-sink", "sink_name=MiravaAudio"});
        const QByteArray seen = tools.recordsSeen();
        const QJsonObject atLoad = QJsonDocument::fromJson(seen).object();
        QCOMPARE(atLoad["modules"].toArray().size(), 1);
        QCOMPARE(atLoad["modules"].toArray()[0].toObject()["index"].toInt(), -1);
        QCOMPARE(atLoad["modules"].toArray()[0].toObject()["argument"].toString(), QString("sink_name=MiravaAudio"));
        forgetChanges();
    }

    // Where no record can be kept (no folder for it; a second start, which has none),
    // nothing is changed: no module loaded, the caller told to leave the default alone.
    void nothingChangedWithoutRecord_data()
    {
        QTest::addColumn<QString>("record"); // relative to the data folder; empty: none
        QTest::newRow("folder missing") << "missing/soundchanges.json";
        QTest::newRow("no record at all") << "";
    }

    void nothingChangedWithoutRecord()
    {
        QFETCH(QString, record);
        FakeTools tools;
        tools.answer(QString(), "Speaker", "17", "18");
        PulseAudioChanges& changes = PulseAudioChanges::instance();
        changes.setRecordFile(record.isEmpty() ? QString() : tools.dataFolder() + "/" + record);
        tools.clear();
        QCOMPARE(changes.loadModule("start-up", {"module-null-sink", "sink_name=MiravaAudio"}), -1);
        QVERIFY(!changes.noteDefault(PulseAudioChanges::DefaultSink, "Speaker", "MiravaAudio"));
        changes.restore(PulseAudioChanges::kSoundToolTimeoutMs, kUnhurriedMs);
        QCOMPARE(tools.calls(), QStringList());
    }

    // Killed between the load and the record of its index: the next start finds the module
    // by name and arguments, the newest one that no other entry names; one whose loading
    // never happened finds nothing.
    void modulesRecordedBeforeLoadingAreFound_data()
    {
        QTest::addColumn<QString>("modules"); // what pactl lists now
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("loaded twice: the newer one")
            << "12\tmodule-null-sink\tsink_name=MiravaAudio\n17\tmodule-null-sink\tsink_name=MiravaAudio\n"
               "18\tmodule-loopback\tsink=MiravaAudio\n"
            << QStringList{"pactl unload-module 18", "pactl unload-module 17"};
        QTest::newRow("never loaded") << "18\tmodule-loopback\tsink=MiravaAudio\n"
                                      << QStringList{"pactl unload-module 18"};
        QTest::newRow("other arguments are not ours")
            << "17\tmodule-null-sink\tsink_name=Other\n18\tmodule-loopback\tsink=MiravaAudio\n"
            << QStringList{"pactl unload-module 18"};
    }

    void modulesRecordedBeforeLoadingAreFound()
    {
        QFETCH(QString, modules);
        QFETCH(QStringList, expected);
        FakeTools tools;
        tools.answer(QString(), "Speaker");
        tools.answerFile("modules", modules);
        tools.answerFile("default_source", "mic\n");
        const QString record = tools.dataFolder() + "/soundchanges.json";
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"modules":[{"index":-1,"name":"module-null-sink","argument":"sink_name=MiravaAudio"},)"
                   R"({"index":18,"name":"module-loopback","argument":"sink=MiravaAudio"}],"defaults":[]})");
        file.close();
        QCOMPARE(PulseAudioChanges::restoreLeftovers(record), PulseAudioChanges::LeftoversPutBack);
        QCOMPARE(tools.calls().filter("unload-module"), expected);
    }

private:
    // What this process still holds in memory, dropped: put back to a stand-in server that
    // answers every call (whatever the case's fakes say by now, and never the suite's own
    // sound server), with no record file.
    static void forgetChanges()
    {
        PulseAudioChanges::setToolRunner([](const QString&, const QStringList& arguments, int,
                                            const std::function<void(qint64)>&) {
            ProgramRun run;
            run.started = true;
            run.exitStatus = 0;
            if (arguments.value(0) == "list")
                run.output = "0\tmodule-native-protocol-unix\t\n";
            else if (arguments.value(0).startsWith("get-default"))
                run.output = "none\n";
            else if (arguments.value(0) == "info")
                run.output = "Server Name: stand-in\n";
            return run;
        });
        PulseAudioChanges::instance().setRecordFile(QString());
        PulseAudioChanges::instance().restore(PulseAudioChanges::kSoundToolTimeoutMs, kUnhurriedMs);
        PulseAudioChanges::setToolRunner({});
    }

    // The put-back process at work on the record at path, while call fails: it makes that
    // call again and again, and keeps the record as it was.
    void expectAskedAgain(const FakeTools& tools, const QString& call, qint64 process, const QString& path,
                          const QJsonObject& record)
    {
        QTRY_VERIFY_WITH_TIMEOUT(tools.calls().count(call) >= 3, 30000);
        QCOMPARE(::waitpid(pid_t(process), nullptr, WNOHANG), 0); // still at work
        QCOMPARE(readRecord(path), record);
    }

    // The put-back process's last round, the one the server answered throughout, put
    // everything back.
    static void expectLastRoundWhole(const FakeTools& tools)
    {
        const QStringList calls = tools.calls();
        const QStringList round = QStringList{"pactl list short modules"} + kExitPutBack;
        QVERIFY2(calls.mid(calls.size() - round.size()) == round, qPrintable(calls.join(", ")));
    }

    int waitForPutBack(qint64 pid, int timeoutMs)
    {
        putBacks.removeAll(pid);
        return waitForProcess(pid, timeoutMs);
    }

    QList<qint64> putBacks; // still to be waited for
};

int main(int argc, char** argv)
{
    if (SoundPutBack::asked())
        return SoundPutBack::run();
    if (qEnvironmentVariableIsSet(kExitingVariable))
        return exitWithCallInFlight(qEnvironmentVariable(kExitingVariable));
    if (qEnvironmentVariableIsSet(kFullFolderVariable))
        return runWithFullFolder(qEnvironmentVariable(kFullFolderVariable));
    QCoreApplication app(argc, argv);
    TestPulseAudioChanges test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_pulseaudiochanges.moc"
