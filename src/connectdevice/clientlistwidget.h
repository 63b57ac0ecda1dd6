#ifndef CLIENTLISTWIDGET_H
#define CLIENTLISTWIDGET_H

#include "desktop_device.h"

#include <QHash>
#include <QList>
#include <QListWidget>
#include <QMutex>
#include <QSet>
#include <QTimer>

class clientname;

// The receivers that discovery found, one row per receiver address. Discovery batches are
// merged in: a new address gets a row at the end, a changed name or feature word updates
// its row in place, and nothing is removed until the owner sweeps (removeStaleDevices),
// which drops the rows that no batch reported since the previous sweep.
//
// Replies come from anyone on the LAN, forged source addresses included, so what a batch
// costs the window must not grow with what arrived before it, nor hold the event loop:
// - records are found by address in hashes;
// - the list holds at most MaxRows rows (with what waits for one): a record from a further
//   address while it is full is dropped, counted, and said once per sweep in the log; a
//   sweep makes room again. Rows already shown are never pushed out by new addresses and
//   keep following their receivers;
// - a row costs about a millisecond to make: the changes batches bring (new rows, changed
//   rows) wait, each address with its newest record, and are applied a few at a time, in
//   turns a few dozen milliseconds apart;
// - the sweep keeps the rows whose address was reported since the previous sweep: a row
//   follows every report of its address, so that is the same as "reported with what the row
//   shows", and needs no record of each report.
//
// Threads: GUI thread only. The mutex is not recursive: no locked operation calls another.
class Clientlistwidget : public QListWidget
{
    Q_OBJECT

public:
    // A meeting room's LAN has tens of receivers; this leaves room to spare.
    static constexpr int MaxRows = 64;

    explicit Clientlistwidget(QWidget* parent = nullptr);

    // Drops the rows whose address no batch reported since the last sweep, then starts a new
    // sweep.
    void removeStaleDevices();
    // Refresh: every row goes; the next batches fill the list again.
    void clearDevices();
    // Empties everything, as the page that holds the list goes.
    void clearAll();
    // Whether there are rows, counting those that wait for their turn.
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
    // Called by the turns that apply the merged changes, inside the lock.
    virtual void addDeviceItem(desktop_device device);
    virtual void updateDeviceItem(desktop_device device);

private:
    // A record waiting for its turn: a new row, or a change of the row shown for its address.
    struct Waiting {
        desktop_device record;
        bool newRow;
    };

    void mergeRecord(const desktop_device& r);
    // One turn: applies the first few waiting changes; the timer brings the next turn a
    // little later while some are left.
    void applyWaiting();
    void applyWaitingLocked();
    void removeRowAt(int index);
    void indexRows();
    void clearWaiting();

    QList<clientname*> itemWidgets;
    QList<desktop_device> shownDevices;
    // The addresses of shown rows reported since the last sweep.
    QSet<QString> seenDevices;
    // Address -> its entry in shownDevices (and its row).
    QHash<QString, int> shownRows;
    // Changes not yet shown, by address, and the addresses in the order they came.
    QHash<QString, Waiting> waitingDevices;
    QList<QString> waitingOrder;
    int waitingRows = 0; // entries of waitingDevices that are new rows
    QTimer waitingTimer;
    // Records dropped since the last sweep because the list was full.
    int droppedRecords = 0;
    QMutex mutex;
};

#endif // CLIENTLISTWIDGET_H
