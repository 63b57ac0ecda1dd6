#include "elidedlabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLayout>
#include <QStackedWidget>
#include <QTextDocument>

namespace {

// A label of one line: line breaks in the text show as blanks.
QString oneLine(QString text)
{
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

// Characters beyond the width in pixels that are shaped to tell whether a text is wider:
// only marks and joiners are narrower than a pixel.
const int kSpareCharacters = 64;

// The start of a line that decides how it is elided to width pixels, when it is wider than
// them; otherwise the whole line. Shaping costs time by the character, and a peer's text
// may be tens of kilobytes.
QString decidingStart(const QFontMetrics& metrics, const QString& line, int width)
{
    const int length = qMax(width, 0) + kSpareCharacters;
    if (line.size() > length) {
        const QString start = line.left(length);
        if (metrics.horizontalAdvance(start) > width)
            return start;
    }
    return line;
}

// The width of a line where it is at most limit pixels; above limit otherwise.
int advanceUpTo(const QFontMetrics& metrics, const QString& line, int limit)
{
    return metrics.horizontalAdvance(decidingStart(metrics, line, limit));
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
    const QString start = decidingStart(metrics, line, width);
    // Measured as the size hints measure it: a text exactly as wide as its room shows whole.
    if (start.size() == line.size() && metrics.horizontalAdvance(line) <= width)
        return line;
    return metrics.elidedText(start, Qt::ElideRight, qMax(width, 0));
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
    showFitting();
    // The hint follows the whole text, not the part shown.
    updateGeometry();
}

bool ElidedLabel::isPlain(const QString& text) const
{
    return textFormat() == Qt::PlainText || (textFormat() == Qt::AutoText && !Qt::mightBeRichText(text));
}

void ElidedLabel::showFitting()
{
    QLabel::setText(elided(m_fullText, font(), textRoom(this)));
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
    QSize hint = shownHint;
    hint.rwidth() += width - fontMetrics().horizontalAdvance(text());
    return hint;
}

// Preferred: the whole text, but no wider than the claim or the width the label has, so
// that even a layout without stretch factors never squeezes the neighbours for it.
QSize ElidedLabel::sizeHint() const
{
    const int widest = qMax(m_widestClaim, width());
    const int natural = advanceUpTo(fontMetrics(), oneLine(m_fullText), widest);
    return hintWithTextWidth(QLabel::sizeHint(), qMin(natural, widest));
}

// Least: the whole text up to the claim, else an ellipsis; the layout never has to grow
// the window for the text.
QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    const int least = qMax(m_widestClaim, metrics.horizontalAdvance(QChar(0x2026)));
    const int natural = advanceUpTo(metrics, oneLine(m_fullText), least);
    return hintWithTextWidth(QLabel::minimumSizeHint(), qMin(natural, least));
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
        showFitting();
        updateGeometry();
    }
}
