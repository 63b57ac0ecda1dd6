#include "singleapplication.h"

#include "QsLog.h"
#include "common.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

const int kConnectTimeoutMs = 500;
// How long a start's hand-over may take: the later start's wait for its bytes to be
// written, the running instance's wait for them.
const int kHandOverTimeoutMs = 30000;

} // namespace

SingleApplication::SingleApplication(int& argc, char** argv)
    : QApplication(argc, argv)
    , mainWindow(nullptr)
    , running(false)
    , localServer(nullptr)
    , lockFailed(false)
{
    serverName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    initLocalConnection();
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::isRunning()
{
    return running;
}

bool SingleApplication::lockFileFailed() const
{
    return lockFailed;
}

QString SingleApplication::lockFileError() const
{
    return lockError;
}

QString SingleApplication::lockFilePath()
{
    return dataFolderPath() + QStringLiteral("miravalockfile");
}

QString SingleApplication::serverPath() const
{
    // A name in the shared temporary folder could be taken or removed by another user;
    // the runtime folder is the user's own (mode 0700). Without one, Qt's default place.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return serverName;
    return runtime + QLatin1Char('/') + serverName;
}

bool SingleApplication::tryLockFile()
{
    const QString folder = dataFolderPath();
    if (!QDir(folder).exists())
        QDir().mkpath(folder);

    const QByteArray path = QFile::encodeName(lockFilePath());
    // Close-on-exec: the tools this program runs must not inherit the descriptor. It is
    // never closed otherwise; the lock ends with the process, also after a crash.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        lockFailed = true;
        lockError = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (::lockf(fd, F_TLOCK, 0) != 0) {
        const int error = errno;
        ::close(fd);
        if (error != EACCES && error != EAGAIN) {
            lockFailed = true;
            lockError = QString::fromLocal8Bit(std::strerror(error));
        }
        return false;
    }
    return true;
}

void SingleApplication::initLocalConnection()
{
    running = !tryLockFile();

    QLocalSocket socket;
    socket.connectToServer(serverPath(), QIODevice::ReadWrite);
    if (socket.waitForConnected(kConnectTimeoutMs)) {
        const QStringList args = QCoreApplication::arguments();
        const QString text = args.size() >= 2 ? args.last() : QString();
        socket.write(text.toUtf8());
        socket.flush();
        socket.waitForBytesWritten(kHandOverTimeoutMs);
        return;
    }
    newLocalServer();
}

void SingleApplication::newLocalServer()
{
    localServer = new QLocalServer(this);
    connect(localServer, SIGNAL(newConnection()), this, SLOT(newLocalConnection()));
    const QString path = serverPath();
    if (!localServer->listen(path)) {
        // A socket file left behind by an instance that ended without closing its server.
        if (localServer->serverError() == QAbstractSocket::AddressInUseError) {
            QLocalServer::removeServer(path);
            localServer->listen(path);
        }
    }
}

void SingleApplication::newLocalConnection()
{
    while (QLocalSocket* socket = localServer->nextPendingConnection()) {
        // A later start writes its argument and closes. A busy machine may hold it for seconds
        // between its connect and its write, so what it sends is counted as it comes and
        // logged once it has closed; the window's thread never waits for it. One that never
        // closes is let go after the hand-over's own limit.
        struct HandOver {
            qint64 bytes = 0;
            bool over = false;
        };
        auto handOver = std::make_shared<HandOver>();
        const auto take = [socket, handOver] { handOver->bytes += socket->readAll().size(); };
        const auto finish = [socket, handOver, take] {
            if (handOver->over)
                return;
            handOver->over = true;
            take();
            // The text itself is not used; its size shows in the log that a later start knocked.
            QLOG_DEBUG() << "another start handed over its command line," << handOver->bytes << "bytes";
            socket->deleteLater();
        };
        connect(socket, &QLocalSocket::readyRead, socket, take);
        connect(socket, &QLocalSocket::disconnected, socket, finish);
        QTimer::singleShot(kHandOverTimeoutMs, socket, finish);
        if (socket->state() != QLocalSocket::ConnectedState)
            finish();

        if (mainWindow) {
            mainWindow->raise();
            mainWindow->activateWindow();
            mainWindow->setWindowState((mainWindow->windowState() & ~Qt::WindowMinimized)
                                       | Qt::WindowActive);
            mainWindow->show();
        }
    }
}
