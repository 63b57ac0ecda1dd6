#ifndef MIRRORSTATEPARSER_H
#define MIRRORSTATEPARSER_H

#include <QByteArray>

// Finds the receiver's mirror-state keywords in the text of the mirror-state channel.
//
// The receiver writes bare keywords with no framing, so TCP may hand one over in two
// reads. The parser keeps the end of a read that could be the start of a keyword and puts
// it in front of the next read: a keyword split across reads is found once, whole. Only
// such a beginning is kept (at most one keyword length less one byte), so a keyword that
// was complete in one read is never found again in the next.
//
// Plain value object: used by one thread at a time.
class MirrorStateParser
{
public:
    enum Keyword {
        NoKeyword,
        StopMirror,       // "STOP_MIRROR"
        DisconnectMirror, // "DISCONNECT_MIRROR"
        PauseMirror,      // "PAUSE_MIRROR"
        ResumeMirror,     // "RESUME_MIRROR"
    };

    // Adds one read; returns the block to examine (the kept beginning followed by the
    // read) when it holds a keyword, else an empty block.
    QByteArray feed(const QByteArray& read);
    // The keyword that acts on a block: the first of STOP, DISCONNECT, PAUSE, RESUME that
    // the block contains (case-sensitive), whatever their positions in it.
    static Keyword firstKeyword(const QByteArray& block);

    int carriedBytes() const { return m_carry.size(); }

private:
    QByteArray m_carry;
};

#endif // MIRRORSTATEPARSER_H
