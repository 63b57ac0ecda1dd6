/*
 * Plays a cast session against a modelled receiver on a clock that jumps from one event to the
 * next. Two sources compete for the next event: the session's single pending step (a wait's end or
 * a send) and the list of replies under way. Sending takes a CSeq from the router and at once
 * schedules the receiver's reply; an arriving reply is routed, compared with the request it really
 * answers, and then moves the session on. Wrong results are collected in the outcome rather than
 * stopping the run, so the caller judges them at the end.
 */
#include "replysimulation.h"

#include "castsessionmessages.h"

#include <algorithm>
#include <limits>
#include <tuple>

namespace ReplySimulation {

namespace {

using Kind = CastReplyRouter::Kind;
using Route = CastReplyRouter::Route;

// DESCRIBE waits this long too: send() gives the shorter wait to heartbeats alone.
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

// These texts are also the key that bodyOf() puts into replies, not just report wording. An empty
// one means no key, and takeArrival() reads any text other than "allow" as a refusal.
const char* keyName(Key key)
{
    switch (key) {
    case Key::None:
        return "";
    case Key::Allow:
        return "allow";
    case Key::Refusal:
        return "deny";
    }
    return "?";
}

// A request as sent. Its index in the sent list is the request number that delays, repeats and
// arrivals refer to, so entries are never removed or reordered.
struct Sent {
    Kind kind;
    int sequence;
    qint64 at;
};

// What a reply's body says, as the session reads it.
struct Body {
    int streamType = 0;
    int port = 0;
    // The text of "allow_deny_key"; empty: none.
    QByteArray key;
};

// What the receiver writes, in the order it writes it.
struct Arrival {
    enum What { Original, Repeat, Stray } what;
    int request; // index of the request answered (Original, Repeat); Stray: its number
    Body body;
    qint64 at;    // when it arrives: its segment's time
    qint64 dueAt; // when the receiver had it ready
    int order;    // the receiver's order of writing: earlier first at the same millisecond
};

// Good for one run, since nothing resets its state. It keeps references to the receiver and the
// session, which must outlive it.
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
        // The clock stands at 0 here, which is why all times count from DESCRIBE.
        send(Kind::Describe);
        // Strays depend on no request, so they can all be scheduled up front.
        for (int i = 0; i < receiver.strays.size() && receiver.numbering == Numbering::Echo; ++i) {
            Body body;
            body.key = keyName(receiver.strays[i].key);
            addArrival(Arrival::Stray, kStrayBase + i, body, receiver.strays[i].atMs);
        }
        // A refusal ends the loop at once, and replies still under way are dropped.
        while (outcome.refusedAt < 0) {
            const qint64 arrivalAt = nextArrival();
            const qint64 sessionAt = nextSessionStep();
            // Pending replies keep the loop going after the last wait, so late ones are still
            // routed.
            if (arrivalAt == kNever && sessionAt == kNever)
                break;
            // Suppose DESCRIBE's reply arrives at 2000 ms, just as its wait ends. With
            // replyBeforeWaitEnds it is taken within the wait; otherwise the wait ends unanswered
            // first and the same reply comes late.
            const bool arrivalFirst = arrivalAt < sessionAt
                                      || (arrivalAt == sessionAt && session.replyBeforeWaitEnds);
            if (arrivalFirst)
                takeArrival();
            else
                takeSessionStep();
        }
        // A refused session is exempt, because it stops before it has to play any sound. A port of
        // 0, meaning that no sound ever started, counts as a fault here.
        if (audioAnsweredAt >= 0 && outcome.refusedAt < 0 && outcome.soundPort != kSoundPort)
            fault(QStringLiteral("no sound at the port the audio SETUP's answer names (its answer came at %1 ms)")
                      .arg(audioAnsweredAt));
        return outcome;
    }

private:
    // The largest value lets plain comparisons and std::min treat "never" as later than
    // everything. Nothing may be added to it, as that would overflow.
    static constexpr qint64 kNever = std::numeric_limits<qint64>::max();

    // The session

    qint64 nextSessionStep() const
    {
        // While an answer is awaited the only step is the end of that wait, and nextSendAt is not
        // looked at.
        if (awaited >= 0)
            return waitEndsAt;
        return nextSendAt;
    }

    void takeSessionStep()
    {
        now = nextSessionStep();
        if (awaited >= 0) {
            const Sent request = sent[awaited];
            // The router must learn that the wait is over before the session moves on, so that it
            // can tell a late answer from one in its wait.
            router.endWait(request.sequence);
            trace(QStringLiteral("%1 wait over, unanswered").arg(kindName(request.kind)));
            // If this stayed set, nextSessionStep() would return the same wait's end again and the
            // loop would never advance.
            awaited = -1;
            // An unanswered request does not stop the session. Port 0 tells aimSound() to change
            // nothing.
            waitEnded(request.kind, 0);
            return;
        }
        // Cleared before sending, because nothing sets it after the last heartbeat and an old time
        // would send yet another one.
        nextSendAt = kNever;
        send(nextKind);
    }

    void send(Kind kind)
    {
        const int sequence = router.owe(kind);
        sent.append(Sent{kind, sequence, now});
        awaited = sent.size() - 1;
        waitEndsAt = now + (kind == Kind::Options ? kHeartbeatWaitMs : kSetupWaitMs);
        // The comparison adds 1 for a heartbeat and 0 for any other request.
        heartbeatsSent += kind == Kind::Options;
        trace(QStringLiteral("%1 sent, CSeq %2").arg(kindName(kind)).arg(sequence));
        // The reply is fixed at the moment of sending; arrival times alone decide when the session
        // sees it.
        scheduleReply(sent.size() - 1);
    }

    // What the session does once a wait has ended (answered or not; port: what the answer
    // named).
    void waitEnded(Kind kind, int port)
    {
        switch (kind) {
        case Kind::Describe:
            sendLater(Kind::SetupVideo, session.gaps[0]);
            break;
        case Kind::SetupVideo:
            sendLater(Kind::SetupAudio, session.gaps[1]);
            break;
        case Kind::SetupAudio:
            // A late answer does not pass through here; takeArrival() aims the sound for it.
            aimSound(port);
            sendLater(Kind::Options, session.gaps[2]);
            break;
        case Kind::Options:
            // The first heartbeat was scheduled after the audio SETUP, so with heartbeats = 4 this
            // schedules three more.
            if (heartbeatsSent < session.heartbeats)
                sendLater(Kind::Options, kHeartbeatSpacingMs);
            break;
        case Kind::Teardown:
            break;
        }
    }

    // There is room for one pending send, and a second call would replace the first.
    void sendLater(Kind kind, int afterMs)
    {
        nextKind = kind;
        nextSendAt = now + afterMs;
    }

    // The sound starts at the port named, or moves there; a port of 0 changes nothing.
    void aimSound(int port)
    {
        if (port <= 0)
            return;
        // A wrong port is reported but still stored, so the check at the end of run() sees where
        // the sound really went.
        if (port != kSoundPort)
            fault(QStringLiteral("the sound aimed at port %1").arg(port));
        outcome.soundPort = port;
        trace(QStringLiteral("the sound goes to port %1").arg(port));
    }

    // The receiver

    int cseqOf(int sequence) const
    {
        // Minus can go below zero: sequence 1 with amount 3 gives -2, which takeArrival() turns
        // into an unreadable number.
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

    Body bodyOf(Kind kind) const
    {
        // Only the SETUP bodies get a stream type and a port. check() relies on this to tell typed
        // replies from those whose body says nothing.
        Body body;
        switch (kind) {
        case Kind::Describe:
            body.key = receiver.describe == Describe::Allow ? "allow"
                       : receiver.describe == Describe::Deny ? "deny"
                       : receiver.describe == Describe::Busy ? "busy"
                                                             : "";
            break;
        case Kind::SetupVideo:
            body = Body{CastSessionMessages::videoStreamType, kVideoPort, keyName(receiver.videoKey)};
            break;
        case Kind::SetupAudio:
            body = Body{CastSessionMessages::audioStreamType, kSoundPort, keyName(receiver.audioKey)};
            break;
        case Kind::Options:
        case Kind::Teardown:
            body.key = keyName(receiver.optionsKey);
            break;
        }
        return body;
    }

    void scheduleReply(int index)
    {
        const Kind kind = sent[index].kind;
        // Returning here also skips DESCRIBE's repeats, as there is no original to send again.
        if (kind == Kind::Describe && receiver.describe == Describe::Silent)
            return;
        const int delay = index < receiver.delays.size() ? receiver.delays[index] : 0;
        qint64 due = sent[index].at + delay;
        // Replies in order can be held back. If DESCRIBE is due at 5000 ms and the video SETUP
        // goes out at 2000 with a delay of 100, its reply is due at 5000, not 2100.
        if (!receiver.outOfOrder || receiver.numbering != Numbering::Echo) {
            due = std::max(due, lastReplyDue);
            lastReplyDue = due;
        }
        const Body body = bodyOf(kind);
        addArrival(Arrival::Original, index, body, due);
        if (receiver.numbering != Numbering::Echo)
            return;
        for (const Repeat& repeat : receiver.repeats) {
            if (repeat.request != index)
                continue;
            Body again = body;
            // The audio port 6300 becomes 6301, so a repeat wrongly taken as the answer shows up
            // as sound aimed at a wrong port. Bodies without a port are repeated unchanged.
            if (repeat.otherBytes && again.port > 0)
                ++again.port;
            // The delay counts from when the original was due, including any time it was held
            // back.
            addArrival(Arrival::Repeat, index, again, due + repeat.afterMs);
        }
    }

    void addArrival(Arrival::What what, int request, const Body& body, qint64 due)
    {
        qint64 at = due;
        // Rounds up to the next write: with segments of 100 ms, 250 becomes (250 + 99) / 100 * 100
        // = 300, while 300 stays 300.
        if (receiver.segmentMs > 0)
            at = (due + receiver.segmentMs - 1) / receiver.segmentMs * receiver.segmentMs;
        arrivals.append(Arrival{what, request, body, at, due, order++});
    }

    qint64 nextArrival() const
    {
        qint64 at = kNever;
        for (const Arrival& arrival : arrivals)
            at = std::min(at, arrival.at);
        return at;
    }

    // Needs at least one pending arrival, which run() ensures by calling it only when
    // nextArrival() is not kNever.
    void takeArrival()
    {
        int first = 0;
        for (int i = 1; i < arrivals.size(); ++i) {
            const Arrival& a = arrivals[i];
            const Arrival& b = arrivals[first];
            // Replies that share a segment have the same arrival time, so they are read in the
            // order they were due, and then in the order they were scheduled.
            if (std::make_tuple(a.at, a.dueAt, a.order) < std::make_tuple(b.at, b.dueAt, b.order))
                first = i;
        }
        const Arrival arrival = arrivals.takeAt(first);
        now = arrival.at;
        CastReplyRouter::Reply reply;
        QByteArray what;
        if (arrival.what == Arrival::Stray) {
            reply.cseq = arrival.request;
            what = "a reply to no request";
        } else {
            const Sent& request = sent[arrival.request];
            reply.cseq = cseqOf(request.sequence);
            // Any other negative number goes to the router as unreadable. A missing CSeq is a
            // separate case and passes unchanged.
            if (reply.cseq < 0)
                reply.cseq = reply.cseq == CastSessionMessages::noSequence ? reply.cseq
                                                                          : CastSessionMessages::unreadableSequence;
            what = QByteArray(arrival.what == Arrival::Repeat ? "again, " : "") + kindName(request.kind) + "'s answer";
        }
        // Any reply with a key looks like DESCRIBE's answer, even a SETUP or heartbeat reply. The
        // router has to cope with that from the CSeq and stream type.
        reply.describeAnswer = !arrival.body.key.isEmpty();
        reply.refusal = reply.describeAnswer && arrival.body.key != "allow";
        reply.streamType = arrival.body.streamType;
        const Route route = router.route(reply);
        trace(QStringLiteral("reply CSeq %1 (%2%3) taken as %4")
                  .arg(reply.cseq)
                  .arg(QString::fromLatin1(what), reply.describeAnswer ? ", key " + arrival.body.key : QByteArray())
                  .arg(shown(route)));
        // Checked before the session acts, so the trace shows a wrong route ahead of its
        // consequences.
        check(arrival, route);
        // Goes by the request really answered, not by the route, so an audio answer that is
        // misrouted still demands sound at the end.
        if (arrival.what == Arrival::Original && sent[arrival.request].kind == Kind::SetupAudio)
            audioAnsweredAt = now;
        const bool answer = route.outcome == CastReplyRouter::Outcome::Answer;
        const bool awaitedAnswer = answer && awaited >= 0 && sent[awaited].sequence == route.sequence;
        // As the session: a refusal ends it, whatever the reply was taken for.
        if (reply.refusal) {
            outcome.refusedAt = now;
            trace(QStringLiteral("refused: the session sends nothing more"));
            return;
        }
        if (!answer)
            return;
        // An answer cuts the wait short and the next step counts from now. With DESCRIBE answered
        // at 300 ms and a first gap of 200, the video SETUP goes out at 500.
        if (awaitedAnswer) {
            awaited = -1;
            // The session follows the router's kind, right or wrong: a video reply taken for the
            // audio answer would aim the sound at 51030 and be reported.
            waitEnded(route.kind, arrival.body.port);
        } else if (route.kind == Kind::SetupAudio) {
            // A late audio answer moves the sound but leaves the session's pending step alone.
            // Other late answers change nothing.
            aimSound(arrival.body.port);
        }
    }

    void check(const Arrival& arrival, const Route& route)
    {
        const bool answer = route.outcome == CastReplyRouter::Outcome::Answer;
        // A repeat or stray may be routed to any outcome except an answer.
        if (arrival.what != Arrival::Original) {
            if (answer)
                misroute(QStringLiteral("%1 taken as %2")
                             .arg(arrival.what == Arrival::Repeat ? "a repeat" : "a reply to no request", shown(route)));
            return;
        }
        const Sent& request = sent[arrival.request];
        // The sequence is compared rather than the kind, because two heartbeats share a kind.
        if (answer && route.sequence == request.sequence)
            return;
        const QString wrong = QStringLiteral("the answer to %1 (CSeq %2) taken as %3")
                                  .arg(kindName(request.kind))
                                  .arg(request.sequence)
                                  .arg(shown(route));
        // A typed reply names its stream, so a wrong route is a fault. Without a type the reply
        // may be ambiguous, and it is only noted as misrouted.
        if (arrival.body.streamType != 0)
            fault(wrong);
        else
            misroute(wrong);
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

    void misroute(const QString& what)
    {
        outcome.misrouted << QStringLiteral("at %1 ms: %2").arg(now).arg(what);
        trace(QStringLiteral("misrouted: ") + what);
    }

    void trace(const QString& line) { outcome.trace << QStringLiteral("%1 ms: %2").arg(now, 5).arg(line); }

    const Receiver& receiver;
    const Session& session;
    CastReplyRouter router;
    Outcome outcome;
    QList<Sent> sent;
    QList<Arrival> arrivals;
    qint64 now = 0;
    // Index into sent of the request being waited for; -1 when there is none.
    int awaited = -1;
    qint64 waitEndsAt = kNever;
    qint64 nextSendAt = kNever;
    // Has a meaning only while nextSendAt is not kNever.
    Kind nextKind = Kind::Options;
    int heartbeatsSent = 0;
    // The latest due time given to an in-order reply so far; the next one may not be due earlier.
    qint64 lastReplyDue = 0;
    qint64 audioAnsweredAt = -1;
    int order = 0;
};

// The texts for Plus, Minus and Constant are left open at the end, for describe() to append the
// amount.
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

const char* describeName(Describe describe)
{
    switch (describe) {
    case Describe::Allow:
        return "allowed";
    case Describe::Deny:
        return "refused (deny)";
    case Describe::Busy:
        return "refused (busy)";
    case Describe::Silent:
        return "never answered";
    case Describe::Keyless:
        break;
    }
    return "answered without the key";
}

} // namespace

Outcome run(const Receiver& receiver, const Session& session)
{
    // The copy has to be a named local, because Simulation keeps a reference to it. Heartbeats are
    // forced into range: -3 becomes 0 and 25 becomes 10.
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
    // Mentioned only for a receiver that echoes, the one case in which scheduleReply() lets
    // replies overtake each other.
    if (receiver.outOfOrder && receiver.numbering == Numbering::Echo)
        text += QStringLiteral(", out of order");
    text += QStringLiteral("; DESCRIBE %1").arg(QString::fromLatin1(describeName(receiver.describe)));
    const QList<QPair<const char*, Key>> keys{
        {"video SETUP", receiver.videoKey}, {"audio SETUP", receiver.audioKey}, {"OPTIONS", receiver.optionsKey}};
    for (const auto& key : keys) {
        if (key.second != Key::None)
            text += QStringLiteral("; the %1 replies carry \"%2\"").arg(QLatin1String(key.first), QLatin1String(keyName(key.second)));
    }
    QStringList delays;
    for (int delay : receiver.delays)
        delays << QString::number(delay);
    text += QStringLiteral("; reply delays (ms) ") + delays.join(QLatin1Char(' '));
    if (receiver.segmentMs > 0)
        text += QStringLiteral("; writes every %1 ms").arg(receiver.segmentMs);
    for (const Repeat& repeat : receiver.repeats)
        text += QStringLiteral("; reply %1 again %2 ms later%3")
                    .arg(repeat.request)
                    .arg(repeat.afterMs)
                    .arg(repeat.otherBytes ? ", other bytes" : "");
    for (const Stray& stray : receiver.strays)
        text += QStringLiteral("; a reply to no request at %1 ms%2")
                    .arg(stray.atMs)
                    .arg(stray.key == Key::None ? QString() : QStringLiteral(" carrying \"%1\"").arg(QLatin1String(keyName(stray.key))));
    text += QStringLiteral("; session: %1 heartbeats, steps of %2, %3, %4 ms, %5 first at a tie")
                .arg(session.heartbeats)
                .arg(session.gaps[0])
                .arg(session.gaps[1])
                .arg(session.gaps[2])
                .arg(session.replyBeforeWaitEnds ? "a reply" : "a wait's end");
    return text;
}

} // namespace ReplySimulation
