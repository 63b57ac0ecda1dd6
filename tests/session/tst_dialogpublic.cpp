// The shared prompt dialog: its pages, its answers, its ten-second time-outs (one grouped,
// real-time case with several dialogs at once) and its size.
#include "dialogpublic.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

#include <memory>

namespace {

struct Answer {
    int msg;
    qint64 atMs;
};

// Records every Sendmsg of one dialog with the time since the clock's start.
class AnswerLog : public QObject
{
public:
    AnswerLog(DialogPublic* dialog, const QElapsedTimer& clock)
    {
        connect(dialog, &DialogPublic::Sendmsg, this, [this, &clock](int msg) { answers.append({msg, clock.elapsed()}); });
    }
    QList<Answer> answers;
};

QLabel* label(DialogPublic& dialog, const char* name)
{
    return dialog.findChild<QLabel*>(QLatin1String(name));
}

QPushButton* button(DialogPublic& dialog, const char* name)
{
    return dialog.findChild<QPushButton*>(QLatin1String(name));
}

int page(DialogPublic& dialog)
{
    return dialog.findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentIndex();
}

// Shows page 0, 1 or 2 with message as its text, as the dialog's users do.
void showPage(DialogPublic& dialog, int page, const QString& message)
{
    if (page == 0) {
        dialog.showInvitePage(QString(), message);
        dialog.setInviteButtonTexts();
    } else if (page == 1) {
        dialog.showRequestPage(QString(), message);
    } else {
        dialog.showMessagePage(message, QString());
    }
}

// Counts what showing a window again or changing what it shows costs: the dialog or a
// widget of it shown, hidden, laid out again or repainted.
class WindowWork : public QObject
{
public:
    explicit WindowWork(QWidget* dialog)
    {
        dialog->installEventFilter(this);
        for (QWidget* child : dialog->findChildren<QWidget*>())
            child->installEventFilter(this);
    }
    int hidden = 0;
    int other = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Hide:
            ++hidden;
            break;
        case QEvent::Show:
        case QEvent::LayoutRequest:
        case QEvent::UpdateRequest:
        case QEvent::Paint:
            ++other;
            break;
        default:
            break;
        }
        return false;
    }
};

} // namespace

class TestDialogPublic : public QObject
{
    Q_OBJECT

private slots:
    void pages();
    void receiverTextIsPlainText();
    void userAnswers_data();
    void userAnswers();
    void sizeFollowsScreen();
    void samePageAgain_data();
    void samePageAgain();
    void timeouts();
};

void TestDialogPublic::pages()
{
    DialogPublic dialog;
    QVERIFY(!dialog.isVisible());
    QCOMPARE(page(dialog), 2);
    QCOMPARE(label(dialog, "label_msg_msg")->text(), QStringLiteral("TextLabel"));

    dialog.showInvitePage(QStringLiteral("Title"), QStringLiteral("Room 2 invites"));
    dialog.setInviteButtonTexts();
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.isModal());
    QCOMPARE(page(dialog), 0);
    QCOMPARE(label(dialog, "label_msg")->text(), QStringLiteral("Room 2 invites"));
    QCOMPARE(label(dialog, "label_title")->text(), QStringLiteral("Title"));
    QVERIFY(!dialog.findChild<QWidget*>(QStringLiteral("widget_dialog_title"))->isVisible());
    QCOMPARE(button(dialog, "btn_cancel")->text(), QStringLiteral("str_deny"));
    QCOMPARE(button(dialog, "btn_ok")->text(), QStringLiteral("str_accept"));

    dialog.showRequestPage(QStringLiteral("Mirava"), QStringLiteral("Wait"));
    QCOMPARE(page(dialog), 1);
    QCOMPARE(label(dialog, "label_request_msg")->text(), QStringLiteral("Wait"));
    QCOMPARE(label(dialog, "label_request_title")->text(), QStringLiteral("Mirava"));
    QCOMPARE(button(dialog, "btn_cancel_request")->text(), QStringLiteral("Cancel"));

    dialog.showMessagePage(QStringLiteral("Request is denied!"), QString());
    QCOMPARE(page(dialog), 2);
    QCOMPARE(label(dialog, "label_msg_msg")->text(), QStringLiteral("Request is denied!"));
    QCOMPARE(label(dialog, "label_request_title_2")->text(), QString());
    QCOMPARE(button(dialog, "btn_OK_msg")->text(), QStringLiteral("Ok"));
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
}

void TestDialogPublic::receiverTextIsPlainText()
{
    // An inviter's name is the receiver's text: markup in it must show as typed, not
    // render (rich text could also pull in local images).
    DialogPublic dialog;
    const QString name = QStringLiteral("<img src=\"/etc/passwd\"><b>Room</b>");
    dialog.showInvitePage(name, name + QStringLiteral(" invites"));
    for (QLabel* each : dialog.findChildren<QLabel*>())
        QCOMPARE(each->textFormat(), Qt::PlainText);
    QCOMPARE(label(dialog, "label_msg")->text(), name + QStringLiteral(" invites"));
}

void TestDialogPublic::userAnswers_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QList<int>>("answers");

    QTest::newRow("deny an invitation") << 0 << "btn_cancel" << QList<int>{0};
    QTest::newRow("accept an invitation") << 0 << "btn_ok" << QList<int>{1};
    QTest::newRow("cancel a request") << 1 << "btn_cancel_request" << QList<int>{0};
    QTest::newRow("OK on a message") << 2 << "btn_OK_msg" << QList<int>{};
}

void TestDialogPublic::userAnswers()
{
    QFETCH(int, page);
    QFETCH(QString, button);
    QFETCH(QList<int>, answers);

    DialogPublic dialog;
    if (page == 0)
        dialog.showInvitePage(QString(), QStringLiteral("invited"));
    else if (page == 1)
        dialog.showRequestPage(QString(), QStringLiteral("waiting"));
    else
        dialog.showMessagePage(QStringLiteral("message"), QString());
    QSignalSpy spy(&dialog, &DialogPublic::Sendmsg);
    QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);
    QList<int> got;
    for (const QList<QVariant>& each : spy)
        got << each.at(0).toInt();
    QCOMPARE(got, answers);
    QVERIFY(!dialog.isVisible());
}

void TestDialogPublic::sizeFollowsScreen()
{
    // The offscreen platform's screen is 800 pixels wide: 0.182 of it is below 350, so the
    // form keeps its drawn size. (Wide screens: the control channel's rig test, under Xvfb.)
    DialogPublic dialog;
    QCOMPARE(dialog.size(), QSize(350, 200));
    QCOMPARE(label(dialog, "label_msg")->font().pixelSize(), 16);
    QCOMPARE(label(dialog, "label_title")->font().pixelSize(), 18);
}

void TestDialogPublic::samePageAgain_data()
{
    QTest::addColumn<int>("page");
    QTest::newRow("invitation") << 0;
    QTest::newRow("wait for permission") << 1;
    QTest::newRow("message") << 2;
}

void TestDialogPublic::samePageAgain()
{
    // A receiver may ask for the same page thousands of times a second: the page on screen
    // stays as it is. Another text changes it in place, without hiding the window.
    QFETCH(int, page);
    DialogPublic dialog;
    showPage(dialog, page, QStringLiteral("Request is denied!"));
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The first show's layout and painting are done.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    WindowWork work(&dialog);
    for (int i = 0; i < 100; ++i)
        showPage(dialog, page, QStringLiteral("Request is denied!"));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(work.hidden, 0);
    QCOMPARE(work.other, 0);

    showPage(dialog, page, QStringLiteral("Request timed out!"));
    QCoreApplication::sendPostedEvents();
    QCOMPARE(work.hidden, 0);
    QVERIFY(dialog.isVisible());
    QCOMPARE(::page(dialog), page);
    const char* const messageLabels[] = {"label_msg", "label_request_msg", "label_msg_msg"};
    QCOMPARE(label(dialog, messageLabels[page])->text(), QStringLiteral("Request timed out!"));
}

// All ten-second cases run side by side, on one clock, so the group takes one time-out.
void TestDialogPublic::timeouts()
{
    QElapsedTimer clock;
    clock.start();
    auto dialog = [] { return std::make_unique<DialogPublic>(); };

    auto noAnswer = dialog();
    auto shownAgain = dialog();
    auto requestShownAgain = dialog();
    auto escaped = dialog();
    auto accepted = dialog();
    auto requestAnswered = dialog();
    auto withdrawn = dialog();
    AnswerLog noAnswerLog(noAnswer.get(), clock), shownAgainLog(shownAgain.get(), clock),
        requestShownAgainLog(requestShownAgain.get(), clock), escapedLog(escaped.get(), clock),
        acceptedLog(accepted.get(), clock), requestAnsweredLog(requestAnswered.get(), clock),
        withdrawnLog(withdrawn.get(), clock);

    noAnswer->showInvitePage(QString(), QStringLiteral("no answer"));
    shownAgain->showInvitePage(QString(), QStringLiteral("shown again"));
    requestShownAgain->showRequestPage(QString(), QStringLiteral("request shown again"));
    escaped->showInvitePage(QString(), QStringLiteral("escaped"));
    accepted->showInvitePage(QString(), QStringLiteral("accepted"));
    requestAnswered->showRequestPage(QString(), QStringLiteral("reply arrives"));
    withdrawn->showInvitePage(QString(), QStringLiteral("withdrawn"));

    QTest::qWait(1000);
    QTest::keyClick(escaped.get(), Qt::Key_Escape);
    QVERIFY(!escaped->isVisible());
    QTest::mouseClick(accepted->findChild<QPushButton*>(QStringLiteral("btn_ok")), Qt::LeftButton);
    requestAnswered->stopAndHide();
    withdrawn->stopAndClose();
    QVERIFY(!withdrawn->isVisible());

    QTest::qWait(4000);
    shownAgain->showInvitePage(QString(), QStringLiteral("shown again, later"));
    requestShownAgain->showRequestPage(QString(), QStringLiteral("request shown again, later"));

    // Every page that still waits answers 2, once, ten seconds after its first show.
    QTRY_VERIFY_WITH_TIMEOUT(!noAnswerLog.answers.isEmpty() && !shownAgainLog.answers.isEmpty()
                                 && !requestShownAgainLog.answers.isEmpty() && !escapedLog.answers.isEmpty(),
                             9000);
    QTest::qWait(1500);
    for (const AnswerLog* log : {&noAnswerLog, &shownAgainLog, &requestShownAgainLog, &escapedLog}) {
        QCOMPARE(log->answers.size(), 1);
        QCOMPARE(log->answers.first().msg, 2);
        const qint64 at = log->answers.first().atMs;
        // Not restarted by the show 5 s in (that would answer at 15 s); a busy machine's
        // timer may come a second or more late (11.3 s under a sanitizer beside two suites).
        QVERIFY2(at >= 9900 && at <= 13500, qPrintable(QString::number(at)));
    }
    for (const auto* d : {noAnswer.get(), shownAgain.get(), requestShownAgain.get(), escaped.get()})
        QVERIFY(!d->isVisible());

    QCOMPARE(acceptedLog.answers.size(), 1);
    QCOMPARE(acceptedLog.answers.first().msg, 1);
    QVERIFY(requestAnsweredLog.answers.isEmpty());
    QVERIFY(withdrawnLog.answers.isEmpty());
}

QTEST_MAIN(TestDialogPublic)
#include "tst_dialogpublic.moc"
