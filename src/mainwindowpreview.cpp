// The main window's side of the receiver-screen preview: both preview windows are made
// with the main window and the one suiting the receiver is opened through the preview
// control interface.
#include "mainwindow.h"

#include "QsLog.h"
#include "desktop_preview.h"
#include "desktop_preview_v2.h"
#include "dialogpublic.h"
#include "connectmessage.h"
#include "messenger.h"
#include "serverinfo.h"

namespace {

const int kPreviewPort = 48689;
const int kWindowedPreviewPort = 48680;

} // namespace

// Made without a Qt parent, so the main window's destruction does not delete them as children.
// currentPreview points at one from here on, before any preview is opened.
void MainWindow::createPreviewWindows()
{
    screenshotPreview = new desktop_preview(nullptr);
    screenshotPreview->setOwner(this);
    streamPreview = new desktop_preview_v2(nullptr);
    streamPreview->setOwner(this);
    currentPreview = screenshotPreview;
}

// Needs messenger and both preview windows to exist already. These string-based connects are
// matched at run time, so a renamed signal or slot still compiles and only logs a warning.
void MainWindow::connectPreviewToMessenger()
{
    connect(messenger, SIGNAL(signalDisableReconnectTVMirror()), this, SLOT(disableReconnect()));
    connect(streamPreview, SIGNAL(cancelTVMirror(bool)), messenger, SLOT(slotCancelTVMirror(bool)));
}

void MainWindow::openPreview()
{
    // Chosen anew at each opening; currentPreview keeps the choice, so later isPreviewing() checks
    // ask the window opened last.
    if (useSecondPreview)
        currentPreview = streamPreview;
    else
        currentPreview = screenshotPreview;
    currentPreview->setOwner(this);
    currentPreview->startPreview(serverInfo->ip, isWindowed ? kWindowedPreviewPort : kPreviewPort,
                                 QString(), false);
    // Only mirrorMode 2 gives draw mode 1; modes 1 and 3 give 0.
    currentPreview->setDrawMode(serverInfo->mirrorMode == 2 ? 1 : 0);
}

void MainWindow::on_previewBtn_clicked()
{
    // A running preview is only brought back, before any mode is looked at, so a second click
    // sends no new request.
    if (currentPreview && currentPreview->isPreviewing()) {
        currentPreview->showPreviewNormal();
        return;
    }
    if (!serverInfo->requestModel) {
        Proces_connect_messages(CAST_ASK_MIRROR);
        return;
    }
    switch (serverInfo->mirrorMode) {
    // Mode 3 asks the receiver first, unless safeMode handles the request locally at once.
    case 3:
        if (safeMode)
            Proces_connect_messages(CAST_ASK_MIRROR);
        else
            emit Send_connect_messages(CAST_ASK_MIRROR);
        break;
    case 0:
        featureDisabledDialog->showMessagePage(tr("Server has disabled this feature!"), QString());
        break;
    case 1:
    case 2:
        Proces_connect_messages(CAST_ASK_MIRROR);
        break;
    default:
        break;
    }
}

void MainWindow::disableReconnect()
{
    streamPreview->reconnectEnabled = false;
}
