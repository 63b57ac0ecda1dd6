// Which request each reply of the receiver answers. First the whole family of receivers the
// session reads without fault, on a simulated clock (the fuzz target explores the same family
// at random): every numbering, DESCRIBE allowed or refused, other replies that also carry
// "allow_deny_key", replies late by up to 5 s, and receivers that echo and also send a reply
// twice or one to no request. Then the receivers beyond it, reply by reply: one that never
// answers DESCRIBE, one whose answer to DESCRIBE holds no "allow_deny_key", one that answers
// DESCRIBE late while the SETUPs are answered meanwhile, a reply to no request before the
// first answer.
#include "castreplyrouter.h"
#include "castsessionmessages.h"
#include "replysimulation.h"

#include <QtTest>

#include <functional>

using Kind = CastReplyRouter::Kind;
using Outcome = CastReplyRouter::Outcome;
using ReplySimulation::Numbering;

Q_DECLARE_METATYPE(Numbering)

namespace {

// The CSeq a receiver of this numbering puts on the reply to the request numbered sequence.
int numbered(Numbering numbering, int sequence)
{
    switch (numbering) {
    case Numbering::Echo:
        return sequence;
    case Numbering::Plus:
        return sequence + 1;
    case Numbering::Minus:
        return sequence >= 1 ? sequence - 1 : CastSessionMessages::unreadableSequence;
    case Numbering::Constant:
        return 0;
    case Numbering::None:
        break;
    }
    return CastSessionMessages::noSequence;
}

// A reply with that body; describeAnswer: it carries "allow_deny_key", a refusal when the body
// is "deny".
CastReplyRouter::Reply reply(int cseq, const QByteArray& body, bool describeAnswer = false)
{
    return CastReplyRouter::Reply{cseq, describeAnswer, describeAnswer && body == "deny",
                                  "RTSP/1.0 200 OK\r\nCSeq: " + QByteArray::number(cseq) + "\r\n\r\n" + body};
}

QString shown(const CastReplyRouter::Route& route)
{
    return QStringLiteral("outcome %1, request %2%3")
        .arg(int(route.outcome))
        .arg(route.sequence)
        .arg(route.inWait ? ", in its wait" : ", late");
}

// The route must be the answer to that request, in its wait or late.
#define QVERIFY_ANSWER(expression, request, wait)                                                                   \
    do {                                                                                                             \
        const CastReplyRouter::Route taken = (expression);                                                          \
        QVERIFY2(taken.outcome == Outcome::Answer && taken.sequence == (request) && taken.inWait == (wait),         \
                 qPrintable(shown(taken)));                                                                          \
    } while (false)

struct Pattern {
    const char* name;
    QList<int> delays;
};

} // namespace

class TestCastReplyRouter : public QObject
{
    Q_OBJECT

private slots:
    void theFamilyOfReceiversIsReadWithoutFault()
    {
        // Delays of the replies to DESCRIBE, the video SETUP, the audio SETUP and the heartbeats.
        const QList<Pattern> patterns{
            {"every reply at once", {}},
            {"DESCRIBE 2.5 s late", {2500}},
            {"DESCRIBE 5 s late", {5000}},
            {"DESCRIBE at the end of its wait", {2000}},
            {"the video SETUP 2.5 s late", {0, 2500}},
            {"the audio SETUP 2.5 s late", {0, 0, 2500}},
            {"the audio SETUP 5 s late", {0, 0, 5000}},
            {"every heartbeat 1.5 s late", {0, 0, 0, 1500, 1500, 1500, 1500}},
            {"each 2 s late", {2000, 2000, 2000, 2000, 2000, 2000, 2000}},
            {"DESCRIBE 3 s, a heartbeat 4 s late", {3000, 0, 0, 0, 4000}},
        };
        struct Extra {
            const char* name;
            QList<QPair<int, int>> repeats;
            QList<int> strays;
        };
        const QList<Extra> extras{
            {"", {}, {}},
            {"DESCRIBE answered twice at once", {{0, 0}}, {}},
            {"the audio SETUP answered again 300 ms later", {{2, 300}}, {}},
            {"a heartbeat answered again 1.2 s later", {{3, 1200}}, {}},
            {"a reply to no request right after the first reply", {}, {0}},
            {"a reply to no request 2.5 s after the first reply", {}, {2500}},
        };
        struct Numbered {
            Numbering numbering;
            int amount;
        };
        const QList<Numbered> numberings{{Numbering::Echo, 0},     {Numbering::Plus, 1},     {Numbering::Plus, 2},
                                         {Numbering::Minus, 1},    {Numbering::Minus, 3},    {Numbering::Constant, 0},
                                         {Numbering::Constant, 1}, {Numbering::Constant, 2}, {Numbering::None, 0}};
        const QList<QByteArray> answers{"allow", "deny", "busy"};

        QStringList faults;
        int runs = 0;
        for (const Numbered& numbered : numberings) {
            for (const QByteArray& answer : answers) {
                for (int keyed = 0; keyed < 8; ++keyed) {
                    for (const Pattern& pattern : patterns) {
                        for (const Extra& extra : extras) {
                            if (numbered.numbering != Numbering::Echo && (!extra.repeats.isEmpty() || !extra.strays.isEmpty()))
                                continue;
                            for (bool replyFirst : {true, false}) {
                                ReplySimulation::Receiver receiver;
                                receiver.numbering = numbered.numbering;
                                receiver.amount = numbered.amount;
                                receiver.describeAnswer = answer;
                                receiver.videoKeyed = keyed & 1;
                                receiver.audioKeyed = keyed & 2;
                                receiver.optionsKeyed = keyed & 4;
                                receiver.delays = pattern.delays;
                                receiver.repeats = extra.repeats;
                                receiver.strays = extra.strays;
                                ReplySimulation::Session session;
                                session.gaps[2] = 1000; // the sound server's usual second
                                session.replyBeforeWaitEnds = replyFirst;
                                const ReplySimulation::Outcome outcome = ReplySimulation::run(receiver, session);
                                ++runs;
                                const bool refusal = answer != "allow";
                                if (outcome.faults.isEmpty() && (outcome.refusedAt >= 0) == refusal)
                                    continue;
                                faults << QStringLiteral("%1 (%2, %3): %4%5")
                                              .arg(ReplySimulation::describe(receiver, session), pattern.name, extra.name,
                                                   outcome.faults.join(QStringLiteral("; ")),
                                                   refusal && outcome.refusedAt < 0 ? "the refusal was missed" : "");
                            }
                        }
                    }
                }
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 of %2 runs:\n").arg(faults.size()).arg(runs)
                                              + faults.mid(0, 5).join(QLatin1Char('\n'))));
    }

    // A receiver that never answers DESCRIBE: its later replies are their own requests' answers,
    // each in its wait, whatever it numbers them (one less names DESCRIBE's number, 0 too), and
    // are never taken for the DESCRIBE before them.
    void aReceiverThatNeverAnswersDescribe_data()
    {
        QTest::addColumn<Numbering>("numbering");
        QTest::newRow("echoes") << Numbering::Echo;
        QTest::newRow("one more") << Numbering::Plus;
        QTest::newRow("one less") << Numbering::Minus;
        QTest::newRow("always 0") << Numbering::Constant;
        QTest::newRow("no CSeq") << Numbering::None;
    }

    void aReceiverThatNeverAnswersDescribe()
    {
        QFETCH(Numbering, numbering);
        CastReplyRouter router;
        const int describe = router.owe(Kind::Describe);
        router.endWait(describe);
        for (Kind kind : {Kind::SetupVideo, Kind::SetupAudio, Kind::Options, Kind::Options}) {
            const int request = router.owe(kind);
            const QByteArray body = kind == Kind::SetupAudio ? "streams dataPort=6300" : "streams";
            QVERIFY_ANSWER(router.route(reply(numbered(numbering, request), body + QByteArray::number(request))), request,
                           true);
            router.endWait(request);
        }
        // The refusal it may still send is DESCRIBE's.
        QVERIFY_ANSWER(router.route(reply(numbered(numbering, describe), "deny", true)), describe, false);
    }

    // An answer to DESCRIBE without "allow_deny_key" lets the cast go on. In DESCRIBE's wait it
    // is DESCRIBE's when its number is DESCRIBE's or says nothing; a number of no request made
    // may also be a reply to no request coming before the receiver's own answer, which must not
    // be left nothing to answer: it is dropped, and DESCRIBE's wait runs out. After the wait no
    // such reply is DESCRIBE's, whatever its number: a later request's is.
    void aDescribeAnswerWithoutItsKey_data()
    {
        QTest::addColumn<int>("cseq");
        QTest::addColumn<bool>("inWait");
        QTest::addColumn<int>("answers"); // the request it answers; -1: none
        QTest::addColumn<int>("later");   // the request that the receiver's next reply answers

        QTest::newRow("echoed, in the wait") << 0 << true << 0 << 1;
        QTest::newRow("no CSeq, in the wait") << int(CastSessionMessages::noSequence) << true << 0 << 1;
        QTest::newRow("a number of no request made, in the wait") << 1 << true << -1 << 0;
        QTest::newRow("echoed, after the wait") << 0 << false << 1 << 2;
        QTest::newRow("no CSeq, after the wait") << int(CastSessionMessages::noSequence) << false << 1 << 2;
    }

    void aDescribeAnswerWithoutItsKey()
    {
        QFETCH(int, cseq);
        QFETCH(bool, inWait);
        QFETCH(int, answers);
        QFETCH(int, later);

        CastReplyRouter router;
        const int describe = router.owe(Kind::Describe);
        if (!inWait) {
            router.endWait(describe);
            router.owe(Kind::SetupVideo);
            router.owe(Kind::SetupAudio);
        }
        const CastReplyRouter::Route route = router.route(reply(cseq, QByteArray()));
        if (answers < 0)
            QVERIFY2(route.outcome == Outcome::Stray, qPrintable(shown(route)));
        else
            QVERIFY_ANSWER(route, answers, !inWait || answers == describe);
        if (inWait && answers < 0) {
            // The receiver's own answer comes next, and may be a refusal.
            QVERIFY_ANSWER(router.route(reply(cseq, "deny", true)), describe, true);
            return;
        }
        if (inWait)
            router.owe(Kind::SetupVideo);
        const int next = cseq < 0 ? cseq : later;
        QVERIFY_ANSWER(router.route(reply(next, "streams")), later, true);
    }

    // DESCRIBE refused 2.5 s late, the SETUPs sent at the end of its wait and answered at once:
    // the refusal is DESCRIBE's, also when its number is the video SETUP's (one more), and the
    // SETUPs' answers are their own.
    void aLateRefusalWhileTheSetupsWereAnswered_data()
    {
        QTest::addColumn<Numbering>("numbering");
        QTest::newRow("echoes") << Numbering::Echo;
        QTest::newRow("one more") << Numbering::Plus;
        QTest::newRow("no CSeq") << Numbering::None;
    }

    void aLateRefusalWhileTheSetupsWereAnswered()
    {
        QFETCH(Numbering, numbering);
        CastReplyRouter router;
        const int describe = router.owe(Kind::Describe);
        router.endWait(describe);
        const int video = router.owe(Kind::SetupVideo);
        QVERIFY_ANSWER(router.route(reply(numbered(numbering, video), "streams type=110")), video, true);
        const int audio = router.owe(Kind::SetupAudio);
        QVERIFY_ANSWER(router.route(reply(numbered(numbering, audio), "streams type=96 dataPort=6300")), audio, true);
        QVERIFY_ANSWER(router.route(reply(numbered(numbering, describe), "deny", true)), describe, false);
    }

    // DESCRIBE refused late while the SETUPs, answered meanwhile, also carry "allow_deny_key":
    // before the receiver has shown how it numbers, the first of them is taken for DESCRIBE's
    // (late) allow, but the refusal that comes after it is DESCRIBE's still, whatever its number.
    void aLateRefusalBehindSetupsThatCarryTheKey_data()
    {
        QTest::addColumn<Numbering>("numbering");
        QTest::newRow("echoes") << Numbering::Echo;
        QTest::newRow("one more") << Numbering::Plus;
    }

    void aLateRefusalBehindSetupsThatCarryTheKey()
    {
        QFETCH(Numbering, numbering);
        CastReplyRouter router;
        const int describe = router.owe(Kind::Describe);
        router.endWait(describe);
        const int video = router.owe(Kind::SetupVideo);
        router.route(reply(numbered(numbering, video), "allow", true));
        router.endWait(video);
        const int audio = router.owe(Kind::SetupAudio);
        router.route(reply(numbered(numbering, audio), "allow", true));
        QVERIFY_ANSWER(router.route(reply(numbered(numbering, describe), "deny", true)), describe, false);
    }

    // A receiver that echoes: its CSeq says which request a reply answers, in any order, and
    // "allow_deny_key" in another request's answer does not make it DESCRIBE's. A repeat (the
    // same bytes again) and a number no request has answer nothing; another reply to a number
    // answered before shows the receiver does not echo after all: it is read in order.
    void aReceiverThatEchoes()
    {
        CastReplyRouter router;
        const int describe = router.owe(Kind::Describe);
        const CastReplyRouter::Reply allow = reply(describe, "allow", true);
        QVERIFY_ANSWER(router.route(allow), describe, true);
        QCOMPARE(router.numbering(), CastReplyRouter::Numbering::Echoes);
        QCOMPARE(router.route(allow).outcome, Outcome::Repeat);
        const int video = router.owe(Kind::SetupVideo);
        QCOMPARE(router.route(reply(77, "streams dataPort=7777")).outcome, Outcome::Stray);
        QVERIFY_ANSWER(router.route(reply(video, "streams allow", true)), video, true);
        const int audio = router.owe(Kind::SetupAudio);
        router.endWait(audio);
        const int heartbeat = router.owe(Kind::Options);
        // Out of order: the heartbeat before the audio SETUP.
        QVERIFY_ANSWER(router.route(reply(heartbeat, "")), heartbeat, true);
        QCOMPARE(router.numbering(), CastReplyRouter::Numbering::Echoes);
        // Another reply to the video SETUP's number: read in order, the audio SETUP's.
        QVERIFY_ANSWER(router.route(reply(video, "streams dataPort=7777")), audio, false);
        QCOMPARE(router.numbering(), CastReplyRouter::Numbering::OwnWay);
    }

    // Heartbeats never answered: the oldest is forgotten beyond the list's bound, which a
    // receiver that never answers them cannot grow for as long as the cast runs; a late answer
    // to a forgotten one answers nothing.
    void heartbeatsNeverAnsweredAreForgottenBeyondTheBound()
    {
        CastReplyRouter router;
        QVERIFY_ANSWER(router.route(reply(router.owe(Kind::Describe), "allow", true)), 0, true);
        for (int i = 0; i < 100; ++i)
            router.endWait(router.owe(Kind::Options));
        QCOMPARE(router.owedReplies(), CastReplyRouter::kMostOwed);
        QCOMPARE(router.route(reply(1, "")).outcome, Outcome::Stray);
        QVERIFY_ANSWER(router.route(reply(99, "")), 99, false);
    }
};

QTEST_GUILESS_MAIN(TestCastReplyRouter)
#include "tst_castreplyrouter.moc"
