#ifndef CLIENTLISTWIDGET_H
#define CLIENTLISTWIDGET_H

#include "desktop_device.h"

#include <QHash>
#include <QList>
#include <QListWidget>
#include <QMutex>
#include <QSet>
#include <QTimer>

#include <functional>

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
//   rows) wait, each address with its newest record, and are applied in turns of the event
//   loop that each spend a few milliseconds (Pacing), so that a list of receivers fills
//   at once while input, layouts and paints still come between the turns. A flood of changes
//   (new rows only where there is room, changes of the rows shown) gets a bounded share of the
//   window's thread once the turns have spent what they may spend back to back;
// - the sweep keeps the rows whose address was reported since the previous sweep: a row
//   follows every report of its address, so that is the same as "reported with what the row
//   shows", and needs no record of each report. While the list turns new addresses away,
//   a listed receiver has precedence over them: a flood can make its answers get lost on the
//   way, so its row stays through one sweep that finds it unreported, and goes at the next
//   one unless it was reported meanwhile.
//
// Threads: GUI thread only. The mutex is not recursive: no locked operation calls another.
class Clientlistwidget : public QListWidget
{
    Q_OBJECT

public:
    typedef std::function<qint64()> Clock;

    // How the turns that apply waiting changes are paced.
    struct Pacing {
        // What turns are timed with: monotonic nanoseconds; empty for the steady clock.
        Clock clockNs;
        // What one turn may spend before the event loop gets its turn: a few rows. A single
        // change that takes longer is still applied whole.
        qint64 turnNs;
        // What the turns may spend back to back: a list of MaxRows receivers made at once a
        // few times over (the refresh button), on a busy machine too. Beyond it they take at
        // most 1/share of the window's thread, so that a flood of changes is bounded whatever
        // each change costs: what they spend is paid back at 1/share of the time that passes,
        // and while it is not, the next turn waits.
        qint64 burstNs;
        int share;
    };
    // The pacing of the program's list.
    static Pacing steadyPacing();

    // A meeting room's LAN has tens of receivers; this leaves room to spare.
    static constexpr int MaxRows = 64;

    explicit Clientlistwidget(QWidget* parent = nullptr);
    // pacing: as a test needs it (its own clock, budgets).
    Clientlistwidget(QWidget* parent, const Pacing& pacing);

    // Drops the rows whose address no batch reported since the last sweep (while new addresses
    // are turned away, only those that also went unreported the sweep before), then starts a
    // new sweep.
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
    // Pays back the turns' credit for the time passed since the last reading.
    void refillCredit();
    // How long until the credit is back above zero.
    int creditWaitMs() const;
    // A turn now while the turns have credit; else the timer brings it when they have again.
    void takeTurnOrWait();
    // One turn: applies waiting changes, in the order they came, until the turn has spent its
    // budget; the timer brings the next turn once the event loop has handled what waits (and
    // the credit has come back).
    void applyWaiting();
    void applyWaitingLocked();
    void applyChange(const Waiting& w);
    void removeRowAt(int index);
    void indexRows();
    void clearWaiting();

    QList<clientname*> itemWidgets;
    QList<desktop_device> shownDevices;
    // The addresses of shown rows reported since the last sweep.
    QSet<QString> seenDevices;
    // The addresses of rows that the last sweep found unreported and kept, as new addresses
    // were turned away: the next sweep drops them unless they are reported meanwhile.
    QSet<QString> sparedDevices;
    // Address -> its entry in shownDevices (and its row).
    QHash<QString, int> shownRows;
    // Changes not yet shown, by address, and the addresses in the order they came.
    QHash<QString, Waiting> waitingDevices;
    QList<QString> waitingOrder;
    int waitingRows = 0; // entries of waitingDevices that are new rows
    QTimer waitingTimer;
    // Records dropped since the last sweep because the list was full.
    int droppedRecords = 0;
    Pacing pacing;
    // What the turns may still spend at once, as of the clock's reading creditAt (once
    // creditTimed; the clock is not read before the first batch).
    qint64 turnCredit;
    qint64 creditAt = 0;
    bool creditTimed = false;
    QMutex mutex;
};

#endif // CLIENTLISTWIDGET_H
