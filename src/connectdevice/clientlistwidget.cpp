#include "clientlistwidget.h"

#include "clientname.h"

#include "QsLog.h"

#include <QDebug>
#include <QMutexLocker>

#include <memory>

namespace {

// A turn applies at most this many waiting changes (a new row costs about a millisecond to
// make, a changed row less, and either brings its layout and painting after it), and the next
// turn comes kTurnGapMs later: whatever arrives, the list holds the event loop a few
// milliseconds at a time and takes a bounded share of the window's thread, and a full list
// still shows within about half a second. A batch of four changes or fewer shows at once.
const int kChangesPerTurn = 4;
const int kTurnGapMs = 30;

bool identical(const desktop_device& a, const desktop_device& b)
{
    return a.ip == b.ip && a.name == b.name && a.sn == b.sn;
}

} // namespace

Clientlistwidget::Clientlistwidget(QWidget* parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    waitingTimer.setSingleShot(true);
    waitingTimer.setInterval(kTurnGapMs);
    connect(&waitingTimer, &QTimer::timeout, this, &Clientlistwidget::applyWaiting);
}

void Clientlistwidget::AddDeviceList(void* list)
{
    // Taken first, so that the list is freed on every path.
    std::unique_ptr<QList<desktop_device>> devices(static_cast<QList<desktop_device>*>(list));
    if (!devices)
        return;
    QMutexLocker lock(&mutex);
    for (const desktop_device& r : qAsConst(*devices))
        mergeRecord(r);
    // While turns are under way the next one takes these changes too.
    if (!waitingTimer.isActive())
        applyWaitingLocked();
}

void Clientlistwidget::mergeRecord(const desktop_device& r)
{
    const int row = shownRows.value(r.ip, -1);
    if (row >= 0)
        seenDevices.insert(r.ip);
    const auto waiting = waitingDevices.find(r.ip);
    if (waiting != waitingDevices.end()) {
        waiting->record = r;
        return;
    }
    if (row >= 0 && identical(shownDevices.at(row), r))
        return;
    if (row < 0) {
        if (shownDevices.size() + waitingRows >= MaxRows) {
            ++droppedRecords;
            return;
        }
        ++waitingRows;
    }
    waitingDevices.insert(r.ip, Waiting{r, row < 0});
    waitingOrder.append(r.ip);
}

void Clientlistwidget::applyWaiting()
{
    QMutexLocker lock(&mutex);
    applyWaitingLocked();
}

void Clientlistwidget::applyWaitingLocked()
{
    for (int applied = 0; applied < kChangesPerTurn && !waitingOrder.isEmpty(); ++applied) {
        const Waiting w = waitingDevices.take(waitingOrder.takeFirst());
        if (shownRows.contains(w.record.ip)) {
            updateDeviceItem(w.record);
            continue;
        }
        if (w.newRow) {
            --waitingRows;
        } else if (shownDevices.size() + waitingRows >= MaxRows) {
            // The change of a row that a sweep took away meanwhile, and no room for it now.
            ++droppedRecords;
            continue;
        }
        addDeviceItem(w.record);
        shownRows.insert(w.record.ip, shownDevices.size());
        shownDevices.append(w.record);
        seenDevices.insert(w.record.ip);
    }
    if (!waitingOrder.isEmpty())
        waitingTimer.start();
}

void Clientlistwidget::updateDeviceItem(desktop_device device)
{
    const int i = shownRows.value(device.ip, -1);
    if (i < 0 || identical(shownDevices.at(i), device))
        return;
    shownDevices[i] = device;
    itemWidgets.at(i)->setOnlineDevice(device);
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

void Clientlistwidget::indexRows()
{
    shownRows.clear();
    for (int i = 0; i < shownDevices.size(); ++i)
        shownRows.insert(shownDevices.at(i).ip, i);
}

void Clientlistwidget::clearWaiting()
{
    waitingDevices.clear();
    waitingOrder.clear();
    waitingRows = 0;
    waitingTimer.stop();
}

void Clientlistwidget::removeStaleDevices()
{
    QMutexLocker lock(&mutex);
    for (int i = 0; i < shownDevices.size();) {
        if (seenDevices.contains(shownDevices.at(i).ip))
            ++i;
        else
            removeRowAt(i);
    }
    indexRows();
    seenDevices.clear();
    if (droppedRecords > 0) {
        QLOG_WARN() << "receiver list: full with" << MaxRows << "receivers; dropped" << droppedRecords
                    << "replies from further addresses since the last check";
        droppedRecords = 0;
    }
}

void Clientlistwidget::clearDevices()
{
    QMutexLocker lock(&mutex);
    while (!shownDevices.isEmpty())
        removeRowAt(0);
    shownRows.clear();
    seenDevices.clear();
    clearWaiting();
}

void Clientlistwidget::clearAll()
{
    QMutexLocker lock(&mutex);
    shownDevices.clear();
    itemWidgets.clear();
    shownRows.clear();
    clearWaiting();
    clear();
}

bool Clientlistwidget::hasDevices()
{
    QMutexLocker lock(&mutex);
    // Rows that wait for their turn count: they show in a moment.
    return count() > 0 || waitingRows > 0;
}

int Clientlistwidget::deviceCount()
{
    return count();
}

QString Clientlistwidget::isfindOnlineDevicebyip(QString ip)
{
    QMutexLocker lock(&mutex);
    const int i = shownRows.value(ip, -1);
    if (i < 0)
        return QString();
    qDebug() << " return t.sn" << shownDevices.at(i).sn;
    return shownDevices.at(i).sn;
}

void Clientlistwidget::EventConnect(desktop_device* device)
{
    emit DeviceConnect(device);
}

void Clientlistwidget::EventConnect(int value)
{
    emit SingalsConnect(value);
}
