// The Wayland capture's frame store: copies in on one thread, snapshots out on another,
// size changes in between, and the idle scaling path.
#include "datahandle.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// A picture whose every pixel byte is `value`, lines stride bytes apart with other bytes
// in between.
std::vector<unsigned char> picture(int width, int height, int stride, unsigned char value)
{
    std::vector<unsigned char> bytes(size_t(stride) * height, 0xee);
    for (int y = 0; y < height; ++y)
        std::fill_n(bytes.begin() + ptrdiff_t(y) * stride, width * 4, value);
    return bytes;
}

// Whether every pixel of the view holds one value; returns it, or -1.
int uniformValue(const AVFrame* f)
{
    const int value = f->data[0][0];
    for (int y = 0; y < f->height; ++y) {
        const unsigned char* line = f->data[0] + size_t(y) * f->linesize[0];
        for (int x = 0; x < f->width * 4; ++x)
            if (line[x] != value)
                return -1;
    }
    return value;
}

} // namespace

class TestDataHandle : public QObject
{
    Q_OBJECT

private slots:
    void nothingBeforeTheFirstFrame()
    {
        DataHandle store;
        QVERIFY(!store.frameView());
        QVERIFY(!store.takeSnapshot());
    }

    void ignoredInput_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("stride");
        QTest::addColumn<bool>("null");
        QTest::newRow("null data") << 4 << 4 << 16 << true;
        QTest::newRow("zero width") << 0 << 4 << 16 << false;
        QTest::newRow("zero height") << 4 << 0 << 16 << false;
        QTest::newRow("zero stride") << 4 << 4 << 0 << false;
        QTest::newRow("negative width") << -4 << 4 << 16 << false;
    }

    void ignoredInput()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, stride);
        QFETCH(bool, null);
        DataHandle store;
        const std::vector<unsigned char> bytes(64, 1);
        store.store(null ? nullptr : bytes.data(), width, height, stride);
        QVERIFY(!store.frameView());
    }

    // The view carries the compositor's stride; two grabs without a new buffer show the
    // same picture; a new buffer replaces it.
    void viewsOfTheLatestPicture()
    {
        DataHandle store;
        const std::vector<unsigned char> first = picture(100, 50, 448, 7);
        store.store(first.data(), 100, 50, 448);
        AVFrame* view = store.frameView();
        QVERIFY(view);
        QCOMPARE(view->width, 100);
        QCOMPARE(view->height, 50);
        QCOMPARE(view->linesize[0], 448);
        QCOMPARE(view->format, int(AV_PIX_FMT_BGRA));
        QCOMPARE(uniformValue(view), 7);
        QCOMPARE(uniformValue(store.frameView()), 7);
        const std::vector<unsigned char> second = picture(100, 50, 448, 9);
        store.store(second.data(), 100, 50, 448);
        QCOMPARE(uniformValue(store.frameView()), 9);
    }

    void resizeReallocates()
    {
        DataHandle store;
        const std::vector<unsigned char> small = picture(10, 10, 48, 3);
        store.store(small.data(), 10, 10, 48);
        AVFrame* before = store.frameView();
        QCOMPARE(uniformValue(before), 3);
        const std::vector<unsigned char> large = picture(64, 40, 300, 4);
        store.store(large.data(), 64, 40, 300);
        // The view handed out before the size change is still readable (the sender may be
        // encoding it); under ASan a freed buffer would show here.
        QCOMPARE(uniformValue(before), 3);
        AVFrame* after = store.frameView();
        QCOMPARE(QSize(after->width, after->height), QSize(64, 40));
        QCOMPARE(after->linesize[0], 300);
        QCOMPARE(uniformValue(after), 4);
    }

    void storeSingleThenView()
    {
        DataHandle store;
        const std::vector<unsigned char> bytes = picture(8, 8, 32, 5);
        store.storeSingle(bytes.data(), 8, 8, 32);
        QCOMPARE(uniformValue(store.frameView()), 5);
    }

    // A writer thread storing pictures of changing sizes and a reader thread taking views:
    // every view is one whole picture, never a mix of two.
    void concurrentStoreAndGrab()
    {
        DataHandle store;
        std::atomic<bool> done {false};
        std::thread writer([&] {
            for (int i = 1; i <= 400; ++i) {
                const int w = 32 + (i / 50) * 8;
                const int h = 16 + (i / 50) * 4;
                const std::vector<unsigned char> bytes = picture(w, h, w * 4 + 16, uint8_t(i));
                store.store(bytes.data(), w, h, w * 4 + 16);
            }
            done = true;
        });
        int views = 0, mixed = 0;
        while (!done.load() || views == 0) {
            if (AVFrame* view = store.frameView()) {
                ++views;
                if (uniformValue(view) < 0)
                    ++mixed;
            }
        }
        writer.join();
        QCOMPARE(mixed, 0);
        QVERIFY(views > 0);
        QCOMPARE(uniformValue(store.frameView()), 400 % 256);
    }

    void scaledFrame()
    {
        DataHandle store;
        const std::vector<unsigned char> bytes = picture(320, 200, 1300, 0x80);
        store.store(bytes.data(), 320, 200, 1300);
        QVERIFY2(!store.scaledFrame(), "no picture without initCodec");
        QVERIFY(store.initCodec(160, 100));
        AVFrame* scaled = store.scaledFrame();
        QVERIFY(scaled);
        QCOMPARE(QSize(scaled->width, scaled->height), QSize(160, 100));
        QCOMPARE(scaled->format, int(AV_PIX_FMT_YUV420P));
        // A grey picture (B = G = R = 0x80) has neutral chroma.
        QVERIFY(qAbs(scaled->data[1][0] - 128) <= 2);
        QVERIFY(qAbs(scaled->data[2][0] - 128) <= 2);
    }
};

QTEST_GUILESS_MAIN(TestDataHandle)
#include "tst_datahandle.moc"
