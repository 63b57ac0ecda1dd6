#ifndef TESTS_CASTVIEW_STREAMFEEDER_H
#define TESTS_CASTVIEW_STREAMFEEDER_H

#include "VideoPreviewServer.h"
#include "teststream.h"

#include <atomic>
#include <thread>

// Plays the mirror server thread: hands a stream to the preview server from a thread of its
// own, as the de-framer does (configuration, then pictures; AVCDecode may block).
class StreamFeeder
{
public:
    explicit StreamFeeder(const TestStream& s) : stream(s) {}
    ~StreamFeeder() { stop(); }

    // One configuration and `pictures` pictures (all of them for -1), then the thread ends.
    void once(int pictures = -1) { begin(pictures, false); }
    // One configuration, then the pictures over and over until stop().
    void loop() { begin(-1, true); }
    void stop()
    {
        stopRequest = true;
        if (worker.joinable())
            worker.join();
    }
    bool finished() const { return done; }

private:
    void begin(int pictures, bool repeat)
    {
        stop();
        stopRequest = false;
        done = false;
        worker = std::thread([this, pictures, repeat] {
            VideoPreviewServer* server = VideoPreviewServer::getInstance();
            QByteArray config = stream.config;
            server->ResetCodec(reinterpret_cast<unsigned char*>(config.data()), int(config.size()));
            const int count = pictures < 0 ? int(stream.pictures.size()) : pictures;
            do {
                for (int i = 0; i < count && !stopRequest; ++i) {
                    QByteArray unit = stream.pictures.at(i % stream.pictures.size());
                    server->AVCDecode(reinterpret_cast<unsigned char*>(unit.data()), int(unit.size()));
                }
            } while (repeat && !stopRequest);
            done = true;
        });
    }

    TestStream stream;
    std::thread worker;
    std::atomic_bool stopRequest{false};
    std::atomic_bool done{false};
};

#endif // TESTS_CASTVIEW_STREAMFEEDER_H
