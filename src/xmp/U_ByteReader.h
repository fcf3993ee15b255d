#pragma once

#include <QByteArrayView>

#include <cstring>
#include <optional>

namespace vantrel {

enum class EByteOrder { boBigEndian, boLittleEndian };

// Reads numbers from untrusted bytes: every read checks that the bytes lie inside the data
// and yields nothing otherwise, so a length or offset taken from a file can never lead a
// read past its end. The checks are written so that they cannot overflow themselves.
class TByteReader {
public:
    explicit TByteReader(QByteArrayView AData) : FData(AData) {}

    qint64 Size() const { return FData.size(); }

    // Whether ACount bytes starting at AOffset lie inside the data.
    bool Holds(qint64 AOffset, qint64 ACount) const {
        return AOffset >= 0 && ACount >= 0 && AOffset <= Size() && ACount <= Size() - AOffset;
    }

    std::optional<quint8> U8(qint64 AOffset) const {
        if (!Holds(AOffset, 1))
            return std::nullopt;
        return static_cast<quint8>(FData[AOffset]);
    }

    std::optional<quint16> U16(qint64 AOffset, EByteOrder AOrder = EByteOrder::boBigEndian) const {
        const auto value = Unsigned(AOffset, 2, AOrder);
        return value ? std::optional<quint16>(static_cast<quint16>(*value)) : std::nullopt;
    }

    std::optional<quint32> U32(qint64 AOffset, EByteOrder AOrder = EByteOrder::boBigEndian) const {
        const auto value = Unsigned(AOffset, 4, AOrder);
        return value ? std::optional<quint32>(static_cast<quint32>(*value)) : std::nullopt;
    }

    // Whether the bytes at AOffset equal AExpected. Nothing to compare matches wherever the
    // offset lies inside the data; memcmp is not called then, since an empty view may hold a
    // null pointer, which memcmp must never be given even for no bytes.
    bool Matches(qint64 AOffset, QByteArrayView AExpected) const {
        if (!Holds(AOffset, AExpected.size()))
            return false;
        return AExpected.isEmpty() || std::memcmp(FData.data() + AOffset, AExpected.data(),
                                                  static_cast<size_t>(AExpected.size())) == 0;
    }

private:
    std::optional<quint64> Unsigned(qint64 AOffset, int ACount, EByteOrder AOrder) const {
        if (!Holds(AOffset, ACount))
            return std::nullopt;
        quint64 value = 0;
        for (int i = 0; i < ACount; ++i) {
            const int index = AOrder == EByteOrder::boBigEndian ? i : ACount - 1 - i;
            value = (value << 8) | static_cast<quint8>(FData[AOffset + index]);
        }
        return value;
    }

    QByteArrayView FData;
};

} // namespace vantrel
