#ifndef TESTS_CASTVIEW_DECODERORACLE_H
#define TESTS_CASTVIEW_DECODERORACLE_H

#include "SequenceParameterSet.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct AVCodecContext;

// The linked H.264 decoder itself as the judge of what a stream asks of it. A fresh decoder
// (opened as castview opens its own: low delay, units as parts of pictures) takes the codec
// configuration and the packets; its get_format callback records every picture shape the
// decoder is about to set up and refuses it, so that nothing is allocated for it. The
// decoder's log tells whether it read a sequence parameter set again in other ways after
// its first reading failed, and which of its readings of each sequence parameter set it kept
// (its debug output names what it kept: "sps:..." lines).
//
// Threads: one at a time (the log hook is the process's).
class DecoderOracle
{
public:
    struct Shape
    {
        int codedWidth = 0;
        int codedHeight = 0;
        int width = 0;
        int height = 0;
        int refs = 0;
        int pictureBytes = 0; // of one picture in the decoder's own (software) pixel format
    };

    // One sequence parameter set the decoder kept, in castview's terms: its profile, level,
    // sizes, cropping, chroma format, bit depth and reference and reordering counts (the
    // decoder does not keep max_dec_frame_buffering: -1).
    struct Kept
    {
        cv::SequenceParameterSet::Reading reading = cv::SequenceParameterSet::Reading::AsItStands;
        cv::SequenceParameterSet sps;
    };

    explicit DecoderOracle(const QByteArray& config = QByteArray(), bool explode = false);
    ~DecoderOracle();

    bool isOpen() const { return context != nullptr; }
    void send(const QByteArray& packet);
    const QList<Shape>& shapes() const { return announced; }
    bool readAgain() const;
    // The sequence parameter sets the decoder kept from what it took last (the configuration
    // while opening, or the last packet), in order. Which reading it kept is told from the
    // lines it wrote for that input alone, so an input should hold one sequence parameter set
    // when that matters (after a unit it cannot read at all, the next one's first reading
    // would pass for a later one).
    const QList<Kept>& kept() const { return lastKept; }
    // Sets kept from the third reading, past their end, since the oracle was made.
    int keptPastTheirEnd() const { return keptPastTheEnd; }
    // What a reading says, for comparing the decoder's with castview's.
    static QString describe(cv::SequenceParameterSet::Reading reading, const cv::SequenceParameterSet& sps);

    // A sequence parameter set with what makes the decoder set its pictures up: for every
    // parameter set id a picture parameter set and an IDR slice header. The slice headers
    // are all one bits after the picture parameter set id, which parse whatever lengths the
    // sequence parameter set gives the fields (every ue(v) reads 0, every flag 1).
    static QByteArray activating(const QByteArray& spsNal);
    // Its parts: a picture parameter set of that id for the sequence parameter set of the
    // same id, and an IDR slice header of all one bits for it.
    static QByteArray pictureParameterSet(int id);
    static QByteArray idrSlice(int ppsId);
    // What the decoder makes of one sequence parameter set on its own; empty when it sets
    // up no pictures for it.
    static QList<Shape> shapesOf(const QByteArray& spsNal, bool* readAgain);
    // Whether the preview's bounds allow the shape (DecoderLimits: the sides, and the
    // reference pictures the decoder keeps at its size).
    static bool withinBounds(const Shape& shape);

    // The oracle's own record of a shape (called from the decoder's get_format).
    void announce(const Shape& shape) { announced << shape; }

private:
    void takeLog();

    AVCodecContext* context = nullptr;
    QList<Shape> announced;
    QList<Kept> lastKept;
    int keptPastTheEnd = 0;
};

#endif // TESTS_CASTVIEW_DECODERORACLE_H
