#ifndef LINEORDER_H
#define LINEORDER_H

#include "messenger.h"

#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// The differential check of the control channel's handling of what the receiver sends. A
// scenario of reads from the receiver, commands of the main window and the user's choice of
// auto-accept is played twice:
// - paced, as in the program: the Messenger's own pacing (bounded turns, invitations
//   spaced), reads handed over at their times, and a stand-in for the main window whose
//   casts take a while to start and stop (so that invitations and approvals come while a
//   cast starts or stops, as they do in the program);
// - line by line: each line handed over alone, nothing paced, no cast step ever running, a
//   "stopCast" or "disconnectClient" ending its read as the table of received keys says.
// Both runs see a marker line before every received line, so that every action (each signal
// to the window, each line sent to the receiver but the heartbeats and client reports, each
// with the prompts shown at that moment) is known to belong to the line handled after its
// marker: an answer is the answer to that line's invitation. The paced run also records when
// each line arrived, when each action happened, and when the stand-in's cast steps ran, all
// on one clock, which the Messenger measures its invitations' spacing on too: an answer is
// timed at the reading it was taken at.
//
// Line by line the paced actions must be the line-by-line ones, except for the folds that
// the control channel allows, and only where it allows them:
// - an invitation accepted by itself that came inside the spacing of the answer before it
//   gives way to a later invitation that arrived inside that spacing too, with no "stopCast"
//   or "disconnectClient" between them (its own line's included): its answer is left out,
//   and the later one is answered.
// Every approval acts (its code 4), a repeated one too, whatever the window's casts do. And
// answers accepted by themselves are at least the spacing apart.
namespace lineorder {

// A number below bound (0 when bound is 0).
using Draw = std::function<unsigned(unsigned bound)>;

struct Step {
    // A read: its lines, each without its line feed. Empty for the other kinds.
    QByteArrayList lines;
    // A command of the main window (Send_connect_messages), or -1.
    short command = -1;
    // The user chooses auto-accept (1) or asking (0) in the settings menu, or -1.
    int autoaccept = -1;
    // Paced run: how long the event loop runs before the next step.
    int settleMs = 0;
    // Paced run: the step waits until the stand-in window's cast steps are over (line by
    // line none runs).
    bool afterCastSteps = false;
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
    // "action | prompts @ ms" in order; the paced run's also has the stand-in window's steps
    // ("window: step on", "window: step off").
    QStringList paced;
    QStringList lineByLine;
    // The numbers of the received lines (from 0, in the order of the scenario) whose
    // invitation the paced run answered, in the order answered.
    QVector<int> answered;
};

// Plays the scenario both ways. castStepMs gives the length of each of the stand-in's cast
// steps (ms).
Result check(const Scenario& scenario, const ControlChannelPacing& pacing, const std::function<int()>& castStepMs);

} // namespace lineorder

#endif // LINEORDER_H
