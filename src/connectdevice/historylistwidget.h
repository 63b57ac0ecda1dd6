#ifndef HISTORYLISTWIDGET_H
#define HISTORYLISTWIDGET_H

#include "desktop_device.h"

#include <QListWidget>
#include <QMutex>

// The remembered connections as rows in the offline look, in slot order.
//
// Threads: GUI thread only.
class Historylistwidget : public QListWidget
{
    Q_OBJECT

public:
    explicit Historylistwidget(QWidget* parent = nullptr);

    // Rebuilds the rows from the slots in use; true when at least one was. With none in use
    // the rows stay as they are.
    bool loadHistory();
    // list: a heap QList<desktop_device>*, freed here.
    void addHistoryItems(void* list);
    void addHistoryItem(desktop_device device);

private:
    QMutex mutex;
};

#endif // HISTORYLISTWIDGET_H
