#ifndef PULSEAUDIOCHANGES_H
#define PULSEAUDIOCHANGES_H

#include <QDeadlineTimer>
#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "common.h"

#include <condition_variable>
#include <functional>
#include <mutex>

// Everything this program changes in the user's PulseAudio server goes through here: the
// modules it loads (the start-up's virtual sink and loopback, the cast's own pair) and the
// defaults it replaces. All of it is put back at exit by restore(). While a run lasts, the
// changes are also kept in a small record file, so that a start after a run that never
// reached its exit (killed, crashed) first puts back what that run left behind: otherwise
// its leftover sink would pass for the user's own for good.
//
// The record is written before each change is made (whole or not at all: a write that does
// not reach the disk entire, a full one say, is a failure and leaves the old record as it
// was), and a change whose record cannot be written is not made: a change that is not on record
// could never be put back by a later start. Undoing runs the other way round: first the
// change is undone, then the record updated. The program keeps the record in the user's
// runtime folder, which lives as long as the modules it describes (until the sound server
// or the session ends) and does not fill up with the user's data. A record is removed only
// once everything it names is put back.
//
// The exit gives the sound server a short time in all (kExitBudgetMs): a quit must be quick
// whatever the server does. What it cannot put back in that time, because the server hangs
// or only answers slowly (a loaded machine takes seconds a call), is handed to a process of
// its own (SoundPutBack), which outlives the exit and puts back once the server answers,
// however late. Its record moves to a handover name beside the usual one, so that the next
// run's own record never overwrites it, and it stays as it was handed over; whoever puts a
// record back holds an exclusive flock on it. A start puts back every handover record that nobody holds, and waits a while for
// one that a put-back process still works on: its own sink must not be one that the
// put-back is about to unload.
//
// A record is input like any file: only this user's own regular files are read, never
// through a link, and one that cannot be read stays where it is. The defaults it names are
// put back only on the sound server they were changed on (a restarted server has new
// defaults of the user's choosing); its modules are checked by name and arguments.
//
// pactl and pacmd run here only, without a shell, each argument one argument; names from
// the sound server that start with "-" are never passed on, since pactl would read them as
// options. The tool calls in flight are known here from before they start: one of another
// thread's still under way when the exit begins means the server hangs. Such a call may
// already be reaching the server before its process id is known here, so the hand-over
// waits a moment for the id: the put-back process waits for every call it is given.
//
// Only an answer is read as one. A call that ends with an error status (pactl says
// "Connection failure: Timeout" that way once a stopped server has kept it waiting 30 s),
// that reaches its time limit, or whose output is no answer to what was asked (no module
// listing, no name) says nothing about the server: nothing is taken as put back, as absent
// or as loaded on its word. A record is removed only once the server has answered for every
// change it names.
//
// Any thread: the start-up and the exit run on the GUI thread, the cast's sound steps on
// the cast session's thread; one lock keeps the record whole.
class PulseAudioChanges
{
public:
    enum DefaultKind { DefaultSink, DefaultSource };

    static PulseAudioChanges& instance();

    // Turns the record on: from now on every change is recorded in this file first, and
    // not made when that fails. An empty path: there is nowhere to keep a record, so no
    // change is made at all (a second start, which must not touch the first one's record).
    // Until this is called, changes are kept in memory only (tools and tests that bring a
    // sound server of their own).
    void setRecordFile(const QString& path);

    enum LeftoverResult {
        NoLeftovers,      // nothing on record (or nothing that is a record of ours)
        LeftoversPutBack,
        LeftoversKept,    // the server did not answer: (some) stay on record for later
        LeftoversHeld     // a put-back process still works on one after putBackWaitMs
    };
    // A run that ended without its exit left this record, or an exit's put-back process did
    // not get to the end of its handover record: the record and every handover record
    // beside it are put back. One that a put-back process holds is waited for, up to
    // putBackWaitMs in all: once it lets go, the record is gone (put back) or is put back
    // here. Their modules are unloaded (only those whose index still names the same module
    // and arguments, since a restarted server numbers its modules anew; a module recorded
    // just before its loading, by name and arguments) and their defaults put back where
    // they are still the ones they set, on the same server. A record is removed once put
    // back. When the server does not answer (a call takes all of callLimitMs), nothing more
    // is asked of it and the records stay for a later start; the usual one moves to a
    // handover name, out of the way of this run's own record. So does one that cannot be
    // read: it is left as it is, and logged.
    static LeftoverResult restoreLeftovers(const QString& recordPath, int callLimitMs = kSoundToolTimeoutMs,
                                           int putBackWaitMs = kPutBackWaitMs);

    // load-module with these arguments, on behalf of owner (a short tag: who loaded it);
    // the new module's index, or -1 (also when it could not be recorded, and then it is
    // not loaded). A call that got no answer (its limit reached, say) may still have loaded
    // the module: it stays on record by its name and arguments, to be found when it is put
    // back.
    int loadModule(const QString& owner, const QStringList& arguments);
    // Unloads the modules owner loaded, last loaded first. One whose unloading got no
    // answer stays on record, for the exit.
    void unloadModules(const QString& owner);
    // Notes that the default sink or source is about to be ours, set, in place of
    // previous; false when that could not be recorded, and then the caller must leave the
    // default alone. forgetDefault: it no longer is. Setting it stays with the caller.
    bool noteDefault(DefaultKind kind, const QString& previous, const QString& set);
    void forgetDefault(DefaultKind kind, const QString& set);
    // What the exit left to the put-back process: its id, and the write end of the pipe
    // whose closing tells it that the exit is over. -1 when nothing was handed over.
    struct HandOver {
        qint64 process = -1;
        int exitFd = -1;
    };
    // The exit: gives the user back each default that is still one of ours and unloads
    // every module loaded here (last loaded first); removes the record file, then puts back
    // any leftover record that the start could not and nobody holds. Its calls take
    // budgetMs in all, each at most callLimitMs. The rest is handed over, and no tool is
    // run here any more, when another thread's call is still under way (a cast worker
    // blocked in the server) or the last call took all its time, once a call gets no
    // answer, or once the budget is spent. The put-back process waits for the calls still
    // under way: the hand-over waits up to callIdWaitMs for each of them to have its
    // process (one that gets it later is ended then). The caller keeps exitFd open until
    // the process ends (the put-back process does nothing before that, and waits at most
    // putBackExitWaitMs for it: until then a blocked worker of this process may still be
    // reaching the server).
    HandOver restore(int callLimitMs = kSoundToolTimeoutMs, int budgetMs = kExitBudgetMs,
                     int putBackExitWaitMs = kPutBackExitWaitMs, int callIdWaitMs = kCallIdWaitMs);

    // The put-back process's part, on the record handed to it, once the exiting program has
    // ended: heldFd is the descriptor it inherited, locked by the exit, which writes the
    // record no more (should the file at path be another one all the same, that one is
    // locked, unless a start has it). Puts back what the record names, asking the server
    // again (kPutBackRetryPauseMs apart) for as long as it has not answered for every
    // change, all within patienceMs, and removes the record when everything is put back.
    // False when the record stays (the server did not answer within patienceMs, or it
    // cannot be read) or is another process's.
    static bool finishHandOver(const QString& path, int heldFd, int patienceMs);
    // The name of the usual record in the runtime folder; handover records are named
    // after it (tolvekcast-soundchanges.handover-PID-N.json).
    static QString recordFileName();
    static bool isHandOverFileName(const QString& fileName);

    // pactl normally answers at once; the limit only keeps a hung sound server from hanging
    // the start, a cast or the exit for ever. A live server, however loaded, never takes it.
    static constexpr int kSoundToolTimeoutMs = 10000;
    // What the exit gives the sound server in all: a live server needs a few tens of
    // milliseconds for everything; the put-back process does what does not fit.
    static constexpr int kExitBudgetMs = 2000;
    // How long a start waits for a put-back process that works on an earlier run's changes:
    // once the server answers it is done within seconds (a handful of calls), even on a
    // loaded machine; a server that does not answer for this long leaves this run without
    // changes of its own.
    static constexpr int kPutBackWaitMs = 20000;
    // How long the put-back process waits for the exiting program's end, which comes within
    // seconds.
    static constexpr int kPutBackExitWaitMs = 120000;
    // How long the hand-over waits for a call of another thread that has been started but
    // has no process id yet: the id comes right after the start, unless that thread is kept
    // from running a while on a loaded machine. The put-back process can wait only for a
    // call whose process it is given.
    static constexpr int kCallIdWaitMs = 1000;
    // Between two rounds of the put-back process's asking a server that gave no answer (it
    // may fail at once, while it starts anew, say).
    static constexpr int kPutBackRetryPauseMs = 1000;

    // The tools, with the same time limit everywhere: a hung sound server must not hang
    // the start, a cast or the exit for ever. What pactl wrote, or a null array when it did
    // not answer (see the class comment): the text of a failed call is never handed on.
    static QByteArray pactl(const QStringList& arguments);
    static QString pactlLine(const QStringList& arguments);
    // pactl's "list short sinks", or a null text when pactl did not answer.
    static QString sinkListing();
    static void pacmd(const QStringList& arguments);
    static bool usableName(const QString& name);

    // How every tool call runs: runProgramWithStatus (common.h) with a callback given the
    // started process's id, then -1 once it is over. A test can put a runner of its own
    // around it to hold a call on its way (before its start, or between its start and its
    // id); an empty one puts runProgramWithStatus back.
    using ToolRunner = std::function<ProgramRun(const QString& program, const QStringList& arguments, int timeoutMs,
                                                const std::function<void(qint64)>& watch)>;
    static void setToolRunner(ToolRunner runner);

private:
    struct Module {
        int index = -1; // -1 while it is being loaded
        QString owner;
        QString name;
        QString argument;
        quint64 serial = 0;
    };
    struct ReplacedDefault {
        DefaultKind kind = DefaultSink;
        QString previous; // the user's own
        QString set;      // ours
        quint64 serial = 0;
        QString server;   // the sound server it was changed on (serverMark()); empty: unknown
    };

    // Whether a call's output is an answer to what it asked.
    using AnswerCheck = bool (*)(const QByteArray& output);
    // The pactl calls of one undoing, each within limitMs and all of them within budget;
    // once one has not answered, the sound server is asked nothing more.
    struct ToolCalls {
        int limitMs = kSoundToolTimeoutMs;
        QDeadlineTimer budget{QDeadlineTimer::Forever};
        bool hung = false;      // a call took all of limitMs: the server does not answer
        bool outOfTime = false; // the budget was spent first
        bool failed = false;    // a call ended with an error, or said what is no answer
        bool stopped() const { return hung || outOfTime || failed; }
        // The answer (pactl's output); a null array, and stopped(), when there is none.
        QByteArray answer(const QStringList& arguments, AnswerCheck isAnswer = nullptr);
    };
    enum class RecordPutBack { Done, NotAnswered, Unreadable };
    enum class RecordLock { Held, Gone, Busy, NotOurs };

    PulseAudioChanges() = default;
    // Every pactl and pacmd call: noted while in flight; refused (not started) once the exit
    // hands the server over.
    static ProgramRun runTool(const QString& tool, const QStringList& arguments, int limitMs);
    void noteTool(quint64 call, qint64 pid);
    HandOver handOver(int putBackExitWaitMs, int callIdWaitMs);
    // Pidfds of the calls in flight, once each has its process or callIdWaitMs have passed;
    // from then on a call that gets its process is ended at once. Under the lock (guard).
    QList<int> takeCallsInFlight(std::unique_lock<std::mutex>& guard, int callIdWaitMs);
    // The sound server now, as `pactl info` tells one daemon from the next (its cookie, new
    // at each start); empty when it cannot be told.
    static QString serverMark(const QByteArray& info);
    // Moves the record to a handover name no file has yet; that name, or an empty one.
    static QString moveAside(const QString& path);
    // The record at path opened (this user's own regular file, not through a link) and
    // flocked, not waiting: *fd when Held.
    static RecordLock lockRecord(const QString& path, int* fd);
    static bool namesFile(int fd, const QString& path);
    // Puts back what the record open on fd names (its holder has it locked).
    static RecordPutBack putBackRecord(int fd, const QString& path, ToolCalls& calls);
    static LeftoverResult restoreLeftovers(const QString& recordPath, ToolCalls& calls, const QDeadlineTimer& putBackWait);
    static LeftoverResult restoreLeftover(const QString& path, bool usual, ToolCalls& calls, const QDeadlineTimer& putBackWait);
    // Puts back the defaults, then unloads the modules (those recorded before their loading
    // found by name and arguments first); the modules it unloaded, or found gone.
    static QList<Module> putBack(const QList<Module>& loaded, const QList<ReplacedDefault>& replaced, ToolCalls& calls);
    // False when the record is on and could not be written.
    bool writeRecordLocked() const;
    // Takes the entries with these serials off the lists and writes the record.
    void forgetLocked(const QList<Module>& gone, const QList<ReplacedDefault>& given);
    // The modules it unloaded (the server answered), last loaded first.
    static QList<Module> unloadAll(const QList<Module>& loaded, ToolCalls& calls);
    static void putBackDefaults(const QList<ReplacedDefault>& replaced, ToolCalls& calls);
    // Of these modules, those the server's listing shows loaded still, each with its index
    // now; the listing is asked for only when needed (none known by index alone, or
    // fromRecord: indices of an earlier run). Empty, and calls stopped, without an answer.
    static QList<Module> presentModules(const QList<Module>& recorded, bool fromRecord, ToolCalls& calls);
    static QList<Module> recordedModules(const QJsonArray& entries);

    mutable std::mutex lock;
    bool recordOn = false;
    QString recordPath;
    quint64 lastSerial = 0;
    QList<Module> modules;
    QList<ReplacedDefault> defaults;
    // The tool calls under way now, on any thread, from just before each starts: their
    // process ids, -1 until it has one. idNoted is told whenever one gets its id or ends.
    QHash<quint64, qint64> toolsInFlight;
    std::condition_variable idNoted;
    quint64 lastCall = 0;
    ToolRunner toolRunner;
    // The last call that ended took all its time, and none has answered since.
    bool lastCallLate = false;
    // The exit hands the server over: no call starts here any more, the record stays as it is.
    bool handedOver = false;
    // The calls in flight are given to the put-back process: one that gets its process only
    // now is not among them, and is ended.
    bool callsGiven = false;
};

#endif // PULSEAUDIOCHANGES_H
