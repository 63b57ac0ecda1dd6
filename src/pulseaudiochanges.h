#ifndef PULSEAUDIOCHANGES_H
#define PULSEAUDIOCHANGES_H

#include <QJsonArray>
#include <QList>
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
// or the session ends) and does not fill up with the user's data.
//
// pactl and pacmd run without a shell, each argument one argument; names from the sound
// server that start with "-" are never passed on, since pactl would read them as options.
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

    // A run that ended without its exit left this record: its modules are unloaded (only
    // those whose index still names the same module and arguments, since a restarted
    // server numbers its modules anew; a module recorded just before its loading, by name
    // and arguments) and its defaults put back where they are still the ones it set. The
    // record is removed. Returns whether there was a record.
    static bool restoreLeftovers(const QString& recordPath);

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
    // Unloads every module loaded here (last loaded first) and gives the user back each
    // default that is still one of ours; removes the record file. Each pactl call may take
    // callLimitMs: the program's end does not wait for a sound server that hangs. Once a
    // call has taken all of it, nothing more is asked of the server, everything stays on
    // record, and the next start puts back what is still there.
    void restore(int callLimitMs = kSoundToolTimeoutMs);

    // pactl normally answers at once; the limit only keeps a hung sound server from hanging
    // the start, a cast or the exit for ever.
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
    // False when the record is on and could not be written.
    bool writeRecordLocked() const;
    // Takes the entries with these serials off the lists and writes the record.
    void forgetLocked(const QList<Module>& gone, const QList<ReplacedDefault>& given);
    static void unloadAll(const QList<Module>& loaded, ToolCalls& calls);
    static void putBackDefaults(const QList<ReplacedDefault>& replaced, const QString& currentSink,
                                const QString& currentSource, ToolCalls& calls);
    static QList<Module> recordedModules(const QJsonArray& entries);

    mutable std::mutex lock;
    bool recordOn = false;
    QString recordPath;
    quint64 lastSerial = 0;
    QList<Module> modules;
    QList<ReplacedDefault> defaults;
};

#endif // PULSEAUDIOCHANGES_H
