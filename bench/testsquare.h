// The screen change the latency benches time: a 200x200 square on the root window of the
// X display, painted black or white; and its shade as a decoded picture shows it.
// Used from one thread (the bench's main thread).
#pragma once

#include <chrono>

extern "C" {
struct AVFrame;
}
typedef struct _XDisplay Display;

class TestSquare {
public:
    static const int x = 100;
    static const int y = 100;
    static const int size = 200;

    // Opens the display in DISPLAY; ok() says whether that worked.
    TestSquare();
    ~TestSquare();
    bool ok() const { return display_ != nullptr; }
    int screenWidth() const;
    int screenHeight() const;

    // Paints the square (1 white, 0 black) and waits until the X server has drawn it
    // (XSync); gives the time after that.
    std::chrono::steady_clock::time_point paint(int shade);

    // The square's shade in a decoded picture (YUV, luma first): 1 white, 0 black, -1
    // neither (or a picture too small to hold it).
    static int shadeOf(const AVFrame* frame);

private:
    Display* display_ = nullptr;
    unsigned long window_ = 0;
    void* gc_ = nullptr;
};
