#include "clientlistwidget.h"

#include "clientname.h"

#include "QsLog.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QMutexLocker>

#include <memory>

namespace {

bool identical(const desktop_device& a, const desktop_device& b)
{
    return a.ip == b.ip && a.name == b.name && a.sn == b.sn;
}

} // namespace

Clientlistwidget::Pacing Clientlistwidget::steadyPacing()
{
    return Pacing{[] { return QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs(); }, 4 * 1000 * 1000,
                  1000 * 1000 * 1000, 20};
}

Clientlistwidget::Clientlistwidget(QWidget* parent)
    : Clientlistwidget(parent, steadyPacing())
{
}

Clientlistwidget::Clientlistwidget(QWidget* parent, const Pacing& pacing)
    : QListWidget(parent)
    , pacing(pacing)
    , turnCredit(pacing.burstNs)
{
    if (!this->pacing.clockNs)
        this->pacing.clockNs = steadyPacing().clockNs;
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    waitingTimer.setSingleShot(true);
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
    // While a turn is due, it takes these changes too.
    if (!waitingTimer.isActive())
        takeTurnOrWait();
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

void Clientlistwidget::refillCredit()
{
    const qint64 now = pacing.clockNs();
    if (creditTimed)
        turnCredit = qMin(pacing.burstNs, turnCredit + (now - creditAt) / pacing.share);
    creditAt = now;
    creditTimed = true;
}

int Clientlistwidget::creditWaitMs() const
{
    // The credit comes back at 1/share of the time that passes.
    const qint64 waitNs = turnCredit > 0 ? 0 : -turnCredit * pacing.share;
    return int((waitNs + 999999) / 1000000);
}

void Clientlistwidget::takeTurnOrWait()
{
    if (waitingOrder.isEmpty())
        return;
    refillCredit();
    if (turnCredit > 0)
        applyWaitingLocked();
    else
        waitingTimer.start(creditWaitMs());
}

void Clientlistwidget::applyWaiting()
{
    QMutexLocker lock(&mutex);
    refillCredit();
    // The wait was until the credit came back.
    turnCredit = qMax(turnCredit, qint64(0));
    applyWaitingLocked();
}

void Clientlistwidget::applyWaitingLocked()
{
    const qint64 began = pacing.clockNs();
    qint64 spent = 0;
    while (!waitingOrder.isEmpty() && spent < pacing.turnNs) {
        applyChange(waitingDevices.take(waitingOrder.takeFirst()));
        spent = pacing.clockNs() - began;
    }
    turnCredit -= spent;
    if (waitingOrder.isEmpty())
        return;
    // The next turn once the event loop has handled what waits before it, and the credit
    // has come back when the turns spent it.
    refillCredit();
    waitingTimer.start(creditWaitMs());
}

void Clientlistwidget::applyChange(const Waiting& w)
{
    if (shownRows.contains(w.record.ip)) {
        updateDeviceItem(w.record);
        return;
    }
    if (w.newRow) {
        --waitingRows;
    } else if (shownDevices.size() + waitingRows >= MaxRows) {
        // The change of a row that a sweep took away meanwhile, and no room for it now.
        ++droppedRecords;
        return;
    }
    addDeviceItem(w.record);
    shownRows.insert(w.record.ip, shownDevices.size());
    shownDevices.append(w.record);
    seenDevices.insert(w.record.ip);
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
    // New addresses turned away since the last sweep: a flood fills the list, and the answers
    // of a listed receiver may have been lost in it. Its row stays through this sweep and
    // keeps its room from the strangers; unreported again by the next sweep, it goes.
    const bool turningAway = droppedRecords > 0;
    QSet<QString> spared;
    for (int i = 0; i < shownDevices.size();) {
        const QString ip = shownDevices.at(i).ip;
        if (seenDevices.contains(ip)) {
            ++i;
        } else if (turningAway && !sparedDevices.contains(ip)) {
            spared.insert(ip);
            ++i;
        } else {
            removeRowAt(i);
        }
    }
    indexRows();
    seenDevices.clear();
    sparedDevices = spared;
    if (droppedRecords > 0) {
        QString said = QStringLiteral("receiver list: full with %1 receivers; dropped %2 replies from further "
                                      "addresses since the last check").arg(MaxRows).arg(droppedRecords);
        if (!spared.isEmpty())
            said += QStringLiteral("; kept %1 rows not reported since then until the next check").arg(spared.size());
        QLOG_WARN() << qPrintable(said);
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
    sparedDevices.clear();
    clearWaiting();
}

void Clientlistwidget::clearAll()
{
    QMutexLocker lock(&mutex);
    shownDevices.clear();
    itemWidgets.clear();
    shownRows.clear();
    seenDevices.clear();
    sparedDevices.clear();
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
