// The full-screen annotation window: palette and re-open button sizes on a narrow screen,
// and what the palette's buttons do to the drawing surface and the windows.
#include "DrawBoard/drawcontroldialog.h"
#include "DrawBoard/drawwindow.h"
#include "DrawBoard/openwindow.h"
#include "DrawBoard/scribblearea.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

// The tests reach the palette, the surface and the re-open button through DrawWindow's accessors
// and press real buttons, so the signal connections between them are tested as well. Each test has
// a new window, since colour, width and visibility carry over from step to step.
class TestDrawWindow : public QObject
{
    Q_OBJECT

private slots:
    void sizesOnANarrowScreen();
    void paletteDrivesTheSurface();
    void putAwayAndBringBack();
};

void TestDrawWindow::sizesOnANarrowScreen()
{
    // The offscreen platform's screen is 800 pixels wide.
    DrawWindow window;
    QCOMPARE(window.palette()->size(), QSize(250, 150));
    QCOMPARE(window.reopenButton()->size(), QSize(60, 60));
}

void TestDrawWindow::paletteDrivesTheSurface()
{
    DrawWindow window;
    DrawControlDialog* palette = window.palette();
    QSignalSpy colors(palette, &DrawControlDialog::SignalColor);
    // click() works on an enabled button even while its window is hidden, so neither window has to
    // be shown for this part.
    palette->buttonNamed("btn_color_4")->click();
    QCOMPARE(colors.count(), 1);
    // The colour name green in a style sheet is #008000, not the brighter Qt::green, so the swatch
    // and the pen agree.
    QCOMPARE(colors.first().at(0).value<QColor>(), QColor("#008000"));
    QCOMPARE(palette->color_current->styleSheet(), QString("QLabel { background-color : green;}"));
    QCOMPARE(window.surface()->penColorValue(), QColor("#008000"));
    palette->horizontalSlider->setValue(20);
    QCOMPARE(window.surface()->penWidthValue(), 20);
    QCOMPARE(palette->label_slider->text(), QString("20"));
    // A width of 0 is ignored and the pen keeps the 20 set by the slider.
    window.penWidth(0);
    QCOMPARE(window.surface()->penWidthValue(), 20);
    // Clear does nothing while the overlay is hidden.
    QSignalSpy clears(palette, &DrawControlDialog::SignalClear);
    palette->buttonNamed("btn_clear")->click();
    QCOMPARE(clears.count(), 0);
    window.show();
    palette->buttonNamed("btn_clear")->click();
    QCOMPARE(clears.count(), 1);
}

void TestDrawWindow::putAwayAndBringBack()
{
    DrawWindow window;
    window.show();
    window.palette()->show();
    // One click has three effects: both windows go and the re-open button appears. The click
    // further down has to undo exactly these.
    window.palette()->buttonNamed("btn_hide")->click();
    QVERIFY(!window.isVisible());
    QVERIFY(!window.palette()->isVisible());
    QVERIFY(window.reopenButton()->isVisible());
    window.reopenButton()->pushButton->click();
    QVERIFY(window.isVisible());
    QVERIFY(window.palette()->isVisible());
    QVERIFY(!window.reopenButton()->isVisible());
}

QTEST_MAIN(TestDrawWindow)
#include "tst_drawwindow.moc"
