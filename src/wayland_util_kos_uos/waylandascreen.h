#ifndef WAYLANDASCREEN_H
#define WAYLANDASCREEN_H

#include <QMutex>
#include <QObject>
#include <QSet>

#include <atomic>

class DataHandle;
class QThread;

namespace KWayland {
namespace Client {
class ConnectionThread;
class EventQueue;
class Output;
class Registry;
class RemoteAccessManager;
class RemoteBuffer;
} // namespace Client
} // namespace KWayland

// The client of the compositor's remote-access protocol: connects to the Wayland display,
// binds the remote-access manager once, and copies every buffer the compositor announces
// into its frame store, releasing each buffer exactly once.
//
// Threads: the object lives on the admin's thread, where all its slots, the registry, the
// outputs, the manager, the buffers and DataHandle::store run. start (and the idle stop)
// may be called from another thread once; the KWayland connection runs on a thread of its
// own. width, height and state are atomic and read by the video sender's thread.
class WaylandScreen : public QObject
{
    Q_OBJECT
public:
    // Where the capture stands; Failed is final (no reconnection).
    enum State {
        Idle,       // not started
        Connecting, // started, the compositor's answer is pending
        Ready,      // the remote-access manager is bound
        Failed,     // no connection, the connection died, or no remote-access manager
    };

    explicit WaylandScreen(QObject* parent = nullptr);
    ~WaylandScreen() override;

    void start();
    void stop();
    // stop(), then the connection's thread is ended and joined (within a bounded wait).
    void finish();

    std::atomic<int> width {-1};
    std::atomic<int> height {-1};
    std::atomic<int> state {Idle};
    DataHandle* frameStore() const { return m_dataHandle; }

public slots:
    void onConnected();
    void onConnectionDied();
    void onFailed();
    void onOutputAnnounced(quint32 name, quint32 version);
    void onOutputRemoved(quint32 name);
    void onChanged();
    void onBufferReady(const void* output, const KWayland::Client::RemoteBuffer* rbuf);
    void onParametersObtained();

private:
    void bindManager(const char* why);
    void fail(const char* why);
    void takeBuffer(KWayland::Client::RemoteBuffer* buffer);

    QThread* m_connectionThread = nullptr;
    KWayland::Client::ConnectionThread* m_connection = nullptr;
    KWayland::Client::EventQueue* m_eventQueue = nullptr;
    KWayland::Client::Registry* m_registry = nullptr;
    KWayland::Client::Output* m_output = nullptr;
    KWayland::Client::RemoteAccessManager* m_remoteAccessManager = nullptr;
    KWayland::Client::RemoteBuffer* m_remoteBuffer = nullptr;
    DataHandle* m_dataHandle = nullptr;
    std::atomic<bool> m_started {false};
    QMutex m_unusedMutex;
    // Announced buffers whose parameters have not been handled yet.
    QSet<const KWayland::Client::RemoteBuffer*> m_pendingBuffers;
};

#endif // WAYLANDASCREEN_H
