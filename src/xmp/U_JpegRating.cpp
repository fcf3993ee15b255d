#include "xmp/U_JpegRating.h"

#include "tools/U_Errors.h"
#include "xmp/U_ByteReader.h"
#include "xmp/U_JpegSegments.h"

#include <optional>

namespace vantrel {

namespace {

// Offsets inside an EXIF segment, counted from its length field.
constexpr qint64 ExifHeaderAt = 2; // "Exif" and two zero bytes
constexpr qint64 TiffAt = 8;       // the byte-order mark; IFD offsets count from here
constexpr qint64 FirstIfdAt = TiffAt + 8;
constexpr qint64 IfdEntrySize = 12;
constexpr quint16 TiffMagic = 42;
constexpr quint16 TypeShort = 3;

// Tags and sizes of the new segment's layout.
constexpr quint16 TagExifIfd = 0x8769;
constexpr quint16 TagPadding = 0xEA1C;
constexpr quint16 TypeLong = 4;
constexpr quint16 TypeUndefined = 7;
constexpr quint32 PaddingSize = 2060;
constexpr quint32 ExifIfdOffset = 2122;
constexpr quint32 FirstPaddingOffset = 62;
constexpr quint32 SecondPaddingOffset = 2140;

// The low 8 bits of a rating, as the EXIF rating tags hold it.
quint8 LowByte(int ARating) {
    return static_cast<quint8>(ARating & 0xFF);
}

std::optional<EByteOrder> ByteOrderAt(const TByteReader& AReader, qint64 AOffset) {
    if (AReader.Matches(AOffset, "MM"))
        return EByteOrder::boBigEndian;
    if (AReader.Matches(AOffset, "II"))
        return EByteOrder::boLittleEndian;
    return std::nullopt;
}

// Writes a SHORT value field in AOrder: the number in its first two bytes, then two zeros.
void WriteShortValue(char* AField, quint8 AValue, EByteOrder AOrder) {
    AField[0] = char(AOrder == EByteOrder::boBigEndian ? 0 : AValue);
    AField[1] = char(AOrder == EByteOrder::boBigEndian ? AValue : 0);
    AField[2] = 0;
    AField[3] = 0;
}

EExifRatingUpdate WriteIntoExifSegment(QByteArray& AJpeg, const TJpegSegment& ASegment,
                                       int AXmpRating, int AMsPhotoRating) {
    if (ASegment.End() > AJpeg.size())
        throw EError(QStringLiteral("The EXIF segment at offset %1 runs past the end of the data")
                         .arg(ASegment.MarkerOffset()));
    char* const segment = AJpeg.data() + ASegment.Offset; // detached before the view is taken
    const TByteReader reader(QByteArrayView(segment, ASegment.Length));
    if (!reader.Matches(ExifHeaderAt, QByteArrayView("Exif\0\0", 6)))
        return EExifRatingUpdate::euFailed;
    const auto order = ByteOrderAt(reader, TiffAt);
    if (!order || reader.U16(TiffAt + 2, *order) != TiffMagic ||
        reader.U32(TiffAt + 4, *order) != FirstIfdAt - TiffAt)
        return EExifRatingUpdate::euFailed;
    // Only the entries of the first IFD, where the rating tags belong, and only those that
    // lie wholly inside the segment, are looked at and written.
    const quint16 count = reader.U16(FirstIfdAt, *order).value_or(0);
    int written = 0;
    for (qint64 i = 0, at = FirstIfdAt + 2; i < count && reader.Holds(at, IfdEntrySize);
         ++i, at += IfdEntrySize) {
        const quint16 tag = *reader.U16(at, *order);
        if (tag != etRating && tag != etRatingPercent)
            continue;
        if (reader.U16(at + 2, *order) != TypeShort || reader.U32(at + 4, *order) != 1)
            return EExifRatingUpdate::euFailed;
        WriteShortValue(segment + at + 8, LowByte(tag == etRating ? AXmpRating : AMsPhotoRating),
                        *order);
        if (++written == 2)
            break;
    }
    return written > 0 ? EExifRatingUpdate::euTagsWritten : EExifRatingUpdate::euNoRatingTags;
}

EExifRatingUpdate InsertExifSegment(QByteArray& AJpeg, int AXmpRating, int AMsPhotoRating) {
    qint64 place = -1;
    if (const auto app0 = FindJpegSegment(AJpeg, jmApp0))
        place = app0->End();
    else if (const auto dqt = FindJpegSegment(AJpeg, jmDqt))
        place = dqt->MarkerOffset();
    if (place < 0 ||
        !SpliceAppSegment(AJpeg, place, place, ExifRatingSegment(AXmpRating, AMsPhotoRating)))
        return EExifRatingUpdate::euFailed;
    return EExifRatingUpdate::euSegmentAdded;
}

// Appends big-endian numbers and IFD entries.
class TBigEndianWriter {
public:
    TBigEndianWriter& U16(quint16 AValue) {
        FBytes.append(char(AValue >> 8)).append(char(AValue & 0xFF));
        return *this;
    }
    TBigEndianWriter& U32(quint32 AValue) {
        return U16(quint16(AValue >> 16)).U16(quint16(AValue));
    }
    TBigEndianWriter& Entry(quint16 ATag, quint16 AType, quint32 ACount, quint32 AValue) {
        return U16(ATag).U16(AType).U32(ACount).U32(AValue);
    }
    // A padding block: its own 6-byte header, then zeros.
    TBigEndianWriter& Padding() {
        FBytes.append(QByteArrayView("\x1C\xEA\0\0\0\x08", 6));
        FBytes.append(PaddingSize - 6, '\0');
        return *this;
    }
    TBigEndianWriter& Raw(QByteArrayView ABytes) {
        FBytes.append(ABytes);
        return *this;
    }
    QByteArray Bytes() const { return FBytes; }

private:
    QByteArray FBytes;
};

// A rating as the new segment holds it: values from 255 up do not fit and become 0.
quint32 ShortValue(int ARating) {
    return quint32(ARating < 255 ? LowByte(ARating) : 0) << 16;
}

} // namespace

EExifRatingUpdate UpdateExifRatings(QByteArray& AJpeg, int AXmpRating, int AMsPhotoRating) {
    if (const auto segment = FindJpegSegment(AJpeg, jmApp1, ExifSegmentId))
        return WriteIntoExifSegment(AJpeg, *segment, AXmpRating, AMsPhotoRating);
    return InsertExifSegment(AJpeg, AXmpRating, AMsPhotoRating);
}

QByteArray ExifRatingSegment(int AXmpRating, int AMsPhotoRating) {
    TBigEndianWriter writer;
    writer.Raw(QByteArrayView("Exif\0\0MM", 8)).U16(TiffMagic).U32(8);
    writer.U16(4)
        .Entry(etRating, TypeShort, 1, ShortValue(AXmpRating))
        .Entry(etRatingPercent, TypeShort, 1, ShortValue(AMsPhotoRating))
        .Entry(TagExifIfd, TypeLong, 1, ExifIfdOffset)
        .Entry(TagPadding, TypeUndefined, PaddingSize, FirstPaddingOffset)
        .U32(0)
        .Padding();
    writer.U16(1)
        .Entry(TagPadding, TypeUndefined, PaddingSize, SecondPaddingOffset)
        .U32(0)
        .Padding();
    return writer.Bytes();
}

} // namespace vantrel
