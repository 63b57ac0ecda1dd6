#include "pulseaudiochanges.h"

#include "QsLog.h"
#include "common.h"
#include "regularfile.h"
#include "soundputback.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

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

// "index name argument" of every loaded module, from pactl's short listing.
QHash<int, QPair<QString, QString>> loadedModules(const QString& listing)
{
    QHash<int, QPair<QString, QString>> result;
    for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        bool ok = false;
        const int index = fields.value(0).toInt(&ok);
        if (ok && fields.size() >= 2)
            result.insert(index, qMakePair(fields.at(1).trimmed(), fields.value(2).trimmed()));
    }
    return result;
}

} // namespace

PulseAudioChanges& PulseAudioChanges::instance()
{
    static PulseAudioChanges changes;
    return changes;
}

QByteArray PulseAudioChanges::pactl(const QStringList& arguments)
{
    return runTool(QStringLiteral("pactl"), arguments, kSoundToolTimeoutMs);
}

QByteArray PulseAudioChanges::ToolCalls::pactl(const QStringList& arguments)
{
    if (hung)
        return QByteArray();
    return runTool(QStringLiteral("pactl"), arguments, limitMs, &hung);
}

QByteArray PulseAudioChanges::runTool(const QString& tool, const QStringList& arguments, int limitMs, bool* late)
{
    PulseAudioChanges& self = instance();
    {
        std::lock_guard<std::mutex> guard(self.lock);
        if (self.handedOver)
            return QByteArray();
    }
    qint64 running = -1;
    QElapsedTimer clock;
    clock.start();
    const QByteArray output = runProgram(tool, arguments, limitMs, [&self, &running](qint64 pid) { self.noteTool(&running, pid); });
    const bool tookAll = clock.elapsed() >= limitMs;
    {
        std::lock_guard<std::mutex> guard(self.lock);
        self.lastCallLate = tookAll;
    }
    if (late)
        *late = tookAll;
    return output;
}

void PulseAudioChanges::noteTool(qint64* running, qint64 pid)
{
    std::lock_guard<std::mutex> guard(lock);
    if (pid < 0) {
        toolsInFlight.remove(*running);
        return;
    }
    // Started just as the exit handed the server over: the put-back process does not know
    // of this call and would not wait for it, so it must not reach the server.
    if (handedOver) {
        ::kill(pid_t(pid), SIGKILL);
        return;
    }
    *running = pid;
    toolsInFlight.insert(pid);
}

QString PulseAudioChanges::pactlLine(const QStringList& arguments)
{
    return QString::fromUtf8(pactl(arguments)).trimmed();
}

QString PulseAudioChanges::sinkListing()
{
    if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
        return QString();
    const QString listing = QString::fromUtf8(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}));
    // An empty listing is a listing: not null, unlike "could not ask".
    return listing.isNull() ? QStringLiteral("") : listing;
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
        module.serial = ++lastSerial;
        modules.append(module);
        if (!writeRecordLocked()) {
            modules.removeLast();
            QLOG_WARN() << "not loading" << module.name << ": the sound-changes record cannot be written";
            return -1;
        }
    }
    bool ok = false;
    const int index = pactlLine(QStringList(QStringLiteral("load-module")) + arguments).toInt(&ok);
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < modules.size(); ++i) {
        if (modules.at(i).serial != module.serial)
            continue;
        if (ok && index >= 0)
            modules[i].index = index;
        else
            modules.removeAt(i);
        break;
    }
    // Should this write fail, the record still names the module by its name and arguments.
    writeRecordLocked();
    return ok && index >= 0 ? index : -1;
}

void PulseAudioChanges::unloadModules(const QString& owner)
{
    QList<Module> theirs;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const Module& module : qAsConst(modules)) {
            if (module.owner == owner)
                theirs.append(module);
        }
    }
    ToolCalls calls;
    unloadAll(theirs, calls);
    std::lock_guard<std::mutex> guard(lock);
    forgetLocked(theirs, {});
}

bool PulseAudioChanges::noteDefault(DefaultKind kind, const QString& previous, const QString& set)
{
    std::lock_guard<std::mutex> guard(lock);
    // The exit has handed the server over: no tool runs here any more, so nothing is changed.
    if (handedOver)
        return false;
    defaults.append(ReplacedDefault{kind, previous, set, ++lastSerial});
    if (writeRecordLocked())
        return true;
    defaults.removeLast();
    QLOG_WARN() << "not changing the default" << kindText(kind) << ": the sound-changes record cannot be written";
    return false;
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

PulseAudioChanges::HandOver PulseAudioChanges::restore(int callLimitMs)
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
        // every other user of the server. Asking the server ourselves would cost the exit a
        // whole call limit for nothing.
        hangs = !toolsInFlight.isEmpty() || lastCallLate;
    }
    if (hangs) {
        QLOG_WARN() << "the sound server does not answer (a call still waits for it, or the last one got no answer)";
        return handOver();
    }
    ToolCalls calls;
    calls.limitMs = callLimitMs;
    putBack(loaded, replaced, calls);
    if (calls.hung) {
        QLOG_WARN() << "the sound server did not answer within" << callLimitMs << "ms";
        return handOver();
    }
    QString path;
    {
        std::lock_guard<std::mutex> guard(lock);
        forgetLocked(loaded, replaced);
        path = recordOn ? recordPath : QString();
    }
    QLOG_INFO() << "sound server changes put back," << loaded.size() << "modules unloaded";
    // The server answers: what a start found it could not put back goes now too.
    if (!path.isEmpty())
        restoreLeftovers(path, callLimitMs);
    return HandOver();
}

PulseAudioChanges::HandOver PulseAudioChanges::handOver()
{
    std::lock_guard<std::mutex> guard(lock);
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
    // A blocked worker's late changes go to the handed-over record from now on; the next
    // run's own record, under the usual name, never overwrites it.
    recordPath = path;
    writeRecordLocked();
    const int held = lockRecord(path);
    // The put-back process starts once these calls are over: a change they still make
    // reaches the server before its own calls, whatever it is.
    QList<int> calls;
    for (const qint64 pid : qAsConst(toolsInFlight)) {
        const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
        if (fd >= 0)
            calls << fd;
    }
    const HandOver handed = SoundPutBack::start(path, held, calls);
    for (const int fd : qAsConst(calls))
        ::close(fd);
    if (held >= 0)
        ::close(held);
    if (handed.process < 0) {
        QLOG_WARN() << "no put-back process: the sound changes stay on record in" << QFileInfo(path).fileName() << "for the next start";
    } else {
        QLOG_WARN() << "the sound changes are handed over to process" << handed.process << "with their record"
                    << QFileInfo(path).fileName() << "; it puts them back once the server answers";
    }
    return handed;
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

int PulseAudioChanges::lockRecord(const QString& path)
{
    QString problem;
    const int fd = openRegularFile(path, O_RDONLY, &problem);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !namesFile(fd, path)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool PulseAudioChanges::namesFile(int fd, const QString& path)
{
    struct stat held;
    struct stat named;
    if (::fstat(fd, &held) != 0 || ::stat(QFile::encodeName(path).constData(), &named) != 0)
        return false;
    return held.st_nlink > 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool PulseAudioChanges::finishHandOver(const QString& path, int heldFd, int callLimitMs)
{
    int held = heldFd;
    if (held < 0 || !namesFile(held, path)) {
        // The exit wrote the record again after it locked it: the file now at path is the one
        // to put back, unless a start took it first.
        if (held >= 0)
            ::close(held);
        held = lockRecord(path);
    }
    if (held < 0) {
        QLOG_INFO() << "sound-changes record" << QFileInfo(path).fileName() << "gone or taken by a start";
        return false;
    }
    ToolCalls calls;
    calls.limitMs = callLimitMs;
    const bool done = putBackRecord(path, calls);
    if (done)
        QFile::remove(path);
    ::close(held);
    if (done) {
        QLOG_INFO() << "sound server changes put back from" << QFileInfo(path).fileName();
    } else {
        QLOG_WARN() << "the sound server did not answer within" << callLimitMs << "ms: its changes stay on record in"
                    << QFileInfo(path).fileName() << "for the next start";
    }
    return done;
}

void PulseAudioChanges::putBack(const QList<Module>& loaded, const QList<ReplacedDefault>& replaced, ToolCalls& calls)
{
    // The defaults first, while our sink still exists: once it is gone the server picks
    // another default, and it could no longer be told whether the default was ours. A
    // put-back cut short after this point leaves only modules, which any later put-back
    // still finds.
    putBackDefaults(replaced, calls);
    unloadAll(loaded, calls);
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

void PulseAudioChanges::unloadAll(const QList<Module>& loaded, ToolCalls& calls)
{
    // Last loaded first: a loopback feeds the sink loaded before it.
    for (int i = loaded.size() - 1; i >= 0; --i) {
        if (loaded.at(i).index >= 0)
            calls.pactl({QStringLiteral("unload-module"), QString::number(loaded.at(i).index)});
    }
}

void PulseAudioChanges::putBackDefaults(const QList<ReplacedDefault>& replaced, ToolCalls& calls)
{
    if (replaced.isEmpty())
        return;
    for (DefaultKind kind : {DefaultSource, DefaultSink}) {
        const QString current = QString::fromUtf8(calls.pactl({defaultArgument(kind)})).trimmed();
        QString users;
        bool ours = false;
        // The oldest entry holds the user's own default; later ones may hold one of ours.
        for (const ReplacedDefault& entry : replaced) {
            if (entry.kind != kind)
                continue;
            if (users.isEmpty())
                users = entry.previous;
            ours = ours || entry.set == current;
        }
        if (!ours || !usableName(users) || users == current)
            continue;
        calls.pactl({kind == DefaultSink ? QStringLiteral("set-default-sink") : QStringLiteral("set-default-source"), users});
        QLOG_DEBUG() << "default" << kindText(kind) << "given back";
    }
}

bool PulseAudioChanges::writeRecordLocked() const
{
    if (!recordOn)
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
    for (const ReplacedDefault& entry : defaults)
        defaultList.append(QJsonObject{{"kind", kindText(entry.kind)}, {"previous", entry.previous}, {"set", entry.set}});
    // Written aside and renamed over the record: a crash or a full disk leaves the old
    // record whole, never a half-written one.
    QSaveFile file(recordPath);
    if (!file.open(QIODevice::WriteOnly)) {
        QLOG_WARN() << "cannot write the sound-changes record" << recordPath << file.errorString();
        return false;
    }
    const QByteArray text = QJsonDocument(QJsonObject{{"modules", moduleList}, {"defaults", defaultList}}).toJson();
    if (file.write(text) != text.size() || !file.commit()) {
        QLOG_WARN() << "cannot write the sound-changes record" << recordPath << file.errorString();
        return false;
    }
    return true;
}

QList<PulseAudioChanges::Module> PulseAudioChanges::recordedModules(const QJsonArray& entries, ToolCalls& calls)
{
    const QHash<int, QPair<QString, QString>> present = loadedModules(QString::fromUtf8(
        calls.pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")})));
    auto isPresent = [&present](const Module& module, int index) {
        const auto found = present.constFind(index);
        return found != present.constEnd() && found->first == module.name && found->second == module.argument;
    };
    QList<Module> recorded;
    QSet<int> claimed;
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        Module module;
        module.index = entry.value("index").toInt(-1);
        module.name = entry.value("name").toString();
        module.argument = entry.value("argument").toString();
        recorded << module;
        // Only a module that is still the one loaded then; an index alone may by now name
        // another program's module.
        if (module.index >= 0 && isPresent(module, module.index))
            claimed.insert(module.index);
    }
    QList<Module> loaded; // in the order of the record, so the unloading runs backwards
    for (Module module : qAsConst(recorded)) {
        if (module.index >= 0) {
            if (claimed.contains(module.index))
                loaded << module;
            continue;
        }
        // Recorded just before its loading, the run ended before its index was: the newest
        // module of that name and arguments that no other entry names.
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

PulseAudioChanges::LeftoverResult PulseAudioChanges::restoreLeftovers(const QString& recordPath, int callLimitMs)
{
    const QFileInfo usual(recordPath);
    QStringList paths{recordPath};
    const QStringList names = QDir(usual.absolutePath()).entryList(
        {QLatin1String(kRecordBase) + QStringLiteral(".handover-*.json")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        if (isHandOverFileName(name))
            paths << usual.absolutePath() + QLatin1Char('/') + name;
    }
    // One server for all of them: once it has not answered, it is asked nothing more.
    ToolCalls calls;
    calls.limitMs = callLimitMs;
    LeftoverResult result = NoLeftovers;
    for (const QString& path : qAsConst(paths))
        result = qMax(result, restoreLeftover(path, path == recordPath, calls));
    return result;
}

PulseAudioChanges::LeftoverResult PulseAudioChanges::restoreLeftover(const QString& path, bool usual, ToolCalls& calls)
{
    QString problem;
    if (!isRegularFileOrAbsent(path, &problem)) {
        QLOG_WARN() << "sound-changes record" << path << "not used (" << problem << ")";
        return NoLeftovers;
    }
    if (!QFile::exists(path))
        return NoLeftovers;
    const int held = lockRecord(path);
    if (held < 0) {
        // A put-back process works on it, or has just finished and removed it.
        QLOG_INFO() << "sound-changes record" << QFileInfo(path).fileName() << "is another process's";
        return NoLeftovers;
    }
    QLOG_INFO() << "putting back the sound server changes left on record in" << QFileInfo(path).fileName();
    if (putBackRecord(path, calls)) {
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
    QLOG_WARN() << "the sound server did not answer: the changes stay on record in"
                << (kept.isEmpty() ? QFileInfo(path).fileName() : QFileInfo(kept).fileName()) << "for later";
    return LeftoversKept;
}

bool PulseAudioChanges::putBackRecord(const QString& path, ToolCalls& calls)
{
    if (calls.hung)
        return false;
    QString problem;
    QByteArray text;
    QJsonObject record;
    if (readRegularFile(path, kRecordLimitBytes, &text, &problem))
        record = QJsonDocument::fromJson(text).object();
    QList<ReplacedDefault> replaced;
    for (const QJsonValue& value : record.value("defaults").toArray()) {
        const QJsonObject entry = value.toObject();
        const QString kind = entry.value("kind").toString();
        if (kind != QLatin1String("sink") && kind != QLatin1String("source"))
            continue;
        replaced << ReplacedDefault{kind == QLatin1String("sink") ? DefaultSink : DefaultSource,
                                    entry.value("previous").toString(), entry.value("set").toString(), 0};
    }
    const QJsonArray modules = record.value("modules").toArray();
    const QList<Module> loaded = modules.isEmpty() ? QList<Module>() : recordedModules(modules, calls);
    putBack(loaded, replaced, calls);
    return !calls.hung;
}
