#ifndef POINTERCONTRL_H
#define POINTERCONTRL_H

#include "ScreenSize.h"
#include "logbudget.h"
#include "rfbmessages.h"

#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <map>
#include <set>

class QTcpSocket;
class XInputInjector;
class desktop_mouse;

// The receiving end of reverse control: while this PC casts, the receiver operates its
// pointer and keys. The cast session makes one per cast with the receiver's address; it
// connects to the receiver's port 52020 at once, reads the 8-byte key and pointer
// messages and injects them into the X session through the input injector.
//
// Input never outlives the receiver's control of it: buttons and keys pressed for the
// receiver are released when the cast is paused, when the receiver closes the connection
// and when the object is destroyed; messages that arrive while the cast is paused are
// read and dropped, never replayed after the resume.
//
// Pointer moves are folded: of consecutive moves among the messages read at once only the
// last one is injected (where the pointer ends is what counts); presses, releases, wheel
// turns and keys are injected each in its place. The trace lines of the messages are
// bounded (LogBudget), since a receiver may send tens of thousands a second.
//
// Threads: the object runs its own thread (started by the constructor) with an event
// loop; the socket, dataReceived2() and every injection run there. The cast session's
// thread calls the constructor, setMouseSender() and the destructor, which ends the
// thread and waits for it. setPaused() and isPaused() may come from any thread (the cast
// is paused from the GUI thread). The deal*() operations belong to the object's thread.
class pointercontrl : public QThread
{
    Q_OBJECT

public:
    static const quint16 defaultPort = 52020;

    explicit pointercontrl(const QString& ip);
    // For tests and tools that inject elsewhere, fix the screen or use another port.
    pointercontrl(const QString& ip, XInputInjector* injector, ScreenSizeSource screenSize,
                  quint16 port);
    ~pointercontrl() override;

    void dealKeyboardMsg(const rfbKeyEventMsg& msg);
    void dealMouseMsg(const rfbPointerEventMsg& msg);
    void dealFromWinMouseMsg(const rfbPointerEventMsg& msg);

    void setPaused(bool paused);
    bool isPaused() const;

    // The pointer position sender to pause around each injected pointer event, or null.
    void setMouseSender(desktop_mouse* sender);

public slots:
    void dataReceived2();

protected:
    void run() override;

private:
    // Whether the 8 bytes are a pointer event that only moves the pointer.
    static bool isPointerMove(const char* bytes);
    // Injects one message; false when it failed and reading must stop.
    bool dispatch(const char* bytes);
    // A trace line of the message being injected, when traceMessage says so.
    void trace(const char* text) const;
    void pauseMouseSender(int flag);
    void pressButton(int index);
    void releaseButton(int index);
    void clickButton(int index);
    void moveAndWheel(const ScaledPointerEvent& event, int index);
    void releaseHeldInput();

    QTcpSocket* socket;
    QString ip;
    std::map<quint32, quint8> keyMap;
    char message[rfbMessageSize];
    desktop_mouse* mouseSender = nullptr;
    QMutex lock;
    std::atomic<bool> paused{false};

    XInputInjector* injector;
    ScreenSizeSource screenSize;
    quint16 port;
    // What the receiver holds down on this PC (object's thread only).
    std::set<int> heldButtons;
    std::set<quint32> heldKeys;
    std::atomic<bool> threadDone{false};
    // Whether the message being injected writes its trace lines (object's thread only).
    bool traceMessage = true;
    LogBudget inputTrace{"reverse control"};
};

#endif // POINTERCONTRL_H
