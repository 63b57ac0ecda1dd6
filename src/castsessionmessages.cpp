#include "castsessionmessages.h"

#include "QsLog.h"
#include "bplist_check.h"
#include "common.h"
#include "connectioninfo.h"
#include "mirrorstatuscode.h"
#include "version.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <plist/plist.h>

#include <limits>
#include <memory>

namespace CastSessionMessages {

namespace {

const char userAgent[] = "Mirava (Mirava 1.0)";

// A property list tree, freed with its root.
struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistRoot = std::unique_ptr<void, PlistDeleter>;

QByteArray head(const char* method, const QString& ip, int cseq, int bodyLength)
{
    return QStringLiteral("%1 rtsp://%2 RTSP/1.0\r\nCSeq: %3\r\nUser-Agent: %4\r\nContent-Length: %5\r\n\r\n")
        .arg(QLatin1String(method), ip, QString::number(cseq), QLatin1String(userAgent),
             QString::number(bodyLength))
        .toLatin1();
}

// A text as a data value: its bytes up to the first zero byte, without a terminator.
plist_t dataNode(const QByteArray& bytes)
{
    const int zero = bytes.indexOf('\0');
    const QByteArray text = zero >= 0 ? bytes.left(zero) : bytes;
    return plist_new_data(text.constData(), uint64_t(text.size()));
}

QByteArray toBinary(plist_t root)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    QByteArray result(bytes, int(length));
    plist_to_bin_free(bytes);
    return result;
}

// {"streams":[stream]}; takes the stream dictionary.
QByteArray streamsBody(plist_t stream)
{
    PlistRoot root(plist_new_dict());
    plist_t streams = plist_new_array();
    plist_array_append_item(streams, stream);
    plist_dict_set_item(root.get(), "streams", streams);
    return toBinary(root.get());
}

// A reply body as a property list; empty when it is none, or one that libplist cannot be
// trusted to read (nested too deep, unfolding without bound, a broken object table).
PlistRoot fromBinary(const QByteArray& body)
{
    plist_t root = nullptr;
    if (body.isEmpty())
        return PlistRoot(root);
    const bplist_check_result checked = bplist_check(body.constData(), size_t(body.size()));
    if (checked != BPLIST_CHECK_OK) {
        QLOG_WARN() << "Receiver reply of" << body.size() << "bytes read as no property list:"
                    << bplist_check_text(checked);
        return PlistRoot(root);
    }
    plist_from_bin(body.constData(), uint32_t(body.size()), &root);
    return PlistRoot(root);
}

plist_t dictItem(plist_t dict, const char* key)
{
    if (dict == nullptr || plist_get_node_type(dict) != PLIST_DICT)
        return nullptr;
    return plist_dict_get_item(dict, key);
}

// An integer of the reply that names a port or a stream type; anything else reads as 0.
int portValue(plist_t dict, const char* key)
{
    plist_t node = dictItem(dict, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_UINT)
        return 0;
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    return value <= 65535 ? int(value) : 0;
}

// "streams" → item 0; null when there is none.
plist_t firstStream(plist_t root)
{
    plist_t streams = dictItem(root, "streams");
    if (streams == nullptr || plist_get_node_type(streams) != PLIST_ARRAY || plist_array_get_size(streams) < 1)
        return nullptr;
    return plist_array_get_item(streams, 0);
}

// The text of "allow_deny_key" at the root; null when the key is absent or not text.
QString describeAnswerText(plist_t root)
{
    plist_t node = dictItem(root, "allow_deny_key");
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return QString();
    // Read with its length: libplist's copying getter asserts when a binary list's
    // UTF-16 string holds U+0000, which would end the whole program on one reply.
    uint64_t length = 0;
    const char* value = plist_get_string_ptr(node, &length);
    if (value == nullptr || length > uint64_t(std::numeric_limits<int>::max()))
        return QString(QLatin1String(""));
    return QString::fromUtf8(value, int(length));
}

} // namespace

QByteArray describeHead(const QString& ip, int cseq, bool reconnect)
{
    return QStringLiteral("DESCRIBE rtsp://%1 RTSP/1.0\r\nCSeq: %2\r\nUser-Agent: %3\r\nReconnect: %4\r\nContent-Length: %5\r\n\r\n")
        .arg(ip, QString::number(cseq), QLatin1String(userAgent),
             reconnect ? QStringLiteral("1") : QStringLiteral("0"), QStringLiteral("0"))
        .toLatin1();
}

QByteArray setupHead(const QString& ip, int cseq, int bodyLength)
{
    return head("SETUP", ip, cseq, bodyLength);
}

QByteArray optionsHead(const QString& ip, int cseq)
{
    return head("OPTIONS", ip, cseq, 0);
}

QByteArray teardownHead(const QString& ip, int cseq, int bodyLength)
{
    return head("TEARDOWN", ip, cseq, bodyLength);
}

int mouseStyle()
{
    return readIniValue(QStringLiteral("/other/room_screen_mouse_style")).toInt();
}

VideoStreamFacts currentVideoStreamFacts()
{
    VideoStreamFacts facts;
    facts.displayName = getClientName();
    facts.clientIp = connectionInfo->clientIPAddress();
    facts.clientMac = connectionInfo->clientMac();
    facts.mouseStyle = mouseStyle();
    facts.connectId = connectionInfo->connectId();
    facts.accountName = connectionInfo->clientAccount();
    return facts;
}

QByteArray deviceInfo(const VideoStreamFacts& facts)
{
    // QJsonObject keeps its keys sorted, which is exactly the order the receiver expects.
    QJsonObject info;
    info.insert(QStringLiteral("AccountName"), facts.accountName);
    info.insert(QStringLiteral("DeviceName"), facts.displayName);
    info.insert(QStringLiteral("Network"), QStringLiteral("network"));
    info.insert(QStringLiteral("System"), QStringLiteral("linux"));
    info.insert(QStringLiteral("Version"), QStringLiteral(TOLVEKCAST_VERSION));
    return QJsonDocument(info).toJson(QJsonDocument::Compact);
}

QByteArray videoStreamBody(const VideoStreamFacts& facts)
{
    QLOG_DEBUG() << "IP:" << facts.clientIp << "Name:" << facts.displayName << "Mac:" << facts.clientMac;
    plist_t stream = plist_new_dict();
    plist_dict_set_item(stream, "type", plist_new_uint(videoStreamType));
    plist_dict_set_item(stream, "windowStream", plist_new_bool(1));
    plist_dict_set_item(stream, "UbuntuStream", plist_new_uint(1));
    plist_dict_set_item(stream, "machine_name", dataNode(facts.displayName.toUtf8()));
    plist_dict_set_item(stream, "machine_ip", dataNode(facts.clientIp.toLatin1()));
    plist_dict_set_item(stream, "machine_mac_address", dataNode(facts.clientMac.toLatin1()));
    // The property list of this format has unsigned integers only; a negative setting is
    // sent as its two's complement, as a signed writer would put it on the wire.
    plist_dict_set_item(stream, "mouse_style", plist_new_uint(uint64_t(int64_t(facts.mouseStyle))));
    plist_dict_set_item(stream, "log_connectId", dataNode(facts.connectId.toLatin1()));
    plist_dict_set_item(stream, "device_info", dataNode(deviceInfo(facts)));
    return streamsBody(stream);
}

QByteArray audioStreamBody()
{
    plist_t stream = plist_new_dict();
    plist_dict_set_item(stream, "type", plist_new_uint(audioStreamType));
    plist_dict_set_item(stream, "audioFormat", plist_new_uint(16777216));
    return streamsBody(stream);
}

int replySequence(const QMultiMap<QByteArray, QByteArray>& headers)
{
    int found = noSequence;
    for (auto header = headers.cbegin(); header != headers.cend(); ++header) {
        if (header.key().compare("CSeq", Qt::CaseInsensitive) != 0)
            continue;
        // Digits only (toInt() would also take a sign and blanks), stopped as soon as the
        // number is beyond int.
        const QByteArray& text = header.value();
        qint64 value = text.isEmpty() ? -1 : 0;
        for (int i = 0; i < text.size() && value >= 0; ++i) {
            const char c = text[i];
            value = c >= '0' && c <= '9' ? value * 10 + (c - '0') : -1;
            if (value > std::numeric_limits<int>::max())
                value = -1;
        }
        if (value < 0)
            return unreadableSequence;
        if (found != noSequence && found != int(value))
            return unreadableSequence;
        found = int(value);
    }
    return found;
}

int describeStatus(const QString& answer)
{
    if (answer == QLatin1String("allow"))
        return STATUS_OK;
    if (answer == QLatin1String("deny"))
        return STATUS_ERROR_REFUSED;
    return STATUS_ERROR_HUB_REFUSED;
}

int describeAnswer(const QByteArray& body, QString* answer)
{
    const QString text = describeAnswerText(fromBinary(body).get());
    if (text.isNull())
        return STATUS_OK;
    if (answer)
        *answer = text;
    return describeStatus(text);
}

ReplyBody readReplyBody(const QByteArray& body)
{
    ReplyBody facts;
    const PlistRoot root = fromBinary(body);
    if (!root)
        return facts;
    facts.describeAnswer = describeAnswerText(root.get());
    facts.streamType = portValue(firstStream(root.get()), "type");
    return facts;
}

AudioSetupReply audioSetupReply(const QByteArray& body)
{
    AudioSetupReply reply;
    const PlistRoot root = fromBinary(body);
    plist_t stream = firstStream(root.get());
    if (stream == nullptr)
        return reply;
    reply.type = portValue(stream, "type");
    reply.dataPort = portValue(stream, "dataPort");
    reply.pcmPort = portValue(stream, "pcmPort");
    reply.controlPort = portValue(stream, "controlPort");
    return reply;
}

} // namespace CastSessionMessages
