#ifndef EXITSIGNALS_H
#define EXITSIGNALS_H

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into a normal end of the Qt event loop, so that a program
// stopped by the session or by Ctrl-C still runs its exit path (windows destroyed,
// workers joined, the sound server put back as it was).
//
// The signal handler only writes one byte to a socket pair; the notifier reads it on the
// main thread's event loop and quits the application there. A signal that comes before
// the loop runs ends the loop as soon as it starts.
//
// Threads: made and destroyed on the main thread; one object per process.
class ExitSignals : public QObject
{
    Q_OBJECT

public:
    explicit ExitSignals(QObject* parent = nullptr);
    // Puts the default handlers back.
    ~ExitSignals() override;

private slots:
    void quitRequested();

private:
    QSocketNotifier* notifier;
};

#endif // EXITSIGNALS_H
