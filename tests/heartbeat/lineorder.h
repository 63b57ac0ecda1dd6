#ifndef LINEORDER_H
#define LINEORDER_H

#include "messenger.h"

#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// The differential check of the control channel's handling of what the receiver sends. A
// scenario of reads from the receiver and commands of the main window is played twice:
// - paced, as in the program: the Messenger's own pacing (bounded turns, invitations
//   spaced), reads handed over as the socket owner hands them, and a stand-in for the main
//   window whose casts take a while to start and stop (so invitations and approvals meet
//   cast steps);
// - line by line: each line handed over alone, nothing paced, a "stopCast" or
//   "disconnectClient" ending its read as the table of received keys says.
// What each run does is recorded as actions: every signal to the window, every line sent to
// the receiver (heartbeats and client reports left out: timers send those), each with the
// prompts visible at that moment and their texts, and at the end the prompts and the hub
// rotation left. The paced actions must be the line-by-line ones, except for the folds the
// control channel allows:
// - an invitation accepted by itself gives way to a later one that arrived while it waited,
//   with no "stopCast" or "disconnectClient" between them: its answer is left out;
// - a second approval of one cast request (no new request between) starts nothing: its
//   code 4 is left out.
namespace lineorder {

// A number below bound (0 when bound is 0).
using Draw = std::function<unsigned(unsigned bound)>;

struct Step {
    // A read: its lines, each without its line feed. Empty for a command.
    QByteArrayList lines;
    // A command of the main window (Send_connect_messages), or -1.
    short command = -1;
    // Paced run: how long the event loop runs before the next step.
    int settleMs = 0;
};

struct Scenario {
    int autoaccept = 1;
    QVector<Step> steps;
    QString text() const;
};

// A scenario of about stepCount steps, every key of the receiver's table among its lines,
// with valid, repeated and odd values, a few lines of several keys, and junk.
Scenario generate(const Draw& draw, int stepCount);

struct Result {
    QString failure; // empty when the paced actions are the line-by-line ones up to the folds
    QStringList paced;
    QStringList lineByLine;
};

// Plays the scenario both ways. timing draws the stand-in's cast-step lengths (ms).
Result check(const Scenario& scenario, const ControlChannelPacing& pacing, const Draw& timing);

} // namespace lineorder

#endif // LINEORDER_H
