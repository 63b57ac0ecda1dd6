/*
 * Encodes property list objects to bytes and assembles them into binary lists, well formed or
 * broken on purpose. An object's place in a Layout is the number references use for it, so the
 * generators compute numbers for objects not yet added. Layout::bytes() writes the objects in
 * order, noting where each starts, then the offset table and trailer. Containers are encoded
 * earlier, so they must use the Layout's own refSize.
 */
#include "bplistwriter.h"

namespace bplist {

namespace {

void appendBigEndian(QByteArray& out, quint64 value, int size)
{
    for (int shift = 8 * (size - 1); shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xff);
}

QByteArray bigEndian(quint64 value, int size)
{
    QByteArray out;
    appendBigEndian(out, value, size);
    return out;
}

// Each level: object 2i the container, object 2i+1 ... the shared key "k" is object 0.
QByteArray nested(int depth, bool (*isDict)(int level))
{
    Layout layout;
    layout.objects << ascii("k");
    for (int level = 0; level < depth; ++level) {
        // The key takes number 0, so level n is object n + 1 and points at n + 2. At depth 2 that
        // is 1 to 2 to 3, the closing integer.
        const quint64 next = quint64(level) + 2;
        if (isDict(level))
            layout.objects << container(Dict, {0, next}, layout.refSize);
        else
            layout.objects << container(Array, {next}, layout.refSize);
    }
    layout.objects << integer(1);
    layout.top = 1;
    return layout.bytes();
}

QList<quint64> repeated(int count, quint64 ref)
{
    QList<quint64> refs;
    refs.reserve(count);
    for (int i = 0; i < count; ++i)
        refs << ref;
    return refs;
}

// A marker byte of `kind` (the high four bits) with its count: in the low four, or from 15
// on in an 8-byte integer object that follows.
QByteArray marker(int kind, quint64 count)
{
    if (count < 15)
        return QByteArray(1, char((kind << 4) | int(count)));
    // 0x13 marks an integer of 2^3 bytes: 100 data bytes give 4F 13, then eight bytes ending in
    // hex 64.
    return QByteArray(1, char((kind << 4) | 0xF)) + char(0x13) + bigEndian(count, 8);
}

} // namespace

QByteArray container(Kind kind, const QList<quint64>& refs, int refSize)
{
    QByteArray out = marker(kind, quint64(kind == Dict ? refs.size() / 2 : refs.size()));
    out.reserve(out.size() + refs.size() * refSize);
    for (quint64 ref : refs)
        appendBigEndian(out, ref, refSize);
    return out;
}

QByteArray integer(quint8 value)
{
    return QByteArray(1, char(0x10)) + char(value);
}

QByteArray ascii(const QByteArray& text)
{
    return marker(0x5, quint64(text.size())) + text;
}

QByteArray data(const QByteArray& bytes)
{
    return marker(0x4, quint64(bytes.size())) + bytes;
}

QByteArray utf16(const QVector<quint16>& units)
{
    QByteArray out = marker(0x6, quint64(units.size()));
    for (quint16 unit : units)
        out += bigEndian(unit, 2);
    return out;
}

QByteArray Layout::bytes() const
{
    QByteArray out("bplist00");
    QList<quint64> offsets;
    for (const QByteArray& object : objects) {
        offsets << quint64(out.size());
        out += object;
    }
    // Settled before the aliases are appended, so last() is still a real object; the layout needs
    // at least one.
    const quint64 aliased = aliasOf >= 0 ? offsets.at(aliasOf) : offsets.last();
    for (int i = 0; i < aliases; ++i)
        offsets << aliased;
    const quint64 table = quint64(out.size());
    out.reserve(out.size() + offsets.size() * offsetSize + 32);
    for (quint64 offset : offsets)
        appendBigEndian(out, offset, offsetSize);
    out += QByteArray(6, '\0');
    // An override changes the trailer alone; the table above keeps its true width. Zero counts as
    // set, so a size of 0 can be written.
    out += char(trailerOffsetSize >= 0 ? trailerOffsetSize : offsetSize);
    out += char(trailerRefSize >= 0 ? trailerRefSize : refSize);
    out += bigEndian(trailerObjects >= 0 ? quint64(trailerObjects) : quint64(offsets.size()), 8);
    out += bigEndian(top, 8);
    out += bigEndian(trailerTable >= 0 ? quint64(trailerTable) : table, 8);
    return out;
}

QByteArray nestedArrays(int depth)
{
    return nested(depth, [](int) { return false; });
}

QByteArray nestedDicts(int depth)
{
    return nested(depth, [](int) { return true; });
}

QByteArray nestedMixed(int depth)
{
    return nested(depth, [](int level) { return level % 2 == 0; });
}

QByteArray sharedFanout(int depth, int fanout, const QByteArray& leaf)
{
    Layout layout;
    // Depth 12 and fanout 2 take 13 objects but unfold to 1 + 2 + ... + 4096 = 8191 nodes.
    for (int level = 0; level < depth; ++level)
        layout.objects << container(Array, repeated(fanout, quint64(level) + 1), layout.refSize);
    layout.objects << leaf;
    return layout.bytes();
}

QByteArray flatShared(int count, const QByteArray& leaf)
{
    return sharedFanout(1, count, leaf);
}

QByteArray aliasedOffsets(int count, const QByteArray& leaf)
{
    QList<quint64> refs;
    for (int i = 1; i <= count; ++i)
        refs << quint64(i);
    Layout layout;
    layout.objects << container(Array, refs, layout.refSize) << leaf;
    // The leaf is already object 1, so count - 1 aliases supply numbers 2 to count.
    layout.aliases = count - 1;
    return layout.bytes();
}

QByteArray aliasedNumbers(const QList<quint64>& numbers, quint64 objects, Kind kind)
{
    Layout layout;
    // One byte is enough because just two offsets occur: 8 for the integer and 10 for the
    // container after it.
    layout.offsetSize = 1;
    layout.refSize = objects <= 0x10000 ? 2 : objects <= 0x1000000 ? 3 : 4;
    layout.objects << integer(1) << container(kind, numbers, layout.refSize);
    layout.top = 1;
    layout.aliases = int(objects - 2);
    layout.aliasOf = 0;
    return layout.bytes();
}

QByteArray collidingNumbers(int count, quint64 objects)
{
    const int slots = 32768;
    QVector<quint64> firstWithSlot(slots);
    // The multiplier is odd, so numbers 0 to 32767 land on 32768 different slots and no entry
    // stays unset.
    for (quint64 number = 0; number < quint64(slots); ++number)
        firstWithSlot[int((number * 0x9E3779B97F4A7C15ull) % quint64(slots))] = number;
    QList<quint64> numbers;
    // Adding 32768 leaves the slot unchanged: with 49152 objects, a slot whose first number is
    // below 16384 offers two numbers, the others one. Number 1 is skipped because it is the
    // container, which would then hold itself.
    for (int slot = 0; slot < slots && numbers.size() < count; ++slot)
        for (quint64 number = firstWithSlot[slot]; number < objects && numbers.size() < count; number += quint64(slots))
            if (number >= 2)
                numbers << number;
    return aliasedNumbers(numbers, objects);
}

QByteArray consecutiveNumbers(int count, quint64 objects)
{
    QList<quint64> numbers;
    for (int i = 0; i < count; ++i)
        numbers << quint64(i) + 2;
    return aliasedNumbers(numbers, objects);
}

} // namespace bplist
