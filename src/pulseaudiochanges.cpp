#include "pulseaudiochanges.h"

#include "QsLog.h"
#include "common.h"
#include "regularfile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>

namespace {

// A record is a few hundred bytes; anything much larger is not ours.
const qint64 kRecordLimitBytes = 65536;

const char* kindText(PulseAudioChanges::DefaultKind kind)
{
    return kind == PulseAudioChanges::DefaultSink ? "sink" : "source";
}

QString defaultArgument(PulseAudioChanges::DefaultKind kind)
{
    return kind == PulseAudioChanges::DefaultSink ? QStringLiteral("get-default-sink") : QStringLiteral("get-default-source");
}

// "index name argument" of every loaded module, from pactl's short listing.
QHash<int, QPair<QString, QString>> loadedModules()
{
    QHash<int, QPair<QString, QString>> result;
    const QString listing = QString::fromUtf8(
        PulseAudioChanges::pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}));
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
    return runProgram(QStringLiteral("pactl"), arguments, kSoundToolTimeoutMs);
}

QByteArray PulseAudioChanges::ToolCalls::pactl(const QStringList& arguments)
{
    if (hung)
        return QByteArray();
    QElapsedTimer clock;
    clock.start();
    const QByteArray output = runProgram(QStringLiteral("pactl"), arguments, limitMs);
    hung = clock.elapsed() >= limitMs;
    return output;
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
    runProgram(QStringLiteral("pacmd"), arguments, kSoundToolTimeoutMs);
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
    writeRecordLocked();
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

void PulseAudioChanges::restore(int callLimitMs)
{
    QList<Module> loaded;
    QList<ReplacedDefault> replaced;
    {
        std::lock_guard<std::mutex> guard(lock);
        loaded = modules;
        replaced = defaults;
        if (loaded.isEmpty() && replaced.isEmpty()) {
            writeRecordLocked();
            return;
        }
    }
    // Read before the unloading: once our sink is gone the server has picked another
    // default, and it could no longer be told whether the default was ours.
    ToolCalls calls;
    calls.limitMs = callLimitMs;
    const QString source = replaced.isEmpty() ? QString() : QString::fromUtf8(calls.pactl({defaultArgument(DefaultSource)})).trimmed();
    const QString sink = replaced.isEmpty() ? QString() : QString::fromUtf8(calls.pactl({defaultArgument(DefaultSink)})).trimmed();
    unloadAll(loaded, calls);
    putBackDefaults(replaced, sink, source, calls);
    if (calls.hung) {
        QLOG_WARN() << "the sound server did not answer within" << callLimitMs << "ms: its changes stay on"
                    << "record for the next start to put back";
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        forgetLocked(loaded, replaced);
    }
    QLOG_DEBUG() << "sound server changes put back," << loaded.size() << "modules unloaded";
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

void PulseAudioChanges::putBackDefaults(const QList<ReplacedDefault>& replaced, const QString& currentSink,
                                        const QString& currentSource, ToolCalls& calls)
{
    for (DefaultKind kind : {DefaultSource, DefaultSink}) {
        const QString current = kind == DefaultSink ? currentSink : currentSource;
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

QList<PulseAudioChanges::Module> PulseAudioChanges::recordedModules(const QJsonArray& entries)
{
    const QHash<int, QPair<QString, QString>> present = loadedModules();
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

bool PulseAudioChanges::restoreLeftovers(const QString& path)
{
    QString problem;
    if (!isRegularFileOrAbsent(path, &problem)) {
        QLOG_WARN() << "sound-changes record" << path << "not used (" << problem << ")";
        return false;
    }
    if (!QFile::exists(path))
        return false;
    QByteArray text;
    QJsonObject record;
    if (readRegularFile(path, kRecordLimitBytes, &text, &problem))
        record = QJsonDocument::fromJson(text).object();
    QLOG_INFO() << "the last run ended without its exit: putting back its sound server changes";

    const QList<Module> loaded = recordedModules(record.value("modules").toArray());
    QList<ReplacedDefault> replaced;
    for (const QJsonValue& value : record.value("defaults").toArray()) {
        const QJsonObject entry = value.toObject();
        const QString kind = entry.value("kind").toString();
        if (kind != QLatin1String("sink") && kind != QLatin1String("source"))
            continue;
        replaced << ReplacedDefault{kind == QLatin1String("sink") ? DefaultSink : DefaultSource,
                                    entry.value("previous").toString(), entry.value("set").toString(), 0};
    }
    ToolCalls calls;
    const QString source = QString::fromUtf8(calls.pactl({defaultArgument(DefaultSource)})).trimmed();
    const QString sink = QString::fromUtf8(calls.pactl({defaultArgument(DefaultSink)})).trimmed();
    unloadAll(loaded, calls);
    putBackDefaults(replaced, sink, source, calls);
    QFile::remove(path);
    return true;
}
