#ifndef LINEBUFFER_H
#define LINEBUFFER_H

#include <QByteArray>
#include <QList>

// Cuts the bytes of a stream into lines at each line feed. The bytes after the last line
// feed of a read wait for the next read, so a line that TCP delivers in pieces comes out
// once and whole (a UTF-8 character cut by a read boundary too). The wait is bounded: a
// line longer than the limit is dropped, together with the rest of it up to its line feed,
// instead of growing the buffer with whatever the peer sends.
//
// Plain value object: used by one thread at a time.
class LineBuffer
{
public:
    static const int kDefaultMaxLineBytes = 64 * 1024;

    explicit LineBuffer(int maxLineBytes = kDefaultMaxLineBytes);

    // Adds the bytes of one read; returns the lines completed by them, in order, without
    // their line feeds. *dropped (when given) receives how many over-long lines this read
    // gave up on.
    QList<QByteArray> feed(const QByteArray& bytes, int* dropped = nullptr);
    // Forgets a partial line (the connection it came from is gone).
    void clear();
    int pendingBytes() const { return m_pending.size(); }

private:
    QByteArray m_pending;
    // Set while the rest of an over-long line is being skipped up to its line feed.
    bool m_discarding = false;
    int m_maxLineBytes;
};

#endif // LINEBUFFER_H
