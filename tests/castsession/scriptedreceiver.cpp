/*
 * Plays the server end of an RTSP control connection for tests, on a thread with its own event
 * loop. onReadyRead() gathers bytes per connection, cuts them into whole requests, records each
 * and passes it to handle(), which picks a body and timing from the script; reply() then sets
 * timers that end in send(). Connection state is touched on the receiver's thread alone and so has
 * no lock, while `lock` guards the records and counters a test reads, and `startLock` the outcome
 * of listening. The constructor returns once that outcome is known.
 */
#include "scriptedreceiver.h"

#include "plistvariant.h"
#include "waituntil.h"

#include <QDateTime>
#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <memory>


namespace {

// Wall-clock time, for Request::ms alone; the `at` times of requests and replies both come from
// monotonicMs() and can be compared with each other.
qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// The script's CSeq text goes in as it stands, so it must bring its own line ending. For a request
// with CSeq 5, "CSeq: {n+1}\r\n" becomes "CSeq: 6\r\n"; an empty text leaves the line out.
QByteArray ScriptedReceiver::replyHead(const Request& request, int bodyLength) const
{
    const QByteArray cseq = QByteArray(script.cseqLines)
                                .replace("{n+1}", QByteArray::number(request.cseq + 1))
                                .replace("{n-1}", QByteArray::number(request.cseq - 1))
                                .replace("{n}", QByteArray::number(request.cseq));
    return "RTSP/1.0 200 OK\r\n" + cseq + "Server: ScriptedReceiver\r\nContent-Length: "
           + QByteArray::number(bodyLength) + "\r\n\r\n";
}

ScriptedReceiver::ScriptedReceiver(const QHostAddress& address, quint16 port, const Script& script)
    : script(script)
    , address(address)
    , requestedPort(port)
{
    // Set before start(), so the new thread can read it without a lock.
    startMs = nowMs();
    start();
    std::unique_lock<std::mutex> guard(startLock);
    // The predicate covers a notify that comes before this wait. `ready` is set even when listen()
    // fails, so a port already taken ends the wait too, with isListening() false.
    started.wait(guard, [this] { return ready; });
}

ScriptedReceiver::~ScriptedReceiver()
{
    quit();
    wait();
    while (!finished.load())
        QThread::msleep(1);
}

void ScriptedReceiver::run()
{
    // Made here, not in the constructor, so that the server and its sockets belong to this thread
    // and their signals are handled in its event loop.
    QTcpServer server;
    context = &server;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, &server] { onNewConnection(&server); });
    const bool ok = server.listen(address, requestedPort);
    {
        std::lock_guard<std::mutex> guard(startLock);
        listening = ok;
        listenPort = server.serverPort();
        ready = true;
    }
    started.notify_all();
    exec();
    // The connections are the server's children and go with it.
    connectionState.clear();
    finished.store(true);
}

bool ScriptedReceiver::isListening() const
{
    std::lock_guard<std::mutex> guard(startLock);
    return listening;
}

quint16 ScriptedReceiver::port() const
{
    std::lock_guard<std::mutex> guard(startLock);
    return listenPort;
}

QList<ScriptedReceiver::Request> ScriptedReceiver::requests() const
{
    std::lock_guard<std::mutex> guard(lock);
    return recorded;
}

QList<ScriptedReceiver::Reply> ScriptedReceiver::replies() const
{
    std::lock_guard<std::mutex> guard(lock);
    return sent;
}

// The records are in the order of writing, so the first match is the earliest. replies() takes the
// lock itself and returns a copy; holding `lock` around this call would deadlock.
qint64 ScriptedReceiver::repliedAt(const QByteArray& method) const
{
    for (const Reply& reply : replies()) {
        if (reply.method == method)
            return reply.at;
    }
    return -1;
}

QList<QByteArray> ScriptedReceiver::methods() const
{
    QList<QByteArray> out;
    for (const Request& request : requests())
        out << request.method;
    return out;
}

int ScriptedReceiver::connections() const
{
    std::lock_guard<std::mutex> guard(lock);
    return accepted;
}

int ScriptedReceiver::resetConnections() const
{
    std::lock_guard<std::mutex> guard(lock);
    return reset;
}

int ScriptedReceiver::closedConnections() const
{
    std::lock_guard<std::mutex> guard(lock);
    return closed;
}

bool ScriptedReceiver::waitFor(const std::function<bool()>& condition, int timeoutMs) const
{
    return waitUntil(condition, timeoutMs);
}

// Must be called from another thread than the receiver's: it blocks until the receiver's event
// loop has run the lambda.
bool ScriptedReceiver::push(const QByteArray& bytes)
{
    // Handed over and back under locks of our own: Qt's blocking call would order the two
    // threads only inside Qt, where the race detector does not look.
    struct Handover {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool written = false;
    };
    // Shared, so that the lock and condition outlive whichever side finishes last: the lambda may
    // still be in notify_all() when the caller wakes and returns.
    auto handover = std::make_shared<Handover>();
    QMetaObject::invokeMethod(context, [this, bytes, handover] {
        bool written = false;
        for (auto connection = connectionState.keyBegin(); connection != connectionState.keyEnd(); ++connection) {
            (*connection)->write(bytes);
            written = true;
        }
        // One record however many connections got the bytes, and made before `finished` is set, so
        // replies() already holds it when push() returns.
        if (written) {
            std::lock_guard<std::mutex> guard(lock);
            sent << Reply{"push", -1, monotonicMs()};
        }
        std::lock_guard<std::mutex> guard(handover->lock);
        handover->written = written;
        handover->finished = true;
        handover->done.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> guard(handover->lock);
    handover->done.wait(guard, [&handover] { return handover->finished; });
    return handover->written;
}

void ScriptedReceiver::onNewConnection(QTcpServer* server)
{
    // One newConnection signal can stand for several waiting connections, so all of them are
    // taken.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++accepted;
        }
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { onReadyRead(socket); });
        connectionState.insert(socket, Connection());
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [this](QAbstractSocket::SocketError error) {
            if (error != QAbstractSocket::RemoteHostClosedError) {
                std::lock_guard<std::mutex> guard(lock);
                ++reset;
            }
        });
        // Comes for closes from either end, so `closed` also counts those made by
        // closeAfterOptions. The socket is still emitting this signal, hence deleteLater() instead
        // of delete.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            {
                std::lock_guard<std::mutex> guard(lock);
                ++closed;
            }
            connectionState.remove(socket);
            socket->deleteLater();
        });
    }
}

void ScriptedReceiver::onReadyRead(QTcpSocket* socket)
{
    QByteArray& pending = connectionState[socket].pending;
    pending += socket->readAll();
    // One read may bring part of a request or several at once: the loop handles each whole one and
    // leaves the rest in `pending` for the next readyRead.
    for (;;) {
        const int end = pending.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        request.head = pending.left(end + 4);
        int length = 0;
        for (const QByteArray& line : request.head.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.startsWith("Content-Length: "))
                length = trimmed.mid(16).toInt();
            if (trimmed.startsWith("CSeq: "))
                request.cseq = trimmed.mid(6).toInt();
        }
        // With the blank line at 96 and a Content-Length of 50, the request is whole at 96 + 4 +
        // 50 = 150 bytes. Until then nothing is removed, and the head is parsed again at each
        // arrival.
        if (pending.size() < end + 4 + length) {
            Connection& connection = connectionState[socket];
            if (script.answerTeardownHead && request.head.startsWith("TEARDOWN ")
                && connection.answeredHeadCseq != request.cseq) {
                // Remembers the CSeq, since this point is reached again for each further piece of
                // the same body; without it the head would be answered more than once. This answer
                // is written directly and does not appear in replies().
                connection.answeredHeadCseq = request.cseq;
                socket->write(replyHead(request, 0));
            }
            return;
        }
        request.body = pending.mid(end + 4, length);
        pending.remove(0, end + 4 + length);
        request.method = request.head.left(request.head.indexOf(' '));
        request.ms = nowMs() - startMs;
        request.at = monotonicMs();
        {
            std::lock_guard<std::mutex> guard(lock);
            recorded << request;
        }
        handle(socket, request);
    }
}

// Methods without a branch here, TEARDOWN among them, are recorded but get no answer from this
// function.
void ScriptedReceiver::handle(QTcpSocket* socket, Request request)
{
    if (request.method == "DESCRIBE") {
        if (script.describeSilent)
            return;
        if (!script.describeRaw.isEmpty()) {
            socket->write(script.describeRaw);
            return;
        }
        QByteArray body = script.describeBody;
        // describeBody wins over describe. Only a null describe drops the key; an empty string
        // still sends it, with an empty value.
        if (body.isEmpty() && !script.describe.isNull())
            body = toBinaryPlist(QVariantMap{{"allow_deny_key", script.describe}});
        else if (body.isEmpty())
            body = toBinaryPlist(QVariantMap{{"status", 0}});
        if (script.describeAfterOptions > 0) {
            Connection& connection = connectionState[socket];
            connection.describeHeld = true;
            connection.describe = request;
            connection.describeBody = body;
            return;
        }
        // The second copy travels as `after`, in the same write as the first body, so the pair is
        // recorded as one reply.
        reply(socket, request, body, script.describeDelayMs, QByteArray(),
              script.describeTwice ? replyHead(request, body.size()) + body : QByteArray());
    } else if (request.method == "SETUP") {
        // value(0) gives an empty variant when the list is missing or empty; the type then reads
        // as 0 and the request is answered as audio.
        const QVariantMap stream = fromBinaryPlist(request.body).toMap()["streams"].toList().value(0).toMap();
        QVariantMap answer{{"type", stream["type"]}};
        const bool video = stream["type"].toInt() == 110;
        if (video) {
            answer["dataPort"] = 51030;
        } else {
            if (script.audioDataPort > 0)
                answer["dataPort"] = script.audioDataPort;
            if (script.audioControlPort > 0)
                answer["controlPort"] = script.audioControlPort;
        }
        // With setupDelayMs 200, an audio delay of -1 means 200 for audio too, while 0 means no
        // delay for audio and 200 for video.
        const int delayMs = !video && script.audioSetupDelayMs >= 0 ? script.audioSetupDelayMs : script.setupDelayMs;
        QVariantMap body{{"streams", QVariantList{answer}}};
        if (video ? script.videoSetupKeyed : script.audioSetupKeyed)
            body["allow_deny_key"] = QStringLiteral("allow");
        reply(socket, request, toBinaryPlist(body), delayMs,
              video ? QByteArray() : script.beforeAudioReply, video ? script.afterVideoReply : QByteArray());
    } else if (request.method == "OPTIONS") {
        Connection& connection = connectionState[socket];
        // `index` counts from 0 and optionsSeen is now one more. With describeAfterOptions 3, the
        // OPTIONS of index 2 releases the held DESCRIBE.
        const int index = connection.optionsSeen++;
        if (connection.describeHeld && connection.optionsSeen >= script.describeAfterOptions) {
            connection.describeHeld = false;
            reply(socket, connection.describe, connection.describeBody, script.describeDelayMs);
        }
        // The OPTIONS that reaches the limit gets no answer: with closeAfterOptions 2, index 1
        // closes the connection.
        if (script.closeAfterOptions >= 0 && index + 1 >= script.closeAfterOptions) {
            // Later, so that nothing of this connection's state goes while it is read.
            QMetaObject::invokeMethod(socket, &QTcpSocket::disconnectFromHost, Qt::QueuedConnection);
            return;
        }
        const bool answer = index < script.optionsAnswers.size() ? script.optionsAnswers[index] : script.optionsDefault;
        const QByteArray body = script.optionsKeyed ? toBinaryPlist(QVariantMap{{"allow_deny_key", "allow"}}) : QByteArray();
        // Holding comes before optionsAnswers, so this request is held even if its entry there is
        // false.
        if (index == script.optionsHeld) {
            connection.optionsHeld = true;
            connection.heldOptions = request;
        } else if (answer) {
            reply(socket, request, body, script.optionsDelayMs);
        }
        // Checked after the holding above, so equal numbers hold and release in one call. If
        // optionsHeldUntil is below optionsHeld, the reply is never released.
        if (index == script.optionsHeldUntil && connection.optionsHeld) {
            connection.optionsHeld = false;
            reply(socket, connection.heldOptions, body, 100);
        }
        // The 50 ms run from the arrival of the OPTIONS, whether or not it is answered.
        if (!script.afterOptions.isEmpty()) {
            QPointer<QTcpSocket> target(socket);
            const QByteArray extra = script.afterOptions;
            QTimer::singleShot(50, context, [target, extra] {
                if (target)
                    target->write(extra);
            });
        }
    }
}

void ScriptedReceiver::reply(QTcpSocket* socket, const Request& request, const QByteArray& body, int delayMs,
                             const QByteArray& before, const QByteArray& after)
{
    // Content-Length counts `body` alone, so the bytes of `before` and `after` lie outside this
    // reply for the peer's parser.
    const QByteArray head = before + replyHead(request, body.size());
    const QByteArray sent = body + after;
    if (script.inOrder) {
        Connection& connection = connectionState[socket];
        // A delay starts when the reply ahead is due, if that is later than now. With one due at
        // 1300, a request at 1100 with delay 50 is due at 1350, not 1150.
        const qint64 due = qMax(monotonicMs(), connection.lastDue) + delayMs;
        connection.lastDue = due;
        connection.queue << Outgoing{due, request, head, sent};
        QPointer<QTcpSocket> target(socket);
        QTimer::singleShot(int(due - monotonicMs()), Qt::PreciseTimer, context, [target, this] {
            if (target)
                sendDue(target);
        });
        return;
    }
    // The timer hangs on the server, which outlives single connections; the QPointer turns null
    // when the socket is deleted, and the reply is then dropped.
    QPointer<QTcpSocket> target(socket);
    QTimer::singleShot(delayMs, Qt::PreciseTimer, context, [target, request, head, sent, this] {
        if (target)
            send(target, request, head, sent);
    });
}

// The queue's due replies, from its front: a timer that fires early for a later reply sends
// nothing before the replies ahead of it.
void ScriptedReceiver::sendDue(QTcpSocket* socket)
{
    QList<Outgoing>& queue = connectionState[socket].queue;
    // One timer may send several due replies, so a later timer can find the queue empty and does
    // nothing.
    while (!queue.isEmpty() && queue.first().due <= monotonicMs()) {
        const Outgoing next = queue.takeFirst();
        send(socket, next.request, next.head, next.body);
    }
    // A timer that fired a little early for the front: once more at its time.
    if (!queue.isEmpty()) {
        QPointer<QTcpSocket> target(socket);
        // At least 1 ms, as the due time may pass between the check above and this line.
        QTimer::singleShot(int(qMax<qint64>(1, queue.first().due - monotonicMs())), Qt::PreciseTimer, context,
                           [target, this] {
                               if (target)
                                   sendDue(target);
                           });
    }
}

void ScriptedReceiver::send(QTcpSocket* socket, const Request& request, const QByteArray& head, const QByteArray& body)
{
    // Holds a copy of the request because it may run after send() has returned; the time is taken
    // when it runs, not here.
    auto record = [this, request] {
        std::lock_guard<std::mutex> guard(lock);
        sent << Reply{request.method, request.cseq, monotonicMs()};
    };
    const int gap = script.splitGapMs;
    if (gap < 0) {
        socket->write(head + body);
        record();
        return;
    }
    // The reply is recorded only once its body is written; a socket deleted during the gap leaves
    // no record.
    socket->write(head);
    QPointer<QTcpSocket> target(socket);
    QTimer::singleShot(gap, Qt::PreciseTimer, context, [target, body, record] {
        if (target) {
            target->write(body);
            record();
        }
    });
}
