// The cast session's reading of replies over the wider family of receivers: the input chooses a
// receiver (echoing its requests' CSeq, in order or out of order; numbering them one or more
// above or below it, always the same number, none at all), what it answers DESCRIBE (allow, deny,
// another refusal, nothing ever, a reply without the key), the key (allow or a refusal) in the
// SETUP and heartbeat replies, how late each reply goes out (up to 10 s after its request),
// whether it writes its replies in segments, and for a receiver that echoes, replies it sends
// again (with the same bytes or others) and replies to no request at any time, some carrying the
// key; and the session's own pace (the steps of its start, how many heartbeats). The session and
// the receiver then run on a simulated clock: a typed SETUP reply must reach its own SETUP, a
// refusal must end the session when it comes, and the sound must go to the audio SETUP's port
// once its answer has come, never to another (the video stream's above all).
#include "replysimulation.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Takes the input a byte at a time; zeros once it is used up.
class Input
{
public:
    Input(const uint8_t* data, size_t size)
        : data(data)
        , size(size)
    {
    }
    int byte() { return at < size ? data[at++] : 0; }
    int below(int bound) { return byte() % bound; }
    // A delay in 20 ms steps up to 10 s: steps make ties with the session's waits (2000 and
    // 1000 ms) likely; two bytes, so that short ones stay common.
    int delayMs()
    {
        const int steps = byte() < 160 ? below(128) : below(256) * 2 + below(2);
        return std::min(10000, steps * 20);
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

ReplySimulation::Key keyOf(int choice)
{
    const ReplySimulation::Key keys[] = {ReplySimulation::Key::None, ReplySimulation::Key::Allow,
                                         ReplySimulation::Key::Refusal};
    return keys[choice];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using ReplySimulation::Numbering;
    Input input(data, size);
    ReplySimulation::Receiver receiver;
    ReplySimulation::Session session;

    const Numbering numberings[] = {Numbering::Echo, Numbering::Plus, Numbering::Minus, Numbering::Constant,
                                    Numbering::None};
    receiver.numbering = numberings[input.below(5)];
    receiver.amount = receiver.numbering == Numbering::Constant ? input.below(4) : 1 + input.below(3);
    const ReplySimulation::Describe answers[] = {ReplySimulation::Describe::Allow, ReplySimulation::Describe::Deny,
                                                 ReplySimulation::Describe::Busy, ReplySimulation::Describe::Silent,
                                                 ReplySimulation::Describe::Keyless};
    receiver.describe = answers[input.below(5)];
    receiver.videoKey = keyOf(input.below(3));
    receiver.audioKey = keyOf(input.below(3));
    receiver.optionsKey = keyOf(input.below(3));
    const int flags = input.byte();
    session.replyBeforeWaitEnds = flags & 1;
    receiver.outOfOrder = flags & 2;
    receiver.segmentMs = flags & 4 ? 100 * (1 + input.below(10)) : 0;
    session.heartbeats = input.below(11);
    session.gaps[0] = input.below(26) * 20;
    session.gaps[1] = input.below(26) * 20;
    session.gaps[2] = input.delayMs();
    for (int i = 0; i < 3 + session.heartbeats; ++i)
        receiver.delays << input.delayMs();
    if (receiver.numbering == Numbering::Echo) {
        const int repeats = input.below(4);
        for (int i = 0; i < repeats; ++i) {
            const int request = input.below(3 + session.heartbeats);
            receiver.repeats << ReplySimulation::Repeat{request, input.delayMs() / 2, input.below(2) == 1};
        }
        const int strays = input.below(4);
        for (int i = 0; i < strays; ++i)
            receiver.strays << ReplySimulation::Stray{input.delayMs() + input.delayMs(), keyOf(input.below(3))};
    }

    const ReplySimulation::Outcome outcome = ReplySimulation::run(receiver, session);
    if (outcome.faults.isEmpty())
        return 0;
    std::fprintf(stderr, "receiver: %s\n", qPrintable(ReplySimulation::describe(receiver, session)));
    for (const QString& line : outcome.trace)
        std::fprintf(stderr, "  %s\n", qPrintable(line));
    std::abort();
}
