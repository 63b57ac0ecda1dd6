// The focus-reporting line edit: its key table (which keys become receiver key codes), that
// a hidden edit reports no keys, and that a focus report reaches its receiver before the
// edit has handled the change itself.
#include "mylineedit.h"

#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

class TestMyLineEdit : public QObject
{
    Q_OBJECT

private slots:
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("codes");
        QTest::addColumn<QString>("after");
        const QList<int> none;
        QTest::newRow("backspace") << int(Qt::Key_Backspace) << 0 << "abc" << QList<int>{67} << "ab";
        QTest::newRow("backspace in an empty edit") << int(Qt::Key_Backspace) << 0 << "" << QList<int>{67} << "";
        QTest::newRow("delete") << int(Qt::Key_Delete) << 0 << "abc" << QList<int>{67} << "abc";
        QTest::newRow("return") << int(Qt::Key_Return) << 0 << "abc" << QList<int>{66} << "abc";
        QTest::newRow("return in an empty edit") << int(Qt::Key_Return) << 0 << "" << QList<int>{66} << "";
        QTest::newRow("keypad enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << "abc" << none << "abc";
        QTest::newRow("letter") << int(Qt::Key_X) << 0 << "abc" << none << "abcx";
        QTest::newRow("escape") << int(Qt::Key_Escape) << 0 << "abc" << none << "abc";
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(QList<int>, codes);
        QFETCH(QString, after);
        MyLineEdit edit;
        edit.setText(text);
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        QSignalSpy spy(&edit, &MyLineEdit::keyPressSignal);
        QTest::keyClick(&edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QList<int> got;
        for (const QList<QVariant>& args : spy)
            got << args.at(0).toInt();
        QCOMPARE(got, codes);
        // The edit's own handling ran first, as for any line edit.
        QCOMPARE(edit.text(), after);
    }

    void hiddenEditReportsNoKeys()
    {
        MyLineEdit edit;
        edit.setText(QStringLiteral("abc"));
        QSignalSpy spy(&edit, &MyLineEdit::keyPressSignal);
        QTest::keyClick(&edit, Qt::Key_Backspace);
        QTest::keyClick(&edit, Qt::Key_Return);
        QCOMPARE(spy.count(), 0);
        QCOMPARE(edit.text(), QStringLiteral("ab"));
    }

    void focusIsReportedBeforeTheEditHandlesIt()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* edit = new MyLineEdit(&window);
        auto* other = new QLineEdit(&window);
        layout->addWidget(edit);
        layout->addWidget(other);
        edit->setText(QStringLiteral("198.18.0.2"));
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus();
        QTRY_VERIFY(other->hasFocus());

        // What a receiver sees at the moment of each report: the flag, the text, and
        // whether the edit has already drawn its cursor (it selects all on a tab focus).
        QList<QVariantList> seen;
        connect(edit, &MyLineEdit::focusChangeSignal, edit, [&](bool focused) {
            seen.append({focused, edit->text(), edit->hasSelectedText()});
        });
        QTest::keyClick(other, Qt::Key_Backtab);
        QTRY_VERIFY(edit->hasFocus());
        QVERIFY(edit->hasSelectedText()); // the base handling ran afterwards
        other->setFocus();
        QTRY_VERIFY(!edit->hasFocus());
        QCOMPARE(seen.size(), 2);
        QCOMPARE(seen.at(0), (QVariantList{true, QStringLiteral("198.18.0.2"), false}));
        QCOMPARE(seen.at(1).at(0).toBool(), false);
        QCOMPARE(seen.at(1).at(1).toString(), QStringLiteral("198.18.0.2"));
    }
};

QTEST_MAIN(TestMyLineEdit)
#include "tst_mylineedit.moc"
