#ifndef BPLISTWRITER_H
#define BPLISTWRITER_H

// Binary property lists laid out by hand (header, objects, offset table, trailer), so that
// the tests can write what no library would: nesting without bound, shared and circular
// references, broken tables.

#include <QByteArray>
#include <QList>
#include <QVector>

namespace bplist {

enum Kind { Array = 0xA, Dict = 0xD };

// One object: a marker byte with its count, then the references of `refSize` bytes each.
QByteArray container(Kind kind, const QList<quint64>& refs, int refSize);
QByteArray integer(quint8 value);
QByteArray ascii(const QByteArray& text);
QByteArray data(const QByteArray& bytes);
// A UTF-16 text of these units, lone surrogates included.
QByteArray utf16(const QVector<quint16>& units);

struct Layout {
    QList<QByteArray> objects;
    quint64 top = 0;
    int refSize = 4;
    int offsetSize = 4;
    // More entries in the offset table, each pointing where object `aliasOf`'s does (the
    // last object's when negative).
    int aliases = 0;
    int aliasOf = -1;
    // The bytes; the trailer's fields as given below when set (for broken tables).
    QByteArray bytes() const;
    int trailerOffsetSize = -1;
    int trailerRefSize = -1;
    qint64 trailerObjects = -1;
    qint64 trailerTable = -1;
};

// `depth` arrays, each holding the next; the innermost holds an integer.
QByteArray nestedArrays(int depth);
// `depth` dictionaries {"k": next}; the innermost's value is an integer.
QByteArray nestedDicts(int depth);
// Dictionaries and arrays by turns, `depth` in all.
QByteArray nestedMixed(int depth);
// `depth` arrays, each holding the next `fanout` times, the innermost `leaf` (an integer
// unless given): few bytes, fanout^depth leaves.
QByteArray sharedFanout(int depth, int fanout, const QByteArray& leaf = integer(1));
// One array holding the same object (an integer unless given) `count` times.
QByteArray flatShared(int count, const QByteArray& leaf = integer(1));
// One array holding objects 1 to `count`, whose offsets all point at the one `leaf`.
QByteArray aliasedOffsets(int count, const QByteArray& leaf);

// Object 0 an integer, object 1 an array (or a dictionary: the keys, then the values)
// holding the objects `numbers`, and `objects` entries in the offset table, every one but
// the container's pointing at the integer (one-byte offsets, references as small as the
// numbers allow).
QByteArray aliasedNumbers(const QList<quint64>& numbers, quint64 objects, Kind kind = Array);
// That array holding `count` different objects, numbered to collide: a memo of 32768 slots
// that takes an object's slot from the low bits of its number times 0x9E3779B97F4A7C15 (and
// probes on) puts them on one run of slots, each slot the first choice of objects / 32768
// of them...
QByteArray collidingNumbers(int count, quint64 objects);
// ... and the same list with the numbers 2 to count + 1.
QByteArray consecutiveNumbers(int count, quint64 objects);

} // namespace bplist

#endif // BPLISTWRITER_H
