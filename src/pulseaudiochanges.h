#ifndef PULSEAUDIOCHANGES_H
#define PULSEAUDIOCHANGES_H

#include <QJsonArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <mutex>

// Everything this program changes in the user's PulseAudio server goes through here: the
// modules it loads (the start-up's virtual sink and loopback, the cast's own pair) and the
// defaults it replaces. All of it is put back at exit by restore(). While a run lasts, the
// changes are also kept in a small record file, so that a start after a run that never
// reached its exit (killed, crashed) first puts back what that run left behind: otherwise
// its leftover sink would pass for the user's own for good.
//
// The record is written before each change is made (replaced whole, never half written),
// and a change whose record cannot be written is not made: a change that is not on record
// could never be put back by a later start. Undoing runs the other way round: first the
// change is undone, then the record updated. The program keeps the record in the user's
// runtime folder, which lives as long as the modules it describes (until the sound server
// or the session ends) and does not fill up with the user's data. A record is removed only
// once everything it names is put back.
//
// The exit waits for a sound server that answers, however slowly (a loaded machine takes
// seconds a call), but not for one that hangs: then the rest of the putting back is handed
// to a process of its own (SoundPutBack), which outlives the exit and puts back once the
// server answers again. Its record moves to a handover name beside the usual one, so that
// the next run's own record never overwrites it; whoever puts a record back holds an
// exclusive flock on it, and a start puts back every handover record that nobody holds.
//
// pactl and pacmd run here only, without a shell, each argument one argument; names from
// the sound server that start with "-" are never passed on, since pactl would read them as
// options. The tool calls in flight are known here: one of another thread's still waiting
// when the exit begins means the server hangs.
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
        NoLeftovers,     // nothing on record, or every record is another process's
        LeftoversPutBack,
        LeftoversKept    // the server did not answer: (some) stay on record for later
    };
    // A run that ended without its exit left this record, or an exit's put-back process did
    // not get to the end of its handover record: the record and every handover record
    // beside it that no live process holds are put back. Their modules are unloaded (only
    // those whose index still names the same module and arguments, since a restarted server
    // numbers its modules anew; a module recorded just before its loading, by name and
    // arguments) and their defaults put back where they are still the ones they set. A
    // record is removed once put back. When the server does not answer (a call takes all of
    // callLimitMs), nothing more is asked of it and the records stay for a later start; the
    // usual one moves to a handover name, out of the way of this run's own record.
    static LeftoverResult restoreLeftovers(const QString& recordPath, int callLimitMs = kSoundToolTimeoutMs);

    // load-module with these arguments, on behalf of owner (a short tag: who loaded it);
    // the new module's index, or -1 (also when it could not be recorded, and then it is
    // not loaded).
    int loadModule(const QString& owner, const QStringList& arguments);
    // Unloads the modules owner loaded, last loaded first.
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
    // any leftover record that the start could not. Each pactl call may take callLimitMs,
    // far more than a live server needs. The server is taken for hung when another
    // thread's call still waits for it (or the last call took all its time), or once a
    // call of the exit's own takes all of callLimitMs: then the rest is handed over, and
    // no tool is run here any more. The caller keeps exitFd open until the process ends
    // (the put-back process does nothing before that: the exit may still write the
    // record).
    HandOver restore(int callLimitMs = kSoundToolTimeoutMs);

    // The put-back process's part, on the record handed to it, once the exiting program has
    // ended: heldFd is the descriptor it inherited, locked by the exit (a late write of the
    // exit may have replaced the file since: then the one now at path is locked). Puts back
    // what the record names, each call within callLimitMs, and removes the record when
    // everything is put back. False when the record stays (the server did not answer) or
    // is another process's.
    static bool finishHandOver(const QString& path, int heldFd, int callLimitMs);
    // The name of the usual record in the runtime folder; handover records are named
    // after it (tolvekcast-soundchanges.handover-PID-N.json).
    static QString recordFileName();
    static bool isHandOverFileName(const QString& fileName);

    // pactl normally answers at once; the limit only keeps a hung sound server from hanging
    // the start, a cast or the exit for ever. A live server, however loaded, never takes it.
    static const int kSoundToolTimeoutMs = 10000;

    // The tools, with the same time limit everywhere: a hung sound server must not hang
    // the start, a cast or the exit for ever.
    static QByteArray pactl(const QStringList& arguments);
    static QString pactlLine(const QStringList& arguments);
    // pactl's "list short sinks", or a null text when pactl could not be run.
    static QString sinkListing();
    static void pacmd(const QStringList& arguments);
    static bool usableName(const QString& name);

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
    };

    // The pactl calls of one undoing, each within limitMs; once one has taken all of it, the
    // sound server is taken for hung and asked nothing more.
    struct ToolCalls {
        int limitMs = kSoundToolTimeoutMs;
        bool hung = false;
        QByteArray pactl(const QStringList& arguments);
    };

    PulseAudioChanges() = default;
    // Every pactl and pacmd call: noted while in flight; refused once the exit has handed
    // the server over. *late: the call took all of limitMs.
    static QByteArray runTool(const QString& tool, const QStringList& arguments, int limitMs, bool* late = nullptr);
    void noteTool(qint64* running, qint64 pid);
    HandOver handOver();
    // Moves the record to a handover name no file has yet; that name, or an empty one.
    static QString moveAside(const QString& path);
    // The record at path opened and flocked (not waiting): -1 when another process holds
    // it, or it is gone or no longer at path once locked.
    static int lockRecord(const QString& path);
    static bool namesFile(int fd, const QString& path);
    // Puts back what the record at path names (its holder has it locked): true when there
    // is nothing left to do, false when the server did not answer.
    static bool putBackRecord(const QString& path, ToolCalls& calls);
    static LeftoverResult restoreLeftover(const QString& path, bool usual, ToolCalls& calls);
    static void putBack(const QList<Module>& loaded, const QList<ReplacedDefault>& replaced, ToolCalls& calls);
    // False when the record is on and could not be written.
    bool writeRecordLocked() const;
    // Takes the entries with these serials off the lists and writes the record.
    void forgetLocked(const QList<Module>& gone, const QList<ReplacedDefault>& given);
    static void unloadAll(const QList<Module>& loaded, ToolCalls& calls);
    static void putBackDefaults(const QList<ReplacedDefault>& replaced, ToolCalls& calls);
    static QList<Module> recordedModules(const QJsonArray& entries, ToolCalls& calls);

    mutable std::mutex lock;
    bool recordOn = false;
    QString recordPath;
    quint64 lastSerial = 0;
    QList<Module> modules;
    QList<ReplacedDefault> defaults;
    // Process ids of the tool calls running now, on any thread.
    QSet<qint64> toolsInFlight;
    // The last call that ended took all its time, and none has answered since.
    bool lastCallLate = false;
    bool handedOver = false;
};

#endif // PULSEAUDIOCHANGES_H
