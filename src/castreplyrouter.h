#ifndef CASTREPLYROUTER_H
#define CASTREPLYROUTER_H

#include <QByteArray>
#include <QList>
#include <QMap>

// Which request of the cast session a reply of the receiver answers. The session numbers its
// requests (CSeq 0, 1, 2, ...) and keeps each one owed until a reply is taken for it; its
// wait for a reply may end first (a time-out), and the reply is then that request's late
// answer. Receivers number their replies in one of two ways:
//
// - A receiver that echoes the request's CSeq may answer in any order, and may send a reply
//   twice or one to a request never made: its CSeq says which request a reply answers, and a
//   reply that names no owed request (a repeat: the same bytes as an earlier answer to that
//   number; a number never sent) answers nothing.
// - A receiver that numbers its own way (one more than the request's, one less, always the
//   same number, none at all) answers its requests one at a time, in order: its replies are
//   read in order, each the answer to the oldest request still owed (with none owed, it
//   answers nothing). Its numbers say nothing.
//
// Which of the two a receiver is shows in its replies: the first that the session takes is
// read in order, and if its CSeq names the request it answers, the receiver is taken to echo
// from then on; any reply that does not fit an echo (no CSeq or an unreadable one, a number
// answered before with other bytes, a number naming an owed request that is not the one
// taken in order) shows it numbers its own way, and it is read in order from then on, for
// good. (A receiver that always answers 0 fits an echo on its first reply, to DESCRIBE, and
// shows otherwise on its second.)
//
// DESCRIBE's answer is the one reply that can end the cast, and only its body tells it apart:
// a reply that carries "allow_deny_key" answers DESCRIBE while DESCRIBE is owed, unless the
// CSeq of a receiver that echoes names another owed request. A reply without it never answers
// a DESCRIBE whose wait is over (a receiver that never answers DESCRIBE would otherwise have
// each of its later replies read as the answer to the request before it), not even one that
// names DESCRIBE's number. When DESCRIBE was answered by a reply whose number was not its
// own before the receiver had shown how it numbers (an "allow" that may have been another
// request's), a refusal that comes later is still DESCRIBE's: a refusal is never left without
// its request.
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
        // The body holds "allow_deny_key" (CastSessionMessages::carriesDescribeAnswer()), and
        // whether it refuses the cast (any text but "allow").
        bool describeAnswer = false;
        bool refusal = false;
        // The whole reply as it came, head and body.
        QByteArray bytes;
    };

    enum class Outcome {
        Answer,     // the reply answers the request named in the route
        Repeat,     // the same reply again, to a request answered before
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

    Route byNumber(const Reply& reply);
    Route firstReading(const Reply& reply);
    Route inOrder(const Reply& reply);
    // The request a reply read in order answers: DESCRIBE's answer while DESCRIBE is owed,
    // else the oldest owed request but a DESCRIBE whose wait is over; -1: none.
    int inOrderIndex(const Reply& reply) const;
    int indexOf(int sequence) const;
    int describeIndex() const;
    // DESCRIBE taken for this reply; unsure: its number was not DESCRIBE's.
    Route answerDescribe(int index, const Reply& reply, bool unsure);
    Route answer(int index, const Reply& reply);

    // DESCRIBE's answer was taken from a reply whose number was not DESCRIBE's, from a receiver
    // whose numbering was not known: a later refusal is DESCRIBE's still.
    bool describeUnsure = false;
    int describeSequence = -1;
    QList<Request> owed;
    // The replies taken, by the number of the request they answered: the latest few, to know
    // a repeat.
    QMap<int, QByteArray> answered;
    int next = 0;
    Numbering mode = Numbering::Unknown;
};

#endif // CASTREPLYROUTER_H
