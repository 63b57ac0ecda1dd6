#include "castreplyrouter.h"

namespace {

// Enough answers to know a repeat of any reply a receiver could still be sending twice.
const int kAnswersKept = 32;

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
    if (kind == Kind::Describe)
        describeSequence = next;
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
    const bool namesAnOwedRequest = mode == Numbering::Echoes && indexOf(reply.cseq) >= 0;
    if (reply.refusal && describeUnsure && describeIndex() < 0 && !namesAnOwedRequest) {
        describeUnsure = false;
        return Route{Outcome::Answer, describeSequence, Kind::Describe, false};
    }
    switch (mode) {
    case Numbering::OwnWay:
        return inOrder(reply);
    case Numbering::Echoes:
        return byNumber(reply);
    case Numbering::Unknown:
        break;
    }
    return firstReading(reply);
}

// Nothing has shown yet how the receiver numbers. The reply is read in order, as the Parts
// of a receiver that answers one request at a time would have it, and its number tells what
// the receiver is from now on.
CastReplyRouter::Route CastReplyRouter::firstReading(const Reply& reply)
{
    const int describe = describeIndex();
    if (reply.describeAnswer && describe >= 0) {
        const bool named = owed[describe].sequence == reply.cseq;
        mode = named ? Numbering::Echoes : Numbering::OwnWay;
        return answerDescribe(describe, reply, !named && reply.cseq >= 0);
    }
    const int inOrderAt = inOrderIndex(reply);
    const int named = indexOf(reply.cseq);
    if (named >= 0 && named == inOrderAt) {
        mode = Numbering::Echoes;
        return answer(named, reply);
    }
    if (inOrderAt < 0)
        return Route{Outcome::NothingOwed, reply.cseq, Kind::Options, false};
    // While only DESCRIBE is waited for, a reply without its answer whose number is not
    // DESCRIBE's may be a receiver's reply to a request never made, before its own answer
    // to DESCRIBE: taken for that answer (an allow) it would leave a refusal coming after it
    // no request to answer. A receiver that numbers its own way loses no more than DESCRIBE's
    // wait by it.
    if (owed[inOrderAt].kind == Kind::Describe && reply.cseq >= next)
        return Route{Outcome::Stray, reply.cseq, Kind::Options, false};
    mode = Numbering::OwnWay;
    return answer(inOrderAt, reply);
}

CastReplyRouter::Route CastReplyRouter::byNumber(const Reply& reply)
{
    const int named = indexOf(reply.cseq);
    if (named >= 0)
        return answer(named, reply);
    // An answer to DESCRIBE whose number names nothing owed is still DESCRIBE's while it is
    // owed: a refusal is never dropped for its number.
    const int describe = describeIndex();
    if (reply.describeAnswer && describe >= 0)
        return answerDescribe(describe, reply, true);
    const auto earlier = answered.constFind(reply.cseq);
    if (earlier != answered.cend()) {
        if (*earlier == reply.bytes)
            return Route{Outcome::Repeat, reply.cseq, Kind::Options, false};
        // Another reply to a number answered before: this receiver does not echo after all
        // (one that always answers 0 shows it so on its second reply).
        mode = Numbering::OwnWay;
        return inOrder(reply);
    }
    return Route{Outcome::Stray, reply.cseq, Kind::Options, false};
}

CastReplyRouter::Route CastReplyRouter::inOrder(const Reply& reply)
{
    const int at = inOrderIndex(reply);
    if (at < 0)
        return Route{Outcome::NothingOwed, reply.cseq, Kind::Options, false};
    return answer(at, reply);
}

int CastReplyRouter::inOrderIndex(const Reply& reply) const
{
    const int describe = describeIndex();
    if (reply.describeAnswer && describe >= 0)
        return describe;
    for (int i = 0; i < owed.size(); ++i) {
        if (owed[i].kind == Kind::Describe && !owed[i].waiting)
            continue;
        return i;
    }
    return -1;
}

int CastReplyRouter::indexOf(int sequence) const
{
    for (int i = 0; i < owed.size(); ++i) {
        if (owed[i].sequence == sequence)
            return i;
    }
    return -1;
}

int CastReplyRouter::describeIndex() const
{
    for (int i = 0; i < owed.size(); ++i) {
        if (owed[i].kind == Kind::Describe)
            return i;
    }
    return -1;
}

CastReplyRouter::Route CastReplyRouter::answerDescribe(int index, const Reply& reply, bool unsure)
{
    describeUnsure = unsure && !reply.refusal;
    return answer(index, reply);
}

CastReplyRouter::Route CastReplyRouter::answer(int index, const Reply& reply)
{
    const Request request = owed.takeAt(index);
    answered.insert(request.sequence, reply.bytes);
    while (answered.size() > kAnswersKept)
        answered.erase(answered.begin());
    return Route{Outcome::Answer, request.sequence, request.kind, request.waiting};
}
