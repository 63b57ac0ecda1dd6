// The real main window with its list page, against the fake receiver's discovery service
// (three receivers, one of which falls silent): the rows' own label texts as the batches and
// the window's sweeps change them, a grab of the page at three and at two rows, and the
// address-history popup placed over the list page's entry field; the pages a batch or a
// sweep may select, and the list page's layout with the history page.
//
// It broadcasts discovery, so it runs only inside the rig's namespace: test_receiverlist.py
// starts it there (it is not registered as a test of its own).
#include "clientlistwidget.h"
#include "clientname.h"
#include "ipconnecthistorystore.h"
#include "ipconnecthistorywidget.h"
#include "mainwindow.h"
#include "offlinehistorywidget.h"
#include "onlinewidget.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QtTest>

class TestReceiverListWindow : public QObject
{
    Q_OBJECT

private:
    MainWindow* window = nullptr;

    QStringList rows() const
    {
        QStringList texts;
        auto* list = window->findChild<Clientlistwidget*>("listWidget");
        for (int i = 0; list && i < list->count(); ++i) {
            QWidget* row = list->itemWidget(list->item(i));
            QLabel* name = row->findChild<QLabel*>("client_name");
            if (name->textFormat() != Qt::PlainText)
                texts.append("<not plain text>");
            texts.append(name->text() + '|' + row->findChild<QLabel*>("client_ip")->text());
        }
        return texts;
    }

    bool waitForRows(int count, int timeoutMs)
    {
        QElapsedTimer timer;
        timer.start();
        while (rows().size() != count && timer.elapsed() < timeoutMs)
            QTest::qWait(100);
        return rows().size() == count;
    }

    void report(int count)
    {
        QStringList shown = rows();
        printf("order %d: %s\n", count, qPrintable(shown.join(" / ")));
        shown.sort();
        printf("rows %d: %s\n", count, qPrintable(shown.join(" / ")));
        fflush(stdout);
        const QString folder = qEnvironmentVariable("TVC_SHOTS");
        if (!folder.isEmpty())
            window->grab().save(folder + QStringLiteral("/receiverlist-window-%1rows.png").arg(count));
    }

private slots:
    void initTestCase()
    {
        // One remembered address, so that the popup has something to show.
        IPConnectHistoryStore::instance()->addRecord("198.18.0.2", "Room-1");
        window = new MainWindow();
        window->show();
    }

    void cleanupTestCase()
    {
        delete window;
    }

    void threeRowsThenTwo()
    {
        auto* pages = window->findChild<QStackedWidget*>("stackedWidget");
        QVERIFY2(waitForRows(3, 15000), qPrintable(rows().join(" / ")));
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("alllistpage"));
        report(3);
        // The silent receiver goes at the first sweep after a whole period without a reply.
        QVERIFY2(waitForRows(2, 40000), qPrintable(rows().join(" / ")));
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("alllistpage"));
        report(2);
    }

    void popupOverTheListPageEntry()
    {
        auto* popup = window->findChild<IPConnectHistoryWidget*>();
        QVERIFY(popup);
        QVERIFY(popup->isHidden());
        auto* entry = window->findChild<QLineEdit*>("lineEdit_2");
        window->activateWindow();
        entry->setFocus();
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(popup->pos(), QPoint(298, 530));
        QCOMPARE(popup->size(), QSize(264, 42));
        QTest::keyClicks(entry, "10");
        QVERIFY(popup->isHidden());
        entry->clear();
        QVERIFY(popup->isVisible());
        entry->clearFocus();
        QTRY_VERIFY(popup->isHidden());
    }

    void pagesAndLayout()
    {
        auto* pages = window->findChild<QStackedWidget*>("stackedWidget");
        auto* online = window->findChild<OnlineWidget*>();
        auto* history = window->findChild<OfflinehistoryWidget*>();
        auto* entry = window->findChild<QLineEdit*>("lineEdit_2");
        QCOMPARE(online->size(), QSize(860, 526));
        QCOMPARE(history->size(), QSize(860, 312));
        QVERIFY(history->isHidden());

        QVERIFY(QMetaObject::invokeMethod(window, "listhistoryBtn_clicked", Q_ARG(int, 1)));
        QVERIFY(history->isVisible());
        QCOMPARE(history->pos(), QPoint(0, 0));
        QCOMPARE(online->pos(), QPoint(0, 312));
        QVERIFY(QMetaObject::invokeMethod(window, "listhistoryBtn_clicked", Q_ARG(int, 0)));
        QVERIFY(history->isHidden());
        QCOMPARE(online->pos(), QPoint(0, 0));

        // A batch that arrives while a connection is being made is merged; the page stays.
        QWidget* connecting = window->findChild<QWidget*>("connectingpage");
        pages->setCurrentWidget(connecting);
        desktop_device late;
        late.name = "Late";
        late.ip = "198.18.0.77";
        QVERIFY(QMetaObject::invokeMethod(window, "notifyResults", Q_ARG(void*, new QList<desktop_device>{late})));
        QCOMPARE(pages->currentWidget(), connecting);
        QVERIFY(rows().contains("Late|198.18.0.77"));
        // Two sweeps with no batch between them find no receiver: still no page change here.
        QVERIFY(QMetaObject::invokeMethod(window, "setReCheck"));
        QVERIFY(QMetaObject::invokeMethod(window, "setReCheck"));
        QVERIFY(rows().isEmpty());
        QCOMPARE(pages->currentWidget(), connecting);

        // On the list page the same empty list brings back the entry page, entry cleared.
        pages->setCurrentWidget(window->findChild<QWidget*>("alllistpage"));
        entry->setText("ABC");
        QVERIFY(QMetaObject::invokeMethod(window, "setReCheck"));
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("mainpage"));
        QCOMPARE(entry->text(), QString());
        // An empty batch does the same.
        pages->setCurrentWidget(window->findChild<QWidget*>("alllistpage"));
        entry->setText("XYZ");
        QVERIFY(QMetaObject::invokeMethod(window, "notifyResults", Q_ARG(void*, new QList<desktop_device>())));
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("mainpage"));
        QCOMPARE(entry->text(), QString());
    }

    // Runs right after the entry page came back.
    void entryPagePopupAndUpperCase()
    {
        auto* pages = window->findChild<QStackedWidget*>("stackedWidget");
        auto* popup = window->findChild<IPConnectHistoryWidget*>();
        auto* entry = window->findChild<QLineEdit*>("lineEdit");
        QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("mainpage"));
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The receivers still answer: a batch that came while the window was made active
        // (4 s later, or sooner on a busy machine) has moved it on to the list page, as
        // it should. The entry page again, with no event handled before the checks.
        pages->setCurrentWidget(window->findChild<QWidget*>("mainpage"));
        entry->setFocus();
        QVERIFY(popup->isVisible());
        QCOMPARE(popup->pos(), QPoint(298, 520));
        QTest::keyClicks(entry, "ab");
        QCOMPARE(entry->text(), QStringLiteral("AB"));
        entry->clearFocus();
        QVERIFY(popup->isHidden());
    }
};

QTEST_MAIN(TestReceiverListWindow)
#include "tst_receiverlist_window.moc"
