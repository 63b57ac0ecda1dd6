#ifndef SCRIPTEDRECEIVER_H
#define SCRIPTEDRECEIVER_H

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QThread>
#include <QString>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

class QTcpServer;
class QTcpSocket;

// The receiver's side of the cast session's control connection, on a thread of its own so
// that it answers while the test's thread waits in startRTSP() or stopRTSP(). It records
// every request (head, body, time) and answers as its script says.
//
// Everything of the receiver's thread is made and destroyed in run(); the test's thread
// hands it only what it gives before the start, and reads the records under a lock, so
// that the race detector sees every hand-off.
class ScriptedReceiver : public QThread
{

public:
    struct Script {
        // The DESCRIBE reply body: {"allow_deny_key": describe}; a null describe leaves
        // the key out; describeBody, when set, is sent as the body instead.
        QString describe = QStringLiteral("allow");
        QByteArray describeBody;
        // A whole DESCRIBE reply (head and body) sent as it is.
        QByteArray describeRaw;
        bool describeSilent = false;
        int describeDelayMs = 0;
        // The DESCRIBE reply is sent twice, back to back.
        bool describeTwice = false;
        // Each SETUP reply goes out this late; the audio SETUP's as audioSetupDelayMs says
        // when that is 0 or more.
        int setupDelayMs = 0;
        int audioSetupDelayMs = -1;
        // Each OPTIONS reply goes out this late.
        int optionsDelayMs = 0;
        // >= 0: the reply's head goes out first, its body this many ms later.
        int splitGapMs = -1;
        // The audio SETUP reply's dataPort and controlPort; 0 leaves the key out.
        int audioDataPort = 0;
        int audioControlPort = 0;
        // OPTIONS number i (from 0) is answered when optionsAnswers[i] is true; those beyond
        // the list get optionsDefault.
        QList<bool> optionsAnswers;
        bool optionsDefault = true;
        // The reply to OPTIONS number optionsHeld is held until OPTIONS number optionsHeldUntil
        // has come, and goes out 100 ms after it: in that heartbeat's wait. -1: none held.
        int optionsHeld = -1;
        int optionsHeldUntil = -1;
        // Closes the connection when this many OPTIONS have arrived; -1: never.
        int closeAfterOptions = -1;
        // Answers a TEARDOWN as soon as its head is whole, before its body has come, as
        // some receivers do; the session never reads that answer.
        bool answerTeardownHead = false;
        // Sent 50 ms after each OPTIONS answer: bytes the session never asks for nor reads.
        QByteArray afterOptions;
        // Replies go out in the order of their requests, each no earlier than the one before
        // it, as from a receiver that answers one request at a time: a late reply holds back
        // those behind it. (Not with splitGapMs.)
        bool inOrder = false;
        // The CSeq lines of every reply: "{n}" is the request's CSeq, "{n+1}" one more, "{n-1}"
        // one less. Empty: the replies carry none; "CSeq: {n+1}\r\n", "CSeq: 0\r\n": a receiver
        // that numbers its replies its own way.
        QByteArray cseqLines = "CSeq: {n}\r\n";
        // These replies also carry "allow_deny_key": "allow" (their bodies otherwise as usual).
        bool videoSetupKeyed = false;
        bool audioSetupKeyed = false;
        bool optionsKeyed = false;
        // >= 1: the DESCRIBE reply is held until this many OPTIONS have come, and goes out
        // describeDelayMs after the last of them: an answer that comes while the cast streams.
        int describeAfterOptions = 0;
        // Written just before the audio SETUP's reply, such as a reply to a request never made.
        QByteArray beforeAudioReply;
        // Written right after the video SETUP's reply, while the session owes no reply.
        QByteArray afterVideoReply;
    };

    struct Request {
        QByteArray head;
        QByteArray body;
        QByteArray method;
        int cseq = -1;
        qint64 ms = 0; // since the receiver started
        qint64 at = 0; // monotonicMs() when it was whole
    };

    struct Reply {
        QByteArray method;
        int cseq = -1;
        qint64 at = 0; // monotonicMs() when its last byte was written
    };

    // Listens on address:port (port 0: any free one).
    ScriptedReceiver(const QHostAddress& address, quint16 port, const Script& script);
    ~ScriptedReceiver() override;

    bool isListening() const;
    quint16 port() const;
    QList<Request> requests() const;
    QList<QByteArray> methods() const;
    QList<Reply> replies() const;
    // When the reply to this method went out (its first); -1 when none did.
    qint64 repliedAt(const QByteArray& method) const;
    int connections() const;
    // Connections the peer has closed; what came on them has been recorded.
    int closedConnections() const;
    // Connections that ended in a reset instead of an orderly close.
    int resetConnections() const;
    // Waits (processing nothing of the caller's thread) until the condition holds.
    bool waitFor(const std::function<bool()>& condition, int timeoutMs) const;
    // Writes these bytes on every open connection now, from the receiver's thread (such as a
    // reply the test sends at a moment of its choosing); recorded as a reply of method "push"
    // once written. False when no connection was open.
    bool push(const QByteArray& bytes);

protected:
    void run() override;

private:
    void onNewConnection(QTcpServer* server);
    void onReadyRead(QTcpSocket* socket);
    void handle(QTcpSocket* socket, Request request);
    QByteArray replyHead(const Request& request, int bodyLength) const;
    // The reply to request after delayMs; `before` and `after` go out with it, around it.
    void reply(QTcpSocket* socket, const Request& request, const QByteArray& body, int delayMs,
               const QByteArray& before = QByteArray(), const QByteArray& after = QByteArray());
    void sendDue(QTcpSocket* socket);
    void send(QTcpSocket* socket, const Request& request, const QByteArray& head, const QByteArray& body);

    const Script script;
    const QHostAddress address;
    const quint16 requestedPort;
    QObject* context = nullptr;
    mutable std::mutex startLock;
    std::condition_variable started;
    bool ready = false;
    // Set as run()'s last step: QThread::wait() is invisible to the race detector.
    std::atomic<bool> finished{false};
    bool listening = false;
    quint16 listenPort = 0;
    // Per connection: bytes of a request not yet whole, and its OPTIONS count.
    struct Outgoing {
        qint64 due = 0;
        Request request;
        QByteArray head;
        QByteArray body;
    };
    struct Connection {
        QByteArray pending;
        int optionsSeen = 0;
        int answeredHeadCseq = -1;
        // inOrder: the replies not yet sent, in order, and when the last of them is due.
        QList<Outgoing> queue;
        qint64 lastDue = 0;
        // describeAfterOptions: the DESCRIBE and its answer, held.
        bool describeHeld = false;
        Request describe;
        QByteArray describeBody;
        // optionsHeld: that OPTIONS, its answer held.
        bool optionsHeld = false;
        Request heldOptions;
    };
    QHash<QTcpSocket*, Connection> connectionState;
    qint64 startMs = 0;
    mutable std::mutex lock;
    QList<Request> recorded;
    QList<Reply> sent;
    int accepted = 0;
    int closed = 0;
    int reset = 0;
};

#endif // SCRIPTEDRECEIVER_H
