/*
 * Picks the history slot for a new connection and writes its three settings, which nextSlot reads
 * back on later calls.
 */
#include "historyslots.h"

#include "common.h"

namespace HistorySlots {

int nextSlot()
{
    int oldest = 1;
    QString oldestTime;
    for (int slot = 1; slot <= Count; ++slot) {
        if (readHistoryIp(slot).isEmpty())
            return slot;
        // The fixed-width time text orders like the times it stands for.
        const QString time = readHistoryTime(slot);
        // Slot 1 seeds the comparison. An empty time sorts before any date, so a used slot without
        // one is replaced first.
        if (slot == 1 || time < oldestTime) {
            oldest = slot;
            oldestTime = time;
        }
    }
    return oldest;
}

void write(int slot, const QString& ip, const QString& name, const QDateTime& when)
{
    const QString number = QString::number(slot);
    setHistoryDeviceIp(number, ip);
    setHistoryDeviceName(number, name);
    setHistoryDeviceTime(number, when.toString(QStringLiteral("yyyy.MM.dd hh:mm:ss")));
}

} // namespace HistorySlots
