// test_compositor --socket NAME [--size WxH] [--stride-pad N] [--fps N] [--frames N]
//                 [--in-flight N] [--resize-after N WxH] [--no-remote-access]
//                 [--short-fd N] [--exit-after S]
// A minimal Wayland compositor for the capture tests: it announces one output and the
// KDE remote-access manager (version 1) on the socket NAME in XDG_RUNTIME_DIR and, once a
// client has bound the manager, sends memfd-backed XRGB8888 buffers whose lines are
// width x 4 + pad bytes apart (pad 64 by default, filled with 0xAA).
//
// Pixel (x, y) holds B = (x ^ y) & 0xff, G = x & 0xff, R = y & 0xff, X = 0xff, except
// pixel (0, 0), which holds the buffer's number k (counting from 1) in B, G, R, low byte
// first.
//
// Options: --fps (60) paces the buffers; at most --in-flight (3) are out at once;
// --frames stops after N buffers (0: no limit); --resize-after switches the output and
// the buffers to WxH after N buffers; --no-remote-access leaves the manager's global out;
// --short-fd makes buffer N's descriptor half as long as the buffer claims;
// --exit-after ends the run after S seconds (else SIGTERM/SIGINT end it).
//
// Standard output: "ready" once the socket listens, "done" once --frames buffers were
// sent and all released, and at the end one line of counters:
//   compositor: sent=S requested=R released_by_client=C released_at_disconnect=D
//   handles_released=H double_released=X managers_bound=B clients=K
// (requested/released count the clients' remote-buffer objects; released_by_client are
// those a client released while connected.)
#include <KWayland/Server/display.h>
#include <KWayland/Server/output_interface.h>
#include <KWayland/Server/remote_access_interface.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSet>
#include <QSize>
#include <QTimer>

#include <wayland-server-core.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

using namespace KWayland::Server;

namespace {

const quint32 kFormatXRGB8888 = 0x34325258; // 'XR24'
std::atomic<bool> gStop {false};

struct Counters
{
    int sent = 0;
    int requested = 0;
    int releasedByClient = 0;
    int releasedAtDisconnect = 0;
    int handlesReleased = 0;
    int doubleReleased = 0;
    int managersBound = 0;
    int clients = 0;
    QSet<wl_client*> goneClients;
} gCounters;

struct ResourceWatch
{
    wl_listener listener;
    wl_client* client;
};

void onBufferResourceDestroyed(wl_listener* listener, void*)
{
    auto* watch = reinterpret_cast<ResourceWatch*>(listener);
    if (gCounters.goneClients.contains(watch->client))
        ++gCounters.releasedAtDisconnect;
    else
        ++gCounters.releasedByClient;
    wl_list_remove(&watch->listener.link);
    delete watch;
}

void onResourceCreated(wl_listener*, void* data)
{
    auto* resource = static_cast<wl_resource*>(data);
    const char* kind = wl_resource_get_class(resource);
    if (!kind)
        return;
    if (std::strcmp(kind, "org_kde_kwin_remote_access_manager") == 0) {
        ++gCounters.managersBound;
    } else if (std::strcmp(kind, "org_kde_kwin_remote_buffer") == 0) {
        ++gCounters.requested;
        auto* watch = new ResourceWatch;
        watch->client = wl_resource_get_client(resource);
        watch->listener.notify = onBufferResourceDestroyed;
        wl_resource_add_destroy_listener(resource, &watch->listener);
    }
}

void onClientDestroyed(wl_listener* listener, void* data)
{
    gCounters.goneClients.insert(static_cast<wl_client*>(data));
    wl_list_remove(&listener->link);
    delete listener;
}

wl_listener gClientCreated;

void onClientCreated(wl_listener*, void* data)
{
    auto* client = static_cast<wl_client*>(data);
    ++gCounters.clients;
    auto* created = new wl_listener;
    created->notify = onResourceCreated;
    wl_client_add_resource_created_listener(client, created);
    auto* destroyed = new wl_listener;
    destroyed->notify = onClientDestroyed;
    wl_client_add_destroy_listener(client, destroyed);
}

QSize parseSize(const QString& text, QSize fallback)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return fallback;
    const QSize size(parts[0].toInt(), parts[1].toInt());
    return size.isValid() && !size.isEmpty() ? size : fallback;
}

class Compositor : public QObject
{
public:
    QSize size {1280, 720};
    int pad = 64;
    int frames = 0;
    int inFlightMax = 3;
    int resizeAfter = 0;
    QSize resizeTo;
    int shortFd = 0;
    bool remoteAccess = true;
    Display display;
    OutputInterface* output = nullptr;
    RemoteAccessManagerInterface* manager = nullptr;
    QSet<const BufferHandle*> outstanding;
    QSet<const BufferHandle*> releasedHandles;
    bool doneSaid = false;
    QSize m_patternSize;
    int m_patternStride = 0;
    std::vector<uint8_t> m_pattern;

    bool start(const QString& socket)
    {
        display.setSocketName(socket);
        display.start();
        if (!display.isRunning())
            return false;
        gClientCreated.notify = onClientCreated;
        wl_display_add_client_created_listener(static_cast<wl_display*>(display), &gClientCreated);
        output = display.createOutput(&display);
        output->setManufacturer(QStringLiteral("tolvekcast tests"));
        output->setModel(QStringLiteral("remote-access test output"));
        output->setPhysicalSize(QSize(520, 290));
        output->addMode(size, OutputInterface::ModeFlags(OutputInterface::ModeFlag::Current)
                                  | OutputInterface::ModeFlag::Preferred);
        output->setCurrentMode(size);
        output->create();
        if (remoteAccess) {
            manager = display.createRemoteAccessManager(&display);
            manager->create();
            connect(manager, &RemoteAccessManagerInterface::bufferReleased, this,
                    [this](const BufferHandle* handle) { onReleased(handle); });
        }
        return true;
    }

    void tick()
    {
        if (!manager || !manager->isBound() || outstanding.size() >= inFlightMax)
            return;
        if (frames > 0 && gCounters.sent >= frames)
            return;
        if (resizeAfter > 0 && gCounters.sent == resizeAfter && resizeTo.isValid()) {
            size = resizeTo;
            output->addMode(size, OutputInterface::ModeFlags(OutputInterface::ModeFlag::Current));
            output->setCurrentMode(size);
        }
        sendBuffer(gCounters.sent + 1);
    }

    void sendBuffer(int number)
    {
        const int stride = size.width() * 4 + pad;
        const size_t bytes = size_t(stride) * size.height();
        const int fd = memfd_create("tvc-test-frame", MFD_CLOEXEC);
        if (fd < 0) {
            std::perror("test_compositor: memfd");
            return;
        }
        const std::vector<uint8_t>& picture = pattern(stride);
        const uint8_t stamp[3] = {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16)};
        if (pwrite(fd, picture.data(), bytes, 0) != ssize_t(bytes) || pwrite(fd, stamp, 3, 0) != 3)
            std::perror("test_compositor: write");
        if (number == shortFd && ftruncate(fd, off_t(bytes / 2)) != 0)
            std::perror("test_compositor: ftruncate");

        auto* handle = new BufferHandle;
        handle->setFd(fd);
        handle->setSize(quint32(size.width()), quint32(size.height()));
        handle->setStride(quint32(stride));
        handle->setFormat(kFormatXRGB8888);
        outstanding.insert(handle);
        ++gCounters.sent;
        manager->sendBufferReady(output, handle);
    }

    // The picture for the current size, made once per size.
    const std::vector<uint8_t>& pattern(int stride)
    {
        if (m_patternSize != size || m_patternStride != stride) {
            m_patternSize = size;
            m_patternStride = stride;
            m_pattern.assign(size_t(stride) * size.height(), 0xaa);
            for (int y = 0; y < size.height(); ++y) {
                uint8_t* line = m_pattern.data() + size_t(y) * stride;
                for (int x = 0; x < size.width(); ++x) {
                    line[4 * x] = uint8_t(x ^ y);
                    line[4 * x + 1] = uint8_t(x);
                    line[4 * x + 2] = uint8_t(y);
                    line[4 * x + 3] = 0xff;
                }
            }
        }
        return m_pattern;
    }

    void onReleased(const BufferHandle* handle)
    {
        ++gCounters.handlesReleased;
        if (!outstanding.remove(handle)) {
            ++gCounters.doubleReleased;
            return;
        }
        // Deleting the handle inside this signal stops the server from sending more.
        QTimer::singleShot(0, this, [handle] {
            ::close(handle->fd());
            delete handle;
        });
        if (!doneSaid && frames > 0 && gCounters.sent >= frames && outstanding.isEmpty()) {
            doneSaid = true;
            std::printf("done\n");
            std::fflush(stdout);
        }
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Wayland test compositor with the remote-access protocol."));
    parser.addHelpOption();
    const QList<QCommandLineOption> options = {
        {QStringLiteral("socket"), QStringLiteral("Socket name in XDG_RUNTIME_DIR."), QStringLiteral("NAME")},
        {QStringLiteral("size"), QStringLiteral("Output size."), QStringLiteral("WxH"), QStringLiteral("1280x720")},
        {QStringLiteral("stride-pad"), QStringLiteral("Bytes after each line."), QStringLiteral("N"), QStringLiteral("64")},
        {QStringLiteral("fps"), QStringLiteral("Buffers per second."), QStringLiteral("N"), QStringLiteral("60")},
        {QStringLiteral("frames"), QStringLiteral("Buffers to send (0: no limit)."), QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("in-flight"), QStringLiteral("Buffers out at once."), QStringLiteral("N"), QStringLiteral("3")},
        {QStringLiteral("resize-after"), QStringLiteral("Switch size after N buffers."), QStringLiteral("N")},
        {QStringLiteral("no-remote-access"), QStringLiteral("Leave the remote-access global out.")},
        {QStringLiteral("short-fd"), QStringLiteral("Buffer N's descriptor is too short."), QStringLiteral("N"), QStringLiteral("0")},
        {QStringLiteral("exit-after"), QStringLiteral("Seconds to run."), QStringLiteral("S"), QStringLiteral("0")},
    };
    parser.addOptions(options);
    parser.addPositionalArgument(QStringLiteral("WxH"), QStringLiteral("The size for --resize-after."));
    parser.process(app);
    if (!parser.isSet(QStringLiteral("socket")))
        parser.showHelp(2);

    Compositor compositor;
    compositor.size = parseSize(parser.value(QStringLiteral("size")), compositor.size);
    compositor.pad = qMax(0, parser.value(QStringLiteral("stride-pad")).toInt());
    compositor.frames = parser.value(QStringLiteral("frames")).toInt();
    compositor.inFlightMax = qMax(1, parser.value(QStringLiteral("in-flight")).toInt());
    compositor.shortFd = parser.value(QStringLiteral("short-fd")).toInt();
    compositor.remoteAccess = !parser.isSet(QStringLiteral("no-remote-access"));
    if (parser.isSet(QStringLiteral("resize-after"))) {
        compositor.resizeAfter = parser.value(QStringLiteral("resize-after")).toInt();
        compositor.resizeTo = parseSize(parser.positionalArguments().value(0), QSize());
    }
    if (!compositor.start(parser.value(QStringLiteral("socket")))) {
        std::fprintf(stderr, "test_compositor: cannot listen on %s\n",
                     qPrintable(parser.value(QStringLiteral("socket"))));
        return 1;
    }
    std::signal(SIGTERM, [](int) { gStop = true; });
    std::signal(SIGINT, [](int) { gStop = true; });

    QTimer frameTimer;
    QObject::connect(&frameTimer, &QTimer::timeout, &compositor, [&] { compositor.tick(); });
    frameTimer.start(qMax(1, 1000 / qMax(1, parser.value(QStringLiteral("fps")).toInt())));
    QTimer stopTimer;
    QObject::connect(&stopTimer, &QTimer::timeout, &app, [&] {
        if (gStop)
            app.quit();
    });
    stopTimer.start(20);
    const double exitAfter = parser.value(QStringLiteral("exit-after")).toDouble();
    if (exitAfter > 0)
        QTimer::singleShot(int(exitAfter * 1000), &app, &QCoreApplication::quit);

    std::printf("ready\n");
    std::fflush(stdout);
    app.exec();
    std::printf("compositor: sent=%d requested=%d released_by_client=%d released_at_disconnect=%d "
                "handles_released=%d double_released=%d managers_bound=%d clients=%d\n",
                gCounters.sent, gCounters.requested, gCounters.releasedByClient,
                gCounters.releasedAtDisconnect, gCounters.handlesReleased,
                gCounters.doubleReleased, gCounters.managersBound, gCounters.clients);
    std::fflush(stdout);
    return 0;
}
