#include "bplistwriter.h"

namespace bplist {

namespace {

QByteArray bigEndian(quint64 value, int size)
{
    QByteArray out(size, '\0');
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xff);
    return out;
}

// Each level: object 2i the container, object 2i+1 ... the shared key "k" is object 0.
QByteArray nested(int depth, bool (*isDict)(int level))
{
    Layout layout;
    layout.objects << ascii("k");
    for (int level = 0; level < depth; ++level) {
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

} // namespace

QByteArray container(Kind kind, const QList<quint64>& refs, int refSize)
{
    const int count = kind == Dict ? refs.size() / 2 : refs.size();
    QByteArray out;
    if (count < 15) {
        out += char((kind << 4) | count);
    } else {
        out += char((kind << 4) | 0xF);
        out += char(0x13);
        out += bigEndian(quint64(count), 8);
    }
    for (quint64 ref : refs)
        out += bigEndian(ref, refSize);
    return out;
}

QByteArray integer(quint8 value)
{
    return QByteArray(1, char(0x10)) + char(value);
}

QByteArray ascii(const QByteArray& text)
{
    return char(0x50 | text.size()) + text;
}

QByteArray Layout::bytes() const
{
    QByteArray out("bplist00");
    QList<quint64> offsets;
    for (const QByteArray& object : objects) {
        offsets << quint64(out.size());
        out += object;
    }
    const quint64 table = quint64(out.size());
    for (quint64 offset : offsets)
        out += bigEndian(offset, offsetSize);
    out += QByteArray(6, '\0');
    out += char(trailerOffsetSize >= 0 ? trailerOffsetSize : offsetSize);
    out += char(trailerRefSize >= 0 ? trailerRefSize : refSize);
    out += bigEndian(trailerObjects >= 0 ? quint64(trailerObjects) : quint64(objects.size()), 8);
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

QByteArray sharedFanout(int depth, int fanout)
{
    Layout layout;
    for (int level = 0; level < depth; ++level)
        layout.objects << container(Array, repeated(fanout, quint64(level) + 1), layout.refSize);
    layout.objects << integer(1);
    return layout.bytes();
}

QByteArray flatShared(int count)
{
    Layout layout;
    layout.objects << container(Array, repeated(count, 1), layout.refSize) << integer(1);
    return layout.bytes();
}

} // namespace bplist
