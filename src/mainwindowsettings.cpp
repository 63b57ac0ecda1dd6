// MainWindow's settings menu (bottom bar) and the side dialogs it keeps: display name,
// how invitations to cast are answered, the log folder, the about box, and the master-
// control and screen-group dialogs.
#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "QsLog.h"
#include "aboutdialog.h"
#include "common.h"
#include "devicename.h"
#include "groupdialog.h"
#include "mastercontrol.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QProcess>

namespace {

const char* const kMenuStyle = "QMenu{color:black;}"
                               "QMenu::item{color:black;}"
                               "QMenu::item:selected{background:#007AFF;color:white;}";

// The desktop's own opener shows a folder in the user's file manager.
const char* const kDesktopOpener = "xdg-open";

} // namespace

void MainWindow::initSettingsMenu()
{
    aboutDialog = new Aboutdialog(this);

    inviteCastGroup = new QActionGroup(this);
    inviteCastGroup->setExclusive(true);
    inviteCastAcceptAction = new QAction(tr("Auto Accept"), inviteCastGroup);
    inviteCastNeedAuthAction = new QAction(tr("need Auth"), inviteCastGroup);
    inviteCastAcceptAction->setCheckable(true);
    inviteCastNeedAuthAction->setCheckable(true);
    connect(inviteCastAcceptAction, &QAction::triggered, this, &MainWindow::inviteCastAcceptEvent);
    connect(inviteCastNeedAuthAction, &QAction::triggered, this, &MainWindow::inviteCastNeedAuthEvent);
    if (getAutoaccept() == 1)
        inviteCastAcceptAction->setChecked(true);
    else
        inviteCastNeedAuthAction->setChecked(true);
    inviteCastMenu = new QMenu(tr("str_InviteCast"), this);
    inviteCastMenu->addAction(inviteCastAcceptAction);
    inviteCastMenu->addSeparator();
    inviteCastMenu->addAction(inviteCastNeedAuthAction);

    deviceNameAction = new QAction(tr("str_devicename"), this);
    aboutAction = new QAction(tr("About"), this);
    settingMenu = new QMenu(this);
    settingMenu->addAction(deviceNameAction);
    settingMenu->addMenu(inviteCastMenu);
    getLogsAction = settingMenu->addAction(tr("str_get_logs"));
    settingMenu->addAction(aboutAction);
    settingMenu->setStyleSheet(QLatin1String(kMenuStyle));
    inviteCastMenu->setStyleSheet(QLatin1String(kMenuStyle));
    connect(deviceNameAction, &QAction::triggered, this, &MainWindow::change_devicename_clicked);
    connect(aboutAction, &QAction::triggered, this, &MainWindow::about_clicked);
    connect(getLogsAction, &QAction::triggered, this, &MainWindow::getLogsActionSlot);

    masterControlDialog = new Mastercontrol(this);
    groupDialog = new GroupDialog(this);
}

void MainWindow::on_settingBtn_clicked()
{
    // Shown once so that the menu has its size before it is placed.
    settingMenu->show();
    settingMenu->hide();
    ui->settingBtn->setCheckable(true);
    ui->settingBtn->setChecked(true);
    const int w = width();
    const QPoint at = ui->widget_middle->mapToGlobal(QPoint(w * 11 / 860, w * 440 / 860));
    settingMenu->exec(at);
    ui->settingBtn->setChecked(false);
}

void MainWindow::inviteCastAcceptEvent()
{
    setAutoaccept(1);
}

void MainWindow::inviteCastNeedAuthEvent()
{
    setAutoaccept(0);
}

void MainWindow::change_devicename_clicked()
{
    deviceNameDialog->refreshName();
    moveshowdialog(deviceNameDialog);
}

void MainWindow::about_clicked()
{
    aboutDialog->setModal(false);
    aboutDialog->show();
}

void MainWindow::getLogsActionSlot()
{
    // The folder that holds the log file, as one argument of the opener: no shell reads it.
    const QString folder = dataFolderPath();
    if (folder.isEmpty()) {
        QLOG_ERROR() << "getLogsActionSlot: no data folder to open";
        return;
    }
    if (!QProcess::startDetached(QLatin1String(kDesktopOpener), QStringList{folder})) {
        QLOG_ERROR() << "getLogsActionSlot: cannot start" << kDesktopOpener << "for" << folder;
    }
}

void MainWindow::on_masterBtn_clicked()
{
    masterControlDialog->setModal(false);
    masterControlDialog->show();
}

void MainWindow::on_groupBtn_clicked()
{
    groupDialog->setModal(false);
    groupDialog->show();
}
