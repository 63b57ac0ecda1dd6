// Which request each reply of the receiver answers. First the families of receivers, on a
// simulated clock (the fuzz target explores the wider one at random):
// - receivers that answer one request at a time, in order, in every numbering, DESCRIBE allowed
//   or refused, other replies that also carry "allow_deny_key", replies late by up to 5 s, and
//   receivers that echo and also send a reply twice or one to no request once they have shown
//   how they number: every reply reaches its own request;
// - the wider family: echoing receivers that answer out of order, replies to no request at any
//   time (carrying the key, a refusal too), repeats with other bytes, replies late by up to
//   10 s, several replies in one segment, DESCRIBE never answered or answered without the key,
//   the key (allow or a refusal) in any reply: a typed SETUP reply reaches its own SETUP, a
//   refusal ends the session as it comes, and the sound goes to the audio SETUP's port, never
//   the video stream's.
// Then stories reply by reply: the body's word against the number's, and what the family still
// cannot tell apart.
//
// What the bytes cannot tell apart, and what it costs the user:
// - A reply to no request whose body names a stream type, coming while that SETUP is owed and
//   before its answer, from a receiver that has not shown it echoes, is taken for that SETUP's
//   answer: the sound goes to the port it names (or the video sender starts early), and the
//   SETUP's own answer, coming after, is dropped.
// - A reply whose body says nothing (OPTIONS', TEARDOWN's, a reply to no request), from a
//   receiver that has not shown how it numbers, or from one that echoes but answers out of order
//   while a key placed DESCRIBE's answer elsewhere, is read in order and may be taken for
//   another request's: the user sees nothing of it (a heartbeat counts anything the receiver
//   sends after it; a SETUP's typed answer coming after still answers the SETUP).
// - A receiver that numbers its own way and answers DESCRIBE without the key, before anything
//   has shown how it numbers, with a number no request has: its answer is taken for a reply to
//   no request, and the cast waits DESCRIBE's 2 s.
// - A key on another request's reply while DESCRIBE is owed is taken for DESCRIBE's answer: an
//   allow changes nothing once DESCRIBE's wait is over, and a refusal ends the cast wherever
//   it is.
#include "castreplyrouter.h"
#include "castsessionmessages.h"
#include "replysimulation.h"

#include <QtTest>

#include <functional>

using Kind = CastReplyRouter::Kind;
using Outcome = CastReplyRouter::Outcome;
using ReplySimulation::Describe;
using ReplySimulation::Key;
using ReplySimulation::Numbering;

namespace {

QString shown(const CastReplyRouter::Route& route)
{
    static const char* const outcomes[] = {"answer", "repeat", "stray", "nothing owed"};
    static const char* const kinds[] = {"D", "V", "A", "O", "T"};
    if (route.outcome != Outcome::Answer)
        return QString::fromLatin1(outcomes[int(route.outcome)]);
    return QStringLiteral("%1%2 %3").arg(QLatin1String(kinds[int(route.kind)])).arg(route.sequence).arg(route.inWait ? "wait" : "late");
}

// Plays a story on a router, step by step, separated by ';':
//   "D", "V", "A", "O", "T"  the session sends DESCRIBE, the video or audio SETUP, OPTIONS,
//                            TEARDOWN (numbered 0, 1, 2, ...; its wait is on)
//   "end"                    the last request's wait is over
//   "r CSEQ [tTYPE] [kKEY] = ROUTE"  a reply: CSEQ a number, "-" none, "x" unreadable; the
//                            body's stream type and "allow_deny_key"; ROUTE what it must be
//                            taken for: "V1 wait", "D0 late", "repeat", "stray", "nothing owed"
// Returns the first step that went otherwise, or an empty text.
QString play(const QString& story)
{
    CastReplyRouter router;
    int last = -1;
    const QStringList steps = story.split(QLatin1Char(';'));
    for (const QString& text : steps) {
        const QString step = text.trimmed();
        static const QString sends = QStringLiteral("DVAOT");
        if (step.size() == 1 && sends.contains(step)) {
            last = router.owe(Kind(sends.indexOf(step)));
            continue;
        }
        if (step == QLatin1String("end")) {
            router.endWait(last);
            continue;
        }
        const QStringList sides = step.mid(2).split(QLatin1Char('='));
        const QStringList words = sides.value(0).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        CastReplyRouter::Reply reply;
        const QString cseq = words.value(0);
        reply.cseq = cseq == QLatin1String("-")   ? CastSessionMessages::noSequence
                     : cseq == QLatin1String("x") ? CastSessionMessages::unreadableSequence
                                                  : cseq.toInt();
        for (const QString& word : words.mid(1)) {
            if (word.startsWith(QLatin1Char('t')))
                reply.streamType = word.mid(1).toInt();
            if (word.startsWith(QLatin1Char('k'))) {
                reply.describeAnswer = true;
                reply.refusal = word.mid(1) != QLatin1String("allow");
            }
        }
        const QString taken = shown(router.route(reply));
        if (taken != sides.value(1).trimmed())
            return QStringLiteral("%1: taken as %2").arg(step, taken);
    }
    return QString();
}

struct Pattern {
    const char* name;
    QList<int> delays;
};

struct Numbered {
    Numbering numbering;
    int amount;
};

const QList<Numbered> kNumberings{{Numbering::Echo, 0},     {Numbering::Plus, 1},     {Numbering::Plus, 2},
                                  {Numbering::Minus, 1},    {Numbering::Minus, 3},    {Numbering::Constant, 0},
                                  {Numbering::Constant, 1}, {Numbering::Constant, 2}, {Numbering::None, 0}};

bool refuses(Describe describe)
{
    return describe == Describe::Deny || describe == Describe::Busy;
}

} // namespace

class TestCastReplyRouter : public QObject
{
    Q_OBJECT

private slots:
    void theFamilyOfReceiversInOrderIsReadWithoutFault()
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
        // Repeats and replies to no request, after the receiver's first reply (at the
        // pattern's DESCRIBE delay).
        struct Extra {
            const char* name;
            QList<ReplySimulation::Repeat> repeats;
            QList<int> strays;
        };
        const QList<Extra> extras{
            {"", {}, {}},
            {"DESCRIBE answered twice at once", {{0, 0, false}}, {}},
            {"the audio SETUP answered again 300 ms later", {{2, 300, false}}, {}},
            {"a heartbeat answered again 1.2 s later", {{3, 1200, false}}, {}},
            {"a reply to no request right after the first reply", {}, {0}},
            {"a reply to no request 2.5 s after the first reply", {}, {2500}},
        };
        const QList<Describe> answers{Describe::Allow, Describe::Deny, Describe::Busy};

        QStringList faults;
        int runs = 0;
        for (const Numbered& numbered : kNumberings) {
            for (Describe answer : answers) {
                for (int keyed = 0; keyed < 8; ++keyed) {
                    for (const Pattern& pattern : patterns) {
                        for (const Extra& extra : extras) {
                            if (numbered.numbering != Numbering::Echo && (!extra.repeats.isEmpty() || !extra.strays.isEmpty()))
                                continue;
                            for (bool replyFirst : {true, false}) {
                                ReplySimulation::Receiver receiver;
                                receiver.numbering = numbered.numbering;
                                receiver.amount = numbered.amount;
                                receiver.describe = answer;
                                receiver.videoKey = keyed & 1 ? Key::Allow : Key::None;
                                receiver.audioKey = keyed & 2 ? Key::Allow : Key::None;
                                receiver.optionsKey = keyed & 4 ? Key::Allow : Key::None;
                                receiver.delays = pattern.delays;
                                receiver.repeats = extra.repeats;
                                const int firstReply = pattern.delays.value(0);
                                for (int stray : extra.strays)
                                    receiver.strays << ReplySimulation::Stray{firstReply + stray, Key::None};
                                ReplySimulation::Session session;
                                session.gaps[2] = 1000; // the sound server's usual second
                                session.replyBeforeWaitEnds = replyFirst;
                                const ReplySimulation::Outcome outcome = ReplySimulation::run(receiver, session);
                                ++runs;
                                const bool refusal = refuses(answer);
                                if (outcome.faults.isEmpty() && outcome.misrouted.isEmpty()
                                    && (outcome.refusedAt >= 0) == refusal)
                                    continue;
                                faults << QStringLiteral("%1 (%2, %3): %4%5")
                                              .arg(ReplySimulation::describe(receiver, session), pattern.name, extra.name,
                                                   (outcome.faults + outcome.misrouted).join(QStringLiteral("; ")),
                                                   refusal && outcome.refusedAt < 0 ? "the refusal was missed" : "");
                            }
                        }
                    }
                }
            }
        }
        qInfo("%d runs", runs);
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 of %2 runs:\n").arg(faults.size()).arg(runs)
                                              + faults.mid(0, 5).join(QLatin1Char('\n'))));
    }

    // The wider family, on a grid: every numbering, DESCRIBE's every answer, the key in the
    // SETUP replies (allow or a refusal), late and out-of-order replies up to 10 s, replies in
    // one segment, and for echoing receivers repeats with other bytes and replies to no request
    // before the first answer, in the SETUPs' waits, carrying the key.
    void theWiderFamilyKeepsWhatTheBodySays()
    {
        const QList<Pattern> patterns{
            {"every reply at once", {}},
            {"DESCRIBE 8 s late", {8000}},
            {"the audio SETUP at once, the video SETUP 4 s late, DESCRIBE 8 s late", {8000, 4000, 0}},
            {"the video SETUP 10 s late", {0, 10000}},
            {"the audio SETUP 10 s late, the first heartbeats at once", {0, 0, 10000, 0, 0}},
            {"DESCRIBE 3 s, the SETUPs 2.5 s late", {3000, 2500, 2500}},
        };
        struct Extra {
            const char* name;
            QList<ReplySimulation::Repeat> repeats;
            QList<ReplySimulation::Stray> strays;
        };
        const QList<Extra> extras{
            {"", {}, {}},
            {"the SETUPs answered again, other bytes", {{1, 100, true}, {2, 100, true}}, {}},
            {"a reply to no request before the first answer", {}, {{100, Key::None}}},
            {"a reply to no request in the audio SETUP's wait", {}, {{4100, Key::None}}},
            {"replies to no request carrying allow, in every wait", {}, {{100, Key::Allow}, {2100, Key::Allow}, {4100, Key::Allow}}},
            {"a reply to no request refusing, in the video SETUP's wait", {}, {{2100, Key::Refusal}}},
        };
        const QList<Describe> answers{Describe::Allow, Describe::Deny, Describe::Silent, Describe::Keyless};
        const QList<QPair<Key, Key>> setupKeys{
            {Key::None, Key::None}, {Key::Allow, Key::Allow}, {Key::Allow, Key::None}, {Key::None, Key::Refusal}};

        QStringList faults;
        int runs = 0;
        for (const Numbered& numbered : kNumberings) {
            for (bool outOfOrder : {false, true}) {
                if (outOfOrder && numbered.numbering != Numbering::Echo)
                    continue;
                for (Describe answer : answers) {
                    for (const QPair<Key, Key>& keys : setupKeys) {
                        for (const Pattern& pattern : patterns) {
                            for (const Extra& extra : extras) {
                                if (numbered.numbering != Numbering::Echo
                                    && (!extra.repeats.isEmpty() || !extra.strays.isEmpty()))
                                    continue;
                                for (int segmentMs : {0, 700}) {
                                    ReplySimulation::Receiver receiver;
                                    receiver.numbering = numbered.numbering;
                                    receiver.amount = numbered.amount;
                                    receiver.outOfOrder = outOfOrder;
                                    receiver.describe = answer;
                                    receiver.videoKey = keys.first;
                                    receiver.audioKey = keys.second;
                                    receiver.optionsKey = keys.first;
                                    receiver.delays = pattern.delays;
                                    receiver.segmentMs = segmentMs;
                                    receiver.repeats = extra.repeats;
                                    receiver.strays = extra.strays;
                                    ReplySimulation::Session session;
                                    session.gaps[2] = 1000;
                                    const ReplySimulation::Outcome outcome = ReplySimulation::run(receiver, session);
                                    ++runs;
                                    if (outcome.faults.isEmpty())
                                        continue;
                                    faults << QStringLiteral("%1 (%2, %3): %4")
                                                  .arg(ReplySimulation::describe(receiver, session), pattern.name,
                                                       extra.name, outcome.faults.join(QStringLiteral("; ")));
                                }
                            }
                        }
                    }
                }
            }
        }
        qInfo("%d runs", runs);
        QVERIFY2(faults.isEmpty(), qPrintable(QStringLiteral("%1 of %2 runs:\n").arg(faults.size()).arg(runs)
                                              + faults.mid(0, 5).join(QLatin1Char('\n'))));
    }

    // Reply by reply: D DESCRIBE, V the video SETUP, A the audio SETUP, O a heartbeat; the
    // stream types 110 (the screen) and 96 (the sound); "allow_deny_key" as k.
    void stories_data()
    {
        QTest::addColumn<QString>("story");

        // The body first: a typed reply answers its own SETUP, whatever its number and order.
        QTest::newRow("echoing, out of order, the video SETUP's reply keyed, DESCRIBE refused late")
            << "D; end; V; end; A; r 2 t96 = A2 wait; O; r 3 = O3 wait; r 1 t110 kallow = V1 late; r 0 kdeny = D0 late";
        QTest::newRow("echoing, out of order, an OPTIONS reply keyed: DESCRIBE's")
            << "D; end; V; r 1 t110 = V1 wait; A; r 2 t96 = A2 wait; O; r 3 kallow = D0 late; O; r 4 = O4 wait";
        QTest::newRow("numbered one more, every SETUP reply keyed, DESCRIBE allowed late")
            << "D; end; V; r 2 t110 kallow = V1 wait; A; r 3 t96 kallow = A2 wait; O; r 4 = O3 wait; r 1 kallow = D0 late";
        QTest::newRow("a typed reply bearing another owed request's number")
            << "D; r 0 kallow = D0 wait; V; end; A; r 1 t96 = A2 wait; r 2 t110 = V1 late";
        QTest::newRow("the screen's reply never answers the audio SETUP")
            << "D; r 0 kallow = D0 wait; V; r 1 t110 = V1 wait; A; r 2 t110 = stray; r 2 t96 = A2 wait";
        QTest::newRow("a typed reply with its SETUP answered answers nothing")
            << "D; r 0 kallow = D0 wait; V; r 1 t110 = V1 wait; A; r 1 t110 = repeat; r 5 t110 = stray; r 2 t96 = A2 wait";

        // A SETUP answered by a reply that did not say so is answered still by the one that does.
        QTest::newRow("replies to no request before the first answer take the SETUPs; their typed answers follow")
            << "D; end; V; end; A; r 77 = V1 late; r 78 = A2 wait; r 2 t96 = A2 late; r 1 t110 = V1 late; r 2 t96 = repeat";
        QTest::newRow("DESCRIBE answered without the key after its wait, then the video SETUP's typed answer")
            << "D; end; V; r 0 = V1 wait; r 1 t110 = V1 late; A; r 2 t96 = A2 wait";
        QTest::newRow("DESCRIBE taken by a reply without the key, then its keyed answer")
            << "D; r 0 = D0 wait; V; r 0 kdeny = D0 late; r 1 t110 = V1 wait";

        // The numbering shows only in what the body placed.
        QTest::newRow("an echo shown by a typed reply steers the replies that say nothing")
            << "D; end; V; r 1 t110 = V1 wait; A; end; O; r 3 = O3 wait; r 2 = A2 late";
        QTest::newRow("one more, shown by a typed reply: in order")
            << "D; end; V; end; A; r 2 t110 = V1 late; r 3 t96 = A2 wait; O; O; r 4 = O3 wait; r 5 = O4 wait";
        QTest::newRow("a key on another number shows nothing; a typed reply does")
            << "D; end; V; end; A; end; O; end; r 3 kallow = D0 late; r 1 t110 = V1 late; O; r 4 = O4 wait; r 3 = O3 late";
        QTest::newRow("always 0: an echo to DESCRIBE, another number on the screen's reply")
            << "D; r 0 kallow = D0 wait; V; r 0 t110 = V1 wait; A; r 0 t96 = A2 wait; O; r 0 = O3 wait";
        QTest::newRow("an echoing receiver's number no request has: a stray, whatever its body")
            << "D; r 0 kallow = D0 wait; V; r 1 t110 = V1 wait; A; r 77 t96 = stray; r 77 kdeny = stray; r 2 t96 = A2 wait";
        QTest::newRow("an echoing receiver's reply again, other bytes: a repeat")
            << "D; r 0 kallow = D0 wait; V; r 1 t110 = V1 wait; A; r 1 = repeat; r 2 t96 = A2 wait";

        // DESCRIBE never answered: later replies are their own requests', never DESCRIBE's.
        QTest::newRow("DESCRIBE never answered, echoing")
            << "D; end; V; r 1 t110 = V1 wait; A; r 2 t96 = A2 wait; O; r 3 = O3 wait";
        QTest::newRow("DESCRIBE never answered, one less")
            << "D; end; V; r 0 t110 = V1 wait; A; r 1 t96 = A2 wait; O; r 2 = O3 wait";
        QTest::newRow("DESCRIBE never answered, no CSeq")
            << "D; end; V; r - t110 = V1 wait; A; r - t96 = A2 wait; O; r - = O3 wait";

        // DESCRIBE answered without the key, in its wait: its own, unless its number is no
        // request's before anything showed how the receiver numbers.
        QTest::newRow("no key, echoed, in the wait") << "D; r 0 = D0 wait; V; r 1 t110 = V1 wait";
        QTest::newRow("no key, no CSeq, in the wait") << "D; r - = D0 wait; V; r - t110 = V1 wait";
        QTest::newRow("no key, a number of no request, in the wait: the refusal after it is DESCRIBE's")
            << "D; r 1 = stray; r 1 kdeny = D0 wait";
        QTest::newRow("no key, a number of no request after an echo showed") << "D; r 0 kallow = D0 wait; V; r 9 = stray";

        // Heartbeats never answered are forgotten beyond the list's bound.
        QString heartbeats = QStringLiteral("D; r 0 kallow = D0 wait");
        for (int i = 0; i < 30; ++i)
            heartbeats += QStringLiteral("; O; end");
        QTest::newRow("heartbeats never answered beyond the bound")
            << heartbeats + QStringLiteral("; r 1 = stray; r 30 = O30 late; r 14 = stray; r 15 = O15 late");
    }

    void stories()
    {
        QFETCH(QString, story);
        const QString wrong = play(story);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
};

QTEST_GUILESS_MAIN(TestCastReplyRouter)
#include "tst_castreplyrouter.moc"
