/*
 * Joins the tail of earlier reads with new bytes into whole lines; between calls, either m_pending
 * holds a partial line within the limit, or m_discarding is set and m_pending is empty.
 */
#include "linebuffer.h"

LineBuffer::LineBuffer(int maxLineBytes)
    : m_maxLineBytes(maxLineBytes)
{
}

QList<QByteArray> LineBuffer::feed(const QByteArray& bytes, int* dropped)
{
    QList<QByteArray> lines;
    int droppedHere = 0;
    int start = 0;
    for (;;) {
        const int lineFeed = bytes.indexOf('\n', start);
        if (lineFeed < 0)
            break;
        const qint64 length = lineFeed - start;
        if (m_discarding) {
            // This line feed ends a line that was already counted as dropped when skipping began.
            m_discarding = false;
        } else if (qint64(m_pending.size()) + length > m_maxLineBytes) {
            ++droppedHere;
        } else {
            m_pending.append(bytes.constData() + start, int(length));
            lines.append(m_pending);
        }
        m_pending.clear();
        start = lineFeed + 1;
    }

    const qint64 rest = bytes.size() - start;
    if (!m_discarding && rest > 0) {
        // With a limit of 4, "abc" pending and "de" left make 5: the line is given up before its
        // line feed arrives.
        if (qint64(m_pending.size()) + rest > m_maxLineBytes) {
            m_pending.clear();
            m_discarding = true;
            ++droppedHere;
        } else {
            m_pending.append(bytes.constData() + start, int(rest));
        }
    }
    if (dropped)
        *dropped = droppedHere;
    return lines;
}

void LineBuffer::clear()
{
    m_pending.clear();
    m_discarding = false;
}
