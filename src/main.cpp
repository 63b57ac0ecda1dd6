#include "QsLog.h"
#include "QsLogDest.h"
#include "common.h"
#include "exitsignals.h"
#include "mainwindow.h"
#include "singleapplication.h"
#include "translationtable.h"
#include "version.h"
#include "waylandadmin.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QStandardPaths>
#include <QTranslator>

#include <gst/gst.h>

#include <cstdio>

namespace {

const char kInstallMarker[] = "/opt/Mirava/default.png";
const char kSinkName[] = "MiravaAudio";
const qint64 kLogRotateBytes = 20971520;
const int kLogBackups = 3;
// pactl normally answers at once; the limit only keeps a hung sound server from
// hanging the start (or the exit) for ever.
const int kSoundToolTimeoutMs = 10000;

// What start-up changed in the user's sound server, so that the exit can undo it.
struct SoundChanges
{
    QString previousSource; // the user's default source before start-up changed it
    QString previousSink;   // the user's default sink before the virtual sink came
    QString sourceSet;      // the default source start-up chose
    QList<int> modules;     // modules loaded here, in load order
};

SoundChanges soundChanges;

QByteArray pactl(const QStringList& arguments)
{
    return runProgram(QStringLiteral("pactl"), arguments, kSoundToolTimeoutMs);
}

QString pactlLine(const QStringList& arguments)
{
    return QString::fromUtf8(pactl(arguments)).trimmed();
}

QString sinkListing(const char* errorLine)
{
    if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
        QLOG_DEBUG() << errorLine;
    }
    return QString::fromUtf8(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}));
}

// Names from the sound server reach pactl as single arguments; one that starts with "-"
// would be read as an option, so it is not used.
bool usableName(const QString& name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('-'));
}

void loadModule(const QStringList& arguments)
{
    bool ok = false;
    const int index = pactlLine(QStringList(QStringLiteral("load-module")) + arguments).toInt(&ok);
    if (ok)
        soundChanges.modules.append(index);
}

// Unloads what start-up loaded and gives the user back the default source and sink that
// start-up replaced. A default that the user chose meanwhile is left alone.
void restoreUserSound()
{
    if (soundChanges.modules.isEmpty() && soundChanges.sourceSet.isEmpty())
        return;
    const QString currentSource = pactlLine({QStringLiteral("get-default-source")});
    const QString currentSink = pactlLine({QStringLiteral("get-default-sink")});
    for (int i = soundChanges.modules.size() - 1; i >= 0; --i)
        pactl({QStringLiteral("unload-module"), QString::number(soundChanges.modules.at(i))});
    if (!soundChanges.sourceSet.isEmpty() && currentSource == soundChanges.sourceSet
        && usableName(soundChanges.previousSource))
        pactl({QStringLiteral("set-default-source"), soundChanges.previousSource});
    if (currentSink == QLatin1String(kSinkName) && usableName(soundChanges.previousSink))
        pactl({QStringLiteral("set-default-sink"), soundChanges.previousSink});
    QLOG_DEBUG() << "virtual audio cable removed," << soundChanges.modules.size() << "modules unloaded";
    soundChanges = SoundChanges();
}

void configureLogging(const QString& dataFolder)
{
    QsLogging::Logger& logger = QsLogging::Logger::instance();
    logger.setLoggingLevel(QsLogging::TraceLevel);
    const QsLogging::DestinationPtr file(QsLogging::DestinationFactory::MakeFileDestination(
        dataFolder + QStringLiteral("/TolvekCastLog.txt"), QsLogging::EnableLogRotation,
        QsLogging::MaxSizeBytes(kLogRotateBytes), QsLogging::MaxOldLogCount(kLogBackups)));
    const QsLogging::DestinationPtr standardError(QsLogging::DestinationFactory::MakeDebugOutputDestination());
    logger.addDestination(standardError);
    logger.addDestination(file);
}

// Every return of main after the sound steps goes through here.
int leave(int result)
{
    restoreUserSound();
    QsLogging::Logger::destroyInstance();
    return result;
}

} // namespace

void setlanguage(QApplication& app)
{
    Q_INIT_RESOURCE(lang);
    const QLocale locale = QLocale::system();
    qDebug("language is : %d", int(locale.language()));
    QTranslator* translator = new QTranslator(&app);
    translator->load(translationTable(locale));
    app.installTranslator(translator);
}

QString getDefaultSink()
{
    const QString listing = sinkListing("getDefaultSink error");
    const QString line = listing.left(listing.indexOf(QLatin1Char('\n')));
    QLOG_DEBUG() << "sink:" << line;
    if (line.isEmpty())
        return QString();
    const QStringList fields = line.split(QLatin1Char('\t'));
    return fields.size() >= 2 ? fields.at(1) : QString();
}

bool judgeIfMiravaSinkExist()
{
    const QStringList lines = sinkListing("judgeIfMiravaSinkExist error").split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (line.contains(QLatin1String(kSinkName))) {
            QLOG_DEBUG() << "find Mirava Sink";
            return true;
        }
    }
    return false;
}

void initVirtualAudioCable()
{
    const QString sink = getDefaultSink();
    if (sink.isEmpty())
        return;
    if (!usableName(sink)) {
        QLOG_DEBUG() << "initVirtualAudioCable: sink name not usable";
        return;
    }
    QLOG_DEBUG() << "initVirtualAudioCable begin";
    soundChanges.previousSource = pactlLine({QStringLiteral("get-default-source")});
    soundChanges.previousSink = pactlLine({QStringLiteral("get-default-sink")});
    const QString monitor = sink + QStringLiteral(".monitor");
    pactl({QStringLiteral("set-default-source"), monitor});
    soundChanges.sourceSet = monitor;
    loadModule({QStringLiteral("module-null-sink"), QStringLiteral("sink_name=MiravaAudio")});
    runProgram(QStringLiteral("pacmd"),
               {QStringLiteral("update-sink-proplist"), QStringLiteral("MiravaAudio"),
                QStringLiteral("device.description=MiravaAudio")},
               kSoundToolTimeoutMs);
    loadModule({QStringLiteral("module-loopback"), QStringLiteral("sink=MiravaAudio")});
    QLOG_DEBUG() << "initVirtualAudioCable end";
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    SingleApplication app(argc, argv);
    ExitSignals exitSignals;
    gst_init(&argc, &argv);

    if (!judgeIfMiravaSinkExist())
        initVirtualAudioCable();

    if (app.lockFileFailed()) {
        std::fprintf(stderr, "tolvekcast: cannot create the instance lock file %s: %s\n",
                     qPrintable(SingleApplication::lockFilePath()), qPrintable(app.lockFileError()));
        return leave(1);
    }
    if (app.isRunning())
        return leave(0);

    const QString dataFolder = dataFolderPath();
    if (!QDir(dataFolder).exists())
        QDir().mkpath(dataFolder);

    bool force = false;
    if (QFile::exists(QLatin1String(kInstallMarker))) {
        QFile::remove(QLatin1String(kInstallMarker));
        force = true;
    }
    URL_CLIENT_INIT(force);
    setlanguage(app);
    configureLogging(dataFolder);
    QLOG_DEBUG() << "************************" << TOLVEKCAST_VERSION << "wayland:" << isWaylandSession()
                 << "***********************************************************";

    int result = 0;
    {
        MainWindow window;
        if (isWaylandSession() && !isUbuntuSystem())
            WaylandAdmin::instance()->start();
        QDesktopWidget* desktop = QApplication::desktop();
        window.move((desktop->width() - window.width()) / 2, (desktop->height() - window.height()) / 2);
        window.show();
        window.firstRunCheck();
        QLOG_DEBUG() << QDir::currentPath();
        result = app.exec();
    }
    return leave(result);
}
