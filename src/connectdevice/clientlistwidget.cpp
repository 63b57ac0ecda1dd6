#include "clientlistwidget.h"

#include "clientname.h"

#include <QDebug>
#include <QMutexLocker>

#include <memory>

namespace {

bool identical(const desktop_device& a, const desktop_device& b)
{
    return a.ip == b.ip && a.name == b.name && a.sn == b.sn;
}

bool containsIdentical(const QList<desktop_device>& list, const desktop_device& d)
{
    for (const desktop_device& entry : list) {
        if (identical(entry, d))
            return true;
    }
    return false;
}

} // namespace

Clientlistwidget::Clientlistwidget(QWidget* parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
}

void Clientlistwidget::AddDeviceList(void* list)
{
    // Taken first, so that the list is freed on every path.
    std::unique_ptr<QList<desktop_device>> devices(static_cast<QList<desktop_device>*>(list));
    if (!devices)
        return;
    QMutexLocker lock(&mutex);
    for (const desktop_device& r : qAsConst(*devices)) {
        if (!containsIdentical(seenDevices, r))
            seenDevices.append(r);
        if (containsIdentical(shownDevices, r))
            continue;
        bool sameIp = false;
        for (const desktop_device& shown : qAsConst(shownDevices)) {
            if (shown.ip == r.ip) {
                sameIp = true;
                break;
            }
        }
        if (sameIp) {
            updateDeviceItem(r);
        } else {
            addDeviceItem(r);
            shownDevices.append(r);
        }
    }
}

void Clientlistwidget::updateDeviceItem(desktop_device device)
{
    for (int i = shownDevices.size() - 1; i >= 0; --i) {
        const desktop_device& shown = shownDevices.at(i);
        if (shown.ip == device.ip && (shown.name != device.name || shown.sn != device.sn)) {
            shownDevices.removeAt(i);
            shownDevices.insert(i, device);
            itemWidgets.at(i)->setOnlineDevice(device);
            return;
        }
    }
}

void Clientlistwidget::addDeviceItem(desktop_device device)
{
    QListWidgetItem* item = new QListWidgetItem();
    addItem(item);
    clientname* row = new clientname(this);
    row->setOnlineDevice(device);
    setItemWidget(item, row);
    const int w = row->width();
    item->setSizeHint(QSize(w, w * 80 / 550));
    itemWidgets.append(row);
    connect(row, &clientname::ClickSingals, this,
            static_cast<void (Clientlistwidget::*)(desktop_device*)>(&Clientlistwidget::EventConnect));
}

void Clientlistwidget::removeRowAt(int index)
{
    shownDevices.removeAt(index);
    itemWidgets.removeAt(index);
    // The view releases the row widget of a removed item with a deferred delete, so a row
    // whose click is still being handled further up the stack outlives that handling.
    delete takeItem(index);
}

void Clientlistwidget::removeStaleDevices()
{
    QMutexLocker lock(&mutex);
    for (int i = 0; i < shownDevices.size();) {
        if (containsIdentical(seenDevices, shownDevices.at(i)))
            ++i;
        else
            removeRowAt(i);
    }
    seenDevices.clear();
}

void Clientlistwidget::clearDevices()
{
    QMutexLocker lock(&mutex);
    while (!shownDevices.isEmpty())
        removeRowAt(0);
    seenDevices.clear();
}

void Clientlistwidget::clearAll()
{
    QMutexLocker lock(&mutex);
    shownDevices.clear();
    itemWidgets.clear();
    clear();
}

bool Clientlistwidget::hasDevices()
{
    QMutexLocker lock(&mutex);
    return count() > 0;
}

int Clientlistwidget::deviceCount()
{
    return count();
}

QString Clientlistwidget::isfindOnlineDevicebyip(QString ip)
{
    QMutexLocker lock(&mutex);
    for (const desktop_device& t : qAsConst(shownDevices)) {
        if (t.ip == ip) {
            qDebug() << " return t.sn" << t.sn;
            return t.sn;
        }
    }
    return QString();
}

void Clientlistwidget::EventConnect(desktop_device* device)
{
    emit DeviceConnect(device);
}

void Clientlistwidget::EventConnect(int value)
{
    emit SingalsConnect(value);
}
