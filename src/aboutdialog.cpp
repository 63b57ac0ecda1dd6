/*
 * Shows a frameless window with the program's version and an update button that opens a message.
 * The constructor scales window and fonts to the primary screen, then follows the compositing
 * watch: setShadowShown switches between a soft shadow in a see-through margin and a plain border.
 * Whether the shadow effect is enabled is the one record of that state, and painting reads it too.
 */
#include "aboutdialog.h"
#include "ui_aboutdialog.h"

#include "dialogpictures.h"
#include "common.h"
#include "compositingwatch.h"
#include "dialogdrag.h"
#include "dialogpublic.h"
#include "version.h"

#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace {

const int kBaseWidth = 380;
const int kBaseHeight = 410;
const double kScreenWidthShare = 0.197;
const int kFontWeight = 50;
// The see-through margin the shadow is drawn in, and without it the border's width and colour.
const int kShadowMargin = 10;
const int kBorderWidth = 1;
const QColor kBorder(204, 204, 204);

} // namespace

Aboutdialog::Scale Aboutdialog::scaleForScreenWidth(int screenWidth)
{
    // A share of the screen width, but at least the base size: 1920 gives 378, so the window stays
    // 380 by 410 with factor 1, while 2560 gives 504 by 543 and a factor near 1.33. A width of 0,
    // when there is no screen, also ends at the base size.
    const double scaled = screenWidth * kScreenWidthShare;
    const int width = scaled > kBaseWidth ? int(scaled) : kBaseWidth;
    const int height = int((width * kBaseHeight) / double(kBaseWidth));
    return Scale{width, height, float(width / double(kBaseWidth))};
}

Aboutdialog::Aboutdialog(QWidget* parent)
    : QDialog(parent)
    , dragging(false)
    , ui(new Ui::Aboutdialog)
    , messageDialog(nullptr)
    , shadow(nullptr)
{
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    initDialogPictures();
    ui->setupUi(this);
    ui->label_4->setText(QStringLiteral(TOLVEKCAST_VERSION));

    // Made without a parent, so the destructor has to delete it.
    messageDialog = new DialogPublic;

    ui->pushButton_3->hide();
    ui->pushButton_4->hide();
    ui->widget_2->hide();

    shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(20);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.7));
    shadow->setOffset(0, 0);
    setGraphicsEffect(shadow);

    int screenWidth = 0;
    if (QScreen* screen = QGuiApplication::primaryScreen())
        screenWidth = screen->geometry().width();
    const Scale scale = scaleForScreenWidth(screenWidth);
    resize(scale.width, scale.height);

    const struct
    {
        QWidget* widget;
        int base;
    } fonts[] = {
        {ui->label, 16},        {ui->label_3, 18},      {ui->label_4, 12}, {ui->updateButton, 12},
        {ui->pushButton_3, 12}, {ui->pushButton_4, 12}, {ui->label_5, 12}, {ui->label_6, 12},
    };
    // Sizes are cut to whole pixels: base 16 in a window 504 wide gives 21.
    for (const auto& f : fonts)
        setFontPixelSize(f.widget, int(scale.factor * f.base), kFontWeight);

    CompositingWatch* compositing = CompositingWatch::instance();
    connect(compositing, &CompositingWatch::compositingChanged, this, &Aboutdialog::setShadowShown);
    // A new effect is enabled, so this call changes nothing while the desktop composites and
    // otherwise switches to the border.
    setShadowShown(compositing->isCompositing());
}

Aboutdialog::~Aboutdialog()
{
    delete messageDialog;
    delete ui;
}

void Aboutdialog::on_btn_about_close_clicked()
{
    close();
}

void Aboutdialog::on_updateButton_clicked()
{
    // The message window has no parent, so move() takes screen coordinates. If it is 300 wide and
    // this one 380, it starts 40 pixels in.
    const QRect box = geometry();
    const int x = box.x() + (width() - messageDialog->width()) / 2;
    const int y = box.y() + (height() - messageDialog->height()) / 2;
    messageDialog->move(x, y);
    messageDialog->showMessagePage(tr("This is the latest version"), QString());
}

void Aboutdialog::setShadowShown(bool shown)
{
    // The size below changes by a difference, so a repeated call with the same state must not get
    // that far.
    if (shown == shadow->isEnabled())
        return;
    shadow->setEnabled(shown);
    // Without the shadow the panel sits inside a border of the window's own.
    const int margin = shown ? kShadowMargin : kBorderWidth;
    layout()->setContentsMargins(margin, margin, margin, margin);
    // Each side's margin changes by 10 - 1 = 9, so the window changes by 18 and the panel keeps
    // its size: 380 by 410 becomes 362 by 392 without the shadow.
    const int change = shown ? 2 * (kShadowMargin - kBorderWidth) : -2 * (kShadowMargin - kBorderWidth);
    resizeAroundCentre(this, size() + QSize(change, change));
    update();
}

bool Aboutdialog::isShadowShown() const
{
    return shadow->isEnabled();
}

void Aboutdialog::paintEvent(QPaintEvent* event)
{
    if (shadow->isEnabled()) {
        QDialog::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    painter.setPen(kBorder);
    // A one-pixel pen draws the right and bottom edges just outside the rectangle, so it is made
    // one smaller to keep them visible.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void Aboutdialog::mousePressEvent(QMouseEvent* event)
{
    dialogDragPress(this, event, dragging, dragOffset);
}

void Aboutdialog::mouseMoveEvent(QMouseEvent* event)
{
    dialogDragMove(this, event, dragging, dragOffset);
}
