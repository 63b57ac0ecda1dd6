// The master-control dialog: one row per device address with the kind's icon and the
// three state buttons, in-place updates, what does not count as a change, the sample row,
// and device names (from the network) shown as plain text.
#include "clientdata.h"
#include "mastercontrol.h"
#include "masterlistwidget.h"
#include "mastername.h"

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Builds a record by value; the tests keep it in a local and hand its address to AddDeviceList.
// The defaults describe an idle device of kind 6, so a test names just the fields it is about.
// extraFlag is not a parameter and keeps the value ClientData gives it.
ClientData device(const QString& ip, const QString& name, int osType = 6, int master = 0, bool fullscreen = false,
                  bool mirroring = false)
{
    ClientData d;
    d.ip = ip;
    d.name = name;
    d.osType = osType;
    d.master = master;
    d.fullscreen = fullscreen;
    d.mirroring = mirroring;
    return d;
}

// Pulls the picture's base name out of a widget's style sheet: "border-image: url(:/res/icons
// 3x/ic_control_mac.png);" gives "ic_control_mac". Without a match the result is empty, so a wrong
// folder or a missing picture shows up as a failed comparison. The pattern accepts lower-case
// letters and underscores alone, so a picture name with a digit would not be found.
QString iconOf(QWidget* w)
{
    const QRegularExpression url(QStringLiteral("url\\(:/res/icons 3x/([a-z_]+)\\.png\\)"));
    return url.match(w->styleSheet()).captured(1);
}

// What one row displays, with the icons as base names, so that a test can compare a row without
// touching its widgets.
struct Row
{
    QString os, name, master, fullscreen, mirror;
};

// Reads row i back from the widgets attached to the list, not from the records behind them, so the
// tests see what a user would. A row whose widget is not a Mastername gives an empty Row.
Row rowAt(Masterlistwidget& list, int i)
{
    auto* row = qobject_cast<Mastername*>(list.itemWidget(list.item(i)));
    if (!row)
        return {};
    // The values are in the order of Row's fields. All five are QStrings, so a swapped pair would
    // still compile.
    return {iconOf(row->findChild<QLabel*>("master_deviceOS")), row->findChild<QLabel*>("master_devicename")->text(),
            iconOf(row->findChild<QPushButton*>("master_button")),
            iconOf(row->findChild<QPushButton*>("master_fullscreen")),
            iconOf(row->findChild<QPushButton*>("master_mirror"))};
}

} // namespace

// Records go in through AddDeviceList and are read back through rowAt, which ties these tests to
// the row's object names and to the form of its style sheets. Most use a bare Masterlistwidget
// that starts empty; the last two build the whole Mastercontrol, whose list already holds the
// sample row.
class TestMasterControl : public QObject
{
    Q_OBJECT

private slots:
    void kindIcons_data();
    void kindIcons();
    void stateButtons_data();
    void stateButtons();
    void oneRowPerAddressUpdatedInPlace();
    void kindAndExtraFlagAreNoChange();
    void namesArePlainText();
    void masterMeansExactlyOne();
    void sweepAndClear();
    void sampleRowAndFixedTexts();
    void everyIconLoads();
};

void TestMasterControl::kindIcons_data()
{
    QTest::addColumn<int>("osType");
    QTest::addColumn<QString>("icon");
    const struct
    {
        // Kinds 1 and 4 share one picture. Values outside 0 to 6 fall back to the unknown picture,
        // and the extreme integers make sure that no index or arithmetic is done on an unchecked
        // value.
        int osType;
        const char* icon;
    } kinds[] = {{0, "ic_control_andriod"}, {1, "ic_control_mac"},     {2, "ic_control_dongle"},
                 {3, "ic_control_ios"},     {4, "ic_control_mac"},     {5, "ic_control_windows"},
                 {6, "ic_control_linux"},   {7, "ic_control_unknown"}, {-1, "ic_control_unknown"},
                 {100, "ic_control_unknown"}, {INT_MIN, "ic_control_unknown"}, {INT_MAX, "ic_control_unknown"}};
    for (const auto& k : kinds)
        QTest::addRow("%d", k.osType) << k.osType << QString::fromLatin1(k.icon);
}

void TestMasterControl::kindIcons()
{
    QFETCH(int, osType);
    QFETCH(QString, icon);
    Masterlistwidget list;
    ClientData d = device("10.0.0.1", "Room PC", osType);
    list.AddDeviceList(&d);
    QCOMPARE(list.count(), 1);
    QCOMPARE(rowAt(list, 0).os, icon);
    // The row keeps the style sheet's form exactly.
    auto* row = qobject_cast<Mastername*>(list.itemWidget(list.item(0)));
    // iconOf would overlook additional declarations, so the whole string is compared once here.
    QCOMPARE(row->findChild<QLabel*>("master_deviceOS")->styleSheet(),
             QStringLiteral("border-image: url(:/res/icons 3x/%1.png);").arg(icon));
}

void TestMasterControl::stateButtons_data()
{
    QTest::addColumn<int>("master");
    QTest::addColumn<bool>("fullscreen");
    QTest::addColumn<bool>("mirroring");
    QTest::addColumn<QString>("masterIcon");
    QTest::addColumn<QString>("fullscreenIcon");
    QTest::addColumn<QString>("mirrorIcon");
    QTest::newRow("idle") << 0 << false << false << "ic_control_master_control_normal"
                          << "ic_control_screen_full_normal" << "ic_control_screenshare_normal";
    QTest::newRow("master 1, full screen") << 1 << true << false << "ic_control_master_control_complete_pressed"
                                           << "ic_control_screen_shrink_normal" << "ic_control_screenshare_normal";
    // The master button looks pressed for 3 and -1 as well as for 1: a nonzero value is enough for
    // the icon, whereas isMasterDevice accepts 1 alone. The other two pictures depend on their own
    // flags.
    QTest::newRow("master 3, casting") << 3 << false << true << "ic_control_master_control_complete_pressed"
                                       << "ic_control_screen_full_normal" << "ic_control_screening_normal";
    QTest::newRow("master -1, everything") << -1 << true << true << "ic_control_master_control_complete_pressed"
                                           << "ic_control_screen_shrink_normal" << "ic_control_screening_normal";
}

void TestMasterControl::stateButtons()
{
    QFETCH(int, master);
    QFETCH(bool, fullscreen);
    QFETCH(bool, mirroring);
    Masterlistwidget list;
    ClientData d = device("10.0.0.2", "Tablet", 0, master, fullscreen, mirroring);
    list.AddDeviceList(&d);
    const Row row = rowAt(list, 0);
    // QTEST compares with the current row's column of that name, so the expected icons need no
    // QFETCH.
    QTEST(row.master, "masterIcon");
    QTEST(row.fullscreen, "fullscreenIcon");
    QTEST(row.mirror, "mirrorIcon");
    auto* widget = qobject_cast<Mastername*>(list.itemWidget(list.item(0)));
    // The buttons carry a fixed size in their style sheet besides the picture, unlike the kind's
    // label.
    QCOMPARE(widget->findChild<QPushButton*>("master_mirror")->styleSheet(),
             QStringLiteral("width:38px;height:38px;border-image: url(:/res/icons 3x/%1.png);").arg(row.mirror));
    // The list takes a row's height from its item and not from the attached widget, so the hint
    // has to be set on the item.
    QCOMPARE(list.item(0)->sizeHint(), QSize(526, 45));
}

void TestMasterControl::oneRowPerAddressUpdatedInPlace()
{
    Masterlistwidget list;
    ClientData a = device("10.0.0.1", "A"), b = device("10.0.0.2", "B", 5), c = device("10.0.0.3", "C", 3);
    for (ClientData* d : {&a, &b, &c})
        list.AddDeviceList(d);
    QCOMPARE(list.count(), 3);
    // Kept to compare the pointer later: the same widget must still be there after four updates,
    // not a rebuilt one with equal contents.
    QWidget* middle = list.itemWidget(list.item(1));

    // Each of the four compared fields updates the known row where it stands.
    ClientData b2 = b;
    // One more field changes before each call and the earlier changes stay, so each update can be
    // triggered by the newly changed field alone.
    b2.name = "B renamed";
    list.AddDeviceList(&b2);
    QCOMPARE(rowAt(list, 1).name, QStringLiteral("B renamed"));
    b2.master = 1;
    list.AddDeviceList(&b2);
    QCOMPARE(rowAt(list, 1).master, QStringLiteral("ic_control_master_control_complete_pressed"));
    b2.fullscreen = true;
    list.AddDeviceList(&b2);
    QCOMPARE(rowAt(list, 1).fullscreen, QStringLiteral("ic_control_screen_shrink_normal"));
    b2.mirroring = true;
    list.AddDeviceList(&b2);
    QCOMPARE(rowAt(list, 1).mirror, QStringLiteral("ic_control_screening_normal"));

    QCOMPARE(list.count(), 3);
    // The count and the pointer together show that nothing was added, removed or replaced; the
    // neighbours are checked next.
    QCOMPARE(list.itemWidget(list.item(1)), middle);
    QCOMPARE(rowAt(list, 0).name, QStringLiteral("A"));
    QCOMPARE(rowAt(list, 2).name, QStringLiteral("C"));
    QVERIFY(list.isMasterDevice("10.0.0.2"));

    // The caller's record stays the caller's: changing it afterwards changes no row.
    c.name = "changed after the call";
    QCOMPARE(rowAt(list, 2).name, QStringLiteral("C"));
}

void TestMasterControl::kindAndExtraFlagAreNoChange()
{
    Masterlistwidget list;
    ClientData d = device("10.0.0.9", "Phone", 0);
    list.AddDeviceList(&d);
    // Both fields change while the name and the three states stay equal, so the record counts as
    // unchanged and the row keeps its old icon.
    d.osType = 5;
    d.extraFlag = true;
    list.AddDeviceList(&d);
    QCOMPARE(list.count(), 1);
    QCOMPARE(rowAt(list, 0).os, QStringLiteral("ic_control_andriod"));
    // A real change later brings the kind along with it.
    d.name = "Phone 2";
    // The name differs now, so the whole record is taken over, including kind 5, which the earlier
    // call had passed over.
    list.AddDeviceList(&d);
    QCOMPARE(rowAt(list, 0).os, QStringLiteral("ic_control_windows"));
    QCOMPARE(rowAt(list, 0).name, QStringLiteral("Phone 2"));
    // Null is no record.
    list.AddDeviceList(nullptr);
    QCOMPARE(list.count(), 1);
}

void TestMasterControl::namesArePlainText()
{
    Masterlistwidget list;
    // A device chooses its own name. With QLabel's default automatic format this one would be
    // taken as rich text: the tags would vanish and the image would be looked up.
    const QString hostile = QStringLiteral("<img src=\"file:///etc/passwd\"><b>Boss</b>&amp;");
    ClientData d = device("10.0.0.5", hostile);
    list.AddDeviceList(&d);
    auto* row = qobject_cast<Mastername*>(list.itemWidget(list.item(0)));
    QLabel* name = row->findChild<QLabel*>("master_devicename");
    // The format is the decisive check, because text() returns the string as it was set in either
    // format.
    QCOMPARE(name->textFormat(), Qt::PlainText);
    QCOMPARE(name->text(), hostile);
}

void TestMasterControl::masterMeansExactlyOne()
{
    Masterlistwidget list;
    ClientData one = device("10.0.0.1", "one", 6, 1), three = device("10.0.0.3", "three", 6, 3);
    list.AddDeviceList(&one);
    list.AddDeviceList(&three);
    QVERIFY(list.isMasterDevice("10.0.0.1"));
    QVERIFY(!list.isMasterDevice("10.0.0.3"));
    // An address that was not added is no master either.
    QVERIFY(!list.isMasterDevice("10.0.0.99"));
    // The device with value 3 still shows the pressed icon, although isMasterDevice has just
    // denied it.
    QCOMPARE(rowAt(list, 1).master, QStringLiteral("ic_control_master_control_complete_pressed"));
}

void TestMasterControl::sweepAndClear()
{
    Masterlistwidget list;
    ClientData a = device("10.0.0.1", "A"), b = device("10.0.0.2", "B"), c = device("10.0.0.3", "C");
    for (ClientData* d : {&a, &b, &c})
        list.AddDeviceList(d);
    // All three were seen since the last sweep: the first sweep keeps them and starts anew.
    list.removeStaleDevices();
    // A sweep removes what was not reported since the sweep before it, so devices that have just
    // been added survive the first one.
    QCOMPARE(list.count(), 3);
    // Only B reports during the next round (keeping its one row); the sweep drops A and C,
    // B moves up.
    list.AddDeviceList(&b);
    // B's record is identical to the stored one. It changes nothing in the row but must still
    // count as seen, or the next sweep would drop B too.
    QCOMPARE(list.count(), 3);
    list.removeStaleDevices();
    QCOMPARE(list.count(), 1);
    QCOMPARE(rowAt(list, 0).name, QStringLiteral("B"));
    // B can still be updated through its (new) position.
    b.name = "B2";
    list.AddDeviceList(&b);
    QCOMPARE(rowAt(list, 0).name, QStringLiteral("B2"));

    // Unlike the sweep, this also removes a device that has just reported.
    list.clearDevices();
    QCOMPARE(list.count(), 0);
    QVERIFY(!list.isMasterDevice("10.0.0.2"));
}

void TestMasterControl::sampleRowAndFixedTexts()
{
    Mastercontrol dialog;
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(dialog.size(), QSize(600, 420));
    auto* list = dialog.findChild<Masterlistwidget*>("masterlistWidget");
    QVERIFY(list);
    QCOMPARE(list->selectionMode(), QAbstractItemView::NoSelection);
    QCOMPARE(list->focusPolicy(), Qt::NoFocus);
    // The test adds no device, so this row comes from the dialog's own constructor.
    QCOMPARE(list->count(), 1);
    const Row row = rowAt(*list, 0);
    QCOMPARE(row.name, QStringLiteral(" ddddddd"));
    QCOMPARE(row.os, QStringLiteral("ic_control_dongle"));
    QCOMPARE(row.master, QStringLiteral("ic_control_master_control_complete_pressed"));
    QCOMPARE(row.fullscreen, QStringLiteral("ic_control_screen_full_normal"));
    QCOMPARE(row.mirror, QStringLiteral("ic_control_screenshare_normal"));
    QVERIFY(!list->isMasterDevice("192.168.0.11"));
    // The wording is fixed and does not follow the number of rows in the list.
    QCOMPARE(dialog.findChild<QLabel*>("label_4")->text(),
             QString::fromUtf8("<html><head/><body><p>已有2台设备连接</p></body></html>"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    dialog.findChild<QPushButton*>("closeBtn")->click();
    QVERIFY(!dialog.isVisible());
}

void TestMasterControl::everyIconLoads()
{
    // A style sheet that names a missing picture draws nothing and raises no error, so the files
    // are loaded here directly. The list has to cover the names that the kind and button tests
    // expect, in the spelling of the resource files.
    const char* names[] = {"andriod", "mac", "dongle", "ios", "windows", "linux", "unknown",
                           "master_control_complete_pressed", "master_control_normal", "screen_shrink_normal",
                           "screen_full_normal", "screening_normal", "screenshare_normal"};
    Mastercontrol dialog; // registers the dialogs' pictures
    for (const char* n : names) {
        const QString path = QStringLiteral(":/res/icons 3x/ic_control_%1.png").arg(QLatin1String(n));
        QVERIFY2(!QImage(path).isNull(), qPrintable(path));
    }
    QVERIFY(!QImage(":/res/ic_window_close_normal.png").isNull());
}

QTEST_MAIN(TestMasterControl)
#include "tst_mastercontrol.moc"
