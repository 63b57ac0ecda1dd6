// The list page's entry field and list: upper-casing with one popup request per change,
// the validator, the empty-entry error, Return as confirm, focus reports, refresh, and a
// row's Connect reaching the page's signal.
#include "clientlistwidget.h"
#include "clientname.h"
#include "onlinewidget.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

QList<desktop_device>* batch(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    auto* list = new QList<desktop_device>();
    for (const auto& entry : entries) {
        desktop_device d;
        d.name = entry.first;
        d.ip = entry.second;
        list->append(d);
    }
    return list;
}

// How long a row of the list may take to show: what an idle machine needs (a turn of the event
// loop) with room, and what the list's pacing may hold it for. The turns that make the rows
// pay back what they spent beyond their burst at 1/share of the time that passes, and a row
// waits while they do (Clientlistwidget::Pacing); they have spent at most the time the test
// has run on this thread. That wait matters under the leak checker's slow unwinder on a busy
// machine, where a single row takes seconds and the next one then waits twenty times the
// overrun.
int rowWaitMs(const QElapsedTimer& testRun)
{
    return 5000 + int(Clientlistwidget::steadyPacing().share * testRun.elapsed());
}

} // namespace

class TestOnlineWidget : public QObject
{
    Q_OBJECT

private:
    OnlineWidget* page = nullptr;
    QLineEdit* edit = nullptr;
    QLabel* error = nullptr;

    QStringList popupRequests(const QSignalSpy& spy)
    {
        QStringList texts;
        for (const QList<QVariant>& args : spy)
            texts.append(args.at(0).toString());
        return texts;
    }

private slots:
    void init()
    {
        page = new OnlineWidget();
        edit = page->findChild<QLineEdit*>("lineEdit_2");
        error = page->findChild<QLabel*>("label_error");
        QVERIFY(edit && error);
    }

    void cleanup()
    {
        delete page;
        page = nullptr;
    }

    void startsAsThePartSays()
    {
        QCOMPARE(edit->maxLength(), 15);
        QCOMPARE(edit->placeholderText(), QStringLiteral("Please input pincode or IP"));
        QVERIFY(page->findChild<QPushButton*>("listhistoryBtn")->isHidden());
        QVERIFY(!page->hasDevices());
    }

    void typingIsUpperCasedWithOnePopupRequest()
    {
        QSignalSpy popup(page, &OnlineWidget::showIPConnectHistorySignal);
        QTest::keyClicks(edit, "a");
        QCOMPARE(edit->text(), QStringLiteral("A"));
        QCOMPARE(popupRequests(popup), QStringList{"A"});
        QTest::keyClicks(edit, "b1.");
        QCOMPARE(edit->text(), QStringLiteral("AB1."));
        QCOMPARE(popupRequests(popup), (QStringList{"A", "AB", "AB1", "AB1."}));
    }

    void validator_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("address of 15 characters") << "192.168.100.200" << "192.168.100.200";
        QTest::newRow("16th character refused") << "192.168.100.2001" << "192.168.100.200";
        QTest::newRow("blank refused") << "AB CD" << "ABCD";
        QTest::newRow("other signs refused") << "1-2_3:4/5\\6%" << "123456";
        QTest::newRow("non-ASCII letters refused") << "ÄÉ会9" << "9";
        QTest::newRow("dots only") << "..." << "...";
    }

    void validator()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        // Key events carrying each character (QTest's own key clicks know only ASCII).
        for (const QChar c : typed) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
        }
        QCOMPARE(edit->text(), shown);
    }

    void pastedAddressAcceptedUnchanged()
    {
        QString text = "192.168.100.200";
        int pos = 0;
        QCOMPARE(edit->validator()->validate(text, pos), QValidator::Acceptable);
        text = "192.168.100.2000";
        QVERIFY(edit->validator()->validate(text, pos) == QValidator::Invalid);
    }

    void emptyConfirmShowsTheError()
    {
        QSignalSpy confirmed(page, &OnlineWidget::startMirrorbyip);
        page->findChild<QPushButton*>("affirmBtn_1")->click();
        QCOMPARE(error->text(), QStringLiteral("Input cannot be empty!"));
        QCOMPARE(confirmed.size(), 0);
        // A refused character leaves the message, an accepted one clears it.
        QTest::keyClicks(edit, " ");
        QCOMPARE(error->text(), QStringLiteral("Input cannot be empty!"));
        QTest::keyClicks(edit, "7");
        QCOMPARE(error->text(), QString());
    }

    void returnConfirms_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }

    void returnConfirms()
    {
        QFETCH(int, key);
        page->show();
        QSignalSpy confirmed(page, &OnlineWidget::startMirrorbyip);
        QTest::keyClicks(edit, "zpnyxmcp");
        QTest::keyClick(edit, Qt::Key(key));
        QCOMPARE(confirmed.size(), 1);
        QCOMPARE(confirmed.at(0).at(0).toString(), QStringLiteral("ZPNYXMCP"));
        // The error line is not touched by a confirm.
        QCOMPARE(error->text(), QString());
        QTest::keyClick(page, Qt::Key_Return);
        QCOMPARE(confirmed.size(), 2);
    }

    void emptyReturnShowsTheError()
    {
        page->show();
        QSignalSpy confirmed(page, &OnlineWidget::startMirrorbyip);
        QTest::keyClick(edit, Qt::Key_Return);
        QCOMPARE(confirmed.size(), 0);
        QCOMPARE(error->text(), QStringLiteral("Input cannot be empty!"));
    }

    void focusReports()
    {
        QSignalSpy show(page, &OnlineWidget::showIPConnectHistorySignal);
        QSignalSpy hide(page, &OnlineWidget::hideIPConnectHistorySignal);
        QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
        QApplication::sendEvent(edit, &in);
        QCOMPARE(popupRequests(show), QStringList{""});
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(edit, &out);
        QCOMPARE(hide.size(), 1);
    }

    void entryOperations()
    {
        page->fillEntryIfEmpty("198.18.0.2");
        QCOMPARE(edit->text(), QStringLiteral("198.18.0.2"));
        page->fillEntryIfEmpty("198.18.0.3");
        QCOMPARE(edit->text(), QStringLiteral("198.18.0.2"));
        error->setText("x");
        page->clearInput();
        QCOMPARE(edit->text(), QString());
        QCOMPARE(error->text(), QString());
    }

    void listOperations()
    {
        QElapsedTimer testRun;
        testRun.start();
        page->addDeviceList(batch({{"Room-A", "198.18.0.2"}, {"Room-B", "198.18.0.3"}}));
        QVERIFY(page->hasDevices());
        QCOMPARE(page->findDeviceSn("198.18.0.3"), QString());
        auto* list = page->findChild<Clientlistwidget*>("listWidget");
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 2, rowWaitMs(testRun));

        QList<desktop_device*> chosen;
        connect(page, &OnlineWidget::OnlineWidgetstartMirror, this, [&](desktop_device* d) { chosen.append(d); });
        auto* row = qobject_cast<clientname*>(list->itemWidget(list->item(1)));
        row->findChild<QPushButton*>("client_connect")->click();
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.at(0), &row->device);
        QCOMPARE(chosen.at(0)->name, QStringLiteral("Room-B"));

        page->findChild<QPushButton*>("updateBtn")->click();
        QVERIFY(!page->hasDevices());
        page->addDeviceList(batch({{"Room-B", "198.18.0.3"}}));
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 1, rowWaitMs(testRun));
        page->removeStaleDevices();
        QVERIFY(page->hasDevices());
        page->removeStaleDevices();
        QVERIFY(!page->hasDevices());
    }
};

QTEST_MAIN(TestOnlineWidget)
#include "tst_onlinewidget.moc"
