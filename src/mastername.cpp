#include "mastername.h"
#include "ui_mastername.h"

namespace {

QString iconStyle(const char* icon)
{
    return QStringLiteral("width:38px;height:38px;border-image: url(:/res/icons 3x/%1.png);")
        .arg(QLatin1String(icon));
}

QString osStyle(qint32 osType)
{
    const char* icon = "ic_control_unknown";
    switch (osType) {
    case 0: icon = "ic_control_andriod"; break;
    case 1:
    case 4: icon = "ic_control_mac"; break;
    case 2: icon = "ic_control_dongle"; break;
    case 3: icon = "ic_control_ios"; break;
    case 5: icon = "ic_control_windows"; break;
    case 6: icon = "ic_control_linux"; break;
    default: break;
    }
    return QStringLiteral("border-image: url(:/res/icons 3x/%1.png);").arg(QLatin1String(icon));
}

} // namespace

Mastername::Mastername(QWidget* parent)
    : QWidget(parent)
    , ui(new Ui::Mastername)
{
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
    ui->master_button->setStyleSheet(iconStyle(data.master != 0 ? "ic_control_master_control_complete_pressed"
                                                                : "ic_control_master_control_normal"));
    ui->master_fullscreen->setStyleSheet(iconStyle(data.fullscreen ? "ic_control_screen_shrink_normal"
                                                                   : "ic_control_screen_full_normal"));
    ui->master_mirror->setStyleSheet(iconStyle(data.mirroring ? "ic_control_screening_normal"
                                                              : "ic_control_screenshare_normal"));
    ui->master_deviceOS->setStyleSheet(osStyle(data.osType));
}
