/*
 * Builds one row of the address list: the constructor picks font size and width limit from the
 * screen's reference width, then sets the label's text once from the record.
 */
#include "ipconnecthistoryitem.h"
#include "ui_ipconnecthistoryitem.h"

#include "common.h"
#include "screenreferencewidth.h"

#include <QFontMetrics>

IPConnectHistoryItem::IPConnectHistoryItem(QWidget* parent, const IPConnectHistoryRecord& record)
    : QWidget(parent)
    , ui(new Ui::IPConnectHistoryItem)
{
    ui->setupUi(this);
    // The name is the receiver's own: plain text, never markup.
    ui->label->setTextFormat(Qt::PlainText);
    int limit = 240;
    const int reference = screenReferenceWidth();
    if (reference > 1920) {
        // At a reference width of 3840 the limit becomes 480 and the scale 2.
        limit = int(double(reference) * 240 / 1920);
        scale = float(reference) / 1920;
    }
    setFontPixelSize(ui->label, int(12 * scale), 50);
    // Both values go in with one arg call, so a "%1" inside a name stays as it is.
    const QString text = record.name.trimmed().isEmpty() ? tr("%1 ").arg(record.ip)
                                                          : tr("%1 (%2)").arg(record.ip, record.name);
    // Measured only after the font is set, since the cut depends on it.
    const QFontMetrics metrics(ui->label->font());
    ui->label->setText(metrics.elidedText(text, Qt::ElideRight, limit));
}

IPConnectHistoryItem::~IPConnectHistoryItem()
{
    delete ui;
}

QString IPConnectHistoryItem::shownText() const
{
    return ui->label->text();
}
