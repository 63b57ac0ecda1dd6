// The cast session's reading of replies over the whole family of receivers it must read: the
// input chooses a receiver (echoing its requests' CSeq, numbering them one or more above or
// below it, always the same number, none at all), what it answers DESCRIBE (allow, deny or
// another refusal), which other replies also carry "allow_deny_key", how late each reply goes
// out (up to 5 s after its request, one request at a time, in order), and for a receiver that
// echoes, replies it sends twice and replies to no request; and the session's own pace (the
// steps of its start, how many heartbeats). The session and the receiver then run on a
// simulated clock, and every reply must reach the request it answers: a repeat or a reply to
// no request answers none, a refusal is DESCRIBE's and nothing else's.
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
    // A delay in 20 ms steps, from 0 to 5000 ms: steps make ties with the session's waits
    // (2000 and 1000 ms) likely.
    int delayMs() { return std::min(5000, below(256) * 20); }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

ReplySimulation::Numbering numberingOf(int choice)
{
    using ReplySimulation::Numbering;
    const Numbering numberings[] = {Numbering::Echo, Numbering::Plus, Numbering::Minus, Numbering::Constant,
                                    Numbering::None};
    return numberings[choice];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input input(data, size);
    ReplySimulation::Receiver receiver;
    ReplySimulation::Session session;

    receiver.numbering = numberingOf(input.below(5));
    receiver.amount = receiver.numbering == ReplySimulation::Numbering::Constant ? input.below(4) : 1 + input.below(3);
    const QByteArray answers[] = {"allow", "deny", "busy"};
    receiver.describeAnswer = answers[input.below(3)];
    const int keyed = input.byte();
    receiver.videoKeyed = keyed & 1;
    receiver.audioKeyed = keyed & 2;
    receiver.optionsKeyed = keyed & 4;
    session.replyBeforeWaitEnds = keyed & 8;
    session.heartbeats = input.below(11);
    session.gaps[0] = input.below(26) * 20;
    session.gaps[1] = input.below(26) * 20;
    session.gaps[2] = input.delayMs();
    for (int i = 0; i < 3 + session.heartbeats; ++i)
        receiver.delays << input.delayMs();
    if (receiver.numbering == ReplySimulation::Numbering::Echo) {
        const int repeats = input.below(3);
        for (int i = 0; i < repeats; ++i) {
            const int request = input.below(3 + session.heartbeats);
            receiver.repeats << qMakePair(request, input.delayMs() / 2);
        }
        const int strays = input.below(3);
        for (int i = 0; i < strays; ++i)
            receiver.strays << input.delayMs();
    }

    const ReplySimulation::Outcome outcome = ReplySimulation::run(receiver, session);
    if (outcome.faults.isEmpty())
        return 0;
    std::fprintf(stderr, "receiver: %s\n", qPrintable(ReplySimulation::describe(receiver, session)));
    for (const QString& line : outcome.trace)
        std::fprintf(stderr, "  %s\n", qPrintable(line));
    std::abort();
}
