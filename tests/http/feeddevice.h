#ifndef FEEDDEVICE_H
#define FEEDDEVICE_H

#include <QIODevice>

// A sequential device that hands out what the test fed it, like a socket's read buffer:
// bytes "arrive" with feed() and are gone once read.
class FeedDevice : public QIODevice
{
public:
    FeedDevice() { open(QIODevice::ReadOnly | QIODevice::Unbuffered); }

    void feed(const QByteArray& bytes) { pending.append(bytes); }
    const QByteArray& unread() const { return pending; }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return pending.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = qMin<qint64>(maxSize, pending.size());
        memcpy(data, pending.constData(), size_t(count));
        pending.remove(0, int(count));
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray pending;
};

#endif // FEEDDEVICE_H
