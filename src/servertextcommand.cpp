/*
 * Builds the receiver's text commands as bytes and interprets its replies, without touching a
 * socket. The builders turn their arguments into lines and pass them to frame, which adds the line
 * ends and, where the command wants it, the closing empty line. On the way back, server
 * information is parsed as JSON, while password replies are searched for a word. No call depends
 * on an earlier one.
 */
#include "servertextcommand.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QUrl>

namespace {

const QByteArray kLineEnd = QByteArrayLiteral("\r\n");

QByteArray number(int value)
{
    return QByteArray::number(value);
}

// Keyword line, argument lines, and the closing empty line when asked for.
QByteArray frame(const char* keyword, std::initializer_list<QByteArray> lines, bool closingLine)
{
    QByteArray bytes(keyword);
    bytes += kLineEnd;
    for (const QByteArray& line : lines)
        bytes += line + kLineEnd;
    if (closingLine)
        bytes += kLineEnd;
    return bytes;
}

QByteArray point(const char* format, const QPoint& p)
{
    // The number put in for %x holds only digits and perhaps a minus sign, so it cannot disturb
    // the search for %y. The point (640, 360) in "{%x,%y}" gives {640,360}.
    return QByteArray(format).replace("%x", number(p.x())).replace("%y", number(p.y()));
}

// Only a JSON string is a text here: a number, true or null reads as the empty text. (A
// number's decimal digits, read later as the hexadecimal feature word, would give feature
// bits that the receiver never meant.)
QString jsonText(const QJsonValue& value)
{
    return value.toString().remove(QLatin1Char('"'));
}

} // namespace

QByteArray ServerTextCommand::getServerInfo()
{
    return frame("getServerInfo", {"1"}, true);
}

QByteArray ServerTextCommand::getPasswordConfig()
{
    return frame("GETPASSWORDCONFIG", {"mirava"}, true);
}

QByteArray ServerTextCommand::checkPassword(const QString& code)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9]*$"));
    if (!allowed.match(code).hasMatch())
        return QByteArray();
    return frame("CHECKPASSWORD", {code.toLatin1()}, true);
}

QByteArray ServerTextCommand::sayByebye()
{
    return frame("sayByebye", {"1"}, true);
}

QByteArray ServerTextCommand::auth(int fileServerPort, const QString& token)
{
    // Port 5000 and token abc give the line "test 5000 abc ", whose trailing space is part of the
    // command.
    return frame("auth", {"test " + number(fileServerPort) + ' ' + token.toUtf8() + ' '}, true);
}

QByteArray ServerTextCommand::openFile(const QString& path, const QString& mime)
{
    // Percent-encoding after RFC 3986 leaves only unreserved characters, so the path's
    // own slashes travel as %2F and no byte of the path can end the line.
    const QByteArray encoded = QUrl::toPercentEncoding(path);
    // The path /tmp/a b.png with image/png gives "Open /%2Ftmp%2Fa%20b.png image/png ". An empty
    // mime leaves two spaces at the end.
    return frame("Openfile", {"Open /" + encoded + ' ' + mime.toLatin1() + ' '}, false);
}

QByteArray ServerTextCommand::keyEvent(int keyCode)
{
    return frame("KEYEVENT", {number(keyCode)}, false);
}

QByteArray ServerTextCommand::mirrorTouchEvent(Action action, const QPoint& p)
{
    return frame("MIRRORTOUCHEVENT", {number(action), point("{%x,%y}", p)}, false);
}

QByteArray ServerTextCommand::draw(bool on)
{
    return frame("DRAW", {number(on ? 1 : 0)}, true);
}

QByteArray ServerTextCommand::penStyle(int argb, int width)
{
    // The colour goes out as a signed decimal: opaque red, 0xFFFF0000, is sent as -65536.
    return frame("PEN_STYLE", {number(argb), number(width)}, true);
}

QByteArray ServerTextCommand::clear()
{
    return frame("CLEAR", {"true"}, true);
}

QByteArray ServerTextCommand::paintMsg(Action action, const QPoint& p)
{
    // Unlike mirrorTouchEvent, action and point share one line: Move at (640, 360) gives "2 640
    // 360".
    return frame("PAINT_MSG", {number(action) + point(" %x %y", p)}, true);
}

QByteArray ServerTextCommand::tvMirrorStart()
{
    return frame("TVMirrorStart", {"0"}, false);
}

QByteArray ServerTextCommand::tvMirrorStop()
{
    return frame("TVMirrorStop", {"0"}, false);
}

QByteArray ServerTextCommand::content(const QString& text)
{
    QByteArray bytes = frame("CONTENT", {"1", number(text.size()) + ' ' + text.toUtf8()}, true);
    // The search covers the framed bytes, so a cut also takes the closing line ends, and the count
    // before the text remains that of the uncut text.
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return bytes;
}

QPoint ServerTextCommand::scaleToReceiver(const QPoint& position, const QSize& area)
{
    // Multiplying first keeps the precision that integer division would lose: x 400 in a width of
    // 800 gives 512000 / 800 = 640, whereas 400 / 800 would already be 0.
    const int x = area.width() == 0 ? 0 : position.x() * 1280 / area.width();
    const int y = area.height() == 0 ? 0 : position.y() * 720 / area.height();
    return QPoint(x, y);
}

bool ServerTextCommand::parseServerInfo(const QByteArray& reply, QString* name, QString* feature)
{
    if (reply.isEmpty())
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
    // Bytes after the object count as an error too. On each false return name and feature are left
    // untouched.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    // Only the presence of the keys is required; a value that is not a string still succeeds, with
    // an empty text.
    if (!object.contains(QLatin1String("name")) || !object.contains(QLatin1String("feature")))
        return false;
    *name = jsonText(object.value(QLatin1String("name")));
    *feature = jsonText(object.value(QLatin1String("feature")));
    return true;
}

bool ServerTextCommand::isServerInfoComplete(const QByteArray& reply)
{
    QJsonParseError error;
    QJsonDocument::fromJson(reply, &error);
    // GarbageAtEnd means that a whole JSON value has already been read and more follows it, which
    // further bytes cannot mend. A reply cut off inside its object gives another error and counts
    // as incomplete.
    return error.error == QJsonParseError::NoError || error.error == QJsonParseError::GarbageAtEnd;
}

bool ServerTextCommand::isPasswordAccepted(const QByteArray& reply)
{
    // The word may stand anywhere in the reply, but its case must match.
    return QString::fromUtf8(reply).contains(QLatin1String("success"));
}

bool ServerTextCommand::isPasswordRequired(const QByteArray& reply)
{
    return QString::fromUtf8(reply).contains(QLatin1String("password"));
}
