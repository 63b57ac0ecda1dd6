/*
 * Filters the stored addresses into a list, fits the popup to the rows found and paints its panel
 * and shadow by hand. Typed text enters through showFiltered; a click goes from the list to
 * onItemClickedEvent, which looks up the row's address and emits it. Both return early while the
 * shared store is empty.
 */
#include "ipconnecthistorywidget.h"
#include "ui_ipconnecthistorywidget.h"

#include "QsLog.h"
#include "ipconnecthistorystore.h"
#include "screenreferencewidth.h"

#include <QPainter>
#include <QPainterPath>

IPConnectHistoryWidget::IPConnectHistoryWidget(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::IPConnectHistoryWidget)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    // Hints without a window type: it stays a child drawn over the window's pages.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowStaysOnTopHint);
    connect(ui->listWidget, &QListWidget::itemClicked, this, &IPConnectHistoryWidget::onItemClickedEvent);
    // The scale is set once, at construction: a reference of 2400 gives 1.25, and a later screen
    // change is not followed.
    const int reference = screenReferenceWidth();
    if (reference > 1920)
        scale = float(reference) / 1920;
}

IPConnectHistoryWidget::~IPConnectHistoryWidget()
{
    delete ui;
}

IPConnectHistoryListView* IPConnectHistoryWidget::listView() const
{
    return ui->listWidget;
}

void IPConnectHistoryWidget::showFiltered(QString text)
{
    if (IPConnectHistoryStore::instance()->records().isEmpty())
        return;
    const int n = ui->listWidget->updateData(text);
    if (n < 1) {
        hide();
        return;
    }
    // Three rows at scale 1 give 264 by 82 pixels. The added 22 stays unscaled, like the 10-pixel
    // margins paintEvent keeps for the shadow.
    resize(int(scale * 264), int(float(n) * 20 * scale) + 22);
    show();
    raise();
}

void IPConnectHistoryWidget::onItemClickedEvent(QListWidgetItem* item)
{
    QLOG_DEBUG() << "onItemClickedEvent";
    if (IPConnectHistoryStore::instance()->records().isEmpty())
        return;
    const QString ip = ui->listWidget->recordIpAt(ui->listWidget->row(item));
    if (!ip.isEmpty())
        emit ipClickSignal(ip);
}

void IPConnectHistoryWidget::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int w = width();
    const int h = height();
    QPainterPath panel;
    panel.setFillRule(Qt::WindingFill);
    panel.addRect(10, 10, w - 20, h - 20);
    painter.fillPath(panel, QBrush(Qt::white));
    QColor color(0, 0, 0);
    // Each outline lies one pixel further out than the last, while alpha falls from 15 to 1 (15 -
    // 13.5, truncated), so the shadow fades within the margin.
    for (int i = 0; i < 10; ++i) {
        QPainterPath ring;
        ring.setFillRule(Qt::WindingFill);
        ring.addRect(10 - i, 10 - i, w - 20 + 2 * i, h - 20 + 2 * i);
        color.setAlpha(int(15 - 1.5 * i));
        painter.setPen(color);
        painter.drawPath(ring);
    }
}
