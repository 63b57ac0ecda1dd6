#ifndef IPCONNECTHISTORYWIDGET_H
#define IPCONNECTHISTORYWIDGET_H

#include <QWidget>

namespace Ui {
class IPConnectHistoryWidget;
}

class QListWidgetItem;
class IPConnectHistoryListView;

// The address-history popup under the entry fields: a child of the main window drawn above
// its pages, with a soft shadow. The window places it and asks it to show the addresses that
// begin with the typed text; a click on a row hands that address back.
//
// Threads: GUI thread only.
class IPConnectHistoryWidget : public QWidget
{
    Q_OBJECT

public:
    explicit IPConnectHistoryWidget(QWidget* parent = nullptr);
    ~IPConnectHistoryWidget() override;

    // Shows the matching addresses, or hides when none match; an empty store leaves the
    // popup as it is.
    void showFiltered(QString text);
    IPConnectHistoryListView* listView() const;

signals:
    void ipClickSignal(QString ip);

public slots:
    void onItemClickedEvent(QListWidgetItem* item);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Ui::IPConnectHistoryWidget* ui;
    float scale = 1.0f;
};

#endif // IPCONNECTHISTORYWIDGET_H
