#include "pulseaudiochanges.h"

#include "QsLog.h"
#include "common.h"
#include "regularfile.h"
#include "soundputback.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QThread>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A record is a few hundred bytes; anything much larger is not ours.
const qint64 kRecordLimitBytes = 65536;

const char* kindText(PulseAudioChanges::DefaultKind kind)
{
    return kind == PulseAudioChanges::DefaultSink ? "sink" : "source";
}

const char kRecordBase[] = "tolvekcast-soundchanges";

QString defaultArgument(PulseAudioChanges::DefaultKind kind)
{
    return kind == PulseAudioChanges::DefaultSink ? QStringLiteral("get-default-sink") : QStringLiteral("get-default-source");
}

// "index name argument" of every loaded module, from pactl's short listing; false when the
// text is no such listing. A server always has a module loaded (the protocol module pactl
// talks to it through), so an empty listing is none either.
bool readModuleListing(const QByteArray& listing, QHash<int, QPair<QString, QString>>* modules)
{
    QHash<int, QPair<QString, QString>> result;
    for (const QString& line : QString::fromUtf8(listing).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        bool ok = false;
        const int index = fields.value(0).toInt(&ok);
        if (!ok || index < 0 || fields.size() < 2 || fields.at(1).trimmed().isEmpty())
            return false;
        result.insert(index, qMakePair(fields.at(1).trimmed(), fields.value(2).trimmed()));
    }
    if (modules)
        *modules = result;
    return !result.isEmpty();
}

bool isModuleListing(const QByteArray& output)
{
    return readModuleListing(output, nullptr);
}

// A name, alone on its line: what get-default-sink and get-default-source answer.
bool isName(const QByteArray& output)
{
    const QByteArray name = output.trimmed();
    return !name.isEmpty() && !name.contains('\n');
}

bool isText(const QByteArray& output)
{
    return !output.trimmed().isEmpty();
}

QString callText(const QString& tool, const QStringList& arguments)
{
    return tool + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
}

QString endingText(const ProgramRun& run)
{
    if (!run.started)
        return QStringLiteral("not run");
    if (run.timedOut)
        return QStringLiteral("its time limit reached");
    if (run.exitStatus < 0)
        return QStringLiteral("ended by a signal");
    return QStringLiteral("status %1").arg(run.exitStatus);
}

} // namespace

PulseAudioChanges& PulseAudioChanges::instance()
{
    static PulseAudioChanges changes;
    return changes;
}

QByteArray PulseAudioChanges::pactl(const QStringList& arguments)
{
    const ProgramRun run = runTool(QStringLiteral("pactl"), arguments, kSoundToolTimeoutMs);
    // An empty answer is an answer: not null, unlike none.
    if (run.succeeded())
        return run.output.isNull() ? QByteArray("") : run.output;
    if (run.started) {
        QLOG_WARN() << "no answer from the sound server to" << callText(QStringLiteral("pactl"), arguments) << ":"
                    << endingText(run);
    }
    return QByteArray();
}

QByteArray PulseAudioChanges::ToolCalls::answer(const QStringList& arguments, AnswerCheck isAnswer)
{
    if (stopped())
        return QByteArray();
    int limit = limitMs;
    const bool budgeted = !budget.isForever() && budget.remainingTime() < limitMs;
    if (budgeted)
        limit = int(budget.remainingTime());
    if (limit <= 0) {
        outOfTime = true;
        return QByteArray();
    }
    const ProgramRun run = runTool(QStringLiteral("pactl"), arguments, limit);
    // A call cut short by the budget says nothing of the server, only that time is up.
    if (run.timedOut && budgeted)
        outOfTime = true;
    else if (run.timedOut)
        hung = true;
    else if (!run.succeeded() || (isAnswer && !isAnswer(run.output)))
        failed = true;
    if (!stopped())
        return run.output;
    QLOG_WARN() << "no answer from the sound server to" << callText(QStringLiteral("pactl"), arguments) << ":"
                << (run.succeeded() ? QStringLiteral("what it said is no answer") : endingText(run));
    return QByteArray();
}

ProgramRun PulseAudioChanges::runTool(const QString& tool, const QStringList& arguments, int limitMs)
{
    PulseAudioChanges& self = instance();
    quint64 call = 0;
    ToolRunner run;
    {
        std::lock_guard<std::mutex> guard(self.lock);
        if (self.handedOver)
            return ProgramRun();
        run = self.toolRunner ? self.toolRunner : ToolRunner(runProgramWithStatus);
        // Under way from now on, before its process exists: an exit that comes while it
        // starts takes the server for busy, as it would once the process runs.
        call = ++self.lastCall;
        self.toolsInFlight.insert(call, -1);
    }
    const ProgramRun result = run(tool, arguments, limitMs, [&self, call](qint64 pid) { self.noteTool(call, pid); });
    {
        std::lock_guard<std::mutex> guard(self.lock);
        self.toolsInFlight.remove(call);
        self.lastCallLate = result.timedOut;
    }
    self.idNoted.notify_all();
    return result;
}

void PulseAudioChanges::setToolRunner(ToolRunner runner)
{
    PulseAudioChanges& self = instance();
    std::lock_guard<std::mutex> guard(self.lock);
    self.toolRunner = std::move(runner);
}

void PulseAudioChanges::noteTool(quint64 call, qint64 pid)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        if (pid < 0) {
            toolsInFlight.remove(call);
        } else if (callsGiven) {
            // Its process came only after the hand-over stopped waiting for it: the put-back
            // process does not know of this call and would not wait for it, so it must not
            // reach the server.
            ::kill(pid_t(pid), SIGKILL);
            toolsInFlight.remove(call);
        } else {
            toolsInFlight.insert(call, pid);
        }
    }
    idNoted.notify_all();
}

QString PulseAudioChanges::pactlLine(const QStringList& arguments)
{
    return QString::fromUtf8(pactl(arguments)).trimmed();
}

QString PulseAudioChanges::sinkListing()
{
    const QByteArray listing = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
    // An empty listing is a listing: not null, unlike "no answer".
    if (listing.isNull())
        return QString();
    return listing.isEmpty() ? QStringLiteral("") : QString::fromUtf8(listing);
}

void PulseAudioChanges::pacmd(const QStringList& arguments)
{
    runTool(QStringLiteral("pacmd"), arguments, kSoundToolTimeoutMs);
}

bool PulseAudioChanges::usableName(const QString& name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('-'));
}

void PulseAudioChanges::setRecordFile(const QString& path)
{
    std::lock_guard<std::mutex> guard(lock);
    recordOn = true;
    recordPath = path;
    // A new record is a new run's: nothing handed over yet, nothing known of the server.
    handedOver = false;
    callsGiven = false;
    lastCallLate = false;
    writeRecordLocked();
}

QString PulseAudioChanges::recordFileName()
{
    return QLatin1String(kRecordBase) + QStringLiteral(".json");
}

bool PulseAudioChanges::isHandOverFileName(const QString& fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^") + QRegularExpression::escape(QLatin1String(kRecordBase))
                                            + QStringLiteral("\\.handover-[0-9]{1,10}-[0-9]{1,10}\\.json$"));
    return pattern.match(fileName).hasMatch();
}

int PulseAudioChanges::loadModule(const QString& owner, const QStringList& arguments)
{
    Module module;
    module.owner = owner;
    module.name = arguments.value(0);
    module.argument = arguments.mid(1).join(QLatin1Char(' '));
    {
        std::lock_guard<std::mutex> guard(lock);
        // The exit has handed the server over: no tool runs here any more, so nothing is loaded.
        if (handedOver)
            return -1;
        module.serial = ++lastSerial;
        modules.append(module);
        if (!writeRecordLocked()) {
            modules.removeLast();
            QLOG_WARN() << "not loading" << module.name << ": the sound-changes record cannot be written";
            return -1;
        }
    }
    const QStringList call = QStringList(QStringLiteral("load-module")) + arguments;
    const ProgramRun run = runTool(QStringLiteral("pactl"), call, kSoundToolTimeoutMs);
    bool ok = false;
    const int index = run.succeeded() ? QString::fromUtf8(run.output).trimmed().toInt(&ok) : -1;
    const bool loaded = ok && index >= 0;
    // Known not to be loaded: pactl never ran, or ended by itself with the server's (or the
    // connection's) failure. Anything else (its limit reached, an answer that is no index)
    // may have loaded it.
    const bool notLoaded = !run.started || (!run.timedOut && run.exitStatus > 0);
    if (!loaded) {
        QLOG_WARN() << "no index from the sound server for" << callText(QStringLiteral("pactl"), call) << ":"
                    << endingText(run) << (notLoaded ? "" : "(kept on record by its name and arguments)");
    }
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < modules.size(); ++i) {
        if (modules.at(i).serial != module.serial)
            continue;
        if (loaded)
            modules[i].index = index;
        else if (notLoaded)
            modules.removeAt(i);
        break;
    }
    // Should this write fail, the record still names the module by its name and arguments.
    writeRecordLocked();
    return loaded ? index : -1;
}

void PulseAudioChanges::unloadModules(const QString& owner)
{
    QList<Module> theirs;
    {
        std::lock_guard<std::mutex> guard(lock);
        // One without its index (still loading, or its loading got no answer) stays on
        // record: the exit looks for it in the server's listing.
        for (const Module& module : qAsConst(modules)) {
            if (module.owner == owner && module.index >= 0)
                theirs.append(module);
        }
    }
    ToolCalls calls;
    const QList<Module> gone = unloadAll(theirs, calls);
    std::lock_guard<std::mutex> guard(lock);
    forgetLocked(gone, {});
}

bool PulseAudioChanges::noteDefault(DefaultKind kind, const QString& previous, const QString& set)
{
    quint64 serial = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        // The exit has handed the server over: no tool runs here any more, so nothing is changed.
        if (handedOver)
            return false;
        serial = ++lastSerial;
        defaults.append(ReplacedDefault{kind, previous, set, serial, QString()});
        if (!writeRecordLocked()) {
            defaults.removeLast();
            QLOG_WARN() << "not changing the default" << kindText(kind) << ": the sound-changes record cannot be written";
            return false;
        }
    }
    // The server the default is changed on: should it start anew before the default is put
    // back, the user's choices there are not ours to undo. (Until this is on record, or
    // should it not get there, the names alone decide.)
    const QString server = serverMark(pactl({QStringLiteral("info")}));
    std::lock_guard<std::mutex> guard(lock);
    for (ReplacedDefault& entry : defaults) {
        if (entry.serial == serial && !server.isEmpty()) {
            entry.server = server;
            writeRecordLocked();
        }
    }
    return true;
}

void PulseAudioChanges::forgetDefault(DefaultKind kind, const QString& set)
{
    std::lock_guard<std::mutex> guard(lock);
    for (int i = defaults.size() - 1; i >= 0; --i) {
        if (defaults.at(i).kind == kind && defaults.at(i).set == set)
            defaults.removeAt(i);
    }
    writeRecordLocked();
}

PulseAudioChanges::HandOver PulseAudioChanges::restore(int callLimitMs, int budgetMs, int putBackExitWaitMs,
                                                       int callIdWaitMs)
{
    QList<Module> loaded;
    QList<ReplacedDefault> replaced;
    bool hangs = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        loaded = modules;
        replaced = defaults;
        if (loaded.isEmpty() && replaced.isEmpty()) {
            writeRecordLocked();
            return HandOver();
        }
        // Only a blocked cast worker can still be in a tool call now: the window has ended
        // every other user of the server. Asking the server ourselves would cost the exit its
        // whole budget for nothing.
        hangs = !toolsInFlight.isEmpty() || lastCallLate;
    }
    QLOG_INFO() << "the exit puts back the sound server changes:" << loaded.size() << "modules," << replaced.size()
                << "defaults";
    if (hangs) {
        QLOG_WARN() << "the sound server does not answer (a call still waits for it, or the last one got no answer)";
        return handOver(putBackExitWaitMs, callIdWaitMs);
    }
    ToolCalls calls;
    calls.limitMs = callLimitMs;
    calls.budget = QDeadlineTimer(budgetMs);
    putBack(loaded, replaced, calls);
    if (calls.hung) {
        QLOG_WARN() << "the sound server did not answer within" << callLimitMs << "ms";
        return handOver(putBackExitWaitMs, callIdWaitMs);
    }
    if (calls.outOfTime) {
        QLOG_WARN() << "the sound server is not done within the exit's" << budgetMs << "ms: the rest is handed over";
        return handOver(putBackExitWaitMs, callIdWaitMs);
    }
    if (calls.failed) {
        QLOG_WARN() << "the sound server gave no answer to a call: the rest is handed over";
        return handOver(putBackExitWaitMs, callIdWaitMs);
    }
    QString path;
    {
        std::lock_guard<std::mutex> guard(lock);
        forgetLocked(loaded, replaced);
        path = recordOn ? recordPath : QString();
    }
    QLOG_INFO() << "sound server changes put back," << loaded.size() << "modules unloaded";
    // The server answers: what a start found it could not put back goes now too, in what is
    // left of the budget, and without waiting for a put-back process at work on its own.
    if (!path.isEmpty())
        restoreLeftovers(path, calls, QDeadlineTimer(0));
    return HandOver();
}

PulseAudioChanges::HandOver PulseAudioChanges::handOver(int putBackExitWaitMs, int callIdWaitMs)
{
    std::unique_lock<std::mutex> guard(lock);
    handedOver = true;
    if (!recordOn || recordPath.isEmpty()) {
        QLOG_WARN() << "no record of the sound changes: they are left as they are";
        return HandOver();
    }
    const QString path = moveAside(recordPath);
    if (path.isEmpty()) {
        QLOG_WARN() << "the sound changes cannot be handed over: they stay on record for the next start";
        return HandOver();
    }
    // The record as it is now is final (writeRecordLocked): it names every change made or
    // under way, a module still loading by its name and arguments. Late results of a blocked
    // worker are not written: the file would be a new one, which the lock below does not
    // hold, and the put-back process looks at the server anew anyway.
    recordPath = path;
    // Held from here on and through the put-back process, which inherits the lock: a start
    // in between leaves the record alone.
    int held = -1;
    if (lockRecord(path, &held) != RecordLock::Held) {
        QLOG_WARN() << "the sound-changes record" << QFileInfo(path).fileName()
                    << "cannot be held: it stays for the next start, no put-back process";
        return HandOver();
    }
    // The put-back process starts once these calls are over: a change they still make
    // reaches the server before its own calls, whatever it is.
    const QList<int> calls = takeCallsInFlight(guard, callIdWaitMs);
    const HandOver handed = SoundPutBack::start(path, held, calls, putBackExitWaitMs);
    for (const int fd : qAsConst(calls))
        ::close(fd);
    ::close(held);
    if (handed.process < 0) {
        QLOG_WARN() << "no put-back process: the sound changes stay on record in" << QFileInfo(path).fileName() << "for the next start";
    } else {
        QLOG_WARN() << "the sound changes are handed over to process" << handed.process << "with their record"
                    << QFileInfo(path).fileName() << "; it puts them back once the server answers";
    }
    return handed;
}

QList<int> PulseAudioChanges::takeCallsInFlight(std::unique_lock<std::mutex>& guard, int callIdWaitMs)
{
    // A call is under way from before its start, and has its process id only once started:
    // one without it may be reaching the server already, and the put-back process can wait
    // only for a process it is given. No new call starts now (handedOver).
    const auto allHaveIds = [this] {
        for (const qint64 pid : qAsConst(toolsInFlight)) {
            if (pid < 0)
                return false;
        }
        return true;
    };
    if (!idNoted.wait_for(guard, std::chrono::milliseconds(callIdWaitMs), allHaveIds)) {
        QLOG_WARN() << "a call to the sound server has no process yet: it is ended once it has one";
    }
    // From here on a call that gets its process is ended at once (noteTool).
    callsGiven = true;
    QList<int> calls;
    for (const qint64 pid : qAsConst(toolsInFlight)) {
        const int fd = pid < 0 ? -1 : int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
        if (fd >= 0)
            calls << fd;
    }
    return calls;
}

QString PulseAudioChanges::moveAside(const QString& path)
{
    static std::atomic<int> serial{0};
    const QFileInfo usual(path);
    const QByteArray from = QFile::encodeName(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QStringLiteral("%1.handover-%2-%3.json").arg(QLatin1String(kRecordBase)).arg(::getpid()).arg(++serial);
        const QString target = usual.absolutePath() + QLatin1Char('/') + name;
        const QByteArray to = QFile::encodeName(target);
        // Never over another record: a name of an earlier process with this id may be left.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
            return target;
        if (errno == ENOENT && !QFileInfo::exists(target))
            return target; // nothing written yet: the record starts under the new name
        if (errno != EEXIST)
            return QString();
    }
    return QString();
}

PulseAudioChanges::RecordLock PulseAudioChanges::lockRecord(const QString& path, int* fd)
{
    QString problem;
    const int opened = openOwnRegularFile(path, O_RDONLY, &problem);
    if (opened < 0) {
        if (errno == ENOENT)
            return RecordLock::Gone;
        QLOG_WARN() << "sound-changes record" << path << "left alone:" << problem;
        return RecordLock::NotOurs;
    }
    if (::flock(opened, LOCK_EX | LOCK_NB) != 0) {
        ::close(opened);
        return RecordLock::Busy;
    }
    // Its holder may have removed it, or written it anew, just before letting go.
    if (!namesFile(opened, path)) {
        ::close(opened);
        return RecordLock::Gone;
    }
    *fd = opened;
    return RecordLock::Held;
}

bool PulseAudioChanges::namesFile(int fd, const QString& path)
{
    struct stat held;
    struct stat named;
    if (::fstat(fd, &held) != 0 || ::lstat(QFile::encodeName(path).constData(), &named) != 0)
        return false;
    return held.st_nlink > 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool PulseAudioChanges::finishHandOver(const QString& path, int heldFd, int patienceMs)
{
    int held = heldFd;
    if (held < 0 || !namesFile(held, path)) {
        // The exit wrote the record again after it locked it: the file now at path is the one
        // to put back, unless a start took it first.
        if (held >= 0)
            ::close(held);
        held = -1;
        if (lockRecord(path, &held) != RecordLock::Held) {
            QLOG_INFO() << "sound-changes record" << QFileInfo(path).fileName() << "gone or taken by a start";
            return false;
        }
    }
    // This process has nothing else to do: a server that gives no answer (a stopped one
    // fails pactl after 30 s) is asked again, from the start, until it has answered for
    // every change, within its patience. Each round looks at the server anew, so what an
    // earlier one got done is not done twice.
    const QDeadlineTimer patience(patienceMs);
    RecordPutBack done = RecordPutBack::NotAnswered;
    for (;;) {
        ToolCalls calls;
        calls.limitMs = patienceMs;
        calls.budget = patience;
        done = putBackRecord(held, path, calls);
        if (done != RecordPutBack::NotAnswered || patience.hasExpired())
            break;
        QLOG_INFO() << "the sound server has not answered for every change yet: asking again";
        QThread::msleep(ulong(qBound<qint64>(0, patience.remainingTime(), kPutBackRetryPauseMs)));
    }
    if (done == RecordPutBack::Done)
        QFile::remove(path);
    ::close(held);
    if (done == RecordPutBack::Done) {
        QLOG_INFO() << "sound server changes put back from" << QFileInfo(path).fileName();
    } else if (done == RecordPutBack::NotAnswered) {
        QLOG_WARN() << "the sound server did not answer within" << patienceMs << "ms: its changes stay on record in"
                    << QFileInfo(path).fileName() << "for the next start";
    }
    return done == RecordPutBack::Done;
}

QList<PulseAudioChanges::Module> PulseAudioChanges::putBack(const QList<Module>& loaded, const QList<ReplacedDefault>& replaced,
                                                            ToolCalls& calls)
{
    // Those recorded just before their loading are looked for first, by name and arguments:
    // after the defaults our sink may be gone, and with it what tells it apart.
    const QList<Module> present = presentModules(loaded, false, calls);
    // The defaults next, while our sink still exists: once it is gone the server picks
    // another default, and it could no longer be told whether the default was ours. A
    // put-back cut short after this point leaves only modules, which any later put-back
    // still finds.
    putBackDefaults(replaced, calls);
    return unloadAll(present, calls);
}

void PulseAudioChanges::forgetLocked(const QList<Module>& gone, const QList<ReplacedDefault>& given)
{
    QSet<quint64> serials;
    for (const Module& module : gone)
        serials.insert(module.serial);
    for (const ReplacedDefault& entry : given)
        serials.insert(entry.serial);
    for (int i = modules.size() - 1; i >= 0; --i) {
        if (serials.contains(modules.at(i).serial))
            modules.removeAt(i);
    }
    for (int i = defaults.size() - 1; i >= 0; --i) {
        if (serials.contains(defaults.at(i).serial))
            defaults.removeAt(i);
    }
    writeRecordLocked();
}

QList<PulseAudioChanges::Module> PulseAudioChanges::unloadAll(const QList<Module>& loaded, ToolCalls& calls)
{
    QList<Module> gone;
    // Last loaded first: a loopback feeds the sink loaded before it.
    for (int i = loaded.size() - 1; i >= 0 && !calls.stopped(); --i) {
        if (loaded.at(i).index < 0)
            continue;
        calls.answer({QStringLiteral("unload-module"), QString::number(loaded.at(i).index)});
        if (!calls.stopped())
            gone << loaded.at(i);
    }
    return gone;
}

QString PulseAudioChanges::serverMark(const QByteArray& info)
{
    // The cookie is the one value of the listing written as two groups of four hex digits;
    // its label is translated with the rest, so the value is looked for, not the label.
    static const QRegularExpression cookie(QStringLiteral("^[0-9a-f]{4}:[0-9a-f]{4}$"));
    QString mark;
    for (const QString& line : QString::fromUtf8(info).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString value = line.trimmed().section(QLatin1Char(' '), -1);
        if (!cookie.match(value).hasMatch())
            continue;
        if (!mark.isEmpty() && mark != value)
            return QString(); // two candidates: none can be trusted
        mark = value;
    }
    return mark;
}

void PulseAudioChanges::putBackDefaults(const QList<ReplacedDefault>& replaced, ToolCalls& calls)
{
    if (replaced.isEmpty())
        return;
    bool marked = false;
    for (const ReplacedDefault& entry : replaced)
        marked = marked || !entry.server.isEmpty();
    // A default changed on another server than this one (the server has started anew since)
    // is not looked at: what is the default here now is the user's choice, whatever its name.
    // Where either server cannot be told, the names alone decide, as they always did.
    const QString server = marked ? serverMark(calls.answer({QStringLiteral("info")}, isText)) : QString();
    for (DefaultKind kind : {DefaultSource, DefaultSink}) {
        if (calls.stopped())
            return;
        QList<ReplacedDefault> here;
        for (const ReplacedDefault& entry : replaced) {
            if (entry.kind == kind && (entry.server.isEmpty() || server.isEmpty() || entry.server == server))
                here << entry;
        }
        if (here.isEmpty())
            continue;
        const QString current = QString::fromUtf8(calls.answer({defaultArgument(kind)}, isName)).trimmed();
        if (calls.stopped())
            return;
        QString users;
        bool ours = false;
        // The oldest entry holds the user's own default; later ones may hold one of ours.
        for (const ReplacedDefault& entry : qAsConst(here)) {
            if (users.isEmpty())
                users = entry.previous;
            ours = ours || entry.set == current;
        }
        if (!ours || !usableName(users) || users == current)
            continue;
        calls.answer({kind == DefaultSink ? QStringLiteral("set-default-sink") : QStringLiteral("set-default-source"), users});
        if (!calls.stopped()) {
            QLOG_DEBUG() << "default" << kindText(kind) << "given back";
        }
    }
}

bool PulseAudioChanges::writeRecordLocked() const
{
    // Handed over: the record is the put-back process's as it was then.
    if (!recordOn || handedOver)
        return true;
    if (recordPath.isEmpty())
        return false;
    if (modules.isEmpty() && defaults.isEmpty()) {
        QFile::remove(recordPath);
        return true;
    }
    QJsonArray moduleList;
    for (const Module& module : modules)
        moduleList.append(QJsonObject{{"index", module.index}, {"name", module.name}, {"argument", module.argument}});
    QJsonArray defaultList;
    for (const ReplacedDefault& entry : defaults) {
        defaultList.append(QJsonObject{{"kind", kindText(entry.kind)}, {"previous", entry.previous}, {"set", entry.set},
                                       {"server", entry.server}});
    }
    // Whole or not at all: a crash or a full disk leaves the old record as it was, never an
    // empty or half-written one in its place.
    const QByteArray text = QJsonDocument(QJsonObject{{"modules", moduleList}, {"defaults", defaultList}}).toJson();
    QString problem;
    if (!replaceFileWhole(recordPath, text, &problem)) {
        QLOG_WARN() << "cannot write the sound-changes record" << recordPath << ":" << problem;
        return false;
    }
    return true;
}

QList<PulseAudioChanges::Module> PulseAudioChanges::recordedModules(const QJsonArray& entries)
{
    QList<Module> recorded;
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        Module module;
        module.index = entry.value("index").toInt(-1);
        module.name = entry.value("name").toString();
        module.argument = entry.value("argument").toString();
        recorded << module;
    }
    return recorded;
}

QList<PulseAudioChanges::Module> PulseAudioChanges::presentModules(const QList<Module>& recorded, bool fromRecord,
                                                                   ToolCalls& calls)
{
    bool allKnown = true;
    for (const Module& module : recorded)
        allKnown = allKnown && module.index >= 0;
    if (recorded.isEmpty() || (allKnown && !fromRecord))
        return recorded;
    QHash<int, QPair<QString, QString>> present;
    const QByteArray listing =
        calls.answer({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}, isModuleListing);
    if (calls.stopped() || !readModuleListing(listing, &present))
        return QList<Module>();
    auto isPresent = [&present](const Module& module, int index) {
        const auto found = present.constFind(index);
        return found != present.constEnd() && found->first == module.name && found->second == module.argument;
    };
    QSet<int> claimed;
    // Only a module that is still the one loaded then; an index alone may by now name
    // another program's module.
    for (const Module& module : recorded) {
        if (module.index >= 0 && isPresent(module, module.index))
            claimed.insert(module.index);
    }
    QList<Module> loaded; // in the order of the record, so the unloading runs backwards
    for (Module module : recorded) {
        if (module.index >= 0) {
            if (claimed.contains(module.index))
                loaded << module;
            continue;
        }
        // Recorded just before its loading, the run ended before its index was (or the
        // loading got no answer): the newest module of that name and arguments that no other
        // entry names.
        for (auto it = present.constBegin(); it != present.constEnd(); ++it) {
            if (!claimed.contains(it.key()) && it.key() > module.index && isPresent(module, it.key()))
                module.index = it.key();
        }
        if (module.index >= 0) {
            claimed.insert(module.index);
            loaded << module;
        }
    }
    return loaded;
}

PulseAudioChanges::LeftoverResult PulseAudioChanges::restoreLeftovers(const QString& recordPath, int callLimitMs,
                                                                      int putBackWaitMs)
{
    // One server for all of them: once it has not answered, it is asked nothing more.
    ToolCalls calls;
    calls.limitMs = callLimitMs;
    return restoreLeftovers(recordPath, calls, QDeadlineTimer(putBackWaitMs));
}

PulseAudioChanges::LeftoverResult PulseAudioChanges::restoreLeftovers(const QString& recordPath, ToolCalls& calls,
                                                                      const QDeadlineTimer& putBackWait)
{
    const QFileInfo usual(recordPath);
    QStringList paths{recordPath};
    const QStringList names = QDir(usual.absolutePath()).entryList(
        {QLatin1String(kRecordBase) + QStringLiteral(".handover-*.json")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        if (isHandOverFileName(name))
            paths << usual.absolutePath() + QLatin1Char('/') + name;
    }
    LeftoverResult result = NoLeftovers;
    for (const QString& path : qAsConst(paths))
        result = qMax(result, restoreLeftover(path, path == recordPath, calls, putBackWait));
    return result;
}

PulseAudioChanges::LeftoverResult PulseAudioChanges::restoreLeftover(const QString& path, bool usual, ToolCalls& calls,
                                                                     const QDeadlineTimer& putBackWait)
{
    QString problem;
    if (!isOwnRegularFileOrAbsent(path, &problem)) {
        QLOG_WARN() << "sound-changes record" << path << "left alone:" << problem;
        return NoLeftovers;
    }
    int held = -1;
    RecordLock state = lockRecord(path, &held);
    if (state == RecordLock::Busy) {
        QLOG_INFO() << "sound-changes record" << QFileInfo(path).fileName() << "is being put back by another process: waiting";
    }
    // A put-back process at work on it: its modules are about to go, and with them anything
    // this run took for present. Done once it lets go (the record gone), or left to this run.
    while (state == RecordLock::Busy && !putBackWait.hasExpired()) {
        QThread::msleep(50);
        state = lockRecord(path, &held);
    }
    if (state == RecordLock::Busy) {
        QLOG_WARN() << "sound-changes record" << QFileInfo(path).fileName() << "is still being put back by another process";
        return LeftoversHeld;
    }
    if (state != RecordLock::Held)
        return NoLeftovers; // gone (put back by its holder), or not a record of ours
    QLOG_INFO() << "putting back the sound server changes left on record in" << QFileInfo(path).fileName();
    const RecordPutBack done = putBackRecord(held, path, calls);
    if (done == RecordPutBack::Done) {
        QFile::remove(path);
        ::close(held);
        return LeftoversPutBack;
    }
    QString kept = path;
    if (usual) {
        // Under the lock, which goes with the file: this run's own record takes the usual name.
        kept = moveAside(path);
        if (kept.isEmpty()) {
            QLOG_WARN() << "the sound-changes record cannot be moved aside: this run leaves the server alone";
        }
    }
    ::close(held);
    const QString keptName = kept.isEmpty() ? QFileInfo(path).fileName() : QFileInfo(kept).fileName();
    if (done == RecordPutBack::Unreadable) {
        QLOG_WARN() << "the sound-changes record stays as it is in" << keptName;
        return NoLeftovers;
    }
    QLOG_WARN() << "the sound server did not answer: the changes stay on record in" << keptName << "for later";
    return LeftoversKept;
}

PulseAudioChanges::RecordPutBack PulseAudioChanges::putBackRecord(int fd, const QString& path, ToolCalls& calls)
{
    if (calls.stopped())
        return RecordPutBack::NotAnswered;
    QString problem;
    QByteArray text;
    // What cannot be read may still name changes to put back: it is never taken for empty.
    if (!readOpenFile(fd, kRecordLimitBytes, &text, &problem)) {
        QLOG_WARN() << "sound-changes record" << QFileInfo(path).fileName() << "cannot be read:" << problem;
        return RecordPutBack::Unreadable;
    }
    const QJsonObject record = QJsonDocument::fromJson(text).object();
    QList<ReplacedDefault> replaced;
    for (const QJsonValue& value : record.value("defaults").toArray()) {
        const QJsonObject entry = value.toObject();
        const QString kind = entry.value("kind").toString();
        if (kind != QLatin1String("sink") && kind != QLatin1String("source"))
            continue;
        replaced << ReplacedDefault{kind == QLatin1String("sink") ? DefaultSink : DefaultSource,
                                    entry.value("previous").toString(), entry.value("set").toString(), 0,
                                    entry.value("server").toString()};
    }
    // A record's indices are an earlier run's: the server's listing tells which still name
    // the module recorded.
    const QList<Module> loaded = presentModules(recordedModules(record.value("modules").toArray()), true, calls);
    putBack(loaded, replaced, calls);
    return calls.stopped() ? RecordPutBack::NotAnswered : RecordPutBack::Done;
}
