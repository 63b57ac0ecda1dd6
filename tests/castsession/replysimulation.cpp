#include "replysimulation.h"

#include "castsessionmessages.h"

#include <QMap>

#include <algorithm>
#include <limits>

namespace ReplySimulation {

namespace {

using Kind = CastReplyRouter::Kind;
using Route = CastReplyRouter::Route;

const int kSetupWaitMs = 2000;
const int kHeartbeatWaitMs = 1000;
// The session's next heartbeat, after the end of the last one's wait.
const int kHeartbeatSpacingMs = 1000;
// A CSeq no request of a simulated session reaches.
const int kStrayBase = 1000;

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Describe:
        return "DESCRIBE";
    case Kind::SetupVideo:
        return "video SETUP";
    case Kind::SetupAudio:
        return "audio SETUP";
    case Kind::Options:
        return "OPTIONS";
    case Kind::Teardown:
        return "TEARDOWN";
    }
    return "?";
}

struct Sent {
    Kind kind;
    int sequence;
    qint64 at;
};

// What the receiver writes, in the order it writes it.
struct Arrival {
    enum What { Original, Repeat, Stray } what;
    int request; // index of the request answered (Original, Repeat); Stray: its number
    qint64 at;
    int order;   // the receiver's order of writing: earlier first at the same millisecond
};

class Simulation
{
public:
    Simulation(const Receiver& receiver, const Session& session)
        : receiver(receiver)
        , session(session)
    {
    }

    Outcome run()
    {
        send(Kind::Describe);
        for (;;) {
            const qint64 arrivalAt = nextArrival();
            const qint64 sessionAt = nextSessionStep();
            if (arrivalAt == kNever && sessionAt == kNever)
                break;
            const bool arrivalFirst = arrivalAt < sessionAt
                                      || (arrivalAt == sessionAt && session.replyBeforeWaitEnds);
            if (arrivalFirst)
                takeArrival();
            else
                takeSessionStep();
        }
        return outcome;
    }

private:
    static constexpr qint64 kNever = std::numeric_limits<qint64>::max();

    // The session

    qint64 nextSessionStep() const
    {
        if (awaited >= 0)
            return waitEndsAt;
        return nextSendAt;
    }

    void takeSessionStep()
    {
        now = nextSessionStep();
        if (awaited >= 0) {
            const Sent request = sent[awaited];
            router.endWait(request.sequence);
            trace(QStringLiteral("%1 wait over, unanswered").arg(kindName(request.kind)));
            awaited = -1;
            waitEnded(request.kind);
            return;
        }
        nextSendAt = kNever;
        send(nextKind);
    }

    void send(Kind kind)
    {
        const int sequence = router.owe(kind);
        sent.append(Sent{kind, sequence, now});
        awaited = sent.size() - 1;
        waitEndsAt = now + (kind == Kind::Options ? kHeartbeatWaitMs : kSetupWaitMs);
        heartbeatsSent += kind == Kind::Options;
        trace(QStringLiteral("%1 sent, CSeq %2").arg(kindName(kind)).arg(sequence));
        scheduleReply(sent.size() - 1);
    }

    // What the session does once a wait has ended (answered or not).
    void waitEnded(Kind kind)
    {
        if (outcome.refusedAt >= 0)
            return;
        switch (kind) {
        case Kind::Describe:
            sendLater(Kind::SetupVideo, session.gaps[0]);
            break;
        case Kind::SetupVideo:
            sendLater(Kind::SetupAudio, session.gaps[1]);
            break;
        case Kind::SetupAudio:
            sendLater(Kind::Options, session.gaps[2]);
            break;
        case Kind::Options:
            if (heartbeatsSent < session.heartbeats)
                sendLater(Kind::Options, kHeartbeatSpacingMs);
            break;
        case Kind::Teardown:
            break;
        }
    }

    void sendLater(Kind kind, int afterMs)
    {
        nextKind = kind;
        nextSendAt = now + afterMs;
    }

    void refused()
    {
        outcome.refusedAt = now;
        trace(QStringLiteral("refused: the session sends nothing more"));
        awaited = -1;
        nextSendAt = kNever;
    }

    // The receiver

    int cseqOf(int sequence) const
    {
        switch (receiver.numbering) {
        case Numbering::Echo:
            return sequence;
        case Numbering::Plus:
            return sequence + receiver.amount;
        case Numbering::Minus:
            return sequence - receiver.amount;
        case Numbering::Constant:
            return receiver.amount;
        case Numbering::None:
            break;
        }
        return CastSessionMessages::noSequence;
    }

    void scheduleReply(int index)
    {
        const int delay = index < receiver.delays.size() ? receiver.delays[index] : 0;
        const qint64 at = std::max(sent[index].at + delay, lastReplyAt);
        lastReplyAt = at;
        arrivals.append(Arrival{Arrival::Original, index, at, order++});
        if (receiver.numbering != Numbering::Echo)
            return;
        for (const QPair<int, int>& repeat : receiver.repeats) {
            if (repeat.first == index)
                arrivals.append(Arrival{Arrival::Repeat, index, at + repeat.second, order++});
        }
        if (index != 0)
            return;
        for (int i = 0; i < receiver.strays.size(); ++i)
            arrivals.append(Arrival{Arrival::Stray, kStrayBase + i, at + receiver.strays[i], order++});
    }

    qint64 nextArrival() const
    {
        qint64 at = kNever;
        for (const Arrival& arrival : arrivals)
            at = std::min(at, arrival.at);
        return at;
    }

    void takeArrival()
    {
        int first = 0;
        for (int i = 1; i < arrivals.size(); ++i) {
            const Arrival& a = arrivals[i];
            const Arrival& b = arrivals[first];
            if (a.at < b.at || (a.at == b.at && a.order < b.order))
                first = i;
        }
        const Arrival arrival = arrivals.takeAt(first);
        now = arrival.at;
        CastReplyRouter::Reply reply;
        QByteArray body;
        QByteArray answerText;
        QByteArray what;
        if (arrival.what == Arrival::Stray) {
            reply.cseq = arrival.request;
            body = "stray " + QByteArray::number(arrival.request);
            what = "a reply to no request";
        } else {
            const Sent& request = sent[arrival.request];
            reply.cseq = cseqOf(request.sequence);
            if (reply.cseq < 0)
                reply.cseq = reply.cseq == CastSessionMessages::noSequence ? reply.cseq
                                                                          : CastSessionMessages::unreadableSequence;
            body = bodyOf(request.kind, &answerText);
            reply.describeAnswer = !answerText.isEmpty();
            reply.refusal = reply.describeAnswer && answerText != "allow";
            what = QByteArray(arrival.what == Arrival::Repeat ? "again, " : "") + kindName(request.kind) + "'s answer";
        }
        reply.bytes = "RTSP/1.0 200 OK\r\nCSeq: " + QByteArray::number(reply.cseq) + "\r\n\r\n" + body;
        const Route route = router.route(reply);
        check(arrival, route);
        trace(QStringLiteral("reply CSeq %1 (%2) taken as %3").arg(reply.cseq).arg(QString::fromLatin1(what), shown(route)));
        if (route.outcome != CastReplyRouter::Outcome::Answer)
            return;
        // What the session reads as DESCRIBE's answer: a refusal ends the session.
        const bool refusal = route.kind == Kind::Describe && !answerText.isEmpty() && answerText != "allow"
                             && outcome.refusedAt < 0;
        const bool awaitedAnswer = awaited >= 0 && sent[awaited].sequence == route.sequence;
        if (awaitedAnswer)
            awaited = -1;
        if (refusal) {
            refused();
            return;
        }
        if (awaitedAnswer)
            waitEnded(route.kind);
    }

    // The reply's body; *answer: the text of its "allow_deny_key", empty when it has none.
    QByteArray bodyOf(Kind kind, QByteArray* answer) const
    {
        bool keyed = false;
        QByteArray body;
        switch (kind) {
        case Kind::Describe:
            *answer = receiver.describeAnswer;
            return "allow_deny_key=" + receiver.describeAnswer;
        case Kind::SetupVideo:
            keyed = receiver.videoKeyed;
            body = "streams type=110 dataPort=51030";
            break;
        case Kind::SetupAudio:
            keyed = receiver.audioKeyed;
            body = "streams type=96 dataPort=6300";
            break;
        case Kind::Options:
        case Kind::Teardown:
            keyed = receiver.optionsKeyed;
            break;
        }
        *answer = keyed ? QByteArray("allow") : QByteArray();
        return keyed ? body + " allow_deny_key=allow" : body;
    }

    void check(const Arrival& arrival, const Route& route)
    {
        const bool answer = route.outcome == CastReplyRouter::Outcome::Answer;
        if (arrival.what != Arrival::Original) {
            if (answer)
                fault(QStringLiteral("%1 taken as %2").arg(arrival.what == Arrival::Repeat ? "a repeat" : "a reply to no request",
                                                           shown(route)));
            return;
        }
        const Sent& request = sent[arrival.request];
        if (!answer || route.sequence != request.sequence)
            fault(QStringLiteral("the answer to %1 (CSeq %2) taken as %3")
                      .arg(kindName(request.kind))
                      .arg(request.sequence)
                      .arg(shown(route)));
    }

    QString shown(const Route& route) const
    {
        switch (route.outcome) {
        case CastReplyRouter::Outcome::Answer:
            return QStringLiteral("the answer to %1 (CSeq %2)%3")
                .arg(kindName(route.kind))
                .arg(route.sequence)
                .arg(route.inWait ? "" : ", late");
        case CastReplyRouter::Outcome::Repeat:
            return QStringLiteral("a repeat");
        case CastReplyRouter::Outcome::Stray:
            return QStringLiteral("a stray");
        case CastReplyRouter::Outcome::NothingOwed:
            break;
        }
        return QStringLiteral("nothing owed");
    }

    void fault(const QString& what)
    {
        outcome.faults << QStringLiteral("at %1 ms: %2").arg(now).arg(what);
        trace(QStringLiteral("FAULT: ") + what);
    }

    void trace(const QString& line) { outcome.trace << QStringLiteral("%1 ms: %2").arg(now, 5).arg(line); }

    const Receiver& receiver;
    const Session& session;
    CastReplyRouter router;
    Outcome outcome;
    QList<Sent> sent;
    QList<Arrival> arrivals;
    qint64 now = 0;
    int awaited = -1;
    qint64 waitEndsAt = kNever;
    qint64 nextSendAt = kNever;
    Kind nextKind = Kind::Options;
    int heartbeatsSent = 0;
    qint64 lastReplyAt = 0;
    int order = 0;
};

const char* numberingName(Numbering numbering)
{
    switch (numbering) {
    case Numbering::Echo:
        return "echoes the CSeq";
    case Numbering::Plus:
        return "request's CSeq +";
    case Numbering::Minus:
        return "request's CSeq -";
    case Numbering::Constant:
        return "always CSeq";
    case Numbering::None:
        break;
    }
    return "no CSeq";
}

} // namespace

Outcome run(const Receiver& receiver, const Session& session)
{
    Session bounded = session;
    bounded.heartbeats = std::clamp(session.heartbeats, 0, 10);
    return Simulation(receiver, bounded).run();
}

QString describe(const Receiver& receiver, const Session& session)
{
    QString text = QString::fromLatin1(numberingName(receiver.numbering));
    if (receiver.numbering == Numbering::Plus || receiver.numbering == Numbering::Minus
        || receiver.numbering == Numbering::Constant)
        text += QStringLiteral(" %1").arg(receiver.amount);
    text += QStringLiteral("; DESCRIBE answered \"%1\"").arg(QString::fromLatin1(receiver.describeAnswer));
    QStringList keyed;
    if (receiver.videoKeyed)
        keyed << QStringLiteral("video SETUP");
    if (receiver.audioKeyed)
        keyed << QStringLiteral("audio SETUP");
    if (receiver.optionsKeyed)
        keyed << QStringLiteral("OPTIONS");
    if (!keyed.isEmpty())
        text += QStringLiteral("; \"allow_deny_key\" also in the replies to ") + keyed.join(QStringLiteral(", "));
    QStringList delays;
    for (int delay : receiver.delays)
        delays << QString::number(delay);
    text += QStringLiteral("; reply delays (ms) ") + delays.join(QLatin1Char(' '));
    for (const QPair<int, int>& repeat : receiver.repeats)
        text += QStringLiteral("; reply %1 again %2 ms later").arg(repeat.first).arg(repeat.second);
    for (int stray : receiver.strays)
        text += QStringLiteral("; a reply to no request %1 ms after the first reply").arg(stray);
    text += QStringLiteral("; session: %1 heartbeats, steps of %2, %3, %4 ms, %5 first at a tie")
                .arg(session.heartbeats)
                .arg(session.gaps[0])
                .arg(session.gaps[1])
                .arg(session.gaps[2])
                .arg(session.replyBeforeWaitEnds ? "a reply" : "a wait's end");
    return text;
}

} // namespace ReplySimulation
