#ifndef DESKTOP_SAYBAYBAY_H
#define DESKTOP_SAYBAYBAY_H

#include "EThread.h"

#include <QString>

#include <mutex>

class QTcpSocket;

// The goodbye sender: each run of the worker body connects to the receiver's command port
// 8121 and, when the connection is made within 4000 ms, sends the "sayByebye" command once.
// No reply is read and a failure is not reported.
//
// Threads: the constructor, setIp(), start(), stop() and the destructor on the owner's
// (GUI) thread; runnable() on the worker thread that start() makes.
class Desktop_saybaybay : public EThread
{
    Q_OBJECT

public:
    static const quint16 Port = 8121;
    static const int ConnectTimeoutMs = 4000;

    Desktop_saybaybay();
    ~Desktop_saybaybay() override;

    // The receiver's address for the next run.
    void setIp(const QString& ip);

protected:
    void runnable() override;

private:
    QString ip;
    QTcpSocket* socket;
    std::mutex ipMutex; // ip is set on the owner's thread and read on the worker
};

#endif // DESKTOP_SAYBAYBAY_H
