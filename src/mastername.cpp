/*
 * Shows one client record as a row: setClientData keeps a copy, writes the name into the label and
 * restyles the icons from the record's fields. It compares nothing with the former record, so each
 * call sets every element again; Masterlistwidget decides when a refresh is due.
 */
#include "mastername.h"
#include "ui_mastername.h"

#include "dialogpictures.h"

namespace {

// The full style sheets, each naming its picture whole, so that the names can be found.
QString osStyle(qint32 osType)
{
    // Kinds 1 and 4 share a picture, and a number outside 0 to 6, negative ones included, gets the
    // unknown one.
    switch (osType) {
    case 0: return QStringLiteral("border-image: url(:/res/icons 3x/ic_control_andriod.png);");
    case 1:
    case 4: return QStringLiteral("border-image: url(:/res/icons 3x/ic_control_mac.png);");
    case 2: return QStringLiteral("border-image: url(:/res/icons 3x/ic_control_dongle.png);");
    case 3: return QStringLiteral("border-image: url(:/res/icons 3x/ic_control_ios.png);");
    case 5: return QStringLiteral("border-image: url(:/res/icons 3x/ic_control_windows.png);");
    case 6: return QStringLiteral("border-image: url(:/res/icons 3x/ic_control_linux.png);");
    default: return QStringLiteral("border-image: url(:/res/icons 3x/ic_control_unknown.png);");
    }
}

} // namespace

Mastername::Mastername(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::Mastername)
{
    initDialogPictures();
    ui->setupUi(this);
    // Device names come from other devices through the receiver: never markup.
    ui->master_devicename->setTextFormat(Qt::PlainText);
}

Mastername::~Mastername()
{
    delete ui;
}

void Mastername::setClientData(const ClientData& data)
{
    clientData = data;
    ui->master_devicename->setText(data.name);
    // A new style sheet replaces the former one whole, so both alternatives must repeat the width
    // and height. master is a number, not a flag: 1 and 3 select the same picture.
    ui->master_button->setStyleSheet(
        data.master != 0
            ? QStringLiteral("width:38px;height:38px;border-image: url(:/res/icons 3x/ic_control_master_control_complete_pressed.png);")
            : QStringLiteral("width:38px;height:38px;border-image: url(:/res/icons 3x/ic_control_master_control_normal.png);"));
    ui->master_fullscreen->setStyleSheet(
        data.fullscreen
            ? QStringLiteral("width:38px;height:38px;border-image: url(:/res/icons 3x/ic_control_screen_shrink_normal.png);")
            : QStringLiteral("width:38px;height:38px;border-image: url(:/res/icons 3x/ic_control_screen_full_normal.png);"));
    ui->master_mirror->setStyleSheet(
        data.mirroring
            ? QStringLiteral("width:38px;height:38px;border-image: url(:/res/icons 3x/ic_control_screening_normal.png);")
            : QStringLiteral("width:38px;height:38px;border-image: url(:/res/icons 3x/ic_control_screenshare_normal.png);"));
    // The list does not call this for a change of osType alone, so a new kind appears only with
    // the next change of name or state.
    ui->master_deviceOS->setStyleSheet(osStyle(data.osType));
}
