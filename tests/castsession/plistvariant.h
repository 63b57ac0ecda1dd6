#ifndef PLISTVARIANT_H
#define PLISTVARIANT_H

#include <QByteArray>
#include <QVariant>

// Binary property lists for the tests, through libplist: QVariantMap is a dictionary,
// QVariantList an array, QString a string, QByteArray data, bool a boolean, an integer
// an integer (negative ones as the two's complement that a signed writer puts there).
QByteArray toBinaryPlist(const QVariant& value);
// The decoded list; an invalid QVariant when the bytes are not a binary property list.
QVariant fromBinaryPlist(const QByteArray& bytes);

#endif // PLISTVARIANT_H
