#ifndef RECORDINGINJECTOR_H
#define RECORDINGINJECTOR_H

// Stands in for the X server: records every injection as a short text ("key ff0d down",
// "move 999 499", "button 0 up") and answers pointer queries with a set position.
// Safe to use from the component's threads while the test reads it.
#include "XInputInjector.h"

#include <QString>
#include <QStringList>

#include <mutex>

class RecordingInjector : public XInputInjector
{
public:
    void fakeKey(bool down, unsigned long keysym) override
    {
        add(QStringLiteral("key %1 %2").arg(keysym, 0, 16).arg(down ? "down" : "up"));
    }
    void moveTo(unsigned int x, unsigned int y) override { add(QStringLiteral("move %1 %2").arg(x).arg(y)); }
    void fakeButton(int index, bool press) override
    {
        add(QStringLiteral("button %1 %2").arg(index).arg(press ? "down" : "up"));
    }
    void queryPointer(int* x, int* y) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        *x = pointerX;
        *y = pointerY;
        ++queries;
    }

    void setPointer(int x, int y)
    {
        std::lock_guard<std::mutex> guard(mutex);
        pointerX = x;
        pointerY = y;
    }
    QStringList ops() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return log;
    }
    QString last() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return log.isEmpty() ? QString() : log.last();
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(mutex);
        log.clear();
    }
    int queryCount() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return queries;
    }

private:
    void add(const QString& op)
    {
        std::lock_guard<std::mutex> guard(mutex);
        log.append(op);
    }

    mutable std::mutex mutex;
    QStringList log;
    int pointerX = 0;
    int pointerY = 0;
    int queries = 0;
};

#endif // RECORDINGINJECTOR_H
