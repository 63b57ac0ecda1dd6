#ifndef HTTPREQUEST_H
#define HTTPREQUEST_H

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QMultiMap>
#include <QTemporaryFile>

class QIODevice;

// The module's version text.
const char* httpModuleVersion();

// Reads one HTTP/1.x-style message (first line, header lines, an empty line, a body) from
// a socket, a step at a time, as its bytes arrive. The cast session makes one per reply
// of the receiver and takes the status and the body; form parameters, multipart uploads
// and cookies are read as well, for any message that carries them.
//
// The peer's bytes are hostile: first line, headers and plain body together are limited to
// 16000 bytes and a multipart body to 1000000; a Content-Length that is negative or larger
// than these limits aborts the message at the end of the headers, before any body byte is
// read. Every step reads at least one byte or ends the message, so a caller that feeds it
// while bytes are buffered always comes to an end.
//
// Threads: a reader belongs to the thread that feeds it; it has no lock.
class HttpRequest
{
public:
    enum RequestStatus {
        expectingFirstLine = 0,
        expectingHeader = 1,
        expectingBody = 2,
        complete = 3,
        aborted = 4
    };

    HttpRequest();
    virtual ~HttpRequest();

    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // One step: reads what the current state needs from the device. Call again while the
    // device has bytes buffered and the status is neither complete nor aborted. The peer
    // address is taken when the device is a socket.
    void readFromSocket(QIODevice* socket);

    RequestStatus getStatus() const;
    QByteArray getMethod() const;
    // The path, percent-decoded.
    QByteArray getPath() const;
    const QByteArray& getRawPath() const;
    QByteArray getVersion() const;
    // The latest value of the header with exactly this name; empty when absent.
    QByteArray getHeader(const QByteArray& name) const;
    QList<QByteArray> getHeaders(const QByteArray& name) const;
    QMultiMap<QByteArray, QByteArray> getHeaderMap() const;
    QByteArray getParameter(const QByteArray& name) const;
    QList<QByteArray> getParameters(const QByteArray& name) const;
    QMultiMap<QByteArray, QByteArray> getParameterMap() const;
    QByteArray getBody() const;
    // The uploaded file of a multipart field; null when there is none. Owned by the reader.
    QTemporaryFile* getUploadedFile(const QByteArray& fieldName) const;
    QByteArray getCookie(const QByteArray& name) const;
    QMap<QByteArray, QByteArray> getCookieMap() const;
    QHostAddress getPeerAddress() const;

    // "+" becomes a blank, then every "%" with two hexadecimal digits becomes that byte.
    static QByteArray urlDecode(const QByteArray& source);

private:
    bool readLine(QIODevice* socket, QByteArray* line);
    void readRequest(QIODevice* socket);
    void readHeader(QIODevice* socket);
    void endOfHeaders();
    void readBody(QIODevice* socket);
    void decodeRequestParams();
    void extractCookies();
    void parseMultiPartFile();
    void abort(const char* warning);

    QMultiMap<QByteArray, QByteArray> headers;
    QMultiMap<QByteArray, QByteArray> parameters;
    QMap<QByteArray, QTemporaryFile*> uploadedFiles;
    QMap<QByteArray, QByteArray> cookies;
    QByteArray bodyData;
    QByteArray method;
    QByteArray path;
    QByteArray version;
    RequestStatus status;
    QHostAddress peerAddress;
    int maxSize;
    int maxMultiPartSize;
    // 64 bits: a peer's Content-Length is added to it before it is compared.
    qint64 currentSize;
    qint64 expectedBodySize;
    QByteArray currentHeader;
    QByteArray boundary;
    QTemporaryFile* tempFile;
    QByteArray lineBuffer;
};

#endif // HTTPREQUEST_H
