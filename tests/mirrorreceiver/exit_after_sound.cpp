// A process that plays some sound on the default output device and ends with the status
// given as its first argument, its last line on standard output left unflushed: what any
// process of ours that played cast-back sound does at its end.
//
// Usage: exit_after_sound STATUS [unsupported] [leak]
//   unsupported: asks for a format the device does not take (65 channels) and plays
//                nothing, as a process whose sound session could not start
//   leak:        loses 4242 bytes on purpose first, for a leak checker to find at exit
//
// Whatever runs at exit after the sound engine's own teardown adds " after the teardown"
// to the output: a process that ends as it should never gets there. Once its look at the
// devices is over it says "sound server asked" on standard error.
#include "audiooutput.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void sayTornDown()
{
    std::printf(" after the teardown");
}

void* volatile lost = nullptr;

// Not inlined, so that no copy of the address stays where the leak checker looks.
__attribute__((noinline)) void leak()
{
    lost = std::malloc(4242);
    std::memset(lost, 1, 4242);
    lost = nullptr;
}

// The look at the devices has connected to the sound server (or failed to): the caller may
// start the next process.
void saySoundServerAsked()
{
    std::fputs("sound server asked\n", stderr);
    std::fflush(stderr);
}

bool has(int argc, char** argv, const char* word)
{
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], word) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Registered before the sound engine exists, so it runs after the engine's teardown.
    std::atexit(&sayTornDown);
    QCoreApplication app(argc, argv);
    const int status = argc > 1 ? std::atoi(argv[1]) : 0;
    if (has(argc, argv, "leak"))
        leak();
    if (has(argc, argv, "unsupported")) {
        MirrorAudio::AudioOutput output;
        const bool taken = output.init(16, 65, 44100);
        saySoundServerAsked();
        if (taken)
            return 100;
    } else {
        MirrorAudio::AudioOutput output;
        const bool taken = output.init(16, 2, 44100);
        saySoundServerAsked();
        if (!taken)
            return 100;
        output.start();
        QElapsedTimer playing;
        playing.start();
        while (playing.elapsed() < 100) {
            output.output(QByteArray(1764, '\0')); // 10 ms
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        output.stop();
    }
    std::printf("ending with %d", status);
    return status;
}
