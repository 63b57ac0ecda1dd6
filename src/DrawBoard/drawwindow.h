#ifndef DRAWWINDOW_H
#define DRAWWINDOW_H

#include <QColor>
#include <QMainWindow>

class DrawControlDialog;
class OpenWindow;
class ScribbleArea;

// A transparent window over the whole primary screen to draw on locally (nothing goes to
// the receiver), with its floating palette and the button that brings it back. It
// ignores close requests and keys: it is put away through the palette.
//
// GUI thread only.
class DrawWindow : public QMainWindow
{
    Q_OBJECT

public:
    DrawWindow();

    ScribbleArea* surface() const { return area; }
    DrawControlDialog* palette() const { return control; }
    OpenWindow* reopenButton() const { return reopen; }
    // Places the palette and the re-open button at the top right and shows the button.
    void placeTools();
    // Clears, hides the overlay, resets the palette to the pen and hides the tools.
    void putAway();

public slots:
    void penColor(QColor newColor);
    void penWidth(int width);
    void open_click();
    void close_click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ScribbleArea* area;
    DrawControlDialog* control;
    OpenWindow* reopen;
};

#endif // DRAWWINDOW_H
