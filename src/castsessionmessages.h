#ifndef CASTSESSIONMESSAGES_H
#define CASTSESSIONMESSAGES_H

#include <QByteArray>
#include <QMultiMap>
#include <QString>

// What the cast session writes to the receiver's port 51040 and what it takes from the
// receiver's replies: the request heads, the binary property-list bodies of SETUP and
// TEARDOWN (StreamSetupBody) with the device information they carry, and the readers of
// the DESCRIBE and audio SETUP reply bodies. The receiver expects these bytes exactly.
//
// Threads: pure functions, except currentVideoStreamFacts() and mouseStyle(), which read
// the settings file and the connection record; any thread may call them.
namespace CastSessionMessages {

// Every request names the receiver by its address text (no port) and numbers itself with
// the session's CSeq.
QByteArray describeHead(const QString& ip, int cseq, bool reconnect);
QByteArray setupHead(const QString& ip, int cseq, int bodyLength);
QByteArray optionsHead(const QString& ip, int cseq);
QByteArray teardownHead(const QString& ip, int cseq, int bodyLength);

// What the video stream description tells the receiver about this PC.
struct VideoStreamFacts {
    QString displayName;  // getClientName()
    QString clientIp;     // connection record: clientIPAddress
    QString clientMac;    // connection record: clientMac (twelve hex digits)
    int mouseStyle = 0;   // "/other/room_screen_mouse_style"
    QString connectId;    // connection record: connectId
    QString accountName;  // connection record: clientAccount
};

// Read anew for every body: the settings file and the connection record as they are now.
VideoStreamFacts currentVideoStreamFacts();

// "/other/room_screen_mouse_style" as an integer; 0 when absent or not a number.
int mouseStyle();

// The compact JSON device information: AccountName, DeviceName, Network, System, Version.
QByteArray deviceInfo(const VideoStreamFacts& facts);

// {"streams":[{type 110, windowStream, UbuntuStream, machine_*, mouse_style,
// log_connectId, device_info}]} as a binary property list; also the TEARDOWN body.
QByteArray videoStreamBody(const VideoStreamFacts& facts);
// {"streams":[{"type":96,"audioFormat":16777216}]} as a binary property list.
QByteArray audioStreamBody();

// The CSeq a reply echoes, which names the request it answers: the value of its "CSeq"
// header, the name written in any case (header names are not case-sensitive in RTSP).
// noSequence when the reply has none; unreadableSequence when it is not a decimal number
// from 0 to INT_MAX, or when the reply has several that differ.
const int noSequence = -1;
const int unreadableSequence = -2;
int replySequence(const QMultiMap<QByteArray, QByteArray>& headers);

// The stream types of the SETUP bodies, which the receiver's SETUP replies name too.
const int videoStreamType = 110;
const int audioStreamType = 96;

// The receiver's answer to DESCRIBE, from "allow_deny_key" at the root of the reply body:
// "deny" refuses the cast (209), any other text refuses it as the hub (305); "allow", an
// absent key, an empty body and a body that is not a property list let the cast go on (0).
// *answer gets the key's text when it is one.
int describeAnswer(const QByteArray& body, QString* answer = nullptr);
// The status of the text of "allow_deny_key": 0, 209 or 305, as above.
int describeStatus(const QString& answer);

// What a reply's body says of the request it answers, read with one decoding: the answer to
// DESCRIBE it carries ("allow_deny_key" at its root, as text; null when there is none) and
// the stream type it names ("streams" → item 0 → "type", as audioSetupReply() reads it; 0
// when there is none).
struct ReplyBody {
    QString describeAnswer;
    int streamType = 0;
};
ReplyBody readReplyBody(const QByteArray& body);

// The ports of the audio SETUP reply: "streams" → item 0 → "type", "dataPort", "pcmPort",
// "controlPort"; every one that is missing, of another type or out of the port range
// reads as 0, and so do all of them for a body that is not such a property list.
struct AudioSetupReply {
    int type = 0;
    int dataPort = 0;
    int pcmPort = 0;
    int controlPort = 0;
};
AudioSetupReply audioSetupReply(const QByteArray& body);

} // namespace CastSessionMessages

#endif // CASTSESSIONMESSAGES_H
