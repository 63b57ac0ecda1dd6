#ifndef TESTS_CASTVIEW_BITWRITER_H
#define TESTS_CASTVIEW_BITWRITER_H

#include <QByteArray>

#include <cstdint>
#include <vector>

// Writes the bits of an H.264 NAL unit from the standard's syntax: u(n), ue(v), se(v), then
// the unit with its stop bit and (unless asked not to) its emulation prevention bytes.
class BitWriter
{
public:
    void u(int count, uint64_t value)
    {
        for (int i = count - 1; i >= 0; --i)
            bits.push_back(int((value >> i) & 1));
    }
    void ue(uint64_t value)
    {
        const uint64_t code = value + 1;
        int length = 0;
        while ((code >> length) > 1)
            ++length;
        u(length, 0);
        u(length + 1, code);
    }
    void se(int64_t value) { ue(value > 0 ? uint64_t(2 * value - 1) : uint64_t(-2 * value)); }
    void append(const BitWriter& other, size_t count)
    {
        bits.insert(bits.end(), other.bits.begin(), other.bits.begin() + long(std::min(count, other.bits.size())));
    }
    size_t size() const { return bits.size(); }

    // The NAL unit: header byte, payload with its stop bit, emulation prevention bytes.
    QByteArray nal(uint8_t header, bool emulationPrevention = true) const
    {
        std::vector<int> all = bits;
        all.push_back(1);
        while (all.size() % 8)
            all.push_back(0);
        QByteArray out(1, char(header));
        int zeros = 0;
        for (size_t i = 0; i < all.size(); i += 8) {
            int byte = 0;
            for (size_t j = 0; j < 8; ++j)
                byte = (byte << 1) | all[i + j];
            if (emulationPrevention && zeros >= 2 && byte <= 3) {
                out += char(3);
                zeros = 0;
            }
            out += char(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    std::vector<int> bits;
};

#endif // TESTS_CASTVIEW_BITWRITER_H
