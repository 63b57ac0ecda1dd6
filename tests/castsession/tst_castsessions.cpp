// The window's keeping of its cast sessions, with real sessions against a scripted receiver
// on loopback and stand-in senders, and short step limits: what acts at once during a step,
// what is kept and what a stop does to it, a cast waiting for the last one's end (started
// when it comes, or ended unstarted by a toggle), the steps that run past their limit (the
// session given up silenced and deleted once its worker ends, a cast waiting for it
// started), and the program's end with a worker that is blocked.
#include "castsessions.h"
#include "desktop_rtsp.h"
#include "scriptedreceiver.h"
#include "sessiontesthome.h"
#include "standinsenders.h"
#include "testutil/deadline.h"

#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

const QHostAddress loopback(QHostAddress::LocalHost);
// Long enough for any start on a busy machine; the tests that reach it make it short.
const int kLongLimitMs = 60000;

// The sessions of one test with what they signal, in order: "status <code>", "due",
// "overdue", "step 1" / "step 0", "screengrab". onDue stands in for the window's toggle.
struct Casts {
    StandInSenders senders;
    ScriptedReceiver receiver;
    CastSessions sessions;
    QStringList signalled;
    std::function<void()> onDue;

    Casts(const ScriptedReceiver::Script& script, int stepLimitMs, int startSpacingMs = CastSessions::kStartSpacingMs)
        : receiver(loopback, 0, script)
        , sessions(
              [this](const QString& ip) {
                  return new desktop_rtsp(ip.toLatin1().constData(), 0, 0, false, &senders, receiver.port());
              },
              stepLimitMs, startSpacingMs)
    {
        QObject::connect(&sessions, &CastSessions::status, [this](int code) { signalled << QStringLiteral("status %1").arg(code); });
        QObject::connect(&sessions, &CastSessions::keptToggleDue, [this] {
            signalled << QStringLiteral("due");
            if (onDue)
                onDue();
        });
        QObject::connect(&sessions, &CastSessions::startOverdue, [this] { signalled << QStringLiteral("overdue"); });
        QObject::connect(&sessions, &CastSessions::stepRunningChanged,
                         [this](bool running) { signalled << QStringLiteral("step %1").arg(int(running)); });
        QObject::connect(&sessions, &CastSessions::screengrabFailed, [this] { signalled << QStringLiteral("screengrab"); });
    }

    // A test that failed half-way may leave a worker held: it is let go, and its session
    // ends before what it uses goes.
    ~Casts()
    {
        senders.release();
        sessions.shutDown(15000);
    }

    void start() { sessions.start(QStringLiteral("127.0.0.1"), false, false); }
    // As the window toggles: stop a cast there is, start one otherwise.
    void toggle()
    {
        if (sessions.isCasting())
            sessions.stop();
        else
            start();
    }
    void keep(int toggles)
    {
        for (int i = 0; i < toggles; ++i)
            QVERIFY(!sessions.mayToggleNow());
    }
    // As the window asks (an invitation or approval answered): at once, or kept.
    void ask()
    {
        if (sessions.mayToggleNow())
            toggle();
    }
    // Starts a cast whose worker is then held at this sender event: the cast's session.
    desktop_rtsp* startHeldAt(const QString& event)
    {
        senders.holdAt(event);
        start();
        return senders.waitUntilHeld(10000) ? sessions.current() : nullptr;
    }
    int count(const QByteArray& method) const { return receiver.methods().count(method); }
    bool stepsOver() const { return !sessions.stepRunning(); }
};

ScriptedReceiver::Script describedLate(int delayMs, const QString& answer = QStringLiteral("allow"))
{
    ScriptedReceiver::Script script;
    script.describeDelayMs = delayMs;
    script.describe = answer;
    return script;
}

ScriptedReceiver::Script withSound()
{
    ScriptedReceiver::Script script;
    script.audioDataPort = 6300;
    return script;
}

} // namespace

class TestCastSessions : public QObject
{
    Q_OBJECT

    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        QVERIFY(prepareSessionTestHome(home));
    }

    // Asked for during a step, a toggle that ends a cast acts at once; one that starts a cast
    // while the last one still ends is kept, and what was kept adds up when that step ends: an
    // odd number acts once, an even number not at all. Meanwhile the page shows the cast only
    // when a start waits.
    void togglesDuringAStepAddUp_data()
    {
        QTest::addColumn<bool>("duringStart");
        QTest::addColumn<int>("asks");
        QTest::addColumn<bool>("shownMeanwhile");
        QTest::addColumn<bool>("castingAfter");

        QTest::newRow("a stop during a start") << true << 1 << false << false;
        QTest::newRow("a stop and a start during a start") << true << 2 << true << true;
        QTest::newRow("three during a start") << true << 3 << false << false;
        QTest::newRow("a start during a stop") << false << 1 << true << true;
        QTest::newRow("a start and a stop during a stop") << false << 2 << false << false;
    }

    void togglesDuringAStepAddUp()
    {
        QFETCH(bool, duringStart);
        QFETCH(int, asks);
        QFETCH(bool, shownMeanwhile);
        QFETCH(bool, castingAfter);

        Casts casts(describedLate(800), kLongLimitMs);
        casts.onDue = [&] { casts.toggle(); };
        casts.start();
        if (!duringStart) {
            QTRY_VERIFY_WITH_TIMEOUT(casts.count("OPTIONS") >= 1, 10000);
            casts.sessions.stop();
        }
        QVERIFY(casts.sessions.stepRunning());
        for (int i = 0; i < asks; ++i)
            casts.ask();
        QCOMPARE(casts.sessions.castShown(), shownMeanwhile);
        // A kept start acts as the ending step is over, and its own start is a step again.
        QTRY_VERIFY_WITH_TIMEOUT(casts.stepsOver(), 15000);
        const int kept = duringStart ? asks - 1 : asks;
        QCOMPARE(casts.signalled.count(QStringLiteral("due")), kept % 2);
        QCOMPARE(casts.sessions.isCasting(), castingAfter);
        casts.sessions.shutDown(10000);
    }

    // A toggle that ends a cast whose start is blocked (its worker held in the sound server,
    // the pictures already going) does not wait for the start: the senders are silenced in
    // the call itself, and the session ends in order once its worker is free.
    void aToggleThatEndsAStartSilencesAtOnce()
    {
        Casts casts(withSound(), kLongLimitMs);
        casts.onDue = [&] { casts.toggle(); };
        QPointer<desktop_rtsp> starting = casts.startHeldAt(QStringLiteral("audio start"));
        QVERIFY(starting);
        QVERIFY(casts.sessions.stepRunning());
        casts.ask();
        const QStringList atOnce = casts.senders.events();
        QVERIFY2(atOnce.contains("video silence") && atOnce.contains("audio silence"), qPrintable(atOnce.join(", ")));
        QVERIFY(!casts.sessions.isCasting());
        QVERIFY(!casts.sessions.castShown());
        casts.senders.release();
        QTRY_VERIFY_WITH_TIMEOUT(starting.isNull(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(casts.stepsOver(), 15000);
        QCOMPARE(casts.receiver.methods().last(), QByteArray("TEARDOWN"));
        QVERIFY(!casts.signalled.contains(QStringLiteral("due")));
        QCOMPARE(casts.count("DESCRIBE"), 1);
    }

    // A stop acts at once and what was kept before it is void: a start kept while the last
    // cast ended does not bring a cast back.
    void aStopVoidsWhatWasKept()
    {
        Casts casts(describedLate(800), kLongLimitMs);
        casts.onDue = [&] { casts.toggle(); };
        casts.start();
        QTRY_VERIFY_WITH_TIMEOUT(casts.count("OPTIONS") >= 1, 10000);
        casts.sessions.stop();
        casts.keep(1);
        QVERIFY(casts.sessions.castShown());
        casts.sessions.stop();
        QVERIFY(!casts.sessions.isCasting());
        QVERIFY(!casts.sessions.castShown());
        QTRY_VERIFY_WITH_TIMEOUT(casts.stepsOver(), 15000);
        QVERIFY(!casts.signalled.contains(QStringLiteral("due")));
        QVERIFY(!casts.sessions.isCasting());
        QCOMPARE(casts.count("DESCRIBE"), 1);
        casts.sessions.shutDown(10000);
    }

    // A cast asked for while the last one ends waits for that end, and starts when it comes.
    // A toggle meanwhile (an invitation or approval while a reconnect's restart waits, say)
    // ends it at once: it goes unstarted, and nothing of it reaches the receiver, then or once
    // the last one has ended.
    void aCastWaitingForAnEnd_data()
    {
        QTest::addColumn<bool>("toggled");
        QTest::newRow("starts when the end comes") << false;
        QTest::newRow("ended at once by a toggle") << true;
    }

    void aCastWaitingForAnEnd()
    {
        QFETCH(bool, toggled);

        Casts casts(ScriptedReceiver::Script(), kLongLimitMs);
        casts.onDue = [&] { casts.toggle(); };
        casts.start();
        QTRY_VERIFY_WITH_TIMEOUT(casts.count("OPTIONS") >= 1, 10000);
        casts.senders.holdAt(QStringLiteral("video stop"));
        casts.sessions.stop();
        QVERIFY(casts.senders.waitUntilHeld(10000));
        casts.start();
        if (toggled)
            casts.ask();
        const bool castingMeanwhile = casts.sessions.isCasting();
        const bool shownMeanwhile = casts.sessions.castShown();
        QTest::qWait(300);
        QCOMPARE(casts.count("DESCRIBE"), 1);
        casts.senders.release();
        QTRY_VERIFY_WITH_TIMEOUT(casts.stepsOver(), 15000);
        const int made = toggled ? 1 : 2;
        QCOMPARE(casts.receiver.connections(), made);
        QCOMPARE(casts.count("DESCRIBE"), made);
        QCOMPARE(casts.senders.events().filter(QStringLiteral("video create")).size(), made);
        QCOMPARE(castingMeanwhile, !toggled);
        QCOMPARE(shownMeanwhile, !toggled);
        QCOMPARE(casts.sessions.isCasting(), !toggled);
        QVERIFY(!casts.signalled.contains(QStringLiteral("due")));
        casts.sessions.shutDown(10000);
    }

    // A receiver that toggles again and again (approvals in a flood): every toggle that ends
    // a cast ends it at once, but a cast is launched at most once per spacing, however fast
    // the toggles come and however soon each stopped session has ended.
    void togglesFasterThanTheSpacing()
    {
        const int spacingMs = 400;
        Casts casts(ScriptedReceiver::Script(), kLongLimitMs, spacingMs);
        casts.onDue = [&] { casts.toggle(); };
        QElapsedTimer clock;
        clock.start();
        casts.start();
        int toggles = 1;
        int stoppedLate = 0;
        while (clock.elapsed() < 2000) {
            const bool casting = casts.sessions.isCasting();
            casts.ask();
            ++toggles;
            if (casting && casts.sessions.isCasting())
                ++stoppedLate;
            QTest::qWait(5);
        }
        const qint64 toggledMs = clock.elapsed();
        QCOMPARE(stoppedLate, 0);
        // Once the kept ones have acted, the cast is where each toggle taken alone leaves it.
        QTRY_VERIFY_WITH_TIMEOUT(casts.stepsOver(), 15000);
        QCOMPARE(casts.sessions.isCasting(), toggles % 2 == 1);
        casts.sessions.stop();
        QTRY_VERIFY_WITH_TIMEOUT(casts.stepsOver(), 15000);
        // What the receiver was asked: each launch connects (unless stopped before it does).
        const int casted = casts.receiver.connections();
        QVERIFY2(casted >= 2 && casted <= int(toggledMs / spacingMs) + 1,
                 qPrintable(QStringLiteral("%1 casts in %2 ms").arg(casted).arg(toggledMs)));
    }

    // Toggles that come within the spacing after a stop are kept; once it is over they add up
    // to what each one taken alone would have done: an odd number casts, an even one does not.
    void togglesKeptForTheSpacingAddUp_data()
    {
        QTest::addColumn<int>("kept");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
        QTest::newRow("three") << 3;
    }

    void togglesKeptForTheSpacingAddUp()
    {
        QFETCH(int, kept);
        Casts casts(ScriptedReceiver::Script(), kLongLimitMs, 1500);
        casts.onDue = [&] { casts.toggle(); };
        casts.start();
        casts.ask();
        QVERIFY(!casts.sessions.isCasting());
        casts.keep(kept);
        QTRY_VERIFY_WITH_TIMEOUT(casts.stepsOver(), 15000);
        QCOMPARE(casts.sessions.isCasting(), kept % 2 == 1);
        // The receiver hears the cast that runs, and no other: the first session, stopped as
        // it started, may have ended before it got to DESCRIBE.
        const int casting = kept % 2;
        QTRY_COMPARE_WITH_TIMEOUT(casts.receiver.connections() - casts.receiver.closedConnections(), casting, 5000);
        QVERIFY(casts.count("DESCRIBE") <= 1 + casting);
        QVERIFY(casts.count("DESCRIBE") >= casting);
    }

    // A start that does not come up within the limit (its worker held in the sound server)
    // is given up: reported as failed, silenced at once, and deleted once its worker ends,
    // which the casts do not wait for.
    void aStartGivenUpIsSilencedAndDeletedWhenItsWorkerEnds()
    {
        // The start's spacing within the limit: the limit ends the step.
        Casts casts(withSound(), 600, 300);
        casts.onDue = [&] { casts.toggle(); };
        QPointer<desktop_rtsp> stuck = casts.startHeldAt(QStringLiteral("audio start"));
        QVERIFY(stuck);
        QTRY_VERIFY_WITH_TIMEOUT(casts.signalled.contains(QStringLiteral("overdue")), 10000);
        QVERIFY(!casts.signalled.contains(QStringLiteral("due")));
        QVERIFY(!casts.sessions.isCasting());
        QVERIFY(casts.stepsOver());
        const QStringList atTheLimit = casts.senders.events();
        QVERIFY2(atTheLimit.contains("video silence") && atTheLimit.contains("audio silence"),
                 qPrintable(atTheLimit.join(", ")));
        QVERIFY(stuck);
        casts.senders.release();
        QTRY_VERIFY_WITH_TIMEOUT(stuck.isNull(), 15000);
        QCOMPARE(casts.receiver.methods().last(), QByteArray("TEARDOWN"));
        QCOMPARE(casts.senders.alive(), 0);
    }

    // A cast asked for while the last one ends waits for it; when that one does not end
    // within the limit (its worker held), the waiting cast starts then, not when the held
    // one is let go.
    void aCastWaitingForAnEndThatDoesNotComeStartsAtTheLimit()
    {
        Casts casts(withSound(), 1000);
        QPointer<desktop_rtsp> first = casts.startHeldAt(QStringLiteral("audio start"));
        QVERIFY(first);
        casts.sessions.stop();
        casts.start();
        QCOMPARE(casts.receiver.connections(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(casts.count("DESCRIBE") == 2, 10000);
        QVERIFY(first);
        QVERIFY(casts.sessions.isCasting());
        casts.senders.release();
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 15000);
        casts.sessions.shutDown(10000);
        QCOMPARE(casts.senders.alive(), 0);
    }

    // The program's end: a cast whose worker is free ends in order (TEARDOWN) and is deleted;
    // one whose worker is blocked is silenced and left to it after the wait, never deleted
    // under it, and counted among the workers still unjoined.
    void shutDownLeavesOnlyABlockedWorker()
    {
        const int before = desktop_rtsp::unjoinedWorkers();
        {
            Casts casts{ScriptedReceiver::Script(), kLongLimitMs};
            casts.start();
            QTRY_VERIFY_WITH_TIMEOUT(casts.count("OPTIONS") >= 1, 10000);
            QCOMPARE(casts.sessions.shutDown(10000), 0);
            QCOMPARE(casts.receiver.methods().last(), QByteArray("TEARDOWN"));
            QCOMPARE(desktop_rtsp::unjoinedWorkers(), before);
        }

        Casts blocked(withSound(), kLongLimitMs);
        QPointer<desktop_rtsp> left = blocked.startHeldAt(QStringLiteral("audio start"));
        QVERIFY(left);
        bool ended = false;
        QObject::connect(left, &desktop_rtsp::ended, [&ended] { ended = true; });
        {
            testutil::Deadline deadline("shutDown with a blocked worker", 10000);
            QCOMPARE(blocked.sessions.shutDown(300), 1);
        }
        QVERIFY(blocked.senders.events().contains("video silence"));
        QVERIFY(left);
        QCOMPARE(desktop_rtsp::unjoinedWorkers(), before + 1);
        // Once its worker is done, the session can go (the program would have ended by now).
        blocked.senders.release();
        QTRY_VERIFY_WITH_TIMEOUT(ended, 15000);
        QCOMPARE(blocked.receiver.methods().last(), QByteArray("TEARDOWN"));
        delete left.data();
        QCOMPARE(desktop_rtsp::unjoinedWorkers(), before);
    }
};

QTEST_GUILESS_MAIN(TestCastSessions)
#include "tst_castsessions.moc"
