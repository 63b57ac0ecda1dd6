#pragma once

#include <QByteArray>
#include <QPoint>
#include <QSize>
#include <QString>

// The text commands of the receiver's TCP command port 8121: the keyword, CR LF, the
// argument lines each ended by CR LF, and for most commands one more CR LF. No length
// prefix; every command goes to the socket in one write. All builders return the exact
// bytes to write; the reply tests read what the receiver answered.
//
// Pure functions: any thread.
class ServerTextCommand
{
public:
    static constexpr quint16 Port = 8121;

    // Touch and stroke actions.
    enum Action { Press = 0, Release = 1, Move = 2 };

    static QByteArray getServerInfo();
    static QByteArray getPasswordConfig();
    // The code goes between CR LFs unchanged, so only letters and digits are allowed:
    // anything else (a line break would start a new command) gives an empty result,
    // which the callers treat as "nothing to send".
    static QByteArray checkPassword(const QString& code);
    static QByteArray sayByebye();
    static QByteArray auth(int fileServerPort, const QString& token);
    // path: the offered file's absolute local path; mime: its type or an empty text.
    static QByteArray openFile(const QString& path, const QString& mime);
    static QByteArray keyEvent(int keyCode);
    // point: already in the receiver's 1280 x 720 space (scaleToReceiver).
    static QByteArray mirrorTouchEvent(Action action, const QPoint& point);
    static QByteArray draw(bool on);
    static QByteArray penStyle(int argb, int width);
    static QByteArray clear();
    static QByteArray paintMsg(Action action, const QPoint& point);
    static QByteArray tvMirrorStart();
    static QByteArray tvMirrorStop();
    // The length is counted in UTF-16 code units, the text itself goes as UTF-8, cut
    // before its first zero byte.
    static QByteArray content(const QString& text);

    // A position inside a widget of the given size in the receiver's 1280 x 720 space
    // (integer arithmetic, not clamped); a zero width or height gives 0 on that axis.
    static QPoint scaleToReceiver(const QPoint& position, const QSize& area);

    // getServerInfo reply: true when the text is one JSON object holding "name" and
    // "feature"; both come back as text with every double quote removed.
    static bool parseServerInfo(const QByteArray& reply, QString* name, QString* feature);
    // A getServerInfo reply that cannot grow into a different answer: it parses, or it
    // can never parse however many bytes follow (used to stop reading early).
    static bool isServerInfoComplete(const QByteArray& reply);
    // CHECKPASSWORD reply: the code was accepted.
    static bool isPasswordAccepted(const QByteArray& reply);
    // GETPASSWORDCONFIG reply: the receiver wants a password.
    static bool isPasswordRequired(const QByteArray& reply);
};
