#pragma once

#include <QByteArray>

// The 50-byte UDP request to a receiver, shared by discovery ("FindNimbraBox", code 0)
// and the screenshot preview ("getScreenCap", code 26). All integers are unsigned 32-bit
// big-endian: the command code at 0, zeros at 4 and 8, the name's length at 12, zero at
// 16, the name (ASCII, no terminator) at 20, zeros up to the end.
namespace UdpCommandDatagram {

constexpr int Size = 50;
constexpr int NameOffset = 20;
constexpr int MaxNameLength = Size - NameOffset;

// Writes the request into buffer (Size bytes), zero-filling it first. A name longer
// than MaxNameLength does not fit: nothing is written but the zeros, and false returned.
bool write(char* buffer, quint32 code, const QByteArray& name);

// The same as a new 50-byte array (all zeros when the name does not fit).
QByteArray build(quint32 code, const QByteArray& name);

} // namespace UdpCommandDatagram
