#include "pointercontrl.h"

#include "XInputInjector.h"
#include "desktop_mouse.h"

#include <QMutexLocker>
#include <QTcpSocket>
#include <QtDebug>

#include <cstring>
#include <utility>

namespace {

const int readBufferMessages = 4096;
// The pointer events that only move the pointer (network and Windows order).
const quint8 kNetworkMoveCode = 3;
const quint8 kWinMoveCode = 2;

} // namespace

pointercontrl::pointercontrl(const QString& ip)
    : pointercontrl(ip, XInputInjector::instance, &ScreenSize::first, defaultPort)
{
}

pointercontrl::pointercontrl(const QString& ip, XInputInjector* injector, ScreenSizeSource screenSize,
                             quint16 port)
    : socket(new QTcpSocket)
    , ip(ip)
    , injector(injector)
    , screenSize(std::move(screenSize))
    , port(port)
{
    std::memset(message, 0, sizeof message);
    for (const KeysymRow& row : keysymTable)
        keyMap[row.keysym] = row.virtualKey;
    // The socket and this object's slots belong to the thread below, so the receiver's
    // messages are read and injected there, never on the cast session's thread.
    socket->moveToThread(this);
    moveToThread(this);
    start(QThread::InheritPriority);
}

pointercontrl::~pointercontrl()
{
    quit();
    wait();
    // wait() hands the thread's state over through Qt's own primitives; the flag makes that
    // hand-off ours, also for the race detector.
    threadDone.load(std::memory_order_acquire);
    qDebug() << "~pointercontrl";
}

void pointercontrl::run()
{
    qDebug("pointcontrl run ....\n");
    try {
        // Low delay can only be set on a connected socket.
        connect(socket, &QTcpSocket::connected, socket,
                [this] { socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); });
        // A receiver that sends faster than the X server takes input is held back by TCP
        // rather than by this process's memory; a whole number of messages always fits.
        socket->setReadBufferSize(readBufferMessages * rfbMessageSize);
        socket->connectToHost(ip, port, QIODevice::ReadWrite);
        connect(socket, SIGNAL(readyRead()), this, SLOT(dataReceived2()));
        connect(socket, &QTcpSocket::disconnected, this, &pointercontrl::releaseHeldInput);
        exec();
    } catch (...) {
        qCritical("(%p): an uncatched exception occured in the thread", static_cast<void*>(this));
    }
    releaseHeldInput();
    socket->close();
    delete socket;
    socket = nullptr;
    qDebug("pointercontrl (%p): thread stopped", static_cast<void*>(this));
    threadDone.store(true, std::memory_order_release);
}

void pointercontrl::dataReceived2()
{
    // Of a run of pointer moves among the messages at hand only the last one is injected:
    // the pointer ends where it would have, and a receiver sending moves faster than the X
    // server takes them leaves no backlog. Every other message is injected in its place,
    // after the move before it.
    bool moveWaiting = false;
    char lastMove[rfbMessageSize];
    // A message split across reads stays in the socket until its last byte has come.
    while (socket->bytesAvailable() >= rfbMessageSize) {
        if (socket->read(message, rfbMessageSize) != rfbMessageSize)
            break;
        // Input sent while the cast is paused is dropped: replayed after the resume it
        // would click and type where the user no longer expects it.
        if (paused.load())
            continue;
        if (isPointerMove(message)) {
            std::memcpy(lastMove, message, sizeof lastMove);
            moveWaiting = true;
            continue;
        }
        if (moveWaiting) {
            moveWaiting = false;
            if (!dispatch(lastMove))
                return;
        }
        if (!dispatch(message))
            return;
    }
    if (moveWaiting)
        dispatch(lastMove);
}

bool pointercontrl::isPointerMove(const char* bytes)
{
    const quint8 type = static_cast<quint8>(bytes[0]);
    const quint8 code = static_cast<quint8>(bytes[1]);
    return (type == rfbPointerEvent && code == kNetworkMoveCode) || (type == rfbWinPointerEvent && code == kWinMoveCode);
}

bool pointercontrl::dispatch(const char* bytes)
{
    // A receiver may send thousands of messages a second: the trace shows a few of them.
    traceMessage = inputTrace.take();
    try {
        const quint8 type = static_cast<quint8>(bytes[0]);
        const quint8 code = static_cast<quint8>(bytes[1]);
        if (traceMessage) {
            qDebug("msg type is %d", type);
            qDebug("sizeof(msg) %d card8: %d card16: %d card32: %d", rfbMessageSize, 1, 2, 4);
            qDebug() << "msg.buttonMask " << code;
        }
        switch (type) {
        case rfbPointerEvent: {
            rfbPointerEventMsg msg;
            std::memcpy(&msg, bytes, sizeof msg);
            dealMouseMsg(msg);
            break;
        }
        case rfbKeyEvent: {
            rfbKeyEventMsg msg;
            std::memcpy(&msg, bytes, sizeof msg);
            dealKeyboardMsg(msg);
            break;
        }
        case rfbWinPointerEvent: {
            rfbPointerEventMsg msg;
            std::memcpy(&msg, bytes, sizeof msg);
            dealFromWinMouseMsg(msg);
            break;
        }
        default:
            break;
        }
    } catch (...) {
        qDebug("dataReceived2 error");
        return false;
    }
    return true;
}

void pointercontrl::trace(const char* text) const
{
    if (traceMessage)
        qDebug("%s", text);
}

void pointercontrl::dealKeyboardMsg(const rfbKeyEventMsg& msg)
{
    const quint32 keysym = rfbKeysym(msg);
    if (traceMessage)
        qDebug() << "key " << keysym;
    if (keyMap.find(keysym) == keyMap.end())
        return;
    if (msg.down != 0) {
        injector->keyDown(keysym);
        heldKeys.insert(keysym);
    } else {
        injector->keyUp(keysym);
        heldKeys.erase(keysym);
    }
}

void pointercontrl::dealMouseMsg(const rfbPointerEventMsg& msg)
{
    const ScaledPointerEvent event = scaleNetworkPointer(msg, screenSize());
    trace("@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@");
    QMutexLocker locker(&lock);
    pauseMouseSender(1);
    switch (event.code) {
    case 0:
        trace("move left up");
        injector->moveTo(event.x, event.y);
        releaseButton(XInputInjector::LeftButton);
        break;
    case 1:
        trace("left down");
        injector->moveTo(event.x, event.y);
        pressButton(XInputInjector::LeftButton);
        break;
    case 2:
        trace("MIDDLEDOWN && MIDDLEUP");
        break;
    case 3:
        trace("             move666666666666666666666666666666666666666666666666");
        injector->moveTo(event.x, event.y);
        break;
    case 4:
        trace("right down up");
        injector->moveTo(event.x, event.y);
        clickButton(XInputInjector::RightButton);
        break;
    case 5:
        trace("left down up");
        injector->moveTo(event.x, event.y);
        clickButton(XInputInjector::LeftButton);
        break;
    case 8:
        trace("wheel up 120");
        moveAndWheel(event, XInputInjector::WheelUp);
        break;
    case 16:
        trace("wheel down -120");
        moveAndWheel(event, XInputInjector::WheelDown);
        break;
    default:
        trace("return  ");
        break;
    }
    pauseMouseSender(0);
}

void pointercontrl::dealFromWinMouseMsg(const rfbPointerEventMsg& msg)
{
    const ScaledPointerEvent event = scaleWinPointer(msg, screenSize());
    if (traceMessage) {
        qDebug() << "dealFromWinMouseMsg   " << msg.buttonMask;
        qDebug() << "msg.buttonMask " << event.code;
    }
    QMutexLocker locker(&lock);
    pauseMouseSender(1);
    switch (event.code) {
    case 0:
        injector->moveTo(event.x, event.y);
        pressButton(XInputInjector::LeftButton);
        trace("here enter left down");
        break;
    case 1:
        injector->moveTo(event.x, event.y);
        releaseButton(XInputInjector::LeftButton);
        trace("here enter left up");
        break;
    case 2:
        trace("move");
        injector->moveTo(event.x, event.y);
        trace("here enter mouse move");
        break;
    case 4:
        injector->moveTo(event.x, event.y);
        pressButton(XInputInjector::RightButton);
        trace("here enter right down");
        break;
    case 8:
        // The right button's release: this message has no other code for it, and a
        // right button left down would hold every later click of the session.
        injector->moveTo(event.x, event.y);
        releaseButton(XInputInjector::RightButton);
        trace("here enter right up");
        break;
    case 16:
        moveAndWheel(event, XInputInjector::WheelUp);
        trace("here enter wheel up");
        break;
    case 3:
        moveAndWheel(event, XInputInjector::WheelDown);
        trace("here enter wheel down");
        break;
    default:
        break;
    }
    pauseMouseSender(0);
}

void pointercontrl::setPaused(bool pause)
{
    const bool wasPaused = paused.exchange(pause);
    // What the receiver holds now would stay down for the whole pause (its release is
    // dropped with the rest of the paused input), so let go of it on this thread's turn.
    if (pause && !wasPaused)
        QMetaObject::invokeMethod(this, [this] { releaseHeldInput(); }, Qt::QueuedConnection);
}

bool pointercontrl::isPaused() const
{
    return paused.load();
}

void pointercontrl::setMouseSender(desktop_mouse* sender)
{
    QMutexLocker locker(&lock);
    mouseSender = sender;
}

// Called with `lock` held.
void pointercontrl::pauseMouseSender(int flag)
{
    if (mouseSender)
        mouseSender->pauseSendMouse(flag);
}

void pointercontrl::pressButton(int index)
{
    injector->buttonDown(index);
    heldButtons.insert(index);
}

void pointercontrl::releaseButton(int index)
{
    injector->buttonUp(index);
    heldButtons.erase(index);
}

void pointercontrl::clickButton(int index)
{
    injector->buttonClick(index);
    heldButtons.erase(index);
}

// A wheel message moves the pointer and turns the wheel one step, unless its amount is 0.
void pointercontrl::moveAndWheel(const ScaledPointerEvent& event, int index)
{
    injector->moveTo(event.x, event.y);
    if (event.wheel == 0)
        return;
    trace(index == XInputInjector::WheelUp ? "wheel up wheel_movement" : "wheel down wheel_movement");
    clickButton(index);
}

void pointercontrl::releaseHeldInput()
{
    for (int index : heldButtons)
        injector->buttonUp(index);
    for (quint32 keysym : heldKeys)
        injector->keyUp(keysym);
    heldButtons.clear();
    heldKeys.clear();
}
