#ifndef PROBETIMES_H
#define PROBETIMES_H

#include <QList>
#include <QStringList>

// The probes' "--pause-at T" style options: seconds after the start, as milliseconds.
// *ok turns false (and the list is empty) when one is not a number or negative.
inline QList<int> millisecondsOf(const QStringList& values, bool* ok)
{
    QList<int> result;
    for (const QString& value : values) {
        const double seconds = value.toDouble(ok);
        if (!*ok || seconds < 0)
            return {};
        result.append(int(seconds * 1000));
    }
    return result;
}

#endif // PROBETIMES_H
