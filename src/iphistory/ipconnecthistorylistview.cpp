/*
 * Fills a list widget from the address store, filtered by the typed text. Each updateData call
 * rebuilds the rows and, beside them, the records that recordIpAt reads, so a row number means the
 * same entry in both.
 */
#include "ipconnecthistorylistview.h"

#include "QsLog.h"
#include "ipconnecthistoryitem.h"
#include "ipconnecthistorystore.h"
#include "screenreferencewidth.h"

IPConnectHistoryListView::IPConnectHistoryListView(QWidget* parent)
    : QListWidget(parent)
    , rowHeight(20)
{
    const int reference = screenReferenceWidth();
    // 3840 gives rows of 40 pixels; at 1920 the division would give the default 20.
    if (reference > 1920)
        rowHeight = reference / 96;
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
}

int IPConnectHistoryListView::updateData(QString input)
{
    // The entry may hold a pincode, which can be the receiver's password: its length only.
    QLOG_DEBUG() << "updateData" << " input:" << input.size() << "characters";
    clear();
    records.clear();
    const QList<IPConnectHistoryRecord> stored = IPConnectHistoryStore::instance()->records();
    if (stored.isEmpty())
        return 0;
    if (input.isEmpty())
        QLOG_DEBUG() << "input isEmpty";
    else
        QLOG_DEBUG() << "input is not Empty input is:" << input.size() << "characters";
    int added = 0;
    // The store appends new entries at its end, so walking backwards puts the newest first.
    for (int i = stored.size() - 1; i >= 0; --i) {
        const IPConnectHistoryRecord& record = stored.at(i);
        if (!input.isEmpty() && !record.ip.startsWith(input, Qt::CaseSensitive))
            continue;
        addRecordItem(record);
        records.append(record);
        ++added;
    }
    return added;
}

// Adds the row only; updateData appends the matching record.
void IPConnectHistoryListView::addRecordItem(const IPConnectHistoryRecord& record)
{
    // Passing the list as parent appends the item at once, which setItemWidget needs.
    QListWidgetItem* item = new QListWidgetItem(this);
    item->setSizeHint(QSize(rowHeight, rowHeight));
    setItemWidget(item, new IPConnectHistoryItem(this, record));
}

QString IPConnectHistoryListView::recordIpAt(int row) const
{
    if (row < 0 || row >= records.size())
        return QString();
    return records.at(row).ip;
}
