#ifndef HISTORYSLOTS_H
#define HISTORYSLOTS_H

#include <QDateTime>
#include <QString>

// The connection history in the settings file: slots "/history_device1" to
// "/history_device10", each with "ip", "name" and "time" ("yyyy.MM.dd hh:mm:ss", local time).
// A slot is in use when its ip is not empty.
//
// Threads: GUI thread (each call opens and closes the settings file).
namespace HistorySlots {

const int Count = 10;

// The slot the next connection goes to: the first slot not in use, else the one whose time
// is the oldest (the lowest number among equals). Chosen from what the file holds, so a new
// run goes on where the last one stopped instead of overwriting its newest entries.
int nextSlot();

// Writes the three keys of the slot; the time as "yyyy.MM.dd hh:mm:ss".
void write(int slot, const QString& ip, const QString& name, const QDateTime& when);

} // namespace HistorySlots

#endif // HISTORYSLOTS_H
