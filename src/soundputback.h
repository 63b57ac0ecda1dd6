#ifndef SOUNDPUTBACK_H
#define SOUNDPUTBACK_H

#include "pulseaudiochanges.h"

#include <QList>
#include <QString>

// The process that finishes an exit's putting back of the sound server when the server
// does not answer: the exit cannot wait for it (the user asked the program to end), and
// the user's sound must not stay on the program's sink until the next start.
//
// It is this same program, started detached (a session of its own, no shell) with
// kVariable naming its handover record, and main() looks for that before anything else:
// then it makes no application object, no window, no instance lock, joins no discovery,
// and only puts back what the record names. Only a process the program started is one: the
// variable alone (say, in the user's environment) starts the program as usual. The record
// must be a handover record in the user's runtime folder: the variable cannot steer it to
// any other file.
//
// What it inherits: standard input is the read end of a pipe whose write end only the
// exiting program holds (close-on-exec everywhere else), so end of file there means the
// exit is over and its record final; descriptor 3 is the record, already locked by the
// exit (so that a start in between leaves it alone); descriptors from 4 on, as many as
// kCallsVariable says, are pidfds of the exit's tool calls still in flight, waited for so
// that what they change reaches the server first. kExitWaitVariable says how long it waits
// for the exit's end, kPatienceVariable how long it is patient with the server (kPatienceMs,
// never more). Its lines go to standard error, which it shares with the exiting program.
//
// Every wait is bounded; a record whose changes could not all be put back (the server has
// not answered for each of them within its patience) stays for the next start: removed, it
// would leave the program's sink as the user's for good.
class SoundPutBack
{
public:
    static const char kVariable[];
    static const char kCallsVariable[];
    static const char kExitWaitVariable[];
    static const char kPatienceVariable[];
    // How long it asks a server that does not answer, again and again, and waits for the
    // exit's calls in flight: such a server may only be stopped for a while (a suspended
    // session, a debugger), and this process has nothing else to do.
    static const int kPatienceMs = 180000;

    // Starts the process for the record at path; recordFd (its locked descriptor) and the
    // pidfds in calls are the caller's still, to close. It waits at most exitWaitMs for the
    // caller's end, and then is patient with the server for patienceMs. Nothing started:
    // process -1.
    static PulseAudioChanges::HandOver start(const QString& path, int recordFd, const QList<int>& calls, int exitWaitMs,
                                             int patienceMs = kPatienceMs);

    // In main(), first: whether this process was started as a put-back process (kVariable
    // set, and what the program gives one: a pipe on standard input, this user's regular
    // file on descriptor 3); then run() is all it does, and its result is the process's
    // status. Otherwise the variables are dropped, and the program starts as usual.
    static bool asked();
    static int run();

private:
    static int work(const QString& path, int calls, int exitWaitMs, int patienceMs);
    static void forgetVariables();
    static bool acceptablePath(const QString& path);
};

#endif // SOUNDPUTBACK_H
