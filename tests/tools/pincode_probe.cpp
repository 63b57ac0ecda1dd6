// Makes the pincodes a user would type for a receiver, with the program's own codec:
//   pincode_probe --ip RECEIVER --local THIS_PC
// prints "letters8 <code>" (the whole address) and "digits6 <code>" (the last two octets,
// valid where THIS_PC shares the first two), each checked by decoding it back.
#include "pincodecodec.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int ipAt = args.indexOf(QStringLiteral("--ip"));
    const int localAt = args.indexOf(QStringLiteral("--local"));
    if (ipAt < 0 || ipAt + 1 >= args.size() || localAt < 0 || localAt + 1 >= args.size()) {
        std::fprintf(stderr, "usage: pincode_probe --ip RECEIVER --local THIS_PC\n");
        return 2;
    }
    const QString ip = args.at(ipAt + 1);
    const QString local = args.at(localAt + 1);
    const PincodeCodec codec;

    const QString letters = codec.encodeLetters8(ip);
    if (letters.isEmpty() || codec.decode(letters, local) != ip) {
        std::fprintf(stderr, "no 8-letter code for %s\n", qPrintable(ip));
        return 1;
    }
    std::printf("letters8 %s\n", qPrintable(letters));

    // The codec has no 6-digit encoder: the code is the one whose decoding gives the address.
    QString digits;
    for (int n = 0; n < 1000000 && digits.isEmpty(); ++n) {
        const QString candidate = QStringLiteral("%1").arg(n, 6, 10, QLatin1Char('0'));
        if (codec.decode(candidate, local) == ip)
            digits = candidate;
    }
    if (digits.isEmpty()) {
        std::fprintf(stderr, "no 6-digit code for %s from %s\n", qPrintable(ip), qPrintable(local));
        return 1;
    }
    std::printf("digits6 %s\n", qPrintable(digits));
    return 0;
}
