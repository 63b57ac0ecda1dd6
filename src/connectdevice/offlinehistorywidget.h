#ifndef OFFLINEHISTORYWIDGET_H
#define OFFLINEHISTORYWIDGET_H

#include <QWidget>

namespace Ui {
class OfflinehistoryWidget;
}

class Historylistwidget;

// The connection-history page: the remembered receivers, or a picture with a short text when
// no slot was in use when the page was built. Reloads never change the page shown.
//
// Threads: GUI thread only.
class OfflinehistoryWidget : public QWidget
{
    Q_OBJECT

public:
    explicit OfflinehistoryWidget(QWidget* parent = nullptr);
    ~OfflinehistoryWidget() override;

    void reloadHistory();
    Historylistwidget* historyList() const;

public slots:
    void HistorylistChanger();

private:
    Ui::OfflinehistoryWidget* ui;
};

#endif // OFFLINEHISTORYWIDGET_H
