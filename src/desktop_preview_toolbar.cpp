/*
 * Builds the button column and turns presses into hints, holding back what the draw mode forbids.
 * Four buttons share onClicked, while the checkable draw button has its own slot. Besides the
 * mode, drawOn remembers that the draw button was switched on, so that a change to mode 1 knows
 * there is a drawing to close. Hints reach receivers on the same thread synchronously, so the
 * window has acted on one by the time emit returns.
 */
#include "desktop_preview_toolbar.h"

#include "QsLog.h"
#include "dialogpublic.h"

#include <QDebug>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char* const kPenStyle = "border-image: url(:/res/preview/icon_right_panel_pen.png);";
const char* const kPenOnStyle = "border-image: url(:/res/preview/icon_right_panel_pen_bg.png);";

QPushButton* makeButton(QWidget* parent, const char* name, const char* style)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setText(QString());
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    button->setMinimumSize(0, 0);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(style);
    return button;
}

} // namespace

desktop_preview_toolbar::desktop_preview_toolbar(QWidget* parent)
    : QWidget(parent)
    , drawMode(-1)
    , drawOn(false)
    , parentWindow(parent)
{
    if (objectName().isEmpty())
        setObjectName("desktop_preview_toolbar");
    resize(77, 400);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setMinimumSize(0, 0);
    // A QWidget subclass paints its style sheet background when this attribute is set; without it
    // the translucent black would be missing.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet("background-color: rgba(0, 0, 0,0.3);\n");
    verticalLayout_2 = new QVBoxLayout(this);
    verticalLayout_2->setObjectName("verticalLayout_2");
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    verticalLayout = new QVBoxLayout();
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    btnHome = makeButton(this, "btnHome",
        "QPushButton{image: url(:/res/preview/icon_home_right_panel.png);border-radius:0;}\nQPushButton:pressed{\nimage:url(:/res/preview/icon_home_right_panel_pressed.png);\n}\n");
    btnBack = makeButton(this, "btnBack",
        "QPushButton{image: url(:/res/preview/icon_right_panel_back.png);border-radius:0;}\nQPushButton:pressed{\nimage:url(:/res/preview/icon_right_panel_back_pressed.png);\n}\n");
    btnDraw = makeButton(this, "btnDraw", kPenStyle);
    btnDraw->setCheckable(true);
    btnClear = makeButton(this, "btnClear", "\nborder-image: url(:/res/preview/icon_delete.png);\n");
    btnClose = makeButton(this, "btnClose",
        "QPushButton{image: url(:/res/preview/icon_arrow_right.png);border-radius:0;}\n\nQPushButton:pressed{\nimage:url(:/res/preview/icon_arrow_right_pressed.png);\n}");
    for (QPushButton* b : { btnHome, btnBack, btnDraw, btnClear, btnClose })
        verticalLayout->addWidget(b);
    verticalLayout_2->addLayout(verticalLayout);
    setWindowTitle(tr("Form"));
    // Connects btnDraw to on_btnDraw_clicked by object name, so the button must exist by now and
    // keep that name. This is why it is absent from the connections below.
    QMetaObject::connectSlotsByName(this);

    messageDialog = new DialogPublic(nullptr);
    setMenuChecked(16);
    connect(btnClose, SIGNAL(clicked()), this, SLOT(onClicked()));
    connect(btnHome, SIGNAL(clicked()), this, SLOT(onClicked()));
    connect(btnBack, SIGNAL(clicked()), this, SLOT(onClicked()));
    connect(btnClear, SIGNAL(clicked()), this, SLOT(onClicked()));
}

desktop_preview_toolbar::~desktop_preview_toolbar()
{
    delete messageDialog;
}

void desktop_preview_toolbar::onClicked()
{
    auto* button = qobject_cast<QPushButton*>(sender());
    QLOG_DEBUG() << "button clicked " << (button ? button->objectName() : QString());
    if (!button)
        return;
    // Close is handled ahead of the mode test, so the toolbar can be put away in watch-only mode.
    if (button == btnClose) {
        emit onMenuClicked(4);
        return;
    }
    int hint = 0;
    if (button == btnHome)
        hint = 2;
    else if (button == btnBack)
        hint = 1;
    else if (button == btnClear)
        hint = 20;
    else
        return;
    if (drawMode == 1) {
        showDisabledMessage(messageDialog);
        return;
    }
    emit onMenuClicked(hint);
}

void desktop_preview_toolbar::on_btnDraw_clicked(bool checked)
{
    if (drawMode == 1) {
        showDisabledMessage(messageDialog);
        return;
    }
    if (checked) {
        btnDraw->setStyleSheet(kPenOnStyle);
        emit onMenuClicked(8);
        drawOn = true;
    } else {
        btnDraw->setStyleSheet(kPenStyle);
        emit onMenuClicked(16);
        drawOn = false;
    }
}

void desktop_preview_toolbar::setDrawMode(int mode)
{
    if (mode != drawMode) {
        drawMode = mode;
        qDebug() << "closeDraw is " << drawMode;
    }
    // Mode 1 arriving while drawOn is set tells the user and closes the drawing through the same
    // hint as a click. With drawOn clear the mode is just stored, and later clicks are refused.
    if (drawMode == 1 && drawOn) {
        showDisabledMessage(messageDialog);
        btnDraw->setStyleSheet(kPenStyle);
        emit onMenuClicked(16);
    }
}

void desktop_preview_toolbar::setMenuChecked(int hint)
{
    // setChecked emits toggled but not clicked, so this moves the check mark without sending a
    // hint back to the caller. Values other than 8 and 16 leave it as it is.
    if (hint == 16)
        btnDraw->setChecked(false);
    else if (hint == 8)
        btnDraw->setChecked(true);
}

void desktop_preview_toolbar::setDrawing(bool on)
{
    // The window passes false when it is closed, so that a later mode 1 does not announce the end
    // of a drawing that is gone.
    drawOn = on;
}

void desktop_preview_toolbar::showDisabledMessage(DialogPublic* dialog)
{
    if (!dialog)
        return;
    // Centred on the window: one of 960 by 540 at (480, 270) puts a dialog of 400 by 200 at (760,
    // 440).
    const QRect window = parentWindow ? parentWindow->geometry() : QRect();
    dialog->move(window.x() + (window.width() - dialog->width()) / 2,
        window.y() + (window.height() - dialog->height()) / 2);
    dialog->showMessagePage(tr("Server has disabled this feature!"), QString());
}
