#include "waylandascreen.h"

#include "QsLog.h"
#include "datahandle.h"

#include <KWayland/Client/connection_thread.h>
#include <KWayland/Client/event_queue.h>
#include <KWayland/Client/output.h>
#include <KWayland/Client/registry.h>
#include <KWayland/Client/remote_access.h>

#include <QDateTime>
#include <QDebug>
#include <QThread>

#include <sys/mman.h>
#include <unistd.h>

using namespace KWayland::Client;

namespace {

const int kMaxSide = 16384;
const int kConnectionStopMs = 3000;

} // namespace

WaylandScreen::WaylandScreen(QObject* parent) : QObject(parent), m_dataHandle(new DataHandle(this))
{
    qDebug() << "111222" << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
}

WaylandScreen::~WaylandScreen()
{
    if (m_connectionThread) {
        m_connectionThread->quit();
        m_connectionThread->wait(kConnectionStopMs);
    }
}

void WaylandScreen::start()
{
    if (m_started.exchange(true))
        return;
    state = Connecting;
    QLOG_INFO() << "Wayland capture client starting on display" << qEnvironmentVariable("WAYLAND_DISPLAY");
    m_connectionThread = new QThread;
    m_connection = new ConnectionThread;
    // The context object makes these run on this object's thread, where the registry and
    // everything made from it must live.
    connect(m_connection, &ConnectionThread::connected, this, &WaylandScreen::onConnected);
    connect(m_connection, &ConnectionThread::connectionDied, this, &WaylandScreen::onConnectionDied);
    connect(m_connection, &ConnectionThread::failed, this, &WaylandScreen::onFailed);
    m_connection->moveToThread(m_connectionThread);
    m_connectionThread->start(QThread::InheritPriority);
    m_connection->initConnection();
}

void WaylandScreen::stop()
{
    if (!m_started.exchange(false))
        return;
    if (m_connection)
        m_connection->disconnect(this);
    if (m_registry)
        m_registry->disconnect(this);
    if (m_output)
        m_output->disconnect(this);
    if (m_remoteBuffer)
        m_remoteBuffer->disconnect(this);
    if (m_remoteAccessManager) {
        m_remoteAccessManager->disconnect(this);
        m_remoteAccessManager->release();
        m_remoteAccessManager->destroy();
    }
    if (m_connection)
        m_connection->flush();
}

void WaylandScreen::finish()
{
    stop();
    if (!m_connectionThread)
        return;
    m_connectionThread->quit();
    // As when the connection dies: a thread that will not stop is left to itself.
    if (!m_connectionThread->wait(kConnectionStopMs)) {
        QLOG_ERROR() << "Wayland capture: the connection thread does not stop";
    }
}

void WaylandScreen::fail(const char* why)
{
    state = Failed;
    QLOG_ERROR() << "Wayland capture:" << why;
}

void WaylandScreen::onConnected()
{
    QLOG_INFO() << "Wayland capture client connected";
    m_eventQueue = new EventQueue(this);
    m_eventQueue->setup(m_connection);
    m_registry = new Registry(this);
    connect(m_registry, &Registry::outputAnnounced, this, &WaylandScreen::onOutputAnnounced);
    connect(m_registry, &Registry::outputRemoved, this, &WaylandScreen::onOutputRemoved);
    // The first round of announcements tells whether the compositor offers the protocol
    // at all; without it the capture fails at once instead of casting nothing.
    connect(m_registry, &Registry::interfacesAnnounced, this, [this] {
        if (!m_registry->hasInterface(Registry::Interface::RemoteAccessManager))
            fail("the compositor offers no remote-access manager");
        else
            bindManager("initial announcements");
    });
    connect(m_registry, &Registry::remoteAccessManagerAnnounced, this, [this] { bindManager("announced"); });
    m_registry->create(m_connection);
    m_registry->setEventQueue(m_eventQueue);
    m_registry->setup();
    m_connection->flush();
}

void WaylandScreen::onConnectionDied()
{
    fail("the connection to the compositor died");
    delete m_eventQueue;
    m_eventQueue = nullptr;
    if (m_connection) {
        m_connection->deleteLater();
        m_connection = nullptr;
    }
    if (m_connectionThread) {
        m_connectionThread->quit();
        // A thread that will not stop is left to itself rather than terminated: killing
        // it could leave the Wayland library's locks held.
        if (m_connectionThread->wait(kConnectionStopMs)) {
            delete m_connectionThread;
        } else {
            QLOG_ERROR() << "Wayland capture: the connection thread does not stop";
        }
        m_connectionThread = nullptr;
    }
}

void WaylandScreen::onFailed()
{
    fail("cannot connect to the Wayland display");
    if (m_connectionThread) {
        m_connectionThread->quit();
        m_connectionThread->wait();
        m_connectionThread->deleteLater();
        m_connectionThread = nullptr;
    }
}

void WaylandScreen::onOutputAnnounced(quint32 name, quint32 version)
{
    Output* output = m_registry->createOutput(name, version, this);
    connect(output, &Output::changed, this, &WaylandScreen::onChanged);
}

void WaylandScreen::onOutputRemoved(quint32 name)
{
    Q_UNUSED(name);
}

void WaylandScreen::onChanged()
{
    bindManager("output changed");
}

void WaylandScreen::bindManager(const char* why)
{
    // One manager only: each bound manager would receive every buffer again.
    if (m_remoteAccessManager || !m_registry)
        return;
    const Registry::AnnouncedInterface announced =
        m_registry->interface(Registry::Interface::RemoteAccessManager);
    if (announced.name == 0 && announced.version == 0)
        return;
    m_remoteAccessManager = m_registry->createRemoteAccessManager(announced.name, announced.version, this);
    connect(m_remoteAccessManager, &RemoteAccessManager::bufferReady, this, &WaylandScreen::onBufferReady);
    state = Ready;
    QLOG_INFO() << "Wayland capture: remote-access manager bound (" << why << ", version"
                << announced.version << ")";
    m_connection->flush();
}

void WaylandScreen::onBufferReady(const void* output, const RemoteBuffer* rbuf)
{
    Q_UNUSED(output);
    if (!rbuf)
        return;
    auto* buffer = const_cast<RemoteBuffer*>(rbuf);
    m_remoteBuffer = buffer;
    m_pendingBuffers.insert(rbuf);
    connect(buffer, &QObject::destroyed, this, [this, rbuf] { m_pendingBuffers.remove(rbuf); });
    connect(buffer, &RemoteBuffer::parametersObtained, this, &WaylandScreen::onParametersObtained,
            Qt::QueuedConnection);
    // The library asked for the buffer's parameters; send that request now, not with
    // whatever goes out next.
    if (m_connection)
        m_connection->flush();
}

void WaylandScreen::onParametersObtained()
{
    // Each buffer is handled through its own signal, once: a newer buffer announced before
    // this call ran does not stand in for it.
    const QObject* from = sender();
    RemoteBuffer* buffer = nullptr;
    for (const RemoteBuffer* pending : qAsConst(m_pendingBuffers)) {
        if (static_cast<const QObject*>(pending) == from) {
            buffer = const_cast<RemoteBuffer*>(pending);
            break;
        }
    }
    if (!buffer)
        return;
    m_pendingBuffers.remove(buffer);
    takeBuffer(buffer);
}

void WaylandScreen::takeBuffer(RemoteBuffer* buffer)
{
    const qint32 fd = buffer->fd();
    const int w = int(qMin<quint32>(buffer->width(), INT_MAX));
    const int h = int(qMin<quint32>(buffer->height(), INT_MAX));
    const qint64 stride = buffer->stride();
    const qint64 bytes = stride * h;
    const off_t fdBytes = fd >= 0 ? ::lseek(fd, 0, SEEK_END) : off_t(-1);

    if (w <= 0 || h <= 0) {
        QLOG_INFO() << "Wayland capture: buffer without a size, height" << h;
    } else if (w > kMaxSide || h > kMaxSide || stride < qint64(w) * 4 || stride > qint64(kMaxSide) * 16
               || fd < 0 || fdBytes < bytes) {
        // Mapping more than the descriptor holds would end in SIGBUS on the first read.
        QLOG_ERROR() << "Wayland capture: rejected buffer" << w << "x" << h << "stride" << stride
                     << "needs" << bytes << "bytes, its descriptor holds" << qint64(fdBytes);
    } else {
        if (w != width) {
            width = w;
            QLOG_INFO() << "Wayland capture: width" << w << "height" << h;
        }
        if (h != height) {
            QLOG_INFO() << "Wayland capture: height" << h;
            height = h;
        }
        void* mapped = ::mmap(nullptr, size_t(bytes), PROT_READ, MAP_SHARED, fd, 0);
        if (mapped == MAP_FAILED) {
            QLOG_ERROR() << "Wayland capture: cannot map a buffer of" << bytes << "bytes";
        } else {
            m_dataHandle->store(static_cast<const unsigned char*>(mapped), w, h, int(stride));
            ::munmap(mapped, size_t(bytes));
        }
    }

    // Released once, whatever became of it; the proxy goes with the release.
    buffer->release();
    if (fd >= 0)
        ::close(fd);
    if (m_remoteBuffer == buffer)
        m_remoteBuffer = nullptr;
    buffer->deleteLater();
    if (m_connection)
        m_connection->flush();
}
