#ifndef CLIENTNAME_H
#define CLIENTNAME_H

#include "desktop_device.h"

#include <QWidget>

#include <functional>

namespace Ui {
class clientname;
}

// Milliseconds of CLOCK_MONOTONIC: seconds * 1000 + nanoseconds / 1000000.
qint64 monotonicMs();

// One receiver shown as a row: the discovered look (name, address, Connect button) or the
// remembered look of the connection history (name, address, time, "Offline"). The row keeps
// its own copy of the discovered receiver's record; a click hands out a pointer to that copy.
//
// Threads: GUI thread only.
class clientname : public QWidget
{
    Q_OBJECT

public:
    typedef std::function<qint64()> Clock;

    // clock: where clicks are timed; the monotonic clock unless a test passes its own.
    explicit clientname(QWidget* parent = nullptr, Clock clock = monotonicMs);
    ~clientname() override;

    // The look of a receiver that discovery reported; stores d as the row's record.
    void setOnlineDevice(const desktop_device& d);
    // The look of a remembered connection; d is shown but not stored.
    void setOfflineDevice(const desktop_device& d);

    desktop_device device;

signals:
    // A pointer to this row's own record, valid while the row exists; receivers copy what
    // they keep.
    void ClickSingals(desktop_device* device);

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    // Connect: at most one accepted click per 1000 ms, measured from the end of the previous
    // accepted click's handling (which may block while a connection is set up).
    void on_client_connect_clicked();

private:
    // The name may take the width the row can spare (the time column is empty in the list
    // of discovered receivers); a longer one is elided there, and the row keeps its size
    // and its button.
    void fitNameRoom();

    Ui::clientname* ui;
    Clock clock;
    // 64 bits: a 32-bit copy of the monotonic time stops the guard after ~24.8 days uptime.
    qint64 lastClickTime = 0;
};

#endif // CLIENTNAME_H
