// audio_stream_probe --ip ADDR --port P --seconds S [--pause AT,FOR] [--unload-at-exit]
// Runs one desktop_audiotcp to ADDR:P as a cast does: construct, startRecorder(), send
// for S seconds, stopRecorder(), destroy. --pause pauses AT seconds after the start for
// FOR seconds. Prints "started" once startRecorder() has returned, "stopped" at the end,
// then "cpu_self S" and "cpu_children S": CPU seconds of this process and of the tools it
// ran (pactl, pacmd).
#include "desktop_audiotcp.h"
#include "probe_common.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QThread>

#include <cstdio>

#include <sys/resource.h>

namespace {
double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void sleepSeconds(double seconds)
{
    if (seconds > 0)
        QThread::msleep(static_cast<unsigned long>(seconds * 1000));
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ "ip", "Receiver address.", "ADDR", "127.0.0.1" });
    parser.addOption({ "port", "Receiver's audio data port.", "P" });
    parser.addOption({ "seconds", "How long to send.", "S", "3" });
    parser.addOption({ "pause", "Pause AT seconds after the start for FOR seconds.", "AT,FOR" });
    parser.addOption({ "unload-at-exit", "Unload the virtual sink's modules at the end." });
    parser.process(app);
    bool portOk = false;
    const int port = parser.value("port").toInt(&portOk);
    if (!portOk || port <= 0 || port > 65535) {
        fprintf(stderr, "audio_stream_probe: --port P (1..65535) is required\n");
        return 2;
    }
    probeSetUp();
    const double seconds = parser.value("seconds").toDouble();
    double pauseAt = -1;
    double pauseFor = 0;
    if (parser.isSet("pause")) {
        const QStringList parts = parser.value("pause").split(',');
        if (parts.size() != 2) {
            fprintf(stderr, "audio_stream_probe: --pause AT,FOR\n");
            return 2;
        }
        pauseAt = parts[0].toDouble();
        pauseFor = parts[1].toDouble();
    }

    desktop_audiotcp* audio = new desktop_audiotcp(parser.value("ip"), port);
    audio->startRecorder();
    printf("started\n");
    fflush(stdout);
    if (pauseAt >= 0 && pauseAt < seconds) {
        sleepSeconds(pauseAt);
        audio->pauseRecorder();
        printf("paused\n");
        fflush(stdout);
        sleepSeconds(pauseFor);
        audio->resumeRecorder();
        printf("resumed\n");
        fflush(stdout);
        sleepSeconds(seconds - pauseAt - pauseFor);
    } else {
        sleepSeconds(seconds);
    }
    audio->stopRecorder();
    delete audio;
    if (parser.isSet("unload-at-exit"))
        desktop_audiotcp::unloadVirtualAudioCable();
    printf("stopped\ncpu_self %.3f\ncpu_children %.3f\n", cpuSeconds(RUSAGE_SELF), cpuSeconds(RUSAGE_CHILDREN));
    fflush(stdout);
    QsLogging::Logger::destroyInstance();
    return 0;
}
