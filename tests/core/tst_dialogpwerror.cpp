// The input-error dialog: its form and texts, that "Please enter again" closes the dialog
// before signalIPError's receivers run, and that Escape closes it without the signal.
#include "dialogpwerror.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

// Q_INIT_RESOURCE must be used outside any namespace, hence a global function. It registers the
// lang resources, so it has to run before form() loads a table from :/lang/.
static void initTranslationResources()
{
    Q_INIT_RESOURCE(lang);
}

class TestDialogpwerror : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initTranslationResources(); }

    void form_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("title");
        QTest::newRow("en") << "eh" << "Incorrect input or not connected to the same network" << "Please enter again"
                            << "Network: %1";
        // The first string is only the row's label; the second picks the file, here :/lang/rs.qm.
        QTest::newRow("ru") << "rs" << "Неверный ввод или сеть!" << "Введите заново" << "Dialog";
        QTest::newRow("zh") << "zh" << "输入错误或未连接到同一网络" << "请重新输入" << "Mirava";
    }

    void form()
    {
        QFETCH(QString, table);
        QFETCH(QString, message);
        QFETCH(QString, button);
        QFETCH(QString, title);
        QTranslator translator;
        // Stops the row if the table is missing, before untranslated texts are compared.
        QVERIFY(translator.load(QStringLiteral(":/lang/%1.qm").arg(table)));
        // The texts are fetched while the dialog is constructed, so the translator is needed only
        // around that line. Removing it before the checks keeps it out of the next row even if one
        // of them fails and returns early.
        QCoreApplication::installTranslator(&translator);
        Dialogpwerror dialog;
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(dialog.size(), QSize(300, 200));
        QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(dialog.windowTitle(), title);
        QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("label_2"))->text(), message);
        QVERIFY(dialog.findChild<QLabel*>(QStringLiteral("label_2"))->wordWrap());
        auto* again = dialog.findChild<QPushButton*>(QStringLiteral("pushButton"));
        QCOMPARE(again->text(), button);
        QVERIFY(again->font().underline());
    }

    void enterAgainClosesBeforeTheSignal()
    {
        Dialogpwerror dialog;
        // Modality has to be set before show() to take effect.
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Each emission appends two entries, visibility and modality. Comparing with exactly
        // {false, false} therefore also proves a single emission: none would leave the list empty,
        // two would give four entries.
        QList<bool> visibleAtSignal;
        connect(&dialog, &Dialogpwerror::signalIPError, &dialog,
                [&] { visibleAtSignal << dialog.isVisible() << (QApplication::activeModalWidget() == &dialog); });
        QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("pushButton")), Qt::LeftButton);
        QCOMPARE(visibleAtSignal, (QList<bool>{false, false}));
    }

    void escapeClosesWithoutTheSignal()
    {
        Dialogpwerror dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // The spy is attached before the key press, so a signal sent while closing would be
        // counted.
        QSignalSpy spy(&dialog, &Dialogpwerror::signalIPError);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(spy.count(), 0);
    }
};

// Widgets need a QApplication, which QTEST_MAIN creates.
QTEST_MAIN(TestDialogpwerror)
#include "tst_dialogpwerror.moc"
