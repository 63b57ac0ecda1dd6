#ifndef IPCONNECTHISTORYLISTVIEW_H
#define IPCONNECTHISTORYLISTVIEW_H

#include "ipconnecthistoryrecord.h"

#include <QList>
#include <QListWidget>

// The popup's list: the stored addresses that begin with the typed text, newest first.
//
// Threads: GUI thread only.
class IPConnectHistoryListView : public QListWidget
{
    Q_OBJECT

public:
    explicit IPConnectHistoryListView(QWidget* parent = nullptr);

    // Refills the rows from the store; returns how many there are.
    int updateData(QString input);
    void addRecordItem(const IPConnectHistoryRecord& record);
    // The address of the row, empty when out of range.
    QString recordIpAt(int row) const;

private:
    int rowHeight;
    QList<IPConnectHistoryRecord> records;
};

#endif // IPCONNECTHISTORYLISTVIEW_H
