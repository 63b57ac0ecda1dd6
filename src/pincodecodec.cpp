/*
 * Turns IPv4 addresses into short letter or digit codes and back. Both directions subtract from
 * the largest value the code length can hold, so decoding mirrors encoding. The letter encoders
 * and encodeDigits8 also add a varying multiple above the address bits, which the decoder
 * discards, so one address has several codes. The eight-letter form carries four octets, six
 * letters and eight digits carry three, and six digits carry two; the octets left out must come
 * from elsewhere, as decode() does with the local address.
 */
#include "pincodecodec.h"

#include "QsLog.h"

#include <QRandomGenerator>
#include <QStringList>

#include <atomic>
#include <climits>

namespace {

const qint64 kLetters8Top = 208827064575LL; // 26^8 - 1
const qint64 kLetters6Top = 308915775LL;    // 26^6 - 1
const qint64 kDigits8Top = 99999999LL;
const qint64 kDigits6Top = 999999LL;
// The most that fit: 48 * 2^32 = 206158430208 stays below 26^8, while 49 * 2^32 does not. Likewise
// 18 * 2^24 = 301989888 fits below 26^6 and 19 * 2^24 does not.
const int kLetters8Multiples = 48;
const int kLetters6Multiples = 18;

// Letters outside A..Z count as A; unsigned arithmetic keeps an over-long text defined.
qint64 readBase26(const QString& code)
{
    quint64 v = 0;
    for (const QChar c : code) {
        const ushort u = c.unicode();
        v = v * 26 + ((u >= 'A' && u <= 'Z') ? u - 'A' : 0);
    }
    return qint64(v);
}

// Fills from the right and pads with A, the zero digit: 28 in eight letters is "AAAAAABC" (1 * 26
// + 2). n must not be negative, and digits beyond the given length are lost.
QString writeBase26(qint64 n, int letters)
{
    QString code(letters, QLatin1Char('A'));
    for (int i = letters - 1; i >= 0; --i) {
        code[i] = QLatin1Char(char('A' + n % 26));
        n /= 26;
    }
    return code;
}

// Writes the lowest count bytes, highest first, and ignores the bits above them: 257 with count 2
// gives "1.1".
QString octets(quint32 n, int count)
{
    QStringList parts;
    for (int i = count - 1; i >= 0; --i)
        parts << QString::number((n >> (8 * i)) & 0xFF);
    return parts.join(QLatin1Char('.'));
}

// The four octets of a dotted address, each cut to 8 bits; false with fewer than 4 parts.
bool splitAddress(const QString& ip, quint32 octet[4])
{
    const QStringList parts = ip.split(QLatin1Char('.'));
    if (parts.size() < 4)
        return false;
    // Text that is not a number becomes 0, and 300 becomes 44 (300 - 256). Parts after the fourth
    // are ignored.
    for (int i = 0; i < 4; ++i)
        octet[i] = parts.at(i).toUInt() & 0xFF;
    return true;
}

// Both bounds are ASCII, so the bytes of any other character fall outside them. An empty text
// passes, so callers that need content must check the length themselves.
bool allBytesIn(const QString& text, char low, char high)
{
    for (const char byte : text.toUtf8()) {
        if (byte < low || byte > high)
            return false;
    }
    return true;
}

// Starts at a random value on first use; every call moves it on by one.
std::atomic<int> digits8Counter{-1};

int nextDigits8Counter()
{
    int current = digits8Counter.load();
    for (;;) {
        // Negative means not yet started. Wrapping from INT_MAX to 0 keeps the counter from
        // turning negative and being started afresh.
        int value = current < 0 ? int(QRandomGenerator::global()->bounded(INT_MAX)) : current;
        const int next = value == INT_MAX ? 0 : value + 1;
        // If another thread moved the counter first, current is reloaded and the loop retries, so
        // two threads do not take the same step.
        if (digits8Counter.compare_exchange_weak(current, next))
            return value;
    }
}

} // namespace

// The length picks the form: eight characters must be letters, six must be digits, and anything
// else gives a null text.
QString PincodeCodec::decode(const QString& code, const QString& localIp) const
{
    if (code.size() == 8)
        return isAllLetters(code) ? decodeLetters8(code) : QString();
    if (code.size() == 6) {
        if (!isAllDigits(code))
            return QString();
        const QStringList parts = localIp.split(QLatin1Char('.'));
        if (parts.size() < 4)
            return QString();
        return parts.at(0) + QLatin1Char('.') + parts.at(1) + QLatin1Char('.') + decodeDigits6(code);
    }
    return QString();
}

bool PincodeCodec::isAllDigits(const QString& text) const
{
    return allBytesIn(text, '0', '9');
}

bool PincodeCodec::isAllLetters(const QString& text) const
{
    return allBytesIn(text, 'A', 'Z');
}

QString PincodeCodec::decodeLetters8(const QString& code) const
{
    // The mask drops the multiple of 2^32 that the encoder added. "ZZZZZZZY" is one below the top,
    // so it gives 1, or 0.0.0.1.
    const quint32 n = quint32((quint64(kLetters8Top) - quint64(readBase26(code))) & 0xFFFFFFFFULL);
    return octets(n, 4);
}

QString PincodeCodec::decodeLetters6(const QString& code) const
{
    // Here the multiple sits above bit 24, and the result is the last three octets.
    const quint32 n = quint32((quint64(kLetters6Top) - quint64(readBase26(code))) & 0xFFFFFFULL);
    return octets(n, 3);
}

QString PincodeCodec::decodeDigits6(const QString& code) const
{
    bool ok = false;
    const qint64 value = code.toLongLong(&ok);
    if (!ok) {
        // The code may be the receiver's password: it stays out of the log.
        QLOG_DEBUG() << "the pincode is unable,pincode::" << "(" << code.size() << "characters)";
        return QString();
    }
    return octets(quint32(quint64(kDigits6Top) - quint64(value)), 2);
}

QString PincodeCodec::decodeDigits8(const QString& code) const
{
    bool ok = false;
    const qint64 value = code.toLongLong(&ok);
    if (!ok) {
        QLOG_DEBUG() << "the pincode is unable,pincode::" << "(" << code.size() << "characters)";
        return QString();
    }
    // octets() takes the low 24 bits, which drops the 0 to 4 that encodeDigits8 puts above them.
    return octets(quint32(quint64(kDigits8Top) - quint64(value)), 3);
}

QString PincodeCodec::encodeLetters8(const QString& ip) const
{
    return encodeLetters8(ip, int(QRandomGenerator::global()->bounded(kLetters8Multiples)));
}

// Gives a null text for a multiple outside 0 to 47 or an address with fewer than four parts.
// Within that range the subtraction cannot go negative.
QString PincodeCodec::encodeLetters8(const QString& ip, int multiple) const
{
    quint32 o[4];
    if (multiple < 0 || multiple >= kLetters8Multiples || !splitAddress(ip, o))
        return QString();
    const qint64 v = (qint64(o[0]) << 24) | (o[1] << 16) | (o[2] << 8) | o[3];
    return writeBase26(kLetters8Top - ((qint64(multiple) << 32) + v), 8);
}

QString PincodeCodec::encodeLetters6(const QString& ip) const
{
    return encodeLetters6(ip, int(QRandomGenerator::global()->bounded(kLetters6Multiples)));
}

QString PincodeCodec::encodeLetters6(const QString& ip, int multiple) const
{
    quint32 o[4];
    if (multiple < 0 || multiple >= kLetters6Multiples || !splitAddress(ip, o))
        return QString();
    // The first octet is left out, so addresses that differ just there share their codes.
    const qint64 v = (o[1] << 16) | (o[2] << 8) | o[3];
    return writeBase26(kLetters6Top - ((qint64(multiple) << 24) + v), 6);
}

QString PincodeCodec::encodeLetters(const QString& ip, bool eightLetters) const
{
    return eightLetters ? encodeLetters8(ip) : encodeLetters6(ip);
}

QString PincodeCodec::encodeDigits8(const QString& ip) const
{
    quint32 o[4];
    if (!splitAddress(ip, o))
        return QString();
    const qint64 r = nextDigits8Counter() % 5;
    const qint64 v = (r << 24) | (o[1] << 16) | (o[2] << 8) | o[3];
    return QStringLiteral("%1").arg(kDigits8Top - v, 8, 10, QLatin1Char('0'));
}

QString PincodeCodec::randomAddress() const
{
    QStringList parts;
    // bounded(255) excludes its limit, so the octets range from 0 to 254.
    for (int i = 0; i < 4; ++i)
        parts << QString::number(QRandomGenerator::global()->bounded(255));
    return parts.join(QLatin1Char('.'));
}

QVector<int> PincodeCodec::letterIndices(const QString& code) const
{
    // The result has eight entries whatever the input. Missing characters and non-letters stay 0,
    // the same as A: "BZ" gives 1, 25 and six zeros.
    QVector<int> indices(8, 0);
    for (int i = 0; i < 8 && i < code.size(); ++i) {
        const ushort c = code.at(i).unicode();
        if (c >= 'A' && c <= 'Z')
            indices[i] = c - 'A';
    }
    return indices;
}
