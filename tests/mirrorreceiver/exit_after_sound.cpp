// A process that plays some sound on the default output device and ends with the status
// given as its argument, its last line on standard output left unflushed: what any process
// of ours that played cast-back sound does at its end.
#include "audiooutput.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int status = argc > 1 ? std::atoi(argv[1]) : 0;
    {
        MirrorAudio::AudioOutput output;
        if (!output.init(16, 2, 44100))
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
    std::printf("played, ending with %d", status);
    return status;
}
