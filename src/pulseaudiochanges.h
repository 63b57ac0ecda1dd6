#ifndef PULSEAUDIOCHANGES_H
#define PULSEAUDIOCHANGES_H

#include <QList>
#include <QString>
#include <QStringList>

#include <mutex>

// Everything this program changes in the user's PulseAudio server goes through here: the
// modules it loads (the start-up's virtual sink and loopback, the cast's own pair) and the
// defaults it replaces. All of it is put back at exit by restore(). While a run lasts, the
// changes are also kept in a small record file in the data folder, so that a start after a
// run that never reached its exit (killed, crashed, power gone) first puts back what that
// run left behind: otherwise its leftover sink would pass for the user's own for good.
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

    // Turns the record file on. Only the instance that holds the single-instance lock
    // does this, so that a second start never touches the first one's record.
    void setRecordFile(const QString& path);

    // A run that ended without its exit left this record: its modules are unloaded (only
    // those whose index still names the same module and arguments, since a restarted
    // server numbers its modules anew) and its defaults put back where they are still the
    // ones it set. The record is removed. Returns whether there was a record.
    static bool restoreLeftovers(const QString& recordPath);

    // load-module with these arguments, on behalf of owner (a short tag: who loaded it);
    // the new module's index, or -1.
    int loadModule(const QString& owner, const QStringList& arguments);
    // Unloads the modules owner loaded, last loaded first.
    void unloadModules(const QString& owner);
    // Notes that the default sink or source is (or is about to be) ours, set, in place of
    // previous; and that it no longer is. Setting it stays with the caller.
    void noteDefault(DefaultKind kind, const QString& previous, const QString& set);
    void forgetDefault(DefaultKind kind, const QString& set);
    // Unloads every module loaded here (last loaded first) and gives the user back each
    // default that is still one of ours; removes the record file.
    void restore();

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
        int index = -1;
        QString owner;
        QString name;
        QString argument;
    };
    struct ReplacedDefault {
        DefaultKind kind = DefaultSink;
        QString previous; // the user's own
        QString set;      // ours
    };

    PulseAudioChanges() = default;
    void writeRecordLocked() const;
    static void unloadAll(const QList<Module>& loaded);
    static void putBackDefaults(const QList<ReplacedDefault>& replaced, const QString& currentSink,
                                const QString& currentSource);

    mutable std::mutex lock;
    QString recordPath;
    QList<Module> modules;
    QList<ReplacedDefault> defaults;
};

#endif // PULSEAUDIOCHANGES_H
