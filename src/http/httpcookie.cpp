/*
 * Turns a cookie text into name, value and attributes, and turns those fields back into a header
 * text. The parsing constructor lets splitCSV cut the text at its semicolons, then sorts each part
 * by what stands before its first equals sign. The setters replace one field at a time without
 * checking it, and toByteArray joins whatever the fields hold at that moment. The version has no
 * setter: it is 1 unless a parsed text carries another.
 */
#include "httpcookie.h"

#include <QtGlobal>

HttpCookie::HttpCookie()
    : maxAge(0)
    , secure(false)
    , version(1)
{
}

HttpCookie::HttpCookie(const QByteArray& name, const QByteArray& value, int maxAge,
                       const QByteArray& path, const QByteArray& comment,
                       const QByteArray& domain, bool secure)
    : name(name)
    , value(value)
    , comment(comment)
    , domain(domain)
    , maxAge(maxAge)
    , path(path)
    , secure(secure)
    , version(1)
{
}

HttpCookie::HttpCookie(const QByteArray& source)
    : maxAge(0)
    , secure(false)
    , version(1)
{
    // An attribute that the text leaves out keeps the default set above.
    const QList<QByteArray> parts = splitCSV(source);
    for (const QByteArray& part : parts) {
        QByteArray partName;
        QByteArray partValue;
        // Only the first equals sign divides a part, so "a=b=c" gives the name "a" and the value
        // "b=c".
        const int equals = part.indexOf('=');
        if (equals >= 0) {
            partName = part.left(equals).trimmed();
            partValue = part.mid(equals + 1).trimmed();
        } else {
            partName = part.trimmed();
        }

        if (partName == "Comment") {
            comment = partValue;
        } else if (partName == "Domain") {
            domain = partValue;
        } else if (partName == "Max-Age") {
            // A text that is no number reads as 0, the same as no Max-Age.
            maxAge = partValue.toInt();
        } else if (partName == "Path") {
            path = partValue;
        } else if (partName == "Secure") {
            // The word alone sets the flag; a value after it is ignored.
            secure = true;
        } else if (partName == "Version") {
            version = partValue.toInt();
        } else if (name.isEmpty()) {
            // The first part that is no known attribute names the cookie, even when attributes
            // come before it.
            name = partName;
            value = partValue;
        } else {
            qWarning("HttpCookie: Ignoring unknown %s=%s", partName.constData(),
                     partValue.constData());
        }
    }
}

QByteArray HttpCookie::toByteArray() const
{
    QByteArray buffer(name);
    buffer.append('=');
    buffer.append(value);
    if (!comment.isEmpty())
        buffer.append("; Comment=").append(comment);
    if (!domain.isEmpty())
        buffer.append("; Domain=").append(domain);
    // 0 stands for "not set" and is left out; a negative age is written.
    if (maxAge != 0)
        buffer.append("; Max-Age=").append(QByteArray::number(maxAge));
    if (!path.isEmpty())
        buffer.append("; Path=").append(path);
    if (secure)
        buffer.append("; Secure");
    buffer.append("; Version=").append(QByteArray::number(version));
    return buffer;
}

QList<QByteArray> HttpCookie::splitCSV(const QByteArray& source)
{
    bool inQuotes = false;
    QList<QByteArray> list;
    QByteArray buffer;
    for (const char c : source) {
        if (c == '"') {
            // The quote only switches the state and is not copied: a="x;y"; Path=/ gives the parts
            // a=x;y and Path=/.
            inQuotes = !inQuotes;
        } else if (c == ';' && !inQuotes) {
            const QByteArray trimmed = buffer.trimmed();
            if (!trimmed.isEmpty())
                list.append(trimmed);
            buffer.clear();
        } else {
            buffer.append(c);
        }
    }
    // The last part has no semicolon after it, so it is taken here. After an unclosed quote it
    // holds all the rest of the text.
    const QByteArray trimmed = buffer.trimmed();
    if (!trimmed.isEmpty())
        list.append(trimmed);
    return list;
}

void HttpCookie::setName(const QByteArray& name) { this->name = name; }
void HttpCookie::setValue(const QByteArray& value) { this->value = value; }
void HttpCookie::setComment(const QByteArray& comment) { this->comment = comment; }
void HttpCookie::setDomain(const QByteArray& domain) { this->domain = domain; }
void HttpCookie::setMaxAge(int maxAge) { this->maxAge = maxAge; }
void HttpCookie::setPath(const QByteArray& path) { this->path = path; }
void HttpCookie::setSecure(bool secure) { this->secure = secure; }

QByteArray HttpCookie::getName() const { return name; }
QByteArray HttpCookie::getValue() const { return value; }
QByteArray HttpCookie::getComment() const { return comment; }
QByteArray HttpCookie::getDomain() const { return domain; }
int HttpCookie::getMaxAge() const { return maxAge; }
QByteArray HttpCookie::getPath() const { return path; }
bool HttpCookie::getSecure() const { return secure; }
int HttpCookie::getVersion() const { return version; }
