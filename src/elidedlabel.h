#ifndef ELIDEDLABEL_H
#define ELIDEDLABEL_H

#include <QLabel>

// A one-line label for text that comes from outside the program, such as a receiver's
// name: it shows the text elided at the end to the width its layout gives it. Only the first
// 256 characters are ever measured or shown (no label is that wide), so that what the label
// costs does not grow with the text. The text
// claims at most widestClaim pixels of width from the layout (by default nothing beyond an
// ellipsis), so a long text never pushes its neighbours further or widens the window.
//
// setText hides QLabel::setText: the forms' generated code and the callers, which hold an
// ElidedLabel*, come here. Rich text (a form's placeholder) is shown as QLabel shows it.
//
// Threads: GUI thread.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    void setText(const QString& text);
    // The text as given; text() is what the label shows.
    QString fullText() const { return m_fullText; }
    // Up to this width (text only, in pixels) a text makes the label wider than its
    // layout's share; a longer one is elided there.
    void setWidestClaim(int pixels);

    // The text on one line (line breaks as blanks), elided at the end to width pixels in
    // the font: for receiver text that goes into a longer, wrapped message.
    static QString elided(const QString& text, const QFont& font, int width);
    // The width a label has for its text, known even before its window was first shown
    // and on a page its stack does not show yet (its ancestors are laid out for it, top
    // down, each page as its stack will show it). It polishes the label: a style sheet may
    // set the font then, so read the font to measure with after this call.
    static int room(QLabel* label);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool isPlain(const QString& text) const;
    // Measures the whole text on one line, once per text and font: the hints and the fitting
    // all need that width.
    void measure();
    void showFitting();
    // The hint for a text width pixels wide: QLabel's height for the shown text, and what
    // the label takes beside its text, whatever text it shows now.
    QSize hintWithTextWidth(const QSize& shownHint, int width) const;

    QString m_fullText;
    int m_naturalWidth = 0;
    int m_widestClaim = 0;
};

#endif // ELIDEDLABEL_H
