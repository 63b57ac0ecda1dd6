#include "elidedlabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLayout>
#include <QStackedWidget>
#include <QTextDocument>

namespace {

// No label of the program is wide enough to show more characters than this, even in the
// narrowest glyphs (a few pixels each). Texts come from the network and may be tens of
// thousands of characters long; measuring all of them would make every setText, size hint
// and resize cost as much as the text is long, so only this much is measured and shown, and
// a longer text is cut here and marked with an ellipsis, as eliding would show it anyway.
const int kMeasuredChars = 256;

// A label of one line: line breaks in the text show as blanks.
QString oneLine(const QString& whole)
{
    QString text = whole;
    if (whole.size() > kMeasuredChars) {
        // Not between the two halves of a character outside the basic plane.
        const bool split = whole.at(kMeasuredChars - 1).isHighSurrogate();
        text = whole.left(kMeasuredChars - (split ? 1 : 0)) + QChar(0x2026);
    }
    for (QChar& c : text) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return text;
}

// The width a label draws its text in.
int textRoom(const QLabel* label)
{
    return label->contentsRect().width() - 2 * label->margin() - qMax(label->indent(), 0);
}

// A stack lays out only the page it shows: a page it shows later keeps whatever size it had
// (a page never shown, the 640 x 480 of a new widget) until then, and gets the shown page's
// rectangle when it comes to the front. It gets that rectangle now.
void sizeAsShown(QWidget* page)
{
    auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
    if (!stack || stack->indexOf(page) < 0)
        return;
    QWidget* shown = stack->currentWidget();
    if (shown && shown != page)
        page->setGeometry(shown->geometry());
}

// The line elided to width, its width in the metrics' font being natural.
QString elidedLine(const QString& line, int natural, const QFontMetrics& metrics, int width)
{
    // Measured as the size hints measure it: a text exactly as wide as its room shows whole.
    if (natural <= width)
        return line;
    return metrics.elidedText(line, Qt::ElideRight, qMax(width, 0));
}

} // namespace

ElidedLabel::ElidedLabel(QWidget* parent)
    : QLabel(parent)
{
}

QString ElidedLabel::elided(const QString& text, const QFont& font, int width)
{
    const QString line = oneLine(text);
    const QFontMetrics metrics(font);
    return elidedLine(line, metrics.horizontalAdvance(line), metrics, width);
}

int ElidedLabel::room(QLabel* label)
{
    QList<QWidget*> ancestors;
    for (QWidget* widget = label->parentWidget(); widget; widget = widget->parentWidget())
        ancestors.prepend(widget);
    for (QWidget* widget : ancestors) {
        widget->ensurePolished();
        sizeAsShown(widget);
        if (widget->layout())
            widget->layout()->activate();
    }
    label->ensurePolished();
    sizeAsShown(label);
    return textRoom(label);
}

void ElidedLabel::setText(const QString& text)
{
    m_fullText = text;
    if (!isPlain(text)) {
        QLabel::setText(text);
        return;
    }
    measure();
    showFitting();
    // The hint follows the whole text, not the part shown.
    updateGeometry();
}

bool ElidedLabel::isPlain(const QString& text) const
{
    return textFormat() == Qt::PlainText || (textFormat() == Qt::AutoText && !Qt::mightBeRichText(text));
}

void ElidedLabel::measure()
{
    m_naturalWidth = fontMetrics().horizontalAdvance(oneLine(m_fullText));
}

void ElidedLabel::showFitting()
{
    QLabel::setText(elidedLine(oneLine(m_fullText), m_naturalWidth, fontMetrics(), textRoom(this)));
}

void ElidedLabel::setWidestClaim(int pixels)
{
    m_widestClaim = qMax(pixels, 0);
    updateGeometry();
}

QSize ElidedLabel::hintWithTextWidth(const QSize& shownHint, int width) const
{
    if (!isPlain(m_fullText))
        return shownHint;
    // What the label takes beside its text (margins, indent) is the width less the room,
    // not QLabel's hint less the shown text: the shown text follows the width the layout
    // gives, and QLabel measures it a pixel apart from horizontalAdvance for some texts, so
    // a hint that followed it could make the layout give another width, elide again, and
    // take turns between two widths for as long as the label is shown.
    return QSize(width + this->width() - textRoom(this), shownHint.height()).expandedTo(minimumSize());
}

// Preferred: the whole text, but no wider than the claim or the width the label has, so
// that even a layout without stretch factors never squeezes the neighbours for it.
QSize ElidedLabel::sizeHint() const
{
    return hintWithTextWidth(QLabel::sizeHint(), qMin(m_naturalWidth, qMax(m_widestClaim, width())));
}

// Least: the whole text up to the claim, else an ellipsis; the layout never has to grow
// the window for the text.
QSize ElidedLabel::minimumSizeHint() const
{
    const int least = qMax(m_widestClaim, fontMetrics().horizontalAdvance(QChar(0x2026)));
    return hintWithTextWidth(QLabel::minimumSizeHint(), qMin(m_naturalWidth, least));
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    if (isPlain(m_fullText))
        showFitting();
}

void ElidedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    // A style sheet sets the font after the text: the shown part is measured again.
    if ((event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        && isPlain(m_fullText)) {
        measure();
        showFitting();
        updateGeometry();
    }
}
