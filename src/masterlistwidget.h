#ifndef MASTERLISTWIDGET_H
#define MASTERLISTWIDGET_H

#include "clientdata.h"

#include <QList>
#include <QListWidget>
#include <QMutex>

class Mastername;

// The list of the master-control dialog: one row per client device address. A record for
// a new address adds a row at the end; a record for a known address updates its row in
// place when the name or one of the three states changed.
//
// Threads: GUI thread only. The mutex serialises only the two clearing operations.
class Masterlistwidget : public QListWidget
{
    Q_OBJECT

public:
    explicit Masterlistwidget(QWidget* parent = nullptr);
    ~Masterlistwidget() override;

    // Drops every row whose address has not been seen since the last sweep, then starts a
    // new sweep.
    void removeStaleDevices();
    // Drops every row; the addresses seen so far stay known.
    void clearDevices();
    // True when the first row with this address holds master control with the value 1.
    bool isMasterDevice(const QString& ip) const;

public slots:
    // device: a ClientData that stays the caller's; copied before use. Null is ignored.
    void AddDeviceList(void* device);
    void clientConnect(ClientData* device, int i);

private:
    void addRow(const ClientData& data);

    QMutex mutex;
    QList<ClientData> seenDevices;
    QList<ClientData> shownDevices;
    QList<Mastername*> itemWidgets;
};

#endif // MASTERLISTWIDGET_H
