#ifndef CLIENTLISTWIDGET_H
#define CLIENTLISTWIDGET_H

#include "desktop_device.h"

#include <QList>
#include <QListWidget>
#include <QMutex>

class clientname;

// The receivers that discovery found, one row per receiver address. Discovery batches are
// merged in: a new address gets a row at the end, a changed name or feature word updates
// its row in place, and nothing is removed until the owner sweeps (removeStaleDevices),
// which drops the rows that no batch reported since the previous sweep.
//
// Threads: GUI thread only. The mutex is not recursive: no locked operation calls another.
class Clientlistwidget : public QListWidget
{
    Q_OBJECT

public:
    explicit Clientlistwidget(QWidget* parent = nullptr);

    // Empties the rows, the records and the reports since the last sweep.
    void removeStaleDevices();
    // Refresh: every row goes; the next batches fill the list again.
    void clearDevices();
    // Empties everything, as the page that holds the list goes.
    void clearAll();
    bool hasDevices();
    int deviceCount();
    // The feature word of the shown receiver at this address; empty when there is none.
    QString isfindOnlineDevicebyip(QString ip);

public slots:
    // list: a heap QList<desktop_device>* that is freed here, whatever it holds.
    void AddDeviceList(void* list);
    void EventConnect(desktop_device* device);
    void EventConnect(int value);

signals:
    // A row's record (owned by the row; valid while it exists).
    void DeviceConnect(desktop_device* device);
    void SingalsConnect(int value);

protected:
    // Called by the merge inside its lock.
    virtual void addDeviceItem(desktop_device device);
    virtual void updateDeviceItem(desktop_device device);

private:
    void removeRowAt(int index);

    QList<clientname*> itemWidgets;
    QList<desktop_device> shownDevices;
    QList<desktop_device> seenDevices;
    QMutex mutex;
};

#endif // CLIENTLISTWIDGET_H
