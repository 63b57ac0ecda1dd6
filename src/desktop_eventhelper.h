#ifndef DESKTOP_EVENTHELPER_H
#define DESKTOP_EVENTHELPER_H

#include "EThread.h"
#include "logbudget.h"

#include <QByteArray>
#include <QList>
#include <mutex>
#include <QString>

#include <functional>

class QMouseEvent;
class QWidget;

// The sender of one open preview's commands to the receiver's command port (8121): keys,
// touches, typed text, annotation strokes and the start and stop of the mirrored stream.
// Callers queue complete messages; the worker holds one TCP connection and writes them in
// queue order, one write per message.
//
// At a stop the worker first writes what is still queued (the preview's last commands:
// "TVMirrorStop", "CLEAR", "DRAW" 0), for at most drainBoundMs, then ends; a receiver
// that never answered the connection gets nothing.
//
// Threads: the constructor, every send*/clearDraw operation, start(), stop() and the
// destructor run on the GUI thread; runnable() on the worker thread. Queue operations
// never touch the network.
class desktop_eventhelper : public EThread
{
    Q_OBJECT

public:
    using Clock = std::function<qint64()>;

    // port is the receiver's command port; clock gives monotonic milliseconds (the
    // touch-move thinning reads it).
    explicit desktop_eventhelper(QString ip, quint16 port = 8121, Clock clock = Clock());
    ~desktop_eventhelper() override;

    void sendKeycodeEvent(int code);
    void sendTouchPressEvent(QWidget* area, QMouseEvent* event);
    void sendTouchReleaseEvent(QWidget* area, QMouseEvent* event);
    void sendTouchMoveEvent(QWidget* area, QMouseEvent* event);
    void sendDrawEvent(int on);
    void sendPenStyleEvent(int argb, int width);
    void sendPaintPressEvent(QWidget* area, QMouseEvent* event);
    void sendPaintMoveEvent(QWidget* area, QMouseEvent* event);
    void sendPaintReleaseEvent(QWidget* area, QMouseEvent* event);
    void sendStartTvMirror();
    void sendStopTvMirror();
    void sendInputContentEvent(QString text);

    // A point of the area scaled into the receiver's 1280 x 720 space (no clamping).
    static QPoint scaledPoint(QWidget* area, QMouseEvent* event);

    static const int drainBoundMs = 300;
    // Messages kept at most; beyond it the oldest go (a receiver that never connected
    // would otherwise collect every stroke of the session).
    static const int maxQueued = 4096;

public slots:
    void clearDraw();

protected:
    void runnable() override;

private:
    void enqueue(const QByteArray& message);
    QByteArray takeFirst();
    void queueTouch(int action, QWidget* area, QMouseEvent* event);
    void queuePaint(int action, QWidget* area, QMouseEvent* event);

    QString ip;
    quint16 port;
    Clock clock;
    // std::mutex rather than QMutex: the race checker sees its locking.
    std::mutex queueMutex;
    QList<QByteArray> queue;
    // Each approval of a watch request queues a start again: a receiver can repeat it
    // thousands of times a second. GUI thread, like the sends.
    LogBudget startTrace{"preview start commands"};
};

#endif // DESKTOP_EVENTHELPER_H
