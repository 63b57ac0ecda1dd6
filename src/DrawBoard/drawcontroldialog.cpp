/*
 * Builds a small floating palette in code and turns its clicks into signals for colour, slider
 * value, clearing and closing. The pen and mouse buttons also show and hide the parent window,
 * whose visibility decides whether the clear button has an effect. The slots named after widgets
 * are bound by object name at the end of the constructor, so object names and slot names must
 * change together. The window has no frame; the mouse handlers move it instead.
 */
#include "drawcontroldialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>

namespace {

const char* const kPenPlain = "padding: 5px;\t  min-height: 0px; border:2px solid gray; border-radius: 5px;  image: url(:/res/pen_stete.png);  background: none;";
const char* const kMousePlain = "padding: 5px;\t  min-height: 0px; border:2px solid gray; border-radius: 5px;  image: url(:/res/mouse_state.png);  background: none;";

struct Swatch {
    QColor color;
    const char* label;
};

// The order fixes the button numbers. color paints the button and is what gets emitted, while
// label styles the current-colour field, so both must show the same colour.
const Swatch kSwatches[] = {
    { Qt::black, "QLabel { background-color : black;}" },
    { Qt::red, "QLabel { background-color : red;}" },
    { Qt::blue, "QLabel { background-color : blue;}" },
    { QColor("#008000"), "QLabel { background-color : green;}" },
    { QColor("#ffA500"), "QLabel { background-color : #ffA500;}" },
    { Qt::yellow, "QLabel { background-color : yellow;}" },
    { QColor("#b22222"), "QLabel { background-color : #b22222;}" },
    { QColor("#708090"), "QLabel { background-color :#708090 ;}" },
    { Qt::white, "QLabel { background-color : white;}" },
    { QColor("#00ff7f"), "QLabel { background-color : #00ff7f;}" },
};

} // namespace

DrawControlDialog::DrawControlDialog(QWidget* parent)
    : QDialog(parent)
    , parentWindow(parent)
    , dragging(false)
{
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint);
    QScreen* screen = QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->size().width() : 1920;
    // A 1920 pixel screen gives 480 * 0.625 = 300 wide and 180 high. From 1600 on the formula
    // yields at least 250, the width used for narrower screens.
    width_ = screenWidth >= 1600 ? int((screenWidth / 4) * 0.625) : 250;
    height_ = int(width_ * 0.6);
    setFixedSize(width_, height_);
    setWindowTitle("Dialog");

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* widget_title = new QWidget(this);
    widget_title->setObjectName("widget_title");
    auto* titleRow = new QHBoxLayout(widget_title);
    auto* label_icon = new QLabel(widget_title);
    label_icon->setObjectName("label_icon");
    label_icon->setStyleSheet("image: url(:/res/res/icon.png);\nPadding:4px;");
    auto* label_title = new QLabel(widget_title);
    label_title->setObjectName("label_title");
    label_title->setStyleSheet("color: white;");
    auto* btn_hide = new QPushButton(widget_title);
    btn_hide->setObjectName("btn_hide");
    btn_hide->setStyleSheet("image: url(:/res/close.png);");
    titleRow->addWidget(label_icon);
    titleRow->addWidget(label_title, 1);
    titleRow->addWidget(btn_hide);
    layout->addWidget(widget_title);

    auto* widget_center = new QWidget(this);
    widget_center->setObjectName("widget_center");
    auto* center = new QVBoxLayout(widget_center);
    auto* sliderRow = new QHBoxLayout();
    horizontalSlider = new QSlider(Qt::Horizontal, widget_center);
    horizontalSlider->setObjectName("horizontalSlider");
    horizontalSlider->setRange(1, 20);
    // Set before the slots are bound, so no SignalValue goes out; the label therefore gets its own
    // "3".
    horizontalSlider->setValue(3);
    label_slider = new QLabel("3", widget_center);
    label_slider->setObjectName("label_slider");
    label_slider->setAlignment(Qt::AlignCenter);
    sliderRow->addWidget(horizontalSlider, 1);
    sliderRow->addWidget(label_slider);
    center->addLayout(sliderRow);
    auto* toolRow = new QHBoxLayout();
    btn_mouse = new QPushButton(widget_center);
    btn_mouse->setObjectName("btn_mouse");
    btn_mouse->setStyleSheet(kMousePlain);
    btn_pen = new QPushButton(widget_center);
    btn_pen->setObjectName("btn_pen");
    btn_pen->setStyleSheet("image: url(:/res/pen_stete.png); background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5ab0ff, stop:1 #007aff);");
    auto* btn_clear = new QPushButton(widget_center);
    btn_clear->setObjectName("btn_clear");
    btn_clear->setStyleSheet("image: url(:/res/clear.png);");
    toolRow->addWidget(btn_mouse);
    toolRow->addWidget(btn_pen);
    toolRow->addWidget(btn_clear);
    center->addLayout(toolRow);
    auto* colorRow = new QHBoxLayout();
    color_current = new QLabel(widget_center);
    color_current->setObjectName("color_current");
    // Shown without a SignalColor, so a receiver needs red as its own starting colour to match.
    color_current->setStyleSheet("QLabel { background-color : red;}");
    colorRow->addWidget(color_current);
    // Names count from 1, so btn_color_1 belongs to kSwatches[0].
    int index = 1;
    for (const Swatch& swatch : kSwatches) {
        auto* button = new QPushButton(widget_center);
        button->setObjectName(QString("btn_color_%1").arg(index++));
        button->setFlat(true);
        button->setStyleSheet(QString("border: none; background-color: %1;").arg(swatch.color.name()));
        colors << swatch.color;
        connect(button, &QPushButton::clicked, this, &DrawControlDialog::onColorClicked);
        colorRow->addWidget(button);
    }
    center->addLayout(colorRow);
    layout->addWidget(widget_center, 1);
    // Has to come after all children exist and are named; btn_hide and btn_clear are connected
    // nowhere else.
    QMetaObject::connectSlotsByName(this);
}

QPushButton* DrawControlDialog::buttonNamed(const QString& name) const
{
    return findChild<QPushButton*>(name);
}

// Depends on sender(), so it works only as a slot run by a button's signal. btn_color_3 gives 3 -
// 1 = 2, blue; a name without a number gives -1 and is ignored.
void DrawControlDialog::onColorClicked()
{
    const QString name = sender()->objectName();
    const int index = name.mid(QString("btn_color_").size()).toInt() - 1;
    if (index < 0 || index >= colors.size())
        return;
    emit SignalColor(colors.at(index));
    color_current->setStyleSheet(kSwatches[index].label);
}

void DrawControlDialog::on_horizontalSlider_valueChanged(int value)
{
    emit SignalValue(value);
    label_slider->setText(QString::number(value));
}

// Resets both buttons; the caller then restyles the chosen one, so that at most one tool looks
// selected.
void DrawControlDialog::plainToolLooks()
{
    btn_pen->setStyleSheet(kPenPlain);
    btn_mouse->setStyleSheet(kMousePlain);
}

void DrawControlDialog::on_btn_mouse_clicked()
{
    // Emitted whether or not the parent is visible, and before it is hidden.
    emit SignalClear();
    if (parentWindow && parentWindow->isVisible())
        parentWindow->hide();
    plainToolLooks();
    btn_mouse->setStyleSheet("image: url(:/res/mouse_state.png);");
}

void DrawControlDialog::on_btn_pen_clicked()
{
    if (parentWindow && !parentWindow->isVisible())
        parentWindow->show();
    plainToolLooks();
    btn_pen->setStyleSheet("image: url(:/res/pen_stete.png);");
}

void DrawControlDialog::on_btn_clear_clicked()
{
    if (parentWindow && parentWindow->isVisible())
        emit SignalClear();
}

void DrawControlDialog::on_btn_hide_clicked()
{
    // click() runs on_btn_pen_clicked() at once, so a hidden parent is shown again and the pen is
    // selected before SignalClose goes out.
    btn_pen->click();
    hide();
    emit SignalClose();
}

void DrawControlDialog::keyPressEvent(QKeyEvent* event)
{
    // Swallows keys, so Escape does not close the dialog as QDialog would.
    event->accept();
}

void DrawControlDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Cursor distance from the window's corner: window at (100, 50) and press at (130, 60)
        // give (30, 10); moving the cursor to (200, 90) then puts the window at (170, 80).
        dragOffset = event->globalPos() - pos();
        dragging = true;
    }
}

void DrawControlDialog::mouseMoveEvent(QMouseEvent* event)
{
    // A move event's button() names no button, so the held ones are read from buttons().
    if (dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPos() - dragOffset);
}

void DrawControlDialog::mouseReleaseEvent(QMouseEvent* event)
{
    Q_UNUSED(event)
    dragging = false;
}
