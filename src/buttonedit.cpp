/*
 * Lays a flat icon button over the right end of a line edit and connects its click to emptying the
 * text. A layout on the edit itself places the button, and a text margin as wide as the button
 * keeps the space free.
 */
#include "buttonedit.h"

#include "dialogpictures.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>

namespace {

const int buttonPadding = 3;

} // namespace

ButtonEdit::ButtonEdit(QWidget* parent)
    : QLineEdit(parent)
{
    initDialogPictures();
    const QIcon icon(QStringLiteral(":/res/ic_window_clear_normal.png"));
    clearButton = new QPushButton;
    clearButton->setStyleSheet(QStringLiteral("width:30px;height:50px;"));
    clearButton->setIcon(icon);
    clearButton->setSizePolicy(QSizePolicy::Fixed, clearButton->sizePolicy().verticalPolicy());
    // The icon's width plus the padding on both sides: an icon 16 wide gives 16 + 2 * 3 = 22.
    clearButton->setFixedWidth(clearButton->iconSize().width() + 2 * buttonPadding);
    clearButton->setFlat(true);
    connect(clearButton, &QPushButton::clicked, this, &ButtonEdit::LineEditclear);
    // A click leaves the keyboard focus in the edit, so typing can go on at once.
    clearButton->setFocusPolicy(Qt::NoFocus);
    clearButton->setCursor(Qt::ArrowCursor);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    // Makes the edit the button's parent, which is why the button was created without one and
    // needs no delete.
    layout->addWidget(clearButton);
    layout->setAlignment(Qt::AlignRight);

    setTextMargins(0, 0, clearButton->width(), 0);
}

void ButtonEdit::fitButtonToText()
{
    clearButton->setSizePolicy(QSizePolicy::Fixed, clearButton->sizePolicy().verticalPolicy());
    clearButton->setFixedWidth(QFontMetrics(font()).horizontalAdvance(clearButton->text()) + 2 * buttonPadding);
}

void ButtonEdit::LineEditclear()
{
    clear();
}
