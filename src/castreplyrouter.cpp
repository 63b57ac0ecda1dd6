#include "castreplyrouter.h"

#include "castsessionmessages.h"

namespace {

// Enough answered numbers to know a repeat of any reply a receiver could still be sending twice.
const int kAnswersKept = 32;

bool namedByBody(CastReplyRouter::Kind kind)
{
    return kind == CastReplyRouter::Kind::Describe || kind == CastReplyRouter::Kind::SetupVideo
           || kind == CastReplyRouter::Kind::SetupAudio;
}

} // namespace

int CastReplyRouter::owe(Kind kind)
{
    if (owed.size() >= kMostOwed) {
        for (int i = 0; i < owed.size(); ++i) {
            if (owed[i].kind == Kind::Options) {
                owed.removeAt(i);
                break;
            }
        }
    }
    // TEARDOWN's reply is never waited for.
    owed.append(Request{next, kind, kind != Kind::Teardown});
    return next++;
}

void CastReplyRouter::endWait(int sequence)
{
    const int at = indexOf(sequence);
    if (at >= 0)
        owed[at].waiting = false;
}

int CastReplyRouter::owedReplies() const
{
    int count = 0;
    for (const Request& request : owed)
        count += request.kind != Kind::Teardown;
    return count;
}

CastReplyRouter::Route CastReplyRouter::route(const Reply& reply)
{
    // A reply without a number that can be read cannot come from a receiver that echoes.
    if (reply.cseq < 0)
        mode = Numbering::OwnWay;
    // An echoing receiver's number that no request has had: a reply to a request never made.
    if (mode == Numbering::Echoes && reply.cseq >= next)
        return Route{Outcome::Stray, reply.cseq, Kind::Options, false};
    if (reply.streamType == CastSessionMessages::videoStreamType)
        return byBody(Kind::SetupVideo, reply);
    if (reply.streamType == CastSessionMessages::audioStreamType)
        return byBody(Kind::SetupAudio, reply);
    if (reply.describeAnswer && (indexOfKind(Kind::Describe) >= 0 || answeredUnsaid[int(Kind::Describe)] >= 0))
        return byBody(Kind::Describe, reply);
    switch (mode) {
    case Numbering::Echoes:
        return byNumber(reply);
    case Numbering::OwnWay:
    case Numbering::Unknown:
        break;
    }
    return inOrder(reply);
}

// The body says which request it answers.
CastReplyRouter::Route CastReplyRouter::byBody(Kind kind, const Reply& reply)
{
    const int at = indexOfKind(kind);
    if (at >= 0) {
        // A key on a reply bearing another number may be another reply's key: it shows nothing.
        if (kind != Kind::Describe || reply.cseq == owed[at].sequence)
            judge(owed[at].sequence, reply.cseq);
        return answer(at, true);
    }
    int& unsaid = answeredUnsaid[int(kind)];
    if (unsaid < 0)
        return unplaced(reply);
    const int sequence = unsaid;
    unsaid = -1;
    if (kind != Kind::Describe || reply.cseq == sequence)
        judge(sequence, reply.cseq);
    return Route{Outcome::Answer, sequence, kind, false};
}

void CastReplyRouter::judge(int sequence, int cseq)
{
    if (mode == Numbering::OwnWay)
        return;
    mode = cseq == sequence ? Numbering::Echoes : Numbering::OwnWay;
}

CastReplyRouter::Route CastReplyRouter::byNumber(const Reply& reply)
{
    const int named = indexOf(reply.cseq);
    if (named >= 0)
        return answer(named, false);
    return unplaced(reply);
}

// Answers nothing: a repeat of a reply taken before (or another reply to its number), or a
// reply to a request never made or no longer kept.
CastReplyRouter::Route CastReplyRouter::unplaced(const Reply& reply) const
{
    const Outcome outcome = answered.contains(reply.cseq) ? Outcome::Repeat : Outcome::Stray;
    return Route{outcome, reply.cseq, Kind::Options, false};
}

CastReplyRouter::Route CastReplyRouter::inOrder(const Reply& reply)
{
    for (int i = 0; i < owed.size(); ++i) {
        const Request& request = owed[i];
        // A DESCRIBE whose wait is over is answered only by what says it is its answer: a
        // receiver that never answers it would otherwise have each of its later replies read
        // as the answer to the request before it.
        if (request.kind == Kind::Describe && !request.waiting)
            continue;
        // While only DESCRIBE is waited for, a number no request has, before anything has
        // shown how the receiver numbers, may be a reply to no request coming before the
        // receiver's own answer: taken for that answer, it would leave the answer nothing. A
        // receiver that numbers its own way loses no more than DESCRIBE's wait by it.
        if (request.kind == Kind::Describe && mode == Numbering::Unknown && reply.cseq >= next)
            return Route{Outcome::Stray, reply.cseq, Kind::Options, false};
        return answer(i, false);
    }
    return Route{Outcome::NothingOwed, reply.cseq, Kind::Options, false};
}

int CastReplyRouter::indexOf(int sequence) const
{
    for (int i = 0; i < owed.size(); ++i) {
        if (owed[i].sequence == sequence)
            return i;
    }
    return -1;
}

int CastReplyRouter::indexOfKind(Kind kind) const
{
    for (int i = 0; i < owed.size(); ++i) {
        if (owed[i].kind == kind)
            return i;
    }
    return -1;
}

CastReplyRouter::Route CastReplyRouter::answer(int index, bool placedByBody)
{
    const Request request = owed.takeAt(index);
    answered.append(request.sequence);
    while (answered.size() > kAnswersKept)
        answered.removeFirst();
    if (namedByBody(request.kind))
        answeredUnsaid[int(request.kind)] = placedByBody ? -1 : request.sequence;
    return Route{Outcome::Answer, request.sequence, request.kind, request.waiting};
}
