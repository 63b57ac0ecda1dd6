// The address-history popup: which rows it shows for a typed text, its size, the row texts,
// a click, and the screen width it scales against.
#include "common.h"
#include "ipconnecthistorylistview.h"
#include "ipconnecthistorystore.h"
#include "ipconnecthistorywidget.h"
#include "screenreferencewidth.h"

#include "testutil/privatedatahome.h"

#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Reads what the rows display: each item's widget must hold a QLabel with the object name "label".
QStringList rowTexts(IPConnectHistoryListView* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->itemWidget(list->item(i))->findChild<QLabel*>("label")->text());
    return texts;
}

} // namespace

// The tests share one history store and depend on their order: the empty-store test must come
// before filtering(), which adds the records that clickHandsTheAddressBack() uses.
class TestIpHistoryPopup : public QObject
{
    Q_OBJECT

private:
    // A member, so the directory exists until the test object is destroyed.
    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        QVERIFY(usePrivateDataHome(home));
    }

    // The landscape rows from 1920x1080 up follow height * 464 / 1080, cut to an integer: 1440
    // gives 618.67, so 618. Portrait rows give half the width, but 1080 gives 860 and not 540.
    void referenceWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("reference");
        QTest::newRow("1920x1080") << 1920 << 1080 << 464;
        QTest::newRow("1024x768") << 1024 << 768 << 860;
        QTest::newRow("2560x1440") << 2560 << 1440 << 618;
        QTest::newRow("7680x4320") << 7680 << 4320 << 1856;
        // Shows that the height decides: 8000 * 464 / 1080 is 3437.
        QTest::newRow("8192x8000 (landscape, very tall)") << 8192 << 8000 << 3437;
        QTest::newRow("1080x1920 portrait") << 1080 << 1920 << 860;
        QTest::newRow("1800x2400 portrait") << 1800 << 2400 << 900;
        QTest::newRow("4320x7680 portrait") << 4320 << 7680 << 2160;
    }

    void referenceWidth()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, reference);
        QCOMPARE(screenReferenceWidthFor(width, height), reference);
    }

    // Runs first (alphabetical order is not used: QtTest runs in declaration order).
    void emptyStoreLeavesThePopupAsItIs()
    {
        IPConnectHistoryWidget popup;
        popup.showFiltered("");
        QVERIFY(popup.isHidden());
        // With an empty store the call neither opens a hidden popup nor closes an open one, even
        // for a text that matches nothing. Compare the end of filtering().
        popup.show();
        popup.showFiltered("zzz");
        QVERIFY(popup.isVisible());
    }

    void filtering()
    {
        IPConnectHistoryStore* store = IPConnectHistoryStore::instance();
        // The popup lists the newest record first, so this one is expected in the last row.
        store->addRecord("198.18.0.2", "Room-A");
        // A name of blanks counts as no name: the row shows the address and a space, without
        // brackets.
        store->addRecord("10.0.0.7", "   ");
        store->addRecord("198.18.0.3", "");
        store->addRecord("198.18.0.40", QString("Meeting room with a very long name ").repeated(4));

        QWidget window;
        window.resize(860, 640);
        IPConnectHistoryWidget popup(&window);
        window.show();
        // A child counts as visible only while its window is. Hiding the popup explicitly makes
        // sure that the visibility checked below comes from showFiltered().
        popup.hide();
        IPConnectHistoryListView* list = popup.listView();

        popup.showFiltered("");
        QCOMPARE(list->count(), 4);
        QVERIFY(popup.isVisible());
        // 20 pixels per row and 22 around them: 102 for four rows, 82 for the three further down.
        QCOMPARE(popup.size(), QSize(264, 4 * 20 + 22));
        const QStringList texts = rowTexts(list);
        QCOMPARE(texts.at(1), QStringLiteral("198.18.0.3 "));
        QCOMPARE(texts.at(2), QStringLiteral("10.0.0.7 "));
        QCOMPARE(texts.at(3), QStringLiteral("198.18.0.2 (Room-A)"));
        // The long name is cut at 240 pixels with an ellipsis.
        QVERIFY2(texts.at(0).startsWith("198.18.0.40 (Meeting") && texts.at(0).endsWith(QChar(0x2026)), qPrintable(texts.at(0)));
        QLabel* first = list->itemWidget(list->item(0))->findChild<QLabel*>("label");
        QVERIFY(first->fontMetrics().horizontalAdvance(texts.at(0)) <= 240);
        // Plain text keeps a name that contains markup from being rendered as rich text.
        QCOMPARE(first->textFormat(), Qt::PlainText);

        popup.showFiltered("198.18.0.");
        QCOMPARE(list->count(), 3);
        QCOMPARE(popup.size(), QSize(264, 82));
        QCOMPARE(list->recordIpAt(2), QStringLiteral("198.18.0.2"));
        // Row 3 is one past the end; it and -1 give an empty string.
        QCOMPARE(list->recordIpAt(3), QString());
        QCOMPARE(list->recordIpAt(-1), QString());

        // Part of an address is enough: this matches 198.18.0.40.
        popup.showFiltered("198.18.0.4");
        QCOMPARE(list->count(), 1);

        popup.showFiltered("172.");
        QVERIFY(popup.isHidden());
        QCOMPARE(list->count(), 0);
    }

    void clickHandsTheAddressBack()
    {
        QWidget window;
        IPConnectHistoryWidget popup(&window);
        window.show();
        popup.showFiltered("198.18.0.");
        QSignalSpy clicked(&popup, &IPConnectHistoryWidget::ipClickSignal);
        IPConnectHistoryListView* list = popup.listView();
        emit list->itemClicked(list->item(1));
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked.at(0).at(0).toString(), QStringLiteral("198.18.0.3"));
        QVERIFY(popup.isVisible());
    }
};

// Widgets need a full QApplication, hence not the guiless variant.
QTEST_MAIN(TestIpHistoryPopup)
#include "tst_iphistorypopup.moc"
