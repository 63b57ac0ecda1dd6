#include "rfbmessages.h"

namespace {

quint16 bigEndian16(const quint8* bytes)
{
    return static_cast<quint16>((bytes[0] << 8) | bytes[1]);
}

quint16 littleEndian16(const quint8* bytes)
{
    return static_cast<quint16>(bytes[0] | (bytes[1] << 8));
}

// A screen is never wider than a 16-bit coordinate reaches; keeping it there keeps the
// products below within 32 bits whatever a broken geometry says.
quint32 boundedScreen(int screen)
{
    return static_cast<quint32>(qBound(0, screen, 0xffff));
}

} // namespace

quint32 rfbKeysym(const rfbKeyEventMsg& msg)
{
    return (quint32(msg.key[0]) << 24) | (quint32(msg.key[1]) << 16) | (quint32(msg.key[2]) << 8)
        | quint32(msg.key[3]);
}

quint16 scaleNetworkCoordinate(quint16 value, int screen, int space)
{
    return static_cast<quint16>(quint32(value) * boundedScreen(screen) / quint32(space));
}

quint16 scaleWinCoordinate(quint16 value, int screen, int space)
{
    const float product = static_cast<float>(quint32(value) * boundedScreen(screen));
    const double scaled = static_cast<double>(product / static_cast<float>(space)) + 0.5;
    return static_cast<quint16>(static_cast<quint32>(scaled));
}

namespace {

template <quint16 (*read16)(const quint8*), quint16 (*scale)(quint16, int, int)>
ScaledPointerEvent scalePointer(const rfbPointerEventMsg& msg, const QSize& screen)
{
    ScaledPointerEvent event;
    event.code = msg.buttonMask;
    event.x = scale(read16(msg.x), screen.width(), rfbPointerSpaceWidth);
    event.y = scale(read16(msg.y), screen.height(), rfbPointerSpaceHeight);
    event.wheel = read16(msg.wheel);
    return event;
}

} // namespace

ScaledPointerEvent scaleNetworkPointer(const rfbPointerEventMsg& msg, const QSize& screen)
{
    return scalePointer<bigEndian16, scaleNetworkCoordinate>(msg, screen);
}

ScaledPointerEvent scaleWinPointer(const rfbPointerEventMsg& msg, const QSize& screen)
{
    return scalePointer<littleEndian16, scaleWinCoordinate>(msg, screen);
}

// Only these keys are pressed for the receiver: editing, navigation, keypad, function and
// modifier keys. Characters come through other means, never as key events from here.
const KeysymRow keysymTable[keysymTableRows] = {
    {0xFF08, 0x08, 0, {0, 0}}, // BackSpace
    {0xFF09, 0x09, 0, {0, 0}}, // Tab
    {0xFF0B, 0x0C, 0, {0, 0}}, // Clear
    {0xFF0D, 0x0D, 0, {0, 0}}, // Return
    {0xFF13, 0x13, 0, {0, 0}}, // Pause
    {0xFF1B, 0x1B, 0, {0, 0}}, // Escape
    {0xFFFF, 0x2E, 1, {0, 0}}, // Delete
    {0xFF21, 0x19, 0, {0, 0}}, // Kanji
    {0xFF2E, 0x15, 0, {0, 0}}, // Kana_Shift
    {0xFF50, 0x24, 1, {0, 0}}, // Home
    {0xFF51, 0x25, 1, {0, 0}}, // Left
    {0xFF52, 0x26, 1, {0, 0}}, // Up
    {0xFF53, 0x27, 1, {0, 0}}, // Right
    {0xFF54, 0x28, 1, {0, 0}}, // Down
    {0xFF55, 0x21, 1, {0, 0}}, // Prior
    {0xFF56, 0x22, 1, {0, 0}}, // Next
    {0xFF57, 0x23, 1, {0, 0}}, // End
    {0xFFEB, 0x5B, 0, {0, 0}}, // Super_L
    {0xFF60, 0x29, 0, {0, 0}}, // Select
    {0xFF61, 0x2C, 0, {0, 0}}, // Print
    {0xFF62, 0x2B, 0, {0, 0}}, // Execute
    {0xFF63, 0x2D, 1, {0, 0}}, // Insert
    {0xFF6A, 0x2F, 0, {0, 0}}, // Help
    {0xFF6B, 0x03, 1, {0, 0}}, // Break
    {0xFF80, 0x20, 0, {0, 0}}, // KP_Space
    {0xFF89, 0x09, 0, {0, 0}}, // KP_Tab
    {0xFF8D, 0x0D, 1, {0, 0}}, // KP_Enter
    {0xFF91, 0x70, 0, {0, 0}}, // KP_F1
    {0xFF92, 0x71, 0, {0, 0}}, // KP_F2
    {0xFF93, 0x72, 0, {0, 0}}, // KP_F3
    {0xFF94, 0x73, 0, {0, 0}}, // KP_F4
    {0xFF95, 0x24, 0, {0, 0}}, // KP_Home
    {0xFF96, 0x25, 0, {0, 0}}, // KP_Left
    {0xFF97, 0x26, 0, {0, 0}}, // KP_Up
    {0xFF98, 0x27, 0, {0, 0}}, // KP_Right
    {0xFF99, 0x28, 0, {0, 0}}, // KP_Down
    {0xFF9C, 0x23, 0, {0, 0}}, // KP_End
    {0xFF9A, 0x21, 0, {0, 0}}, // KP_Prior
    {0xFF9B, 0x22, 0, {0, 0}}, // KP_Next
    {0xFF9D, 0x0C, 0, {0, 0}}, // KP_Begin
    {0xFF9E, 0x2D, 0, {0, 0}}, // KP_Insert
    {0xFF9F, 0x2E, 0, {0, 0}}, // KP_Delete
    {0xFFAA, 0x6A, 0, {0, 0}}, // KP_Multiply
    {0xFFAB, 0x6B, 0, {0, 0}}, // KP_Add
    {0xFFAC, 0x6C, 0, {0, 0}}, // KP_Separator
    {0xFFAD, 0x6D, 0, {0, 0}}, // KP_Subtract
    {0xFFAE, 0x6E, 0, {0, 0}}, // KP_Decimal
    {0xFFAF, 0x6F, 1, {0, 0}}, // KP_Divide
    {0xFFB0, 0x60, 0, {0, 0}}, // KP_0
    {0xFFB1, 0x61, 0, {0, 0}}, // KP_1
    {0xFFB2, 0x62, 0, {0, 0}}, // KP_2
    {0xFFB3, 0x63, 0, {0, 0}}, // KP_3
    {0xFFB4, 0x64, 0, {0, 0}}, // KP_4
    {0xFFB5, 0x65, 0, {0, 0}}, // KP_5
    {0xFFB6, 0x66, 0, {0, 0}}, // KP_6
    {0xFFB7, 0x67, 0, {0, 0}}, // KP_7
    {0xFFB8, 0x68, 0, {0, 0}}, // KP_8
    {0xFFB9, 0x69, 0, {0, 0}}, // KP_9
    {0xFFBE, 0x70, 0, {0, 0}}, // F1
    {0xFFBF, 0x71, 0, {0, 0}}, // F2
    {0xFFC0, 0x72, 0, {0, 0}}, // F3
    {0xFFC1, 0x73, 0, {0, 0}}, // F4
    {0xFFC2, 0x74, 0, {0, 0}}, // F5
    {0xFFC3, 0x75, 0, {0, 0}}, // F6
    {0xFFC4, 0x76, 0, {0, 0}}, // F7
    {0xFFC5, 0x77, 0, {0, 0}}, // F8
    {0xFFC6, 0x78, 0, {0, 0}}, // F9
    {0xFFC7, 0x79, 0, {0, 0}}, // F10
    {0xFFC8, 0x7A, 0, {0, 0}}, // F11
    {0xFFC9, 0x7B, 0, {0, 0}}, // F12
    {0xFFCA, 0x7C, 0, {0, 0}}, // F13
    {0xFFCB, 0x7D, 0, {0, 0}}, // F14
    {0xFFCC, 0x7E, 0, {0, 0}}, // F15
    {0xFFCD, 0x7F, 0, {0, 0}}, // F16
    {0xFFCE, 0x80, 0, {0, 0}}, // F17
    {0xFFCF, 0x81, 0, {0, 0}}, // F18
    {0xFFD0, 0x82, 0, {0, 0}}, // F19
    {0xFFD1, 0x83, 0, {0, 0}}, // F20
    {0xFFD2, 0x84, 0, {0, 0}}, // F21
    {0xFFD3, 0x85, 0, {0, 0}}, // F22
    {0xFFD4, 0x86, 0, {0, 0}}, // F23
    {0xFFD5, 0x87, 0, {0, 0}}, // F24
    {0xFFE1, 0x10, 0, {0, 0}}, // Shift_L
    {0xFFE2, 0xA1, 0, {0, 0}}, // Shift_R
    {0xFFE3, 0x11, 0, {0, 0}}, // Control_L
    {0xFFE4, 0x11, 1, {0, 0}}, // Control_R
    {0xFFE9, 0x12, 0, {0, 0}}, // Alt_L
    {0xFFEA, 0xA5, 1, {0, 0}}, // Alt_R
};
