#ifndef DIALOGPUBLIC_H
#define DIALOGPUBLIC_H

#include <QDialog>

class QLabel;
class QTimer;

namespace Ui {
class DialogPublic;
}

// The one prompt dialog of the client: an invitation that the user accepts or denies
// within ten seconds (page 0), a wait-for-permission notice that the user may cancel and
// that gives up after ten seconds (page 1), and a plain message with an OK button
// (page 2). One page shows at a time; Sendmsg reports how a page ended.
//
// What the receiver's lines show or hide (the answer to a request) may change on every
// line, thousands of times a second: those calls (the ...Later ones) set the page's texts at
// once and put the page on screen, or take it off, when the event loop next handles posted
// events, once per turn with the turn's last request; isShown() tells what that will be.
// A page that asks the user something is shown at once, and any direct show, hide or close
// replaces what was asked for later.
//
// GUI thread only. Texts handed in may come from the receiver, so every label shows plain
// text, never markup.
class DialogPublic : public QDialog
{
    Q_OBJECT

public:
    explicit DialogPublic(QWidget* parent = nullptr);
    ~DialogPublic() override;

    // Invitation page: the title bar stays hidden, so the title is stored but not seen.
    // The 10 s time-out counts from the first show; showing again does not restart it.
    void showInvitePage(QString title, QString message);
    // A text from the receiver (the inviter's name) cut to one line of the invitation
    // page's message, so that a long one neither grows the dialog nor pushes the buttons.
    QString fitToInviteLine(const QString& text);
    // Deny / Accept in place of Cancel / OK; called right after showInvitePage.
    void setInviteButtonTexts();
    // Wait-for-permission page with its own 10 s time-out, counted like the invitation's.
    void showRequestPage(QString title, QString message);
    // Message page; no timer, its button answers nothing.
    void showMessagePage(QString message, QString title);
    void showMessagePageLater(QString message, QString title);
    // The reply to a request arrived: the wait page is over.
    void stopAndHide();
    void stopAndHideLater();
    // Whether the dialog is on screen once the turn's requests are done.
    bool isShown() const;
    void setVisible(bool visible) override;
    // The receiver withdrew its invitation.
    void stopAndClose();

signals:
    // 0 cancelled or denied by the user, 1 accepted, 2 the page's time-out.
    void Sendmsg(int msg);

private slots:
    void on_btn_cancel_clicked();
    void on_btn_ok_clicked();
    void on_btn_cancel_request_clicked();
    void sendRequesttimeout();
    void sendtitletimeout();
    void on_btn_OK_msg_clicked();

private:
    enum class Later { Nothing, Show, Hide };

    void fitToScreen();
    // Sets the page and its texts; whether anything changed.
    bool setPage(int index, QLabel* message, const QString& messageText, QLabel* title, const QString& titleText);
    void showPage(int index, QLabel* message, const QString& messageText, QLabel* title, const QString& titleText);
    void askLater(Later what);
    void doLater();

    QTimer* inviteTimer;
    QTimer* requestTimer;
    Ui::DialogPublic* ui;
    Later m_later = Later::Nothing;
    bool m_laterPosted = false;
};

#endif // DIALOGPUBLIC_H
