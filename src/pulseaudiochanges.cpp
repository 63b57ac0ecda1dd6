#include "pulseaudiochanges.h"

#include "QsLog.h"
#include "common.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

// pactl normally answers at once; the limit only keeps a hung sound server from hanging
// the start, a cast or the exit for ever.
const int kSoundToolTimeoutMs = 10000;
// A record is a few hundred bytes; anything much larger is not ours.
const qint64 kRecordLimitBytes = 65536;

const char* kindText(PulseAudioChanges::DefaultKind kind)
{
    return kind == PulseAudioChanges::DefaultSink ? "sink" : "source";
}

QString currentDefault(PulseAudioChanges::DefaultKind kind)
{
    return PulseAudioChanges::pactlLine(
        {kind == PulseAudioChanges::DefaultSink ? QStringLiteral("get-default-sink") : QStringLiteral("get-default-source")});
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
    recordPath = path;
    writeRecordLocked();
}

int PulseAudioChanges::loadModule(const QString& owner, const QStringList& arguments)
{
    bool ok = false;
    const int index = pactlLine(QStringList(QStringLiteral("load-module")) + arguments).toInt(&ok);
    if (!ok || index < 0)
        return -1;
    Module module;
    module.index = index;
    module.owner = owner;
    module.name = arguments.value(0);
    module.argument = arguments.mid(1).join(QLatin1Char(' '));
    std::lock_guard<std::mutex> guard(lock);
    modules.append(module);
    writeRecordLocked();
    return index;
}

void PulseAudioChanges::unloadModules(const QString& owner)
{
    QList<Module> theirs;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (int i = modules.size() - 1; i >= 0; --i) {
            if (modules.at(i).owner == owner)
                theirs.prepend(modules.takeAt(i));
        }
        writeRecordLocked();
    }
    unloadAll(theirs);
}

void PulseAudioChanges::noteDefault(DefaultKind kind, const QString& previous, const QString& set)
{
    std::lock_guard<std::mutex> guard(lock);
    defaults.append(ReplacedDefault{kind, previous, set});
    writeRecordLocked();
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

void PulseAudioChanges::restore()
{
    QList<Module> loaded;
    QList<ReplacedDefault> replaced;
    {
        std::lock_guard<std::mutex> guard(lock);
        loaded.swap(modules);
        replaced.swap(defaults);
        writeRecordLocked();
    }
    if (loaded.isEmpty() && replaced.isEmpty())
        return;
    // Read before the unloading: once our sink is gone the server has picked another
    // default, and it could no longer be told whether the default was ours.
    const QString source = replaced.isEmpty() ? QString() : currentDefault(DefaultSource);
    const QString sink = replaced.isEmpty() ? QString() : currentDefault(DefaultSink);
    unloadAll(loaded);
    putBackDefaults(replaced, sink, source);
    QLOG_DEBUG() << "sound server changes put back," << loaded.size() << "modules unloaded";
}

void PulseAudioChanges::unloadAll(const QList<Module>& loaded)
{
    // Last loaded first: a loopback feeds the sink loaded before it.
    for (int i = loaded.size() - 1; i >= 0; --i)
        pactl({QStringLiteral("unload-module"), QString::number(loaded.at(i).index)});
}

void PulseAudioChanges::putBackDefaults(const QList<ReplacedDefault>& replaced, const QString& currentSink,
                                        const QString& currentSource)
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
        pactl({kind == DefaultSink ? QStringLiteral("set-default-sink") : QStringLiteral("set-default-source"), users});
        QLOG_DEBUG() << "default" << kindText(kind) << "given back";
    }
}

void PulseAudioChanges::writeRecordLocked() const
{
    if (recordPath.isEmpty())
        return;
    if (modules.isEmpty() && defaults.isEmpty()) {
        QFile::remove(recordPath);
        return;
    }
    QJsonArray moduleList;
    for (const Module& module : modules)
        moduleList.append(QJsonObject{{"index", module.index}, {"name", module.name}, {"argument", module.argument}});
    QJsonArray defaultList;
    for (const ReplacedDefault& entry : defaults)
        defaultList.append(QJsonObject{{"kind", kindText(entry.kind)}, {"previous", entry.previous}, {"set", entry.set}});
    QSaveFile file(recordPath);
    if (!file.open(QIODevice::WriteOnly)) {
        QLOG_WARN() << "cannot write the sound-changes record" << file.errorString();
        return;
    }
    file.write(QJsonDocument(QJsonObject{{"modules", moduleList}, {"defaults", defaultList}}).toJson());
    if (!file.commit()) {
        QLOG_WARN() << "cannot write the sound-changes record" << file.errorString();
    }
}

bool PulseAudioChanges::restoreLeftovers(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return false;
    QJsonObject record;
    if (file.open(QIODevice::ReadOnly) && file.size() <= kRecordLimitBytes)
        record = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QLOG_INFO() << "the last run ended without its exit: putting back its sound server changes";

    QList<Module> loaded;
    const QHash<int, QPair<QString, QString>> present = loadedModules();
    for (const QJsonValue& value : record.value("modules").toArray()) {
        const QJsonObject entry = value.toObject();
        Module module;
        module.index = entry.value("index").toInt(-1);
        module.name = entry.value("name").toString();
        module.argument = entry.value("argument").toString();
        // Only a module that is still the one loaded then; an index alone may by now name
        // another program's module.
        const auto found = present.constFind(module.index);
        if (module.index >= 0 && found != present.constEnd() && found->first == module.name
            && found->second == module.argument)
            loaded << module;
    }
    QList<ReplacedDefault> replaced;
    for (const QJsonValue& value : record.value("defaults").toArray()) {
        const QJsonObject entry = value.toObject();
        const QString kind = entry.value("kind").toString();
        if (kind != QLatin1String("sink") && kind != QLatin1String("source"))
            continue;
        replaced << ReplacedDefault{kind == QLatin1String("sink") ? DefaultSink : DefaultSource,
                                    entry.value("previous").toString(), entry.value("set").toString()};
    }
    const QString source = currentDefault(DefaultSource);
    const QString sink = currentDefault(DefaultSink);
    unloadAll(loaded);
    putBackDefaults(replaced, sink, source);
    QFile::remove(path);
    return true;
}
