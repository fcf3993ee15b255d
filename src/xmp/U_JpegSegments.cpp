/*
 * Walks the marker segments of a JPEG in front of its start of scan and edits them in memory.
 * ListJpegSegments and FindJpegSegment walk the same way: check FF D8, skip fill bytes and
 * stand-alone markers, read each big-endian length, which counts itself, and stop at the start of
 * scan. The writers find their place through these walks and build whole segments, with
 * SegmentBytes or an APP1 header. Every check comes before AJpeg is touched, so a false result
 * leaves it unchanged.
 */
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
    // ALength is at least 2 here; for example, an APP1 of length 31 has 29 payload bytes, just
    // enough for the XMP identifier.
    return ALength - 2 >= ASignature.size() && AReader.Matches(AOffset + 2, ASignature);
}

// A segment's bytes: marker, length field and payload.
QByteArray SegmentBytes(quint8 AMarker, QByteArrayView AId, QByteArrayView AHeader,
                        QByteArrayView AChunk) {
    // Callers keep this at or below 0xFFFF through their chunk sizes: an ICC chunk of 65,519 bytes
    // gives 2 + 12 + 2 + 65,519 = 65,535.
    const qint64 length = 2 + AId.size() + AHeader.size() + AChunk.size();
    QByteArray segment;
    segment.reserve(length + 2);
    segment.append(char(MarkerStart)).append(char(AMarker));
    segment.append(char(length >> 8)).append(char(length & 0xFF));
    segment.append(AId).append(AHeader).append(AChunk);
    return segment;
}

QByteArray BigEndian32(quint32 AValue) {
    QByteArray bytes(4, '\0');
    // Most significant byte first, so 65,400 becomes 00 00 FF 78.
    for (int i = 0; i < 4; ++i)
        bytes[i] = char((AValue >> (24 - 8 * i)) & 0xFF);
    return bytes;
}

bool StartsWith(QByteArrayView AJpeg, const TJpegSegment& ASegment, QByteArrayView AId) {
    // The slice stays inside the data because ListJpegSegments only lists segments that lie wholly
    // inside it.
    return ASegment.Length - 2 >= AId.size() &&
           AJpeg.sliced(ASegment.Offset + 2, AId.size()) == AId;
}

} // namespace

std::optional<QList<TJpegMarkedSegment>> ListJpegSegments(QByteArrayView AJpeg) {
    const TByteReader reader(AJpeg);
    if (reader.U8(0) != MarkerStart || reader.U8(1) != StartOfImage)
        return std::nullopt;
    QList<TJpegMarkedSegment> segments;
    qint64 pos = 2;
    for (;;) {
        if (reader.U8(pos) != MarkerStart)
            return std::nullopt;
        // A missing byte at the end of the data gives nullopt, so the loop stops there.
        while (reader.U8(pos) == MarkerStart)
            ++pos; // fill bytes
        const auto code = reader.U8(pos++);
        if (!code)
            return std::nullopt;
        // Stand-alone markers have no length field; the next marker follows at once.
        if (IsStandAlone(*code))
            continue;
        const auto length = reader.U16(pos);
        // Unlike FindJpegSegment, this walk also rejects a segment that runs past the data.
        if (!length || *length < 2 || !reader.Holds(pos, *length))
            return std::nullopt;
        segments.append({*code, TJpegSegment{pos, *length}});
        // The length of the start of scan covers only its header; the scan data behind it is not
        // walked.
        if (*code == jmSos)
            return segments;
        pos += *length;
    }
}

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
        // A code equal to AMarker is read as a segment, even a start of scan; any other start of
        // scan ends the search.
        if (*code != AMarker) {
            if (IsStandAlone(*code))
                continue;
            if (*code == jmSos)
                return std::nullopt;
        }
        const auto length = reader.U16(pos);
        // The segment's end is not checked against the data here, so callers must compare End()
        // with the size.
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
    // The packet begins behind the length field and the 29-byte identifier: a length field at
    // offset 4 gives a start of 35.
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
    // Equal offsets replace nothing, so the segment is inserted.
    AJpeg.replace(AHead, AResume - AHead, segment);
    return true;
}

bool HasIccProfile(QByteArrayView AJpeg) {
    return FindJpegSegment(AJpeg, jmApp2, IccSegmentId).has_value();
}

bool InsertIccProfile(QByteArray& AJpeg, QByteArrayView AProfile) {
    // Identifier, chunk number and chunk count in front of each chunk.
    constexpr qint64 MaxChunk = MaxSegmentPayload - IccSegmentId.size() - 2;
    // This is a ceiling division: 131,038 bytes (2 × 65,519) give 2 chunks, and one byte more
    // gives 3.
    const qint64 chunks = (AProfile.size() + MaxChunk - 1) / MaxChunk;
    if (AProfile.isEmpty() || chunks > 255)
        return false;
    const auto segments = ListJpegSegments(AJpeg);
    if (!segments)
        return false;
    qint64 place = -1;
    for (const TJpegMarkedSegment& segment : *segments) {
        if (segment.Marker == jmApp2 && StartsWith(AJpeg, segment.Segment, IccSegmentId))
            return false;
        // The list always ends with the start of scan, so place is always set.
        if (place < 0 && segment.Marker != jmApp0 && segment.Marker != jmApp1)
            place = segment.Segment.MarkerOffset();
    }
    QByteArray inserted;
    for (qint64 i = 0; i < chunks; ++i) {
        // Chunks are numbered from 1, and the count fits one byte because of the 255 limit.
        const char header[2] = {char(i + 1), char(chunks)};
        inserted += SegmentBytes(jmApp2, IccSegmentId, QByteArrayView(header, 2),
                                 AProfile.sliced(i * MaxChunk)
                                     .first(std::min(MaxChunk, AProfile.size() - i * MaxChunk)));
    }
    AJpeg.insert(place, inserted);
    return true;
}

bool InsertExtendedXmp(QByteArray& AJpeg, QByteArrayView AGuid, QByteArrayView AExtended) {
    // Chunks of this size leave room for the identifier, the GUID, the length and the offset.
    constexpr qint64 ChunkSize = 65400;
    // The full length must fit the 32-bit field of each segment header.
    if (AGuid.size() != 32 || AExtended.isEmpty() || AExtended.size() > qint64(UINT32_MAX))
        return false;
    const auto segments = ListJpegSegments(AJpeg);
    if (!segments)
        return false;
    std::optional<TJpegSegment> main;
    QList<TJpegSegment> stale;
    for (const TJpegMarkedSegment& segment : *segments)
        if (segment.Marker == jmApp1 && StartsWith(AJpeg, segment.Segment, XmpSegmentId)) {
            // Only the first XMP segment is the main one.
            if (!main)
                main = segment.Segment;
        } else if (segment.Marker == jmApp1 &&
                   StartsWith(AJpeg, segment.Segment, ExtendedXmpSegmentId)) {
            stale.append(segment.Segment);
        }
    if (!main)
        return false;
    QByteArray inserted;
    const QByteArray fullLength = BigEndian32(quint32(AExtended.size()));
    // For example, 140,000 bytes give chunks at offsets 0, 65,400 and 130,800, the last one
    // holding 9,200 bytes.
    for (qint64 offset = 0; offset < AExtended.size(); offset += ChunkSize) {
        const QByteArray header = AGuid.toByteArray() + fullLength + BigEndian32(quint32(offset));
        inserted += SegmentBytes(
            jmApp1, ExtendedXmpSegmentId, header,
            AExtended.sliced(offset).first(std::min(ChunkSize, AExtended.size() - offset)));
    }
    // From the back, so that the offsets in front stay valid.
    qint64 place = main->End();
    // Stale segments are in file order; removing a segment that lies before the main segment's end
    // moves the insertion point back by its size.
    for (auto it = stale.crbegin(); it != stale.crend(); ++it) {
        AJpeg.remove(it->MarkerOffset(), it->End() - it->MarkerOffset());
        if (it->MarkerOffset() < place)
            place -= it->End() - it->MarkerOffset();
    }
    AJpeg.insert(place, inserted);
    return true;
}

} // namespace vantrel
