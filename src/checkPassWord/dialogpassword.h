#pragma once

#include <QDialog>
#include <QString>

class desktop_device;
class QRegularExpressionValidator;

namespace Ui {
class DialogPassword;
}

// The password dialog: asks for a receiver's password (or its pincode in place of one) and
// checks it with the receiver's command port ("CHECKPASSWORD"), or checks a typed pincode
// without showing anything. The main window owns one for the whole run, centres it over
// itself before each call and goes on connecting only on a positive result.
//
// Pages: 0 input, 1 loading, 2 error (never selected), 3 lock ("Incorrect input ...").
// The code typed is a secret: it goes to the receiver and nowhere else (no log line).
//
// Threads: everything, the exchange included, runs on the GUI thread. The exchange blocks
// it for up to 8 s (4000 ms connect, 4000 ms reply), as the main window's other command-
// port exchanges do. OK posts the exchange to the event loop, so the loading page is
// painted first; no thread is started for it.
class DialogPassword : public QDialog
{
    Q_OBJECT

public:
    enum Status { PS_STATUS_CHECKING = 0, PS_STATUS_OK = 1, PS_STATUS_ERROR = -1 };

    explicit DialogPassword(QWidget* parent = nullptr);
    ~DialogPassword() override;

    // Modal password page for a typed address; true when the receiver accepted a code.
    bool showDialogByIpAndName(QString ip, QString name);
    // For a receiver from the discovery list: 1 at once when its feature word asks for no
    // password, otherwise the modal page, 1 when accepted, 0 when not. The record is read
    // during the call only (name, ip, sn) and neither kept nor freed.
    int showDialogByDevice(desktop_device* device);
    // Checks code (trimmed; an empty code keeps the previous one) without showing anything.
    bool checkPassWordByIp(QString ip, QString code);
    // Asks the receiver whether it wants a password and shows the page when it does.
    bool showDialogByIp(QString ip);
    // GETPASSWORDCONFIG: 1 password wanted, 0 not, -1 receiver not reachable.
    int checkHavePSWord(QString ip);
    void showLockPage();

signals:
    void SignalNotifyStatus(int status);

private slots:
    void on_btn_cancel_2_clicked();
    void on_btn_cancel_clicked();
    void on_btn_ok_clicked();
    void doWork();
    bool doPincodeWork();
    void changeLayoutStatus(int status);
    void on_btn_retry_clicked();
    void on_pushButton_clicked();
    void clear_errorlable(const QString& text);
    void textChangeEvent(QString name);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fitToScreen();
    void setupInput();
    void resetInputPage();
    bool hasPasswordBit(const QString& sn) const;
    // "input %1 password" with the receiver's name cut to fit the title's line.
    QString titleNaming(const QString& name);
    bool runCheck();
    QString receiverIp() const;

    Ui::DialogPassword* ui;
    QRegularExpressionValidator* validator = nullptr;
    desktop_device* device = nullptr;
    QString code;
    QString ip;
    bool useTypedIp = false;
};
