/*
 * Keeps client records and the rows that show them in step. AddDeviceList marks a record's address
 * as seen, adds a row if none shows it and otherwise refreshes the row when its visible state
 * changed; removeStaleDevices later drops the rows not reported since the previous sweep.
 * shownDevices, itemWidgets and the list's own items run in parallel: one index means the same
 * device in all three, so whatever adds or removes a row must change them together.
 */
#include "masterlistwidget.h"

#include "mastername.h"

#include <QListWidgetItem>
#include <QMutexLocker>

namespace {

const int kRowWidth = 526;
const int kRowHeight = 45;

bool sameAddress(const ClientData& a, const QString& ip) { return a.ip == ip; }

// The kind and the extra flag are not compared: a change of only these leaves the row alone.
bool shownStateDiffers(const ClientData& shown, const ClientData& r)
{
    return shown.name != r.name || shown.master != r.master || shown.fullscreen != r.fullscreen
        || shown.mirroring != r.mirroring;
}

} // namespace

Masterlistwidget::Masterlistwidget(QWidget* parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
}

Masterlistwidget::~Masterlistwidget() = default;

void Masterlistwidget::AddDeviceList(void* device)
{
    if (device == nullptr)
        return;
    const ClientData r = *static_cast<const ClientData*>(device);

    bool known = false;
    for (const ClientData& seen : qAsConst(seenDevices))
        known = known || sameAddress(seen, r.ip);
    if (!known) {
        seenDevices.append(r);
        // After a sweep the seen list starts empty while the rows stay: a device that
        // reports again is seen anew, but keeps its one row.
        bool shown = false;
        for (const ClientData& d : qAsConst(shownDevices))
            shown = shown || sameAddress(d, r.ip);
        if (!shown) {
            addRow(r);
            shownDevices.append(r);
        }
    }

    // k stays -1 when nothing visible changed, also right after addRow, whose new entry equals r.
    int k = -1;
    for (int i = 0; i < shownDevices.size(); ++i) {
        if (sameAddress(shownDevices.at(i), r.ip) && shownStateDiffers(shownDevices.at(i), r))
            k = i;
    }
    if (k < 0 || k >= itemWidgets.size())
        return;
    shownDevices.removeAt(k);
    shownDevices.insert(k, r);
    itemWidgets.at(k)->setClientData(r);
}

void Masterlistwidget::clientConnect(ClientData*, int) {}

void Masterlistwidget::addRow(const ClientData& data)
{
    auto* item = new QListWidgetItem;
    addItem(item);
    auto* row = new Mastername(this);
    row->setClientData(data);
    setItemWidget(item, row);
    const int w = row->width();
    // The height follows the width: 526 gives 45, and 263 gives 263 * 45 / 526 = 22, rounded down.
    item->setSizeHint(QSize(w, w * kRowHeight / kRowWidth));
    itemWidgets.append(row);
}

void Masterlistwidget::removeStaleDevices()
{
    QMutexLocker lock(&mutex);
    int i = 0;
    // i advances only past a row that stays, because a removal moves the next device to index i.
    // With A, B, C and B unseen, B goes at 1 and C is then examined at 1.
    while (i < shownDevices.size()) {
        bool seen = false;
        for (const ClientData& d : qAsConst(seenDevices))
            seen = seen || d.ip == shownDevices.at(i).ip;
        if (seen) {
            ++i;
            continue;
        }
        shownDevices.removeAt(i);
        itemWidgets.removeAt(i);
        delete takeItem(i);
    }
    seenDevices.clear();
}

void Masterlistwidget::clearDevices()
{
    QMutexLocker lock(&mutex);
    shownDevices.clear();
    itemWidgets.clear();
    clear();
}

bool Masterlistwidget::isMasterDevice(const QString& ip) const
{
    // The first match decides. A master value of 3 gives false here, although Mastername picks the
    // same picture for every nonzero value.
    for (const ClientData& d : shownDevices) {
        if (d.ip == ip)
            return d.master == 1;
    }
    return false;
}
