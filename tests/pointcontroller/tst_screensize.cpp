// The first screen's size as workers see it: the same as Qt's screen geometry on the GUI
// thread, read from another thread without touching Qt's screen objects there.
#include "ScreenSize.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtTest>

#include <thread>

class TestScreenSize : public QObject
{
    Q_OBJECT

private slots:
    void workersSeeTheFirstScreen()
    {
        const QSize expected = QGuiApplication::screens().first()->geometry().size();
        QVERIFY(!expected.isEmpty());
        QSize seen;
        std::thread worker([&seen] { seen = ScreenSize::first(); });
        worker.join();
        QCOMPARE(seen, expected);
        QCOMPARE(ScreenSize::first(), expected);
    }
};

QTEST_MAIN(TestScreenSize)
#include "tst_screensize.moc"
