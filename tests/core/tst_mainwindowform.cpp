// The main window's form on its own (built on a bare QMainWindow, so nothing starts
// discovery): the widgets the window's logic reaches by name, the pages, the texts in the
// three languages, the band proportions when the window is resized, and hover pictures.
#include "elidedlabel.h"
#include "mylineedit.h"
#include "ui_mainwindow.h"
#include "testutil/desktopsans.h"

#include <QComboBox>
#include <QMainWindow>
#include <QTranslator>
#include <QtTest>

// Builds the generated window form from scratch for the running test row and compares it with
// fixed expectations, so no state passes from one row to the next. The resources are registered
// once, before the first form, because the translation tables are loaded from resource paths. Data
// slots supply rows of names, texts, sizes or receiver names, and the slot of the same name
// without the suffix fetches a row and checks it. Checks on names and texts work on a form that is
// never shown, while those on geometry and hovering show the window first and wait for it, since
// layouts and pointer events settle through the event loop.
static void initResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so the function holding it stays a free
    // function ahead of the anonymous one.
    Q_INIT_RESOURCE(lang);
    Q_INIT_RESOURCE(res);
}

namespace {

// A form built under a translation table (or none: the source texts).
struct Form {
    // The translator has to be installed before setupUi, because the generated code looks the
    // texts up while it builds the widgets. Taking it out again afterwards keeps one row's
    // language from reaching the next form; texts already set stay as they are, as a bare
    // QMainWindow does not retranslate itself. With an empty table nothing was installed and the
    // removal does nothing.
    explicit Form(const QString& table = QString())
    {
        if (!table.isEmpty()) {
            translator.load(QStringLiteral(":/lang/%1.qm").arg(table));
            QCoreApplication::installTranslator(&translator);
        }
        ui.setupUi(&window);
        QCoreApplication::removeTranslator(&translator);
    }
    // Searches the whole tree below the window, not just direct children. The result is null when
    // nothing has that name, and the window keeps ownership of it.
    QWidget* widget(const QString& name) const { return window.findChild<QWidget*>(name); }

    QTranslator translator;
    QMainWindow window;
    // Holds plain pointers to widgets that belong to the window, so they are valid just as long as
    // this Form lives.
    Ui::MainWindow ui;
};


} // namespace

// Qt Test runs the private slots in the order they are declared, and calls a slot ending in _data
// first to fill the table for its namesake.
class TestMainWindowForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initResources(); }

    void widgetsByName_data()
    {
        QTest::addColumn<QString>("name");
        // The exact class name expected from the meta object. A subclass reports its own name,
        // which is why label_14 is listed apart from the plain labels.
        QTest::addColumn<QString>("kind");
        const char* const labels[] = {"label", "balloon_label", "label_4", "label_6", "label_3", "label_2",
                                      "label_error", "label_12", "label_17", "label_signal", "label_22",
                                      "label_19", "label_20", "label_project_2", "label_21", "label_5",
                                      "label_network_ssid"};
        // The receiver's name.
        const char* const elidedLabels[] = {"label_14"};
        const char* const buttons[] = {"btn_min", "btn_close", "pushButton_5", "affirmBtn", "exclusiveBtn",
                                       "fullBtn", "DisconnectBtn", "stoprepyBtn", "stopmirrorBtn",
                                       "akeyscreenBtn", "previewBtn", "settingBtn", "fileBtn", "masterBtn",
                                       "groupBtn", "audioBtn"};
        const char* const containers[] = {"centralWidget", "widget_title", "widget_middle", "widget_bottom",
                                          "widget_4", "mainpage", "connectedpage", "alllistpage",
                                          "connectingpage", "widget", "widget_3", "widget_12", "widget_16",
                                          "widget_2", "widget_17", "widget_18", "widget_25", "widget_19",
                                          "widget_5", "widget_14", "widget_20", "widget_22"};
        for (const char* name : labels)
            QTest::newRow(name) << name << "QLabel";
        for (const char* name : elidedLabels)
            QTest::newRow(name) << name << "ElidedLabel";
        for (const char* name : buttons)
            QTest::newRow(name) << name << "QPushButton";
        for (const char* name : containers)
            QTest::newRow(name) << name << "QWidget";
        QTest::newRow("stackedWidget") << "stackedWidget" << "QStackedWidget";
        QTest::newRow("lineEdit") << "lineEdit" << "MyLineEdit";
        QTest::newRow("line") << "line" << "QFrame";
        QTest::newRow("comboBox_3") << "comboBox_3" << "QComboBox";
    }

    void widgetsByName()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        Form form;
        // Collecting all matches, not just the first, makes a duplicated name fail as well as a
        // missing one. The size check leaves the slot on failure, so first() is not reached on an
        // empty list.
        const QList<QWidget*> found = form.window.findChildren<QWidget*>(name);
        QCOMPARE(found.size(), 1);
        QCOMPARE(QString::fromLatin1(found.first()->metaObject()->className()), kind);
    }

    void windowAndPages()
    {
        Form form;
        QCOMPARE(form.window.objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(form.window.size(), QSize(860, 640));
        QCOMPARE(form.window.centralWidget(), form.widget(QStringLiteral("centralWidget")));
        QStringList pages;
        for (int i = 0; i < form.ui.stackedWidget->count(); ++i)
            pages << form.ui.stackedWidget->widget(i)->objectName();
        // The order counts as well as the names, since pages can be selected by index. The extra
        // parentheses keep the preprocessor from splitting the braced list at its commas.
        QCOMPARE(pages, (QStringList{"mainpage", "connectedpage", "alllistpage", "connectingpage"}));
        // Index 1 is connectedpage, so a test that needs the entry page visible has to switch to
        // it first.
        QCOMPARE(form.ui.stackedWidget->currentIndex(), 1);
        QCOMPARE(form.ui.comboBox_3->count(), 3);
        QVERIFY(!form.ui.settingBtn->isCheckable());
        QVERIFY(!form.ui.exclusiveBtn->isFlat());
        QCOMPARE(form.ui.line->frameShape(), QFrame::HLine);
        QCOMPARE(form.ui.line->frameShadow(), QFrame::Sunken);
    }

    void texts_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // Source texts that no table translates stay as they are (the window's logic
        // replaces them, or they are never shown).
        const QString ssid = QStringLiteral("<html><head/><body><p>当前网络:MiravaQ7-5</p></body></html>");
        const QString receiver = QStringLiteral("<html><head/><body><p>D</p></body></html>");
        // One widget with its expected text per language. The twelve rows become 36 tests, tagged
        // en, ru and zh, while the tables behind them are named eh, rs and zh.
        const struct Row {
            const char* name;
            const char* english;
            const char* russian;
            const char* chinese;
        } rows[] = {
            {"label_4", "Network error! Please check the network connection",
             "Убедитесь, что Ваше устройство подключено к той же сети.", "网络通信异常，请检查网络连接！"},
            {"label_2", "User Guide", "Руководство пользователя", "投屏指引"},
            {"label_12", "Connected to:", "Подключено к：", "已连接到:"},
            {"label_22", "Block Others", "Блокировать других", "锁定投屏"},
            {"label_19", "Full screen", "Полноэкранный режим", "独占全屏"},
            {"label_20", "Disconnect", "Отключить", "断开连接"},
            {"label_project_2", "Ready to share", "готов поделиться", "已就绪"},
            {"akeyscreenBtn", "Share Screen", "Трансляция экрана", "一键传屏"},
            {"previewBtn", "TV Mirror", "Трансляция ТВ", "反向传屏"},
            {"label_5", "Connecting...", "Подключение…", "正在连接..."},
            {"label_6", "Network: ", "Убедитесь, что Ваше устройство подключено к той же сети.", "Network: "},
            {"label_3", " ", " ", " "},
        };
        for (const Row& row : rows) {
            // The literals hold Cyrillic and Chinese characters as UTF-8 bytes, hence the explicit
            // decoding.
            QTest::addRow("en %s", row.name) << "eh" << row.name << QString::fromUtf8(row.english);
            QTest::addRow("ru %s", row.name) << "rs" << row.name << QString::fromUtf8(row.russian);
            QTest::addRow("zh %s", row.name) << "zh" << row.name << QString::fromUtf8(row.chinese);
        }
        for (const char* table : {"eh", "rs", "zh"}) {
            QTest::addRow("%s label_network_ssid", table) << table << "label_network_ssid" << ssid;
            QTest::addRow("%s label_14", table) << table << "label_14" << receiver;
            QTest::addRow("%s label_17", table) << table << "label_17"
                                                << "<html><head/><body><p>IP</p></body></html>";
            QTest::addRow("%s label_21", table) << table << "label_21"
                                                << QStringLiteral("<html><head/><body><p>来源:</p></body></html>");
            // These widgets must show no text in any of the three languages. A null QString
            // compares equal to an empty one, so QString() matches either.
            for (const char* empty : {"btn_min", "btn_close", "affirmBtn", "DisconnectBtn", "settingBtn",
                                      "balloon_label", "lineEdit", "label_error", "label_signal"})
                QTest::addRow("%s %s", table, empty) << table << empty << QString();
        }
        // The empty table name makes Form skip the translator, so these two rows see the lookup
        // keys themselves: str_connect_same_net and share.
        QTest::newRow("no table label_4") << "" << "label_4" << "str_connect_same_net";
        QTest::newRow("no table akeyscreenBtn") << "" << "akeyscreenBtn" << "share";
    }

    void texts()
    {
        QFETCH(QString, table);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        Form form(table);
        QWidget* widget = form.widget(name);
        QVERIFY(widget);
        // Reading the text as a property serves labels, buttons and the line edit alike, without a
        // cast for each class.
        QCOMPARE(widget->property("text").toString(), expected);
    }

    void comboItemsAndTitleKeepTheirSource()
    {
        // Built under the English table on purpose: the Chinese items and the plain title must
        // come through unchanged even with a translator installed.
        Form form(QStringLiteral("eh"));
        QCOMPARE(form.ui.comboBox_3->itemText(0), QStringLiteral("投电脑全屏"));
        QCOMPARE(form.ui.comboBox_3->itemText(1), QStringLiteral("投拓展屏"));
        QCOMPARE(form.ui.comboBox_3->itemText(2), QStringLiteral("投程序窗口"));
        QCOMPARE(form.window.windowTitle(), QStringLiteral("MainWindow"));
    }

    void bandsKeepTheirProportions_data()
    {
        QTest::addColumn<QSize>("window");
        // Heights of the four bands from top to bottom, which add up to the window's height: 40 +
        // 526 + 64 + 10 = 640. The other rows scale by 2 and 1.5, factors that leave whole pixels,
        // such as 526 * 1.5 = 789.
        QTest::addColumn<QList<int>>("bands");
        QTest::newRow("form size") << QSize(860, 640) << QList<int>{40, 526, 64, 10};
        QTest::newRow("doubled") << QSize(1720, 1280) << QList<int>{80, 1052, 128, 20};
        QTest::newRow("one and a half") << QSize(1290, 960) << QList<int>{60, 789, 96, 15};
    }

    void bandsKeepTheirProportions()
    {
        QFETCH(QSize, window);
        QFETCH(QList<int>, bands);
        Form form;
        form.window.resize(window);
        form.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.window));
        // The platform may apply a size some time after show, so this polls until it has arrived;
        // the heights below would otherwise be read from an older layout.
        QTRY_COMPARE(form.window.size(), window);
        QList<int> heights;
        for (const char* band : {"widget_title", "widget_middle", "widget_bottom", "widget_4"})
            heights << form.widget(band)->height();
        QCOMPARE(heights, bands);
        // The connected page is current: its three header buttons never leave 40 x 37.
        for (QWidget* button : {form.ui.exclusiveBtn, form.ui.fullBtn, form.ui.DisconnectBtn})
            QCOMPARE(button->size(), QSize(40, 37));
        // The entry page's rows keep their share of the width too.
        form.ui.stackedWidget->setCurrentWidget(form.ui.mainpage);
        // At 860 wide the line takes 260, so 1720 gives 520 and 1290 gives 390. Multiplying before
        // dividing matters, as 260 / 860 alone is 0 in integers. The page has just become current,
        // so its layout may need a few turns of the event loop.
        QTRY_COMPARE(form.ui.line->width(), window.width() * 260 / 860);
    }

    // A receiver's name of any length leaves the window at its size and the header's
    // buttons whole: it may fill the empty part of the header, then it is elided.
    void receiverNameNeverSizesTheWindow_data()
    {
        QTest::addColumn<QString>("name");
        // True when the name has to appear unshortened, false when it has to end in an ellipsis.
        // Which one applies depends on the width of the font that draws it.
        QTest::addColumn<bool>("whole");
        QTest::newRow("short") << QStringLiteral("Room 1") << true;
        QTest::newRow("medium") << QStringLiteral("Tolvek-3F-Meeting-Room-301") << true;
        QTest::newRow("5000 characters") << QString(5000, QLatin1Char('N')) << false;
        QTest::newRow("5000 with blanks") << QStringLiteral("Room ").repeated(1000) << false;
        // Line breaks could make a label grow in height instead of width, which the height check
        // catches.
        QTest::newRow("line breaks") << QStringLiteral("Room\n").repeated(1000) << false;
        QTest::newRow("60000 characters") << QStringLiteral("Room ").repeated(12000) << false;
        // Marks of no width first: the start that decides the elision is not the first few
        // hundred characters.
        QTest::newRow("zero-width start") << QString(3000, QChar(0x200B)) + QStringLiteral("Room ").repeated(100) << false;
    }

    void receiverNameNeverSizesTheWindow()
    {
        TVC_REQUIRE_DESKTOP_SANS();
        QFETCH(QString, name);
        QFETCH(bool, whole);
        Form form;
        ElidedLabel* label = form.ui.label_14;
        // Without this a QLabel guesses the format, and a name that looks like markup would be
        // rendered as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setWidestClaim(391);
        label->setText(QStringLiteral("Room 1"));
        form.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.window));
        // Height with a short one-line name, taken as the reference that the longer name must not
        // change.
        const int height = label->height();

        label->setText(name);
        // A new text posts layout requests. They have to run before the sizes are read, or the
        // checks would pass on the old geometry.
        QCoreApplication::processEvents();
        QCOMPARE(form.window.size(), QSize(860, 640));
        // The minimum widths of children add up through the layouts into the window's own minimum.
        // Above 860 the window could no longer keep its size.
        QVERIFY(form.window.minimumWidth() <= 860);
        QCOMPARE(label->height(), height);
        // The label keeps the complete name even when text() holds the shortened form.
        QCOMPARE(label->fullText(), name);
        if (whole) {
            QCOMPARE(label->text(), name);
        } else {
            QVERIFY(label->text().endsWith(QChar(0x2026)));
            QVERIFY(!label->text().contains(QLatin1Char('\n')));
            QVERIFY(label->width() <= 400);
        }
        // Measures what is displayed, so a text that is elided but still too wide, and so cut off
        // at the edge, fails too.
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->contentsRect().width());
        // The name ends before the first header button; the buttons keep their size.
        const int nameEnd = label->mapTo(&form.window, QPoint(label->width(), 0)).x();
        QVERIFY(nameEnd <= form.ui.exclusiveBtn->mapTo(&form.window, QPoint(0, 0)).x());
        for (QWidget* button : {form.ui.exclusiveBtn, form.ui.fullBtn, form.ui.DisconnectBtn}) {
            QCOMPARE(button->size(), QSize(40, 37));
            QVERIFY(button->mapTo(&form.window, QPoint(40, 0)).x() <= 860);
        }
    }

    void hoverSwapsPictures()
    {
        Form form;
        form.ui.stackedWidget->setCurrentWidget(form.ui.mainpage);
        form.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form.window));
        // The settings button is grey at rest and blue under the pointer; the group
        // button the other way round in its names, the same to the eye.
        for (QPushButton* button : {form.ui.settingBtn, form.ui.groupBtn}) {
            // Moves the pointer off the button before the resting picture is taken. In the second
            // round it still rests on the settings button from the first.
            QTest::mouseMove(form.ui.label_4);
            QTRY_VERIFY(!button->underMouse());
            QImage rest = button->grab().toImage();
            QTest::mouseMove(button);
            QTRY_VERIFY(button->underMouse());
            QImage hovered;
            // Grabs anew on each poll, since the repaint can come after the enter event. The last
            // grab stays in hovered for the comparison below.
            QTRY_VERIFY((hovered = button->grab().toImage()) != rest);
            // Sums blue minus red over the pixels. Grey adds nothing, as 128 - 128 is 0, while a
            // pixel with red 40 and blue 240 adds 200. The total thus rises with the amount of
            // blue, whatever the picture's shape.
            auto blueness = [](const QImage& image) {
                qint64 sum = 0;
                for (int y = 0; y < image.height(); ++y)
                    for (int x = 0; x < image.width(); ++x) {
                        const QColor c = image.pixelColor(x, y);
                        sum += c.blue() - c.red();
                    }
                return sum;
            };
            // The button's name goes into the message, because the loop checks two of them in one
            // test.
            QVERIFY2(blueness(hovered) > blueness(rest), button->objectName().toLatin1());
        }
    }
};

// Supplies main() with the application object that widgets need. The class is declared in a source
// file, so its moc output has to be included here, after the declaration.
QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
