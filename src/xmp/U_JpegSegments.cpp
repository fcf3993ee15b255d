#include "xmp/U_JpegSegments.h"

#include "tools/U_Errors.h"
#include "xmp/U_ByteReader.h"

namespace vantrel {

namespace {

constexpr quint8 MarkerStart = 0xFF;
constexpr quint8 StartOfImage = 0xD8;

// Marker codes that stand alone, without a length: TEM and the restart markers.
bool IsStandAlone(quint8 ACode) {
    return ACode == 0x01 || (ACode >= 0xD0 && ACode <= 0xD7);
}

// Whether the segment whose length field lies at AOffset is long enough to hold ASignature
// and starts with it.
bool HasSignature(const TByteReader& AReader, qint64 AOffset, quint16 ALength,
                  QByteArrayView ASignature) {
    return ALength - 2 >= ASignature.size() && AReader.Matches(AOffset + 2, ASignature);
}

} // namespace

std::optional<TJpegSegment> FindJpegSegment(QByteArrayView AJpeg, quint8 AMarker,
                                            QByteArrayView ASignature) {
    const TByteReader reader(AJpeg);
    if (reader.U8(0) != MarkerStart || reader.U8(1) != StartOfImage)
        return std::nullopt;
    // Every turn moves past at least the FF byte and the code, so the walk always ends.
    qint64 pos = 2;
    for (;;) {
        if (reader.U8(pos) != MarkerStart)
            return std::nullopt;
        while (reader.U8(pos) == MarkerStart)
            ++pos; // fill bytes
        const auto code = reader.U8(pos++);
        if (!code)
            return std::nullopt;
        if (*code != AMarker) {
            if (IsStandAlone(*code))
                continue;
            if (*code == jmSos)
                return std::nullopt;
        }
        const auto length = reader.U16(pos);
        if (!length || *length < 2)
            return std::nullopt;
        if (*code == AMarker && HasSignature(reader, pos, *length, ASignature))
            return TJpegSegment{pos, *length};
        pos += *length;
    }
}

QByteArray GetJpgXmpPacket(QByteArrayView AJpeg) {
    const auto segment = FindJpegSegment(AJpeg, jmApp1, XmpSegmentId);
    if (!segment)
        return {};
    if (segment->End() > AJpeg.size())
        throw EError(QStringLiteral("The XMP segment at offset %1 runs past the end of the data")
                         .arg(segment->MarkerOffset()));
    const qint64 start = segment->Offset + XmpSegmentHeader;
    return AJpeg.sliced(start, segment->End() - start).toByteArray();
}

bool SpliceAppSegment(QByteArray& AJpeg, qint64 AHead, qint64 AResume, QByteArrayView APayload) {
    if (AHead < 0 || AHead > AResume || AResume > AJpeg.size() ||
        APayload.size() > MaxSegmentPayload)
        return false;
    const qint64 length = APayload.size() + 2;
    QByteArray segment;
    segment.reserve(length + 2);
    segment.append(char(MarkerStart)).append(char(jmApp1));
    segment.append(char(length >> 8)).append(char(length & 0xFF));
    segment.append(APayload);
    AJpeg.replace(AHead, AResume - AHead, segment);
    return true;
}

} // namespace vantrel
