/*
 * Samples the pointer on a thread of its own and sends its scaled position by UDP, also when it
 * has not moved. startSendMouse() moves the object to a new thread, where doWork() loops until
 * stopSendMouse() sets stopFlag. doWork() then moves the object back to its owner and clears
 * stopFlag as its answer, after which the owner joins and deletes the thread. The mutex keeps
 * start and stop from overlapping, while the atomics carry the signals between the threads.
 */
#include "desktop_mouse.h"

#include "QsLog.h"
#include "XInputInjector.h"

#include <QHostAddress>
#include <QThread>
#include <QUdpSocket>
#include <QtEndian>
#include <QtDebug>

#include <chrono>

namespace {

const int samplePeriodMs = 16;

qint64 monotonicMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The receiver's space, rounded half up, computed in single precision as the receiver's
// own senders do. An unknown screen size (0) gives 0 rather than a division by zero.
int scaleToSpace(int position, int space, int screen)
{
    // For x = 1365 on a screen 2560 wide and a space of 1920, the quotient is 1023.75; adding 0.5
    // and truncating gives 1024.
    if (screen <= 0)
        return 0;
    const float scaled = static_cast<float>(position * space) / static_cast<float>(screen);
    return static_cast<int>(static_cast<double>(scaled) + 0.5);
}

} // namespace

QByteArray PointerPositionDatagram::encode() const
{
    // The four fields fill bytes 0 to 15; the zero fill makes the other 16 go out as zeros.
    QByteArray bytes(size, '\0');
    uchar* out = reinterpret_cast<uchar*>(bytes.data());
    qToLittleEndian<quint32>(magic, out);
    qToLittleEndian<quint32>(moved, out + 4);
    qToLittleEndian<quint32>(x, out + 8);
    qToLittleEndian<quint32>(y, out + 12);
    return bytes;
}

desktop_mouse::desktop_mouse(const QString& ip)
    : desktop_mouse(ip, XInputInjector::instance, &ScreenSize::first, defaultPort)
{
}

// The injector is kept as a plain pointer and not deleted here, so it must outlive the sender
// thread.
desktop_mouse::desktop_mouse(const QString& ip, XInputInjector* injector, ScreenSizeSource screenSize, int port)
    : ip(ip)
    , port(port)
    , injector(injector)
    , screenSize(std::move(screenSize))
{
}

desktop_mouse::~desktop_mouse()
{
    stopSendMouse();
}

void desktop_mouse::startSendMouse()
{
    QMutexLocker locker(&lock);
    QLOG_DEBUG() << "desktop_mouse startSendMouse begin ";
    if (workerThread) {
        QLOG_DEBUG() << "desktop_mouse startSendMouse over";
        return;
    }
    // Remembered because only the thread an object lives in can move it elsewhere: doWork() needs
    // this to hand the object back.
    ownerThread = QThread::currentThread();
    workerThread = new QThread;
    // Has to precede the start, so that started() runs doWork() on the new thread and not on the
    // owner's.
    moveToThread(workerThread);
    connect(workerThread, SIGNAL(started()), this, SLOT(doWork()));
    stopFlag = 0;
    workerThread->start(QThread::InheritPriority);
    while (working.load() != 1) {
        qDebug() << "desktop_mouse wait thread start";
        QThread::msleep(20);
    }
    QLOG_DEBUG() << "desktop_mouse startSendMouse over";
}

void desktop_mouse::updateScreenSize()
{
    const QSize size = screenSize();
    screenWidth = size.width();
    screenHeight = size.height();
}

void desktop_mouse::doWork()
{
    working = 1;
    // Made inside doWork() so that it belongs to the sender thread; port 0 lets the system pick
    // the local port.
    QUdpSocket socket;
    socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0);
    const QHostAddress destination(ip);

    const qint64 startTime = monotonicMilliseconds();
    qint64 previousLoop = 0;
    int previousX = 0;
    int previousY = 0;
    PointerPositionDatagram datagram;

    while (working.load() == 1 && stopFlag.load() == 0) {
        const qint64 sinceLast = monotonicMilliseconds() - previousLoop;
        if (sinceLast >= 0 && sinceLast < samplePeriodMs)
            QThread::msleep(static_cast<unsigned long>(samplePeriodMs - sinceLast));
        if (!paused.load()) {
            // Starting from the previous position means that a query which leaves x and y
            // unwritten counts as no move.
            int x = previousX;
            int y = previousY;
            injector->queryPointer(&x, &y);
            if (x == previousX && y == previousY) {
                // x and y keep their last scaled values, so the datagram repeats the position.
                datagram.moved = 0;
            } else {
                updateScreenSize();
                previousX = x;
                previousY = y;
                datagram.moved = 1;
                datagram.x = static_cast<quint32>(scaleToSpace(x, 1920, screenWidth));
                datagram.y = static_cast<quint32>(scaleToSpace(y, 1080, screenHeight));
            }
            socket.writeDatagram(datagram.encode(), destination, static_cast<quint16>(port));
            socket.flush();
        }
        previousLoop = monotonicMilliseconds();
    }

    socket.close();
    // Keeps `working` visible for at least one poll of startSendMouse().
    if (monotonicMilliseconds() - startTime < 100)
        QThread::msleep(50);
    QLOG_DEBUG() << "desktop_mouse exit ";

    // Back to the owner, who joins and deletes this thread; then the owner may start again.
    moveToThread(ownerThread);
    // Ends the thread's event loop, without which wait() in stopSendMouse() would not return.
    QThread::currentThread()->quit();
    stopFlag = 0;
}

void desktop_mouse::stopSendMouse()
{
    QMutexLocker locker(&lock);
    QLOG_DEBUG() << "desktop_mouse stopSendMouse begin";
    if (working.load() == 1) {
        stopFlag = 1;
        while (stopFlag.load() != 0)
            QThread::msleep(20);
        // Must be 0 before another start, or startSendMouse() would return before the new thread
        // runs.
        working = 0;
    }
    if (workerThread) {
        workerThread->wait();
        delete workerThread;
        workerThread = nullptr;
    }
    QLOG_DEBUG() << "desktop_mouse stopSendMouse over  ";
}

// The loop keeps its pace while paused but leaves the previous position as it was, so movement
// during the pause shows up as a move in the first sample afterwards.
void desktop_mouse::pauseSendMouse(int flag)
{
    paused = (flag != 0);
}
