#include "QsLog.h"
#include "QsLogDest.h"
#include "VideoPreviewServer.h"
#include "common.h"
#include "desktop_rtsp.h"
#include "exitsignals.h"
#include "mainwindow.h"
#include "pulseaudiochanges.h"
#include "singleapplication.h"
#include "soundputback.h"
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

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kInstallMarker[] = "/opt/Mirava/default.png";
const char kSinkName[] = "MiravaAudio";
const qint64 kLogRotateBytes = 20971520;
const int kLogBackups = 3;
const char kStartupSoundOwner[] = "start-up";
// What the log may still take to write its last lines when the program cannot end normally.
const int kExitLogFlushMs = 300;

using Sound = PulseAudioChanges;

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

const char kGlIntegrationVariable[] = "QT_XCB_GL_INTEGRATION";

// Every window paints with the raster engine. Without this the first window shown makes the
// X11 platform load its GLX integration and with it the OpenGL driver stack, about a
// hundred milliseconds of start-up. A choice the user made is left alone; true when the
// program made it.
bool skipOpenGlIntegration()
{
    if (qEnvironmentVariableIsSet(kGlIntegrationVariable))
        return false;
    qputenv(kGlIntegrationVariable, "none");
    return true;
}

// Every return of the application after the sound steps goes through here, while the
// application object still exists. The window is gone by now, and with it every worker it
// owned but a cast session's worker that was still blocked (in the sound server, say) when
// the window stopped waiting for it; what is left are the threads that live as long as the
// process: the mirrored-stream preview's receiver and decoder, and the Wayland client. They
// are ended and joined here, before the logger that they all write to goes (main ends it
// last). The sound server is put back however slowly it answers; one that hangs (a worker
// is blocked in it) gets its changes from the put-back process, which begins once this
// process has ended: the end of its exitFd, left open here for that, tells it.
//
// A blocked cast worker still uses its session, the logger and the sound-changes record:
// returning would free them under it. Then the process ends here, once its log is written;
// the settings and the history were written as they changed.
int leave(int result)
{
    VideoPreviewServer::shutdown();
    WaylandAdmin::shutdown();
    // A put-back process, if any, begins when this process ends: its exitFd stays open.
    PulseAudioChanges::instance().restore();
    if (desktop_rtsp::unjoinedWorkers() > 0) {
        QLOG_ERROR() << "a cast session's worker is still blocked: the program ends without it";
        QsLogging::Logger::flushInstance(kExitLogFlushMs);
        std::fflush(nullptr);
        _exit(result);
    }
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
    const QString listing = Sound::sinkListing();
    if (listing.isNull()) {
        QLOG_DEBUG() << "getDefaultSink error";
    }
    const QString line = listing.left(listing.indexOf(QLatin1Char('\n')));
    QLOG_DEBUG() << "sink:" << line;
    if (line.isEmpty())
        return QString();
    const QStringList fields = line.split(QLatin1Char('\t'));
    return fields.size() >= 2 ? fields.at(1) : QString();
}

bool judgeIfMiravaSinkExist()
{
    const QString listing = Sound::sinkListing();
    // A listing the server did not give says nothing: a sink of ours may be there, and one
    // made now would be a second. Nothing is made, as for a sink that exists.
    if (listing.isNull()) {
        QLOG_DEBUG() << "judgeIfMiravaSinkExist error";
        return true;
    }
    for (const QString& line : listing.split(QLatin1Char('\n'))) {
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
    if (!Sound::usableName(sink)) {
        QLOG_DEBUG() << "initVirtualAudioCable: sink name not usable";
        return;
    }
    QLOG_DEBUG() << "initVirtualAudioCable begin";
    PulseAudioChanges& changes = PulseAudioChanges::instance();
    const QString previousSource = Sound::pactlLine({QStringLiteral("get-default-source")});
    const QString previousSink = Sound::pactlLine({QStringLiteral("get-default-sink")});
    // A default the server did not name could never be given back: none is replaced.
    if (previousSource.isEmpty() || previousSink.isEmpty()) {
        QLOG_DEBUG() << "initVirtualAudioCable: the defaults to give back are not known";
        return;
    }
    const QString monitor = sink + QStringLiteral(".monitor");
    // Noted before they happen, so that a run killed in between is still put right; what
    // cannot be noted is not done.
    if (!changes.noteDefault(Sound::DefaultSource, previousSource, monitor)
        || !changes.noteDefault(Sound::DefaultSink, previousSink, QLatin1String(kSinkName))) {
        changes.forgetDefault(Sound::DefaultSource, monitor);
        QLOG_DEBUG() << "initVirtualAudioCable: no sound changes without their record";
        return;
    }
    Sound::pactl({QStringLiteral("set-default-source"), monitor});
    changes.loadModule(kStartupSoundOwner, {QStringLiteral("module-null-sink"), QStringLiteral("sink_name=MiravaAudio")});
    Sound::pacmd({QStringLiteral("update-sink-proplist"), QStringLiteral("MiravaAudio"),
                  QStringLiteral("device.description=MiravaAudio")});
    changes.loadModule(kStartupSoundOwner, {QStringLiteral("module-loopback"), QStringLiteral("sink=MiravaAudio")});
    QLOG_DEBUG() << "initVirtualAudioCable end";
}

// The instance that holds the lock first puts back what a run that never reached its exit
// left in the sound server (its sink would otherwise pass for the user's own), and what an
// exit's put-back process could not, then keeps its own record of changes. A put-back
// process still at work is waited for a while: what it is about to unload is not this run's
// to count on. The record lives in the user's runtime folder: it survives a crash and a full
// data disk, and goes with a reboot, as the modules it describes do. Earlier versions kept it
// in the data folder; one left there is put back too.
void takeOverSoundRecord()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QString record = runtime.isEmpty() ? QString() : runtime + QLatin1Char('/') + PulseAudioChanges::recordFileName();
    const Sound::LeftoverResult found = record.isEmpty() ? Sound::NoLeftovers : Sound::restoreLeftovers(record);
    const Sound::LeftoverResult earlier = Sound::restoreLeftovers(dataFolderPath() + QStringLiteral("/soundchanges.json"));
    if (qMax(found, earlier) == Sound::LeftoversPutBack)
        std::fprintf(stderr, "tolvekcast: put back the sound server changes of a run that did not end cleanly\n");
    else if (qMax(found, earlier) == Sound::LeftoversKept)
        std::fprintf(stderr, "tolvekcast: the sound server does not answer: the changes of a run that did not end cleanly stay on record for later\n");
    if (record.isEmpty())
        std::fprintf(stderr, "tolvekcast: no runtime folder for the sound-changes record: the sound server is left as it is\n");
    if (qMax(found, earlier) == Sound::LeftoversHeld) {
        std::fprintf(stderr, "tolvekcast: an earlier run's sound changes are still being put back: the sound server is left as it is\n");
        record.clear();
    }
    struct stat facts;
    if (!record.isEmpty() && ::lstat(QFile::encodeName(record).constData(), &facts) == 0) {
        // A leftover that could not be moved aside: this run's record would overwrite it.
        std::fprintf(stderr, "tolvekcast: an earlier run's sound-changes record is still in the way: the sound server is left as it is\n");
        record.clear();
    }
    PulseAudioChanges::instance().setRecordFile(record);
}

namespace {

int runApplication(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    const bool ownGlChoice = skipOpenGlIntegration();
    SingleApplication app(argc, argv);
    ExitSignals exitSignals;
    gst_init(&argc, &argv);

    if (!app.lockFileFailed() && !app.isRunning())
        takeOverSoundRecord();
    else
        PulseAudioChanges::instance().setRecordFile(QString()); // not ours to change: no record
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
        // The platform made its choice with the first window: programs started from here
        // (the folder opener) get the user's own environment.
        if (ownGlChoice)
            qunsetenv(kGlIntegrationVariable);
        window.firstRunCheck();
        QLOG_DEBUG() << QDir::currentPath();
        result = app.exec();
    }
    return leave(result);
}

} // namespace

int main(int argc, char** argv)
{
    // An exit handed its sound changes to this process: that is all it does.
    if (SoundPutBack::asked())
        return SoundPutBack::run();
    const int result = runApplication(argc, argv);
    // Last of all: every thread that logs was joined in runApplication, and every object
    // that could log while it is destroyed went with it.
    QsLogging::Logger::destroyInstance();
    return result;
}
