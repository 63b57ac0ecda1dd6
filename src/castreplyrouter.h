#ifndef CASTREPLYROUTER_H
#define CASTREPLYROUTER_H

#include <QList>

// Which request of the cast session a reply of the receiver answers. The session numbers its
// requests (CSeq 0, 1, 2, ...) and keeps each one owed until a reply is taken for it; its
// wait for a reply may end first (a time-out), and the reply is then that request's late
// answer.
//
// What a reply says comes first, before how it is numbered:
// - A reply whose body names a stream type answers the owed SETUP of that type (110 the
//   screen, 96 the sound), whatever its number and its order, and never DESCRIBE nor the
//   other SETUP. With no such SETUP owed it answers nothing (a repeat, or a reply to a request
//   never made), unless that SETUP was answered by a reply whose body did not name its type:
//   then this reply is the SETUP's own, late, answer.
// - A reply that carries "allow_deny_key" answers DESCRIBE while DESCRIBE is owed (or, the
//   same way, when DESCRIBE was answered by a reply without the key).
// Whether a reply refuses the cast is the session's to act on, whatever request it is taken
// for: a refusal is never left to its number.
//
// Only what the body leaves open (OPTIONS and TEARDOWN replies, replies without a body, a
// SETUP reply without a type, a key with DESCRIBE answered) goes by number and order, as the
// receiver numbers:
// - A receiver that echoes the request's CSeq may answer in any order, and may send a reply
//   twice or one to a request never made: its CSeq says which request a reply answers, and a
//   reply that names no owed request answers nothing.
// - A receiver that numbers its own way (one more than the request's, one less, always the
//   same number, none at all) answers its requests one at a time, in order: its replies are
//   read in order, each the answer to the oldest request still owed but a DESCRIBE whose wait
//   is over (with none owed, it answers nothing). Its numbers say nothing.
// Which of the two a receiver is shows only in the replies its body placed, where the request
// is known: a CSeq that is that request's shows an echo, any other (none, unreadable, another
// number) shows a receiver that numbers its own way, for good. A key on a reply bearing
// another number shows nothing (other replies may carry it too), and neither does a reply
// the body left open. Until something shows, open replies are read in order; a reply whose
// number no request has, coming while only DESCRIBE is waited for, is dropped then: it may
// be a reply to no request before the receiver's own answer, a refusal perhaps, which must
// not be left nothing to answer. A receiver known to echo that puts on any reply a number no
// request of the session has had sends a reply to a request never made: it answers nothing,
// whatever its body says.
//
// Not thread-safe: the session calls it under its own lock.
class CastReplyRouter
{
public:
    enum class Kind { Describe, SetupVideo, SetupAudio, Options, Teardown };
    enum class Numbering { Unknown, Echoes, OwnWay };

    struct Reply {
        // CastSessionMessages::replySequence(): a number, noSequence or unreadableSequence.
        int cseq = -1;
        // The body holds "allow_deny_key" (CastSessionMessages::ReplyBody::describeAnswer), and
        // whether it refuses the cast (any text but "allow").
        bool describeAnswer = false;
        bool refusal = false;
        // The stream type the body names (CastSessionMessages::ReplyBody::streamType): a SETUP
        // reply's; 0 for none.
        int streamType = 0;
    };

    enum class Outcome {
        Answer,     // the reply answers the request named in the route
        Repeat,     // a reply to a request answered before
        Stray,      // a reply to a request never made, or to one no longer kept
        NothingOwed // read in order with no request owed
    };
    struct Route {
        Outcome outcome = Outcome::NothingOwed;
        int sequence = -1;
        Kind kind = Kind::Options;
        // The request's wait was still on when the reply came.
        bool inWait = false;
    };

    // The most requests kept owed: beyond it, the oldest heartbeat's reply is forgotten, so
    // that a receiver that never answers the heartbeat cannot grow the list for as long as the
    // cast runs.
    static const int kMostOwed = 16;

    // Numbers the next request (its CSeq) and notes its reply as owed; its wait is on.
    int owe(Kind kind);
    // The request's wait is over, answered or not.
    void endWait(int sequence);
    Route route(const Reply& reply);

    Numbering numbering() const { return mode; }
    // Replies still owed, TEARDOWN's aside.
    int owedReplies() const;

private:
    struct Request {
        int sequence;
        Kind kind;
        bool waiting;
    };
    // DESCRIBE and the SETUPs, the requests a body names, by kind.
    static const int kNamedKinds = 3;

    Route byBody(Kind kind, const Reply& reply);
    Route byNumber(const Reply& reply);
    Route inOrder(const Reply& reply);
    Route unplaced(const Reply& reply) const;
    // What a reply the body placed at that request shows of the numbering.
    void judge(int sequence, int cseq);
    int indexOf(int sequence) const;
    int indexOfKind(Kind kind) const;
    Route answer(int index, bool placedByBody);

    QList<Request> owed;
    // The numbers of the requests answered: the latest few, to know a repeat.
    QList<int> answered;
    // DESCRIBE and the SETUPs, answered by a reply whose body did not say so: the number of
    // that request, for a reply whose body does say so to answer it still; -1: none.
    int answeredUnsaid[kNamedKinds] = {-1, -1, -1};
    int next = 0;
    Numbering mode = Numbering::Unknown;
};

#endif // CASTREPLYROUTER_H
