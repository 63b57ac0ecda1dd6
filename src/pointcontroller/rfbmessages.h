#ifndef RFBMESSAGES_H
#define RFBMESSAGES_H

#include <QSize>
#include <QtGlobal>

// The receiver's reverse-control messages (TCP 52020). Every message is 8 bytes, laid out
// like the key and pointer events of RFB (RFC 6143); the pointer event carries a wheel
// amount in its last two bytes, and a Windows receiver sends the same pointer event in its
// native little-endian order under its own type.

const int rfbMessageSize = 8;

enum RfbMessageType : quint8 {
    rfbKeyEvent = 4,
    rfbPointerEvent = 5,       // network byte order
    rfbWinPointerEvent = 6     // little-endian, from a Windows receiver
};

// The receiver's pointer positions live in a space of this size, whatever its screen.
const int rfbPointerSpaceWidth = 1920;
const int rfbPointerSpaceHeight = 1080;

struct rfbKeyEventMsg {
    quint8 type;     // rfbKeyEvent
    quint8 down;     // not 0: pressed
    quint8 pad[2];
    quint8 key[4];   // X keysym, big-endian
};

struct rfbPointerEventMsg {
    quint8 type;        // rfbPointerEvent or rfbWinPointerEvent
    quint8 buttonMask;  // the button code
    quint8 x[2];
    quint8 y[2];
    quint8 wheel[2];    // only whether it is 0 matters
};

static_assert(sizeof(rfbKeyEventMsg) == rfbMessageSize, "key event is 8 bytes on the wire");
static_assert(sizeof(rfbPointerEventMsg) == rfbMessageSize, "pointer event is 8 bytes on the wire");

quint32 rfbKeysym(const rfbKeyEventMsg& msg);

// A pointer event with its position scaled from the receiver's space to this PC's screen.
struct ScaledPointerEvent {
    quint8 code;
    quint16 x;
    quint16 y;
    quint16 wheel;
};

// Network-order event: integer scaling, the quotient truncated.
ScaledPointerEvent scaleNetworkPointer(const rfbPointerEventMsg& msg, const QSize& screen);
// Windows-order event: single-precision scaling, rounded half up.
ScaledPointerEvent scaleWinPointer(const rfbPointerEventMsg& msg, const QSize& screen);

quint16 scaleNetworkCoordinate(quint16 value, int screen, int space);
quint16 scaleWinCoordinate(quint16 value, int screen, int space);

// One row of the keys that the receiver may press: the X keysym, the Windows virtual-key
// code and extended-key flag of the same key, and two zero bytes.
struct KeysymRow {
    quint32 keysym;
    quint8 virtualKey;
    quint8 extended;
    quint8 reserved[2];
};

const int keysymTableRows = 88;
extern const KeysymRow keysymTable[keysymTableRows];

#endif // RFBMESSAGES_H
