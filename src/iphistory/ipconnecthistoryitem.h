#ifndef IPCONNECTHISTORYITEM_H
#define IPCONNECTHISTORYITEM_H

#include "ipconnecthistoryrecord.h"

#include <QWidget>

namespace Ui {
class IPConnectHistoryItem;
}

// One row of the address-history popup: "address (name)", or "address " for a blank name,
// cut with an ellipsis at 240 pixels (scaled on very large screens).
//
// Threads: GUI thread only.
class IPConnectHistoryItem : public QWidget
{
    Q_OBJECT

public:
    IPConnectHistoryItem(QWidget* parent, const IPConnectHistoryRecord& record);
    ~IPConnectHistoryItem() override;

    // The text as shown (elided).
    QString shownText() const;

private:
    Ui::IPConnectHistoryItem* ui;
    float scale = 1.0f;
};

#endif // IPCONNECTHISTORYITEM_H
