/*
 * Fills the list with remembered connections: loadHistory gathers the slots in use and passes them
 * on as a heap list, from which addHistoryItems makes the rows. The lock is taken in
 * addHistoryItems alone, so addHistoryItem can run inside it.
 */
#include "historylistwidget.h"

#include "clientname.h"
#include "common.h"
#include "historyslots.h"

#include <QMutexLocker>

#include <memory>

Historylistwidget::Historylistwidget(QWidget* parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
}

bool Historylistwidget::loadHistory()
{
    std::unique_ptr<QList<desktop_device>> devices(new QList<desktop_device>());
    for (int slot = 1; slot <= HistorySlots::Count; ++slot) {
        const QString ip = readHistoryIp(slot);
        if (ip.isEmpty())
            continue;
        desktop_device device;
        device.ip = ip;
        device.name = readHistoryName(slot);
        device.time = readHistoryTime(slot);
        devices->append(device);
    }
    if (devices->isEmpty())
        return false;
    clear();
    // Ownership passes on here; addHistoryItems frees the list.
    addHistoryItems(devices.release());
    return true;
}

void Historylistwidget::addHistoryItems(void* list)
{
    std::unique_ptr<QList<desktop_device>> devices(static_cast<QList<desktop_device>*>(list));
    if (!devices)
        return;
    QMutexLocker lock(&mutex);
    for (const desktop_device& device : qAsConst(*devices))
        addHistoryItem(device);
}

void Historylistwidget::addHistoryItem(desktop_device device)
{
    QListWidgetItem* item = new QListWidgetItem();
    addItem(item);
    clientname* row = new clientname(this);
    row->setOfflineDevice(device);
    setItemWidget(item, row);
    const int w = row->width();
    // Keeps the row's proportions: width 550 gives height 58, 1100 gives 116. Multiplying first
    // avoids an integer division that would yield 0 for narrower rows.
    item->setSizeHint(QSize(w, w * 58 / 550));
}
