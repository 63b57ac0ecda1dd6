/*
 * Builds the history page around one list widget whose loadHistory() both fills the list and, by
 * its result, picks the stacked page the constructor leaves showing.
 */
#include "offlinehistorywidget.h"
#include "ui_offlinehistorywidget.h"

OfflinehistoryWidget::OfflinehistoryWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::OfflinehistoryWidget)
{
    ui->setupUi(this);
    ui->stackedWidget_8->setCurrentWidget(ui->nullpage);
    if (ui->historylistWidget->loadHistory())
        ui->stackedWidget_8->setCurrentWidget(ui->historypage);
    else
        ui->stackedWidget_8->setCurrentWidget(ui->nullpage);
}

OfflinehistoryWidget::~OfflinehistoryWidget()
{
    delete ui;
}

void OfflinehistoryWidget::reloadHistory()
{
    ui->historylistWidget->loadHistory();
}

void OfflinehistoryWidget::HistorylistChanger()
{
    ui->historylistWidget->loadHistory();
}

Historylistwidget* OfflinehistoryWidget::historyList() const
{
    // The list belongs to this page's widget tree: callers may use it but must not delete it.
    return ui->historylistWidget;
}
