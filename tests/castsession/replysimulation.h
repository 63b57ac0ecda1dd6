#ifndef REPLYSIMULATION_H
#define REPLYSIMULATION_H

#include "castreplyrouter.h"

#include <QByteArray>
#include <QList>
#include <QString>

// A cast session and a receiver on a simulated clock, milliseconds from DESCRIBE: the session
// sends its requests as the cast session does (DESCRIBE, the video SETUP, the audio SETUP, each
// waiting up to 2 s for its answer, then a heartbeat a second after each heartbeat's wait of up
// to 1 s), each after the step before it (a sender's start, the sound server) has taken the
// time the model says; the receiver answers them as the model says; every reply goes through
// CastReplyRouter as it arrives. The outcome says, reply by reply, whether it reached the
// request it answers: the family of receivers these models describe is the one the router must
// read without fault.
namespace ReplySimulation {

enum class Numbering { Echo, Plus, Minus, Constant, None };

struct Receiver {
    Numbering numbering = Numbering::Echo;
    // Plus and Minus: the amount; Constant: the value.
    int amount = 1;
    // "allow", "deny" or any other text: DESCRIBE's answer, carried as "allow_deny_key".
    QByteArray describeAnswer = "allow";
    // The replies of these requests also carry "allow_deny_key": "allow".
    bool videoKeyed = false;
    bool audioKeyed = false;
    bool optionsKeyed = false;
    // Each request's reply goes out this long after the request came (the first for DESCRIBE,
    // then the video SETUP, the audio SETUP, the heartbeats), but never before the reply to the
    // request before it: one request at a time, in order. Missing ones: at once.
    QList<int> delays;
    // Only for a receiver that echoes: replies sent again (the same bytes, this long after the
    // original: request index, ms) and replies to no request (ms after the receiver's first
    // reply; their CSeq is one no request has).
    QList<QPair<int, int>> repeats;
    QList<int> strays;
};

struct Session {
    // How many heartbeats the session sends before it ends (at most 10).
    int heartbeats = 4;
    // The steps after the waits: after DESCRIBE's, the video SETUP's (the video sender's start)
    // and the audio SETUP's (the sound server) wait, before the next request.
    int gaps[3] = {0, 0, 0};
    // A reply and the end of a wait due at the same millisecond: which the session sees first.
    bool replyBeforeWaitEnds = true;
};

struct Outcome {
    // Empty when every reply reached its request (repeats and strays answering none);
    // otherwise what went wrong, reply by reply.
    QStringList faults;
    // Whether the session took a refusal, and when (ms; -1: none).
    qint64 refusedAt = -1;
    // The session's story, one line per event, for a fault's report.
    QStringList trace;
};

Outcome run(const Receiver& receiver, const Session& session);

// The receiver and session as text, for a report.
QString describe(const Receiver& receiver, const Session& session);

} // namespace ReplySimulation

#endif // REPLYSIMULATION_H
