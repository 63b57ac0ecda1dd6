// receiver_list_bench [seconds [shape]]: what discovery batches cost the window's thread in the
// discovered-receiver list (Clientlistwidget, shown at its size in the list page), in the
// shapes a stranger on the LAN can send. A producer thread hands a batch on every 100 ms
// through a queued signal, as discovery does. For each shape the event loop runs for the
// given seconds (default 3); the bench prints the share of the window thread's CPU time spent
// and the most CPU time one event took (a batch merged, a turn of the list's waiting changes,
// a paint): how long the event loop was held at a time, without the noise of a busy machine's
// scheduling. Before the shapes it prints how long an honest list takes to fill: the wall time
// from a batch of 8 or 64 new receivers handed on until every row is made and the list painted
// with them. With a shape, only the figures whose description contains it are taken. Run it
// under an X display or with QT_QPA_PLATFORM=offscreen.
#include "clientlistwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <time.h>

namespace {

const int kBatchEveryMs = 100;
// Fills timed per list size: the median and the spread of these.
const int kFillRuns = 9;

double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

QString address(int i)
{
    return QStringLiteral("198.19.%1.%2").arg(i / 250).arg(i % 250 + 1);
}

QList<desktop_device>* batch(int first, int count, const QString& name)
{
    auto* list = new QList<desktop_device>;
    for (int i = first; i < first + count; ++i) {
        desktop_device d;
        d.name = name + QString::number(i);
        d.ip = address(i);
        d.sn = QStringLiteral("300000");
        list->append(d);
    }
    return list;
}

} // namespace

// Measures, in thread CPU time, each event the window's thread handles (the outermost
// delivery: events sent from inside one count with it). The longest is kept with its
// receiver's class and the event's type.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        // Only the window's thread; the producer's events go through here too.
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        if (depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth;
            return handled;
        }
        // Read before the delivery, which may delete the receiver.
        const char* className = receiver->metaObject()->className();
        const int type = int(event->type());
        const double began = threadCpuMs();
        const bool handled = QApplication::notify(receiver, event);
        const double took = threadCpuMs() - began;
        if (took > longestMs) {
            longestMs = took;
            longestWhat = QString::asprintf("%s/%d", className, type);
        }
        --depth;
        return handled;
    }

    double longestMs = 0;
    QString longestWhat;

private:
    int depth = 0;
};

// Makes the batches on a thread of its own, as discovery does.
class Producer : public QObject
{
    Q_OBJECT

public:
    std::function<QList<desktop_device>*(int)> nextBatch;

public slots:
    void start()
    {
        timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            if (QList<desktop_device>* next = nextBatch(n++))
                emit ready(next);
        });
        timer->start(kBatchEveryMs);
    }
    void stop() { delete timer; }

signals:
    void ready(void* list);

private:
    QTimer* timer = nullptr;
    int n = 0;
};

namespace {

QString onlyShape;

// Notes when the watched list's viewport is painted while the list holds `rows` rows.
class FullPaintWatch : public QObject
{
public:
    FullPaintWatch(Clientlistwidget& list, int rows)
        : list(list)
        , rows(rows)
    {
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && list.count() == rows)
            painted = true;
        return false;
    }

    bool painted = false;

private:
    Clientlistwidget& list;
    int rows;
};

// Handles what is pending for a moment: the list's turns, layouts, paints, deferred deletes.
void settle()
{
    QElapsedTimer settling;
    settling.start();
    while (!settling.hasExpired(300)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
}

// What a user waits for when a query's answers come in: the wall time from a batch of `count`
// new receivers, handed on through a queued call as discovery's are, until the list holds
// every row and has been painted with them. Each time a new list, at rest, at the size it has
// on the list page.
void fill(int count)
{
    const QString what = QStringLiteral("an empty list filled with %1 receivers, made and painted").arg(count);
    if (!what.contains(onlyShape))
        return;
    QVector<double> ms;
    for (int run = 0; run < kFillRuns; ++run) {
        Clientlistwidget list;
        list.resize(550, 288);
        list.show();
        settle();
        FullPaintWatch watch(list, count);
        list.viewport()->installEventFilter(&watch);
        QElapsedTimer wall;
        wall.start();
        QMetaObject::invokeMethod(&list, "AddDeviceList", Qt::QueuedConnection,
                                  Q_ARG(void*, batch(0, count, QStringLiteral("Room-"))));
        // Ends with the pass of the event loop that painted the full list.
        while (!watch.painted)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        ms.append(wall.nsecsElapsed() / 1e6);
        list.viewport()->removeEventFilter(&watch);
    }
    settle();
    std::sort(ms.begin(), ms.end());
    QTextStream(stdout) << QString::asprintf("%-62s median %6.1f ms  (%.1f to %.1f, %d runs)\n", qPrintable(what),
                                             ms.at(ms.size() / 2), ms.first(), ms.last(), int(ms.size()));
}

void run(TimedApplication& app, const char* what, Clientlistwidget& list,
         const std::function<QList<desktop_device>*(int)>& nextBatch, int ms)
{
    if (!QString::fromUtf8(what).contains(onlyShape))
        return;
    QThread thread;
    Producer producer;
    producer.nextBatch = nextBatch;
    producer.moveToThread(&thread);
    QObject::connect(&producer, &Producer::ready, &list, &Clientlistwidget::AddDeviceList);
    thread.start();
    QCoreApplication::processEvents();
    app.longestMs = 0;
    const double began = threadCpuMs();
    QElapsedTimer wall;
    wall.start();
    QMetaObject::invokeMethod(&producer, "start");
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    const double busy = (threadCpuMs() - began) / wall.elapsed();
    QMetaObject::invokeMethod(&producer, "stop", Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    QTextStream(stdout) << QString::asprintf("%-62s busy %5.1f %%  longest event %6.2f ms %s\n", what, busy * 100,
                                             app.longestMs, qPrintable(app.longestWhat));
    // Batches still queued are merged (and freed) before the next shape.
    QCoreApplication::sendPostedEvents(&list, QEvent::MetaCall);
}

} // namespace

int main(int argc, char* argv[])
{
    TimedApplication app(argc, argv);
    const int ms = (argc > 1 ? QString(argv[1]).toInt() : 3) * 1000;
    onlyShape = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    Clientlistwidget list;
    list.resize(550, 288);
    list.show();
    const int rows = Clientlistwidget::MaxRows;

    // The first row of a process pays once for what Qt sets up on first use (style sheets,
    // fonts): shown apart from the shapes.
    QElapsedTimer first;
    first.start();
    const double firstCpu = threadCpuMs();
    list.AddDeviceList(batch(0, 1, QStringLiteral("First-")));
    QCoreApplication::processEvents();
    QTextStream(stdout) << QString::asprintf("%-62s %.2f ms\n", "the first row of the process (made and shown)",
                                             threadCpuMs() - firstCpu);
    list.clearDevices();

    fill(8);
    fill(rows);
    run(app, "idle (no batches)", list, [](int) { return nullptr; }, ms);
    run(app, "an empty list filled, then the same batch again and again", list,
        [&](int) { return batch(0, rows, QStringLiteral("Stranger-")); }, ms);
    // The most one read of discovery hands on: 8192 datagrams, each from an address of its own.
    run(app, "full list, 8192 further addresses per batch", list,
        [&](int n) { return batch(rows + n * 8192 % 60000, 8192, QStringLiteral("Stranger-")); }, ms);
    run(app, "full list emptied by a sweep, refilled with new addresses, every s", list, [&](int n) {
        // Two sweeps: the second finds the last second's addresses unreported since the first.
        if (n % 10 == 0) {
            QMetaObject::invokeMethod(&list, [&list] {
                list.removeStaleDevices();
                list.removeStaleDevices();
            });
        }
        return batch(n / 10 * rows, rows, QStringLiteral("Stranger-"));
    }, ms);
    // Renames as many rows per batch as one read of discovery can bring (256 KB; 2 MB right
    // after a query): every row with names of a datagram's length on a 1500-byte link, 32
    // rows with names of the largest datagram.
    for (const auto& shape : {std::make_pair(12, rows), std::make_pair(1400, rows), std::make_pair(60000, 32)}) {
        const QString prefix = QString(shape.first, QLatin1Char('N'));
        const QByteArray what = QStringLiteral("%1 rows renamed in every batch, %2 characters")
                                    .arg(shape.second).arg(shape.first).toUtf8();
        list.clearDevices();
        list.AddDeviceList(batch(0, rows, QStringLiteral("Room-")));
        while (list.count() < rows)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        run(app, what.constData(), list,
            [&](int n) { return batch(0, shape.second, prefix + QString::number(n) + '-'); }, ms);
    }
    return 0;
}

#include "receiver_list_bench.moc"
