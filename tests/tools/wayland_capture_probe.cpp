// wayland_capture_probe --frames N [--timeout S]
// Runs the Wayland remote-access capture as a cast does (the process-wide WaylandAdmin,
// started as at program start, and the capture back-end) against the compositor in
// WAYLAND_DISPLAY, and grabs pictures until it has seen the compositor's picture number N
// (pictures carry their number in pixel (0, 0), see test_compositor). Prints:
//   init: <back-end init result>
//   admin size: <W>x<H>              the admin's size then (-1x-1 before a first buffer)
//   size <W>x<H> linesize <L>        first picture and every change of size
//   pictures: <distinct pictures seen> last: <highest number>
//   pixels_ok: <n> pixels_bad: <n>    checks of the test pattern at several points
//   fds: start <n> end <n>            open descriptors after init and at the end
// Exit status 0 when init succeeded, picture N was seen and no pixel check failed;
// 1 otherwise (also after --timeout seconds, default 60); 2 for bad arguments.
#include "QsLog.h"
#include "QsLogDest.h"
#include "waylandadmin.h"
#include "waylandscreencapture_kos_uos.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPoint>
#include <QSize>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

quint32 pixelAt(const AVFrame* f, int x, int y)
{
    const uint8_t* p = f->data[0] + size_t(y) * f->linesize[0] + size_t(x) * 4;
    return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Grabs pictures through the Wayland remote-access capture."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("frames"), QStringLiteral("Picture number to wait for."), QStringLiteral("N"), QStringLiteral("10")});
    parser.addOption({QStringLiteral("timeout"), QStringLiteral("Seconds to wait at most."), QStringLiteral("S"), QStringLiteral("60")});
    parser.process(app);
    const quint32 target = parser.value(QStringLiteral("frames")).toUInt();
    if (target < 1)
        parser.showHelp(2);

    QsLogging::Logger& logger = QsLogging::Logger::instance();
    logger.setLoggingLevel(QsLogging::TraceLevel);
    logger.addDestination(QsLogging::DestinationFactory::MakeDebugOutputDestination());

    QTextStream out(stdout);
    WaylandAdmin::instance()->start();
    WaylandScreenCapture_kos_uos capture;
    const int init = capture.init();
    out << "init: " << init << '\n'
        << "admin size: " << WaylandAdmin::instance()->width() << 'x' << WaylandAdmin::instance()->height() << '\n';
    out.flush();
    const int fdsStart = openDescriptors();

    QElapsedTimer clock;
    clock.start();
    const qint64 timeoutMs = qint64(parser.value(QStringLiteral("timeout")).toDouble() * 1000);
    QSize size;
    int lineSize = 0;
    quint32 last = 0;
    int pictures = 0, ok = 0, bad = 0;
    while (init == 0 && last < target && clock.elapsed() < timeoutMs) {
        AVFrame* f = capture.grab();
        if (!f) {
            QThread::msleep(2);
            continue;
        }
        if (QSize(f->width, f->height) != size || f->linesize[0] != lineSize) {
            size = QSize(f->width, f->height);
            lineSize = f->linesize[0];
            out << "size " << size.width() << 'x' << size.height() << " linesize " << lineSize << '\n';
            out.flush();
        }
        const quint32 number = pixelAt(f, 0, 0) & 0xffffff;
        if (number == last) {
            QThread::msleep(5);
            continue;
        }
        ++pictures;
        last = qMax(last, number);
        const QPoint points[] = {{10, 20}, {f->width - 1, f->height - 1}, {f->width / 2, f->height / 3}, {1, 0}, {0, 1}};
        for (const QPoint& p : points) {
            const quint32 expected = quint32((p.x() ^ p.y()) & 0xff) | quint32(p.x() & 0xff) << 8
                | quint32(p.y() & 0xff) << 16 | 0xff000000u;
            if (pixelAt(f, p.x(), p.y()) == expected) {
                ++ok;
            } else {
                ++bad;
                if (bad <= 5)
                    out << "bad pixel at " << p.x() << ',' << p.y() << " of picture " << number << ": "
                        << Qt::hex << pixelAt(f, p.x(), p.y()) << " expected " << expected << Qt::dec << '\n';
            }
        }
    }
    // Buffers that are still on their way get released before the count.
    QThread::msleep(300);
    out << "pictures: " << pictures << " last: " << last << '\n'
        << "pixels_ok: " << ok << " pixels_bad: " << bad << '\n'
        << "fds: start " << fdsStart << " end " << openDescriptors() << '\n';
    out.flush();
    QsLogging::Logger::destroyInstance();
    // The admin and its threads live as long as the process, as in the program.
    std::fflush(stdout);
    _exit(init == 0 && last >= target && bad == 0 ? 0 : 1);
}
