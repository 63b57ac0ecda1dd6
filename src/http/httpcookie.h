#ifndef HTTPCOOKIE_H
#define HTTPCOOKIE_H

#include <QByteArray>
#include <QList>

// One HTTP cookie: name, value and its attributes. The reply reader only uses the static
// splitter to take cookies out of "Cookie" headers; the value type itself is kept for the
// module's completeness. A plain value: any thread, no sharing.
class HttpCookie
{
public:
    HttpCookie();
    HttpCookie(const QByteArray& name, const QByteArray& value, int maxAge,
               const QByteArray& path, const QByteArray& comment, const QByteArray& domain,
               bool secure);
    // Parses the text of a "Set-Cookie"-style header: "name=value; Path=/; Secure".
    explicit HttpCookie(const QByteArray& source);

    // The header form: name=value, the attributes that are set, and always the version.
    QByteArray toByteArray() const;

    // Splits a cookie text at the semicolons that are outside double quotes; the quotes
    // are dropped, the parts trimmed, empty parts left out.
    static QList<QByteArray> splitCSV(const QByteArray& source);

    void setName(const QByteArray& name);
    void setValue(const QByteArray& value);
    void setComment(const QByteArray& comment);
    void setDomain(const QByteArray& domain);
    void setMaxAge(int maxAge);
    void setPath(const QByteArray& path);
    void setSecure(bool secure);

    QByteArray getName() const;
    QByteArray getValue() const;
    QByteArray getComment() const;
    QByteArray getDomain() const;
    int getMaxAge() const;
    QByteArray getPath() const;
    bool getSecure() const;
    int getVersion() const;

private:
    QByteArray name;
    QByteArray value;
    QByteArray comment;
    QByteArray domain;
    int maxAge;
    QByteArray path;
    bool secure;
    int version;
};

#endif // HTTPCOOKIE_H
