/*
 * Turns key, touch, drawing and text actions into text commands and writes them to the receiver
 * over TCP. The send methods build a complete message and append it to a bounded queue under
 * queueMutex; runnable(), on the worker thread, takes messages out under the same mutex but writes
 * them with it released, so a slow network does not hold up the callers. Mouse positions are first
 * scaled to 1280 x 720. After a stop the remaining messages are drained briefly, then the
 * connection closes and the queue is cleared.
 */
#include "desktop_eventhelper.h"

#include "QsLog.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTcpSocket>
#include <QThread>
#include <QWidget>

#include <time.h>

namespace {

const int kConnectMs = 3000;
// The connect wait is cut into slices so that a stop during it is seen at once.
const int kConnectSliceMs = 100;
const int kWriteWaitMs = 100;
const unsigned long kIdleMs = 5;
const int kMoveGapMs = 15;

// Seconds are widened to 64 bits before the multiplication, so it cannot overflow a 32-bit type: 2
// s and 500000000 ns give 2500.
qint64 monotonicMs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One value for every sender of the process: moves are thinned across previews alike.
// Read and written under the calling sender's queue mutex; all callers are on the GUI
// thread.
bool lastMoveSet = false;
qint64 lastMoveMs = 0;

} // namespace

// An empty clock is replaced by monotonicMs, so the move thinning can call clock() without a
// check.
desktop_eventhelper::desktop_eventhelper(QString ip, quint16 port, Clock clock)
    : ip(ip)
    , port(port)
    , clock(clock ? clock : Clock(monotonicMs))
{
    QLOG_DEBUG() << "desktop_eventhelper";
}

desktop_eventhelper::~desktop_eventhelper() = default;

// Multiplies before dividing, since dividing first would lose the fraction: x = 100 in an area 640
// wide gives 128000 / 640 = 200. A zero width or height gives 0 instead of a division by zero.
QPoint desktop_eventhelper::scaledPoint(QWidget* area, QMouseEvent* event)
{
    const QPoint p = event->pos();
    const int w = area->width();
    const int h = area->height();
    const int x = w == 0 ? 0 : (p.x() * 1280) / w;
    const int y = h == 0 ? 0 : (p.y() * 720) / h;
    return QPoint(x, y);
}

void desktop_eventhelper::enqueue(const QByteArray& message)
{
    // Callers hold the queue mutex.
    if (queue.size() >= maxQueued)
        queue.removeFirst();
    queue.append(message);
}

// An empty result means an empty queue. This is unambiguous because the queued messages start with
// a command word and so are not empty themselves.
QByteArray desktop_eventhelper::takeFirst()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    if (queue.isEmpty())
        return QByteArray();
    return queue.takeFirst();
}

void desktop_eventhelper::sendKeycodeEvent(int code)
{
    std::lock_guard<std::mutex> lock(queueMutex);
    const QByteArray message = "KEYEVENT\r\n" + QByteArray::number(code) + "\r\n";
    enqueue(message);
    QLOG_DEBUG() << message;
}

// The caller must already hold the queue mutex, unlike with queuePaint(), which locks it itself.
// Action 0 is press, 1 release, 2 move; a press at 200,100 becomes "MIRRORTOUCHEVENT", "0" and
// "{200,100}" on three lines.
void desktop_eventhelper::queueTouch(int action, QWidget* area, QMouseEvent* event)
{
    const QPoint p = scaledPoint(area, event);
    enqueue("MIRRORTOUCHEVENT\r\n" + QByteArray::number(action) + "\r\n"
        + QString::asprintf("{%d,%d}\r\n", p.x(), p.y()).toLatin1());
}

void desktop_eventhelper::sendTouchPressEvent(QWidget* area, QMouseEvent* event)
{
    std::lock_guard<std::mutex> lock(queueMutex);
    queueTouch(0, area, event);
    // Read before the lock is released: afterwards the worker may have taken the message, and
    // last() needs a non-empty queue.
    QLOG_DEBUG() << queue.last();
}

void desktop_eventhelper::sendTouchReleaseEvent(QWidget* area, QMouseEvent* event)
{
    std::lock_guard<std::mutex> lock(queueMutex);
    queueTouch(1, area, event);
    QLOG_DEBUG() << queue.last();
}

void desktop_eventhelper::sendTouchMoveEvent(QWidget* area, QMouseEvent* event)
{
    std::lock_guard<std::mutex> lock(queueMutex);
    const qint64 now = clock();
    if (!lastMoveSet) {
        lastMoveSet = true;
        lastMoveMs = now;
    }
    // A dropped move leaves lastMoveMs alone, so the gap counts from the last accepted one. With
    // 1000 stored, a move at 1015 is dropped and one at 1016 is queued. The very first move only
    // sets the mark: its gap is 0, so it is dropped too.
    if (now - lastMoveMs <= kMoveGapMs)
        return;
    lastMoveMs = now;
    queueTouch(2, area, event);
}

void desktop_eventhelper::sendDrawEvent(int on)
{
    std::lock_guard<std::mutex> lock(queueMutex);
    const QByteArray message = "DRAW\r\n" + QByteArray::number(on) + "\r\n\r\n";
    enqueue(message);
    QLOG_DEBUG() << message;
}

void desktop_eventhelper::sendPenStyleEvent(int argb, int width)
{
    std::lock_guard<std::mutex> lock(queueMutex);
    // The colour goes out as a signed decimal: opaque red, 0xFFFF0000, is sent as -65536.
    const QByteArray message = "PEN_STYLE\r\n" + QByteArray::number(argb) + "\r\n"
        + QByteArray::number(width) + "\r\n\r\n";
    enqueue(message);
    QLOG_DEBUG() << message;
}

void desktop_eventhelper::clearDraw()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    const QByteArray message = "CLEAR\r\ntrue\r\n\r\n";
    enqueue(message);
    QLOG_DEBUG() << message;
}

// Takes the non-recursive queue mutex, so it must not be called with that mutex held. Unlike touch
// moves, paint moves are not thinned here, which keeps the points of a stroke.
void desktop_eventhelper::queuePaint(int action, QWidget* area, QMouseEvent* event)
{
    std::lock_guard<std::mutex> lock(queueMutex);
    const QPoint p = scaledPoint(area, event);
    enqueue("PAINT_MSG\r\n" + QByteArray::number(action)
        + QString::asprintf(" %d %d\r\n\r\n", p.x(), p.y()).toLatin1());
}

void desktop_eventhelper::sendPaintPressEvent(QWidget* area, QMouseEvent* event)
{
    queuePaint(0, area, event);
}

void desktop_eventhelper::sendPaintMoveEvent(QWidget* area, QMouseEvent* event)
{
    queuePaint(2, area, event);
}

void desktop_eventhelper::sendPaintReleaseEvent(QWidget* area, QMouseEvent* event)
{
    queuePaint(1, area, event);
}

void desktop_eventhelper::sendStartTvMirror()
{
    std::lock_guard<std::mutex> lock(queueMutex);
    const QByteArray message = "TVMirrorStart\r\n0\r\n";
    enqueue(message);
    // Only the log line depends on the budget; the command is queued either way.
    if (startTrace.take()) {
        QLOG_DEBUG() << message;
    }
}

void desktop_eventhelper::sendStopTvMirror()
{
    QLOG_DEBUG() << "sendStopTvMirror";
    std::lock_guard<std::mutex> lock(queueMutex);
    enqueue("TVMirrorStop\r\n0\r\n");
}

void desktop_eventhelper::sendInputContentEvent(QString text)
{
    // A NUL would cut the message before its closing empty line and run it into the next
    // command on the receiver's side, so NULs never go out.
    text.remove(QChar(0));
    std::lock_guard<std::mutex> lock(queueMutex);
    // The count is taken after the NULs are removed and is in UTF-16 units, not in the UTF-8 bytes
    // that follow it.
    const QByteArray message = "CONTENT\r\n1\r\n" + QByteArray::number(text.size()) + " "
        + text.toUtf8() + "\r\n\r\n";
    enqueue(message);
    // What the user types may be a password on the receiver: only its length is logged.
    QLOG_DEBUG() << "sendInputContentEvent" << ":" << text.size() << "characters";
}

void desktop_eventhelper::runnable()
{
    QTcpSocket socket;
    socket.connectToHost(ip, port, QIODevice::ReadWrite);
    QElapsedTimer waited;
    waited.start();
    bool connected = false;
    while (isWorking() && waited.elapsed() < kConnectMs) {
        if (socket.waitForConnected(kConnectSliceMs)) {
            connected = true;
            break;
        }
        if (socket.state() == QAbstractSocket::UnconnectedState)
            break;
    }
    if (!connected) {
        QLOG_DEBUG() << "eventHelper Connect 8121 failed!";
    } else {
        // Turns off Nagle's algorithm, so small commands are not held back to be merged.
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto write = [&socket](const QByteArray& message) {
            socket.write(message);
            socket.flush();
            socket.waitForBytesWritten(kWriteWaitMs);
        };
        while (isWorking()) {
            const QByteArray message = takeFirst();
            if (message.isEmpty()) {
                QThread::msleep(kIdleMs);
                continue;
            }
            write(message);
        }
        // The owner queued its last commands just before the stop: they go out, within a
        // short bound, before the connection closes.
        QElapsedTimer drain;
        // The time is tested before a write, not during it, so a write begun just under
        // drainBoundMs may still wait up to kWriteWaitMs more.
        drain.start();
        while (drain.elapsed() < drainBoundMs && socket.state() == QAbstractSocket::ConnectedState) {
            const QByteArray message = takeFirst();
            if (message.isEmpty())
                break;
            write(message);
        }
        socket.disconnectFromHost();
        // Gives bytes still buffered a short time to leave; a socket that is already unconnected
        // has nothing to wait for.
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(kWriteWaitMs);
    }
    {
        // Reached after a failed connection too, so leftover commands are not kept for a later
        // run.
        std::lock_guard<std::mutex> lock(queueMutex);
        queue.clear();
    }
    QLOG_DEBUG() << "desktop_event thread exit.";
}
