#ifndef REPLYSIMULATION_H
#define REPLYSIMULATION_H

#include "castreplyrouter.h"

#include <QList>
#include <QString>
#include <QStringList>

// A cast session and a receiver on a simulated clock, milliseconds from DESCRIBE: the session
// sends its requests as the cast session does (DESCRIBE, the video SETUP, the audio SETUP, each
// waiting up to 2 s for its answer, then a heartbeat a second after each heartbeat's wait of up
// to 1 s), each after the step before it (a sender's start, the sound server) has taken the
// time the model says; the receiver answers them as the model says; every reply goes through
// CastReplyRouter as it arrives, and the session acts on it as the cast session does: a refusal
// ends it, the audio SETUP's answer (in its wait, or late) aims the sound.
namespace ReplySimulation {

enum class Numbering { Echo, Plus, Minus, Constant, None };
// DESCRIBE's answer: "allow_deny_key" allow, deny or another refusal; none ever; a reply
// without the key.
enum class Describe { Allow, Deny, Busy, Silent, Keyless };
// "allow_deny_key" in a reply that is not DESCRIBE's: none, "allow", "deny".
enum class Key { None, Allow, Refusal };

// The sound's port the audio SETUP's answer names, and the video SETUP's.
const int kSoundPort = 6300;
const int kVideoPort = 51030;

struct Repeat {
    int request = 0; // index of the request answered again: 0 DESCRIBE, 1 the video SETUP, ...
    int afterMs = 0; // after the original
    // Not the same bytes: a SETUP's repeat names another port.
    bool otherBytes = false;
};

struct Stray {
    int atMs = 0; // from DESCRIBE
    Key key = Key::None;
};

struct Receiver {
    Numbering numbering = Numbering::Echo;
    // Plus and Minus: the amount; Constant: the value.
    int amount = 1;
    Describe describe = Describe::Allow;
    Key videoKey = Key::None;
    Key audioKey = Key::None;
    Key optionsKey = Key::None;
    // Each request's reply goes out this long after the request came (the first for DESCRIBE,
    // then the video SETUP, the audio SETUP, the heartbeats). Missing ones: at once.
    QList<int> delays;
    // Only a receiver that echoes may answer out of order: each reply at its own time. Else one
    // request at a time, in order: never before the reply to the request before it.
    bool outOfOrder = false;
    // > 0: the receiver writes only every so many ms, so that the replies due meanwhile come in
    // one segment, read whole before the session acts.
    int segmentMs = 0;
    // Only for a receiver that echoes: replies sent again, and replies to no request (their
    // CSeq one no request has).
    QList<Repeat> repeats;
    QList<Stray> strays;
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
    // What the session must never do, for every receiver of the family: a typed SETUP reply
    // taken for anything but its own SETUP; a refusal not ending the session when it comes; the
    // sound aimed at any port but the audio SETUP's own answer's; no sound after that answer.
    QStringList faults;
    // Beyond that, replies that did not reach their own request (a reply whose body says
    // nothing, taken for another request's; a repeat or a reply to no request taken for an
    // answer): what the receivers that answer in order and send repeats and replies to no
    // request only once they have shown how they number must never see.
    QStringList misrouted;
    // Whether the session took a refusal, and when (ms; -1: none).
    qint64 refusedAt = -1;
    // The sound's port at the end (0: none).
    int soundPort = 0;
    // The session's story, one line per event, for a fault's report.
    QStringList trace;
};

Outcome run(const Receiver& receiver, const Session& session);

// The receiver and session as text, for a report.
QString describe(const Receiver& receiver, const Session& session);

} // namespace ReplySimulation

#endif // REPLYSIMULATION_H
