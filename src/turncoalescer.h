#ifndef TURNCOALESCER_H
#define TURNCOALESCER_H

#include <QObject>
#include <QVector>

#include <functional>

// Window work that may be asked for many times within one turn of the event loop (a peer can
// send thousands of lines in one read) and that shows the same when only the last request of
// the turn is done: each request is kept under its key in place of the earlier one of that
// key, and what is kept is done once, when the event loop next handles posted events (before
// it paints or reads input again).
//
// Only work whose intermediate results nobody sees belongs here: what the screen shows of a
// state, not an action (stopping something, a prompt the user answers).
//
// GUI thread (the thread of this object) only.
class TurnCoalescer : public QObject
{
    Q_OBJECT

public:
    explicit TurnCoalescer(QObject* parent = nullptr);

    // Keeps work as what is done for key at the end of this turn, in place of what was
    // asked for that key before in the turn.
    void post(int key, std::function<void()> work);
    // Forgets what is pending for key: something done directly since has replaced it.
    void drop(int key);

private:
    // Does what is pending, keys in the order they were first asked for in the turn.
    void flush();

    struct Pending {
        int key;
        std::function<void()> work;
    };
    QVector<Pending> m_pending;
    bool m_flushPosted = false;
};

#endif // TURNCOALESCER_H
