#include "httprequest.h"

#include "httpcookie.h"

#include <QAbstractSocket>
#include <QIODevice>

#include <algorithm>
#include <limits>

namespace {

const int plainSizeLimit = 16000;
// What one step takes of a line at the most: a line longer than that comes in more steps.
// (Asking for the whole remaining budget would make an array of 16 KB for every line.)
const qint64 linePieceLimit = 1024;
const int multiPartSizeLimit = 1000000;
const int multiPartChunk = 65536;

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

// Content-Length as the peer wrote it. A text that is not a decimal number reads as 0 (no
// body); a number too large for 64 bits saturates, so that it is refused as too large
// instead of wrapping around into something plausible.
qint64 contentLength(const QByteArray& text)
{
    int i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return 0;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return 0;
        if (value > (std::numeric_limits<qint64>::max() - (c - '0')) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

} // namespace

const char* httpModuleVersion()
{
    return "1.6.1";
}

HttpRequest::HttpRequest()
    : status(expectingFirstLine)
    , maxSize(plainSizeLimit)
    , maxMultiPartSize(multiPartSizeLimit)
    , currentSize(0)
    , expectedBodySize(0)
    , tempFile(nullptr)
{
}

HttpRequest::~HttpRequest()
{
    for (QTemporaryFile* file : qAsConst(uploadedFiles)) {
        file->close();
        delete file;
    }
    delete tempFile;
}

void HttpRequest::abort(const char* warning)
{
    qWarning("%s", warning);
    status = aborted;
}

// Appends what the device has of the current line to the line buffer. True when the line
// is whole: only a line feed ends it, so a CR LF pair split between two reads is still one
// line end and not an extra empty line that would end the headers early.
bool HttpRequest::readLine(QIODevice* socket, QByteArray* line)
{
    const qint64 budget = maxSize - currentSize;
    if (budget <= 0) {
        // Nothing may be read any more; without this, readLine(0) would read without limit.
        abort("HttpRequest: received too many bytes");
        return false;
    }
    // readLine(data, n) gives at most n - 1 bytes and a terminating zero.
    char piece[linePieceLimit + 1];
    const qint64 got = socket->readLine(piece, qMin<qint64>(budget, linePieceLimit) + 1);
    if (got <= 0) {
        // Every step must take a byte or end the message, or its caller would spin.
        if (socket->bytesAvailable() > 0)
            abort("HttpRequest: cannot read from the socket");
        return false;
    }
    // Only the new bytes count: a line that arrives in many pieces is counted once.
    currentSize += got;
    // A line's end is the last byte a step takes.
    const bool whole = piece[got - 1] == '\n';
    if (!whole || !lineBuffer.isEmpty()) {
        lineBuffer.append(piece, int(got));
        if (!whole)
            return false;
        *line = lineBuffer.trimmed();
        lineBuffer.clear();
        return true;
    }
    *line = QByteArray(piece, int(got)).trimmed();
    return true;
}

void HttpRequest::readRequest(QIODevice* socket)
{
    QByteArray line;
    if (!readLine(socket, &line))
        return;
    if (line.isEmpty())
        return;

    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() != 3) {
        abort("HttpRequest: received broken HTTP request, invalid first line");
        return;
    }
    method = parts.at(0).trimmed();
    path = parts.at(1);
    version = parts.at(2);
    if (auto* tcp = qobject_cast<QAbstractSocket*>(socket))
        peerAddress = tcp->peerAddress();
    status = expectingHeader;
}

void HttpRequest::readHeader(QIODevice* socket)
{
    QByteArray line;
    if (!readLine(socket, &line))
        return;

    const int colon = line.indexOf(':');
    if (colon > 0) {
        currentHeader = line.left(colon);
        headers.insert(currentHeader, line.mid(colon + 1).trimmed());
        return;
    }
    if (!line.isEmpty()) {
        // A continuation of the header before it.
        if (headers.contains(currentHeader))
            headers.insert(currentHeader, headers.value(currentHeader) + ' ' + line);
        return;
    }
    endOfHeaders();
}

void HttpRequest::endOfHeaders()
{
    const QByteArray contentType = headers.value("Content-Type");
    if (contentType.startsWith("multipart/form-data")) {
        const int position = contentType.indexOf("boundary=");
        if (position >= 0) {
            boundary = contentType.mid(position + 9);
            if (boundary.size() >= 2 && boundary.startsWith('"') && boundary.endsWith('"'))
                boundary = boundary.mid(1, boundary.size() - 2);
        }
    }

    const QByteArray lengthText = headers.value("Content-Length");
    if (!lengthText.isEmpty())
        expectedBodySize = contentLength(lengthText);

    if (expectedBodySize < 0) {
        // A negative length would never be reached: refuse it instead of reading for ever.
        abort("HttpRequest: received broken HTTP request, negative content length");
    } else if (expectedBodySize == 0) {
        status = complete;
    } else if (boundary.isEmpty() && expectedBodySize > maxSize - currentSize) {
        abort("HttpRequest: expected body is too large");
    } else if (!boundary.isEmpty() && expectedBodySize > maxMultiPartSize) {
        abort("HttpRequest: expected multipart body is too large");
    } else {
        status = expectingBody;
    }
}

void HttpRequest::readBody(QIODevice* socket)
{
    if (expectedBodySize <= 0) {
        abort("HttpRequest: no body expected");
        return;
    }

    if (boundary.isEmpty()) {
        const QByteArray piece = socket->read(expectedBodySize - bodyData.size());
        bodyData.append(piece);
        currentSize += piece.size();
        if (bodyData.size() >= expectedBodySize)
            status = complete;
        return;
    }

    if (tempFile == nullptr) {
        tempFile = new QTemporaryFile;
        if (!tempFile->open()) {
            qCritical("HttpRequest: Error writing temp file for multipart body");
            // Without a file the body could never be taken in.
            status = aborted;
            return;
        }
    }
    const qint64 missing = expectedBodySize - tempFile->size();
    const QByteArray piece = socket->read(qMin<qint64>(missing, multiPartChunk));
    if (!piece.isEmpty() && tempFile->write(piece) != piece.size()) {
        qCritical("HttpRequest: Error writing temp file for multipart body");
        status = aborted;
        return;
    }
    if (tempFile->size() >= maxMultiPartSize) {
        abort("HttpRequest: received too many multipart bytes");
    } else if (tempFile->size() >= expectedBodySize) {
        if (!tempFile->flush())
            qCritical("HttpRequest: Error writing temp file for multipart body");
        parseMultiPartFile();
        tempFile->close();
        status = complete;
    }
}

void HttpRequest::readFromSocket(QIODevice* socket)
{
    if (status == complete || status == aborted) {
        qWarning("HttpRequest: readFromSocket called on a finished message");
        return;
    }

    if (status == expectingFirstLine)
        readRequest(socket);
    else if (status == expectingHeader)
        readHeader(socket);
    else if (status == expectingBody)
        readBody(socket);

    if ((boundary.isEmpty() && currentSize > maxSize)
        || (!boundary.isEmpty() && currentSize > maxMultiPartSize)) {
        abort("HttpRequest: received too many bytes");
    }

    if (status == complete) {
        decodeRequestParams();
        extractCookies();
    }
}

void HttpRequest::decodeRequestParams()
{
    QByteArray rawParameters;
    const int question = path.indexOf('?');
    if (question >= 0) {
        rawParameters = path.mid(question + 1);
        path = path.left(question);
    }

    const QByteArray contentType = headers.value("Content-Type");
    if (!bodyData.isEmpty()
        && (contentType.isEmpty() || contentType.startsWith("application/x-www-form-urlencoded"))) {
        if (rawParameters.isEmpty()) {
            rawParameters = bodyData;
        } else {
            rawParameters.append('&');
            rawParameters.append(bodyData);
        }
    }

    const QList<QByteArray> list = rawParameters.split('&');
    for (const QByteArray& part : list) {
        const int equals = part.indexOf('=');
        if (equals >= 0) {
            const QByteArray name = part.left(equals).trimmed();
            const QByteArray value = part.mid(equals + 1).trimmed();
            parameters.insert(urlDecode(name), urlDecode(value));
        } else if (!part.isEmpty()) {
            parameters.insert(urlDecode(part), QByteArray());
        }
    }
}

void HttpRequest::extractCookies()
{
    // values() gives the latest first; a later header replaces what an earlier one set.
    QList<QByteArray> cookieHeaders = headers.values("Cookie");
    std::reverse(cookieHeaders.begin(), cookieHeaders.end());
    for (const QByteArray& cookieText : qAsConst(cookieHeaders)) {
        const QList<QByteArray> list = HttpCookie::splitCSV(cookieText);
        for (const QByteArray& part : list) {
            const int equals = part.indexOf('=');
            if (equals >= 0)
                cookies.insert(part.left(equals).trimmed(), part.mid(equals + 1).trimmed());
            else
                cookies.insert(part.trimmed(), QByteArray());
        }
    }
    headers.remove("Cookie");
}

QByteArray HttpRequest::urlDecode(const QByteArray& source)
{
    QByteArray buffer(source);
    buffer.replace('+', ' ');
    int percent = buffer.indexOf('%');
    while (percent >= 0) {
        if (percent + 2 < buffer.size() && isHexDigit(buffer[percent + 1])
            && isHexDigit(buffer[percent + 2])) {
            const char byte = char(hexValue(buffer[percent + 1]) * 16 + hexValue(buffer[percent + 2]));
            buffer.replace(percent, 3, &byte, 1);
        }
        // Search on after this position: a decoded "%" is not decoded again.
        percent = buffer.indexOf('%', percent + 1);
    }
    return buffer;
}

void HttpRequest::parseMultiPartFile()
{
    qDebug("HttpRequest: parsing multipart temp file");
    tempFile->seek(0);
    const QByteArray delimiter = "--" + boundary;
    bool finished = false;
    while (!tempFile->atEnd() && !finished && tempFile->error() == QFileDevice::NoError) {
        // The part's header lines, up to an empty line.
        QByteArray fieldName;
        QByteArray fileName;
        while (!tempFile->atEnd() && !finished && tempFile->error() == QFileDevice::NoError) {
            const QByteArray line = tempFile->readLine(multiPartChunk).trimmed();
            if (line.startsWith("Content-Disposition:")) {
                if (line.contains("form-data")) {
                    int start = line.indexOf(" name=\"");
                    int end = start >= 0 ? line.indexOf('"', start + 7) : -1;
                    if (start >= 0 && end >= 0)
                        fieldName = line.mid(start + 7, end - start - 7);
                    start = line.indexOf(" filename=\"");
                    end = start >= 0 ? line.indexOf('"', start + 11) : -1;
                    if (start >= 0 && end >= 0)
                        fileName = line.mid(start + 11, end - start - 11);
                } else {
                    qDebug("HttpRequest: ignoring unsupported content part %s", line.constData());
                }
            } else if (line.isEmpty()) {
                break;
            }
        }

        // The part's content, up to the next boundary line.
        QTemporaryFile* uploadedFile = nullptr;
        QByteArray fieldValue;
        while (!tempFile->atEnd() && !finished && tempFile->error() == QFileDevice::NoError) {
            const QByteArray line = tempFile->readLine(multiPartChunk);
            if (line.startsWith(delimiter)) {
                if (fileName.isEmpty() && !fieldName.isEmpty()) {
                    // The CR LF before the boundary belongs to the boundary.
                    fieldValue.chop(2);
                    parameters.insert(fieldName, fieldValue);
                    qDebug("HttpRequest: set parameter %s=%s", fieldName.constData(),
                           fieldValue.constData());
                } else if (!fileName.isEmpty() && !fieldName.isEmpty()) {
                    if (uploadedFile == nullptr) {
                        uploadedFile = new QTemporaryFile;
                        uploadedFile->open();
                    }
                    uploadedFile->resize(qMax<qint64>(0, uploadedFile->size() - 2));
                    uploadedFile->flush();
                    uploadedFile->seek(0);
                    parameters.insert(fieldName, fileName);
                    qDebug("HttpRequest: set parameter %s=%s", fieldName.constData(),
                           fileName.constData());
                    // A field sent twice keeps the later file; the earlier one is freed.
                    delete uploadedFiles.value(fieldName, nullptr);
                    uploadedFiles.insert(fieldName, uploadedFile);
                    qDebug("HttpRequest: uploaded file size is %i", int(uploadedFile->size()));
                    uploadedFile = nullptr;
                }
                if (line.contains(boundary + "--"))
                    finished = true;
                break;
            }
            if (fileName.isEmpty() && !fieldName.isEmpty()) {
                currentSize += line.size();
                fieldValue.append(line);
            } else if (!fileName.isEmpty() && !fieldName.isEmpty()) {
                if (uploadedFile == nullptr) {
                    uploadedFile = new QTemporaryFile;
                    uploadedFile->open();
                }
                uploadedFile->write(line);
                if (uploadedFile->error() != QFileDevice::NoError) {
                    qCritical("HttpRequest: error writing temp file, %s",
                              qPrintable(uploadedFile->errorString()));
                }
            }
        }
        // A part cut off by the end of the body is dropped with its file.
        delete uploadedFile;
    }
    if (tempFile->error() != QFileDevice::NoError)
        qCritical("HttpRequest: cannot read temp file, %s", qPrintable(tempFile->errorString()));
}

HttpRequest::RequestStatus HttpRequest::getStatus() const { return status; }
QByteArray HttpRequest::getMethod() const { return method; }
QByteArray HttpRequest::getPath() const { return urlDecode(path); }
const QByteArray& HttpRequest::getRawPath() const { return path; }
QByteArray HttpRequest::getVersion() const { return version; }
QByteArray HttpRequest::getHeader(const QByteArray& name) const { return headers.value(name); }
QList<QByteArray> HttpRequest::getHeaders(const QByteArray& name) const { return headers.values(name); }
QMultiMap<QByteArray, QByteArray> HttpRequest::getHeaderMap() const { return headers; }
QByteArray HttpRequest::getParameter(const QByteArray& name) const { return parameters.value(name); }
QList<QByteArray> HttpRequest::getParameters(const QByteArray& name) const { return parameters.values(name); }
QMultiMap<QByteArray, QByteArray> HttpRequest::getParameterMap() const { return parameters; }
QByteArray HttpRequest::getBody() const { return bodyData; }
QTemporaryFile* HttpRequest::getUploadedFile(const QByteArray& fieldName) const { return uploadedFiles.value(fieldName, nullptr); }
QByteArray HttpRequest::getCookie(const QByteArray& name) const { return cookies.value(name); }
QMap<QByteArray, QByteArray> HttpRequest::getCookieMap() const { return cookies; }
QHostAddress HttpRequest::getPeerAddress() const { return peerAddress; }
