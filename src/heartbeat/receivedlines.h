#ifndef RECEIVEDLINES_H
#define RECEIVEDLINES_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <deque>

// The receiver's lines that the control channel has read and not yet handled, in the order
// they came, each with the number of the read it came in (a "stopCast" or a
// "disconnectClient" ends the handling of its own read). A line is parsed when it is first
// looked at; lines that are no JSON object are dropped then.
//
// Plain value object: used by one thread at a time (the control channel's).
class ReceivedLines
{
public:
    struct Line {
        QJsonObject object;
        quint64 read = 0;
    };

    // The complete lines of one read, joined by line feeds.
    void appendRead(const QString& lines);
    // The first line that is a JSON object, or nullptr when none is left. The object may be
    // changed in place (a folded key taken out) before it is taken.
    QJsonObject* front();
    Line takeFront();
    // Drops what is left of the given read.
    void dropRead(quint64 read);
    // Whether a line after the first holds an invitation that will be examined: no line
    // between them ends its read ("stopCast", "disconnectClient"), and the later one does
    // not end before its invitation ("disconnectClient" is examined first).
    bool laterInvitationBeforeStop();
    void clear();
    bool isEmpty() const { return m_lines.empty(); }
    // The bytes of the lines still held, as received.
    qint64 bytes() const { return m_bytes; }

private:
    struct Entry {
        QByteArray text; // emptied once parsed
        int size = 0;    // bytes as received
        quint64 read = 0;
        bool parsed = false;
        bool isObject = false;
        QJsonObject object;
    };

    // Parses the entry once; whether it is a JSON object.
    static bool parse(Entry& entry);
    void popFront();

    std::deque<Entry> m_lines;
    qint64 m_bytes = 0;
    quint64 m_reads = 0;
    // laterInvitationBeforeStop goes on from here: the lines before it hold neither.
    std::size_t m_scanned = 1;
};

#endif // RECEIVEDLINES_H
