#ifndef DESKTOP_MOUSE_H
#define DESKTOP_MOUSE_H

#include "ScreenSize.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

class QThread;
class XInputInjector;

// What the pointer position sender puts in each UDP datagram: 32 bytes, every field an
// unsigned 32-bit little-endian number.
struct PointerPositionDatagram {
    static const quint32 magic = 10537;
    static const int size = 32;

    quint32 moved = 0;  // 1 when the pointer moved since the previous sample
    quint32 x = 0;      // in a space 1920 wide
    quint32 y = 0;      // in a space 1080 high

    QByteArray encode() const;
};

// Reports this PC's pointer position to the receiver (UDP port 51050): about every 16 ms it
// samples the pointer through the input injector, scales it to the receiver's 1920x1080
// space and sends a PointerPositionDatagram.
//
// Threads: the owner calls the constructor, startSendMouse(), stopSendMouse() and the
// destructor; doWork() runs on the sender thread that startSendMouse() makes;
// pauseSendMouse() may come from any thread. The owner's stopSendMouse() joins and
// deletes the sender thread.
class desktop_mouse : public QObject
{
    Q_OBJECT

public:
    static const int defaultPort = 51050;

    explicit desktop_mouse(const QString& ip);
    // For components and tests that sample another pointer, another screen or send to
    // another port.
    desktop_mouse(const QString& ip, XInputInjector* injector, ScreenSizeSource screenSize, int port);
    ~desktop_mouse() override;

    // Starts the sender thread; returns once it samples.
    void startSendMouse();
    // Stops the sender thread; returns once it has ended.
    void stopSendMouse();
    // Takes the size of the first screen (sender thread).
    void updateScreenSize();

public slots:
    void doWork();
    // Not 0: sample and send nothing until called again with 0.
    void pauseSendMouse(int flag);

private:
    QString ip;
    QThread* workerThread = nullptr;
    QMutex lock;
    int port;
    std::atomic<int> working{0};
    std::atomic<int> stopFlag{0};
    std::atomic<bool> paused{false};
    int screenWidth = 0;
    int screenHeight = 0;

    XInputInjector* injector;
    ScreenSizeSource screenSize;
    QThread* ownerThread = nullptr;
};

#endif // DESKTOP_MOUSE_H
