#pragma once

#include <QString>
#include <QVector>

// Turns the short code a receiver shows on its screen back into the receiver's IPv4
// address. Two forms are in use: 8 capital letters carry the whole address, 6 digits
// carry the last two octets (the first two come from this PC's own address). A code is
// the complement of the address's number within the code's range, in base 26 or base 10;
// the encoders add a random multiple of the address range first, so one address has
// several valid codes.
//
// Stateless and reentrant (the encoders' randomness aside); call it from any thread.
class PincodeCodec
{
public:
    // The receiver's address for a typed code, or an empty text when the code is not
    // 8 capital letters or 6 digits, or (6 digits) when localIp has fewer than 4 parts.
    QString decode(const QString& code, const QString& localIp) const;

    bool isAllDigits(const QString& text) const;
    bool isAllLetters(const QString& text) const;

    QString decodeLetters8(const QString& code) const;
    QString decodeDigits6(const QString& code) const;
    QString decodeLetters6(const QString& code) const;
    QString decodeDigits8(const QString& code) const;

    QString encodeLetters8(const QString& ip) const;
    QString encodeLetters6(const QString& ip) const;
    QString encodeLetters(const QString& ip, bool eightLetters) const;
    QString encodeDigits8(const QString& ip) const;
    QString randomAddress() const;
    QVector<int> letterIndices(const QString& code) const;

    // The encoders with the random multiple chosen by the caller (0..47 for 8 letters,
    // 0..17 for 6 letters); an out-of-range multiple gives an empty text.
    QString encodeLetters8(const QString& ip, int multiple) const;
    QString encodeLetters6(const QString& ip, int multiple) const;
};
