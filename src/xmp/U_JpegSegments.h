#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace vantrel {

// Marker codes of the JPEG segments the system looks for.
enum EJpegMarker : quint8 {
    jmApp0 = 0xE0, // JFIF
    jmApp1 = 0xE1, // EXIF or XMP
    jmApp2 = 0xE2, // ICC profile
    jmDqt = 0xDB,  // quantisation table
    jmSos = 0xDA,  // start of scan: the walk ends here
};

// The identifier an XMP segment starts with: the XMP namespace URI and one zero byte.
inline constexpr QByteArrayView XmpSegmentId("http://ns.adobe.com/xap/1.0/\0", 29);
inline constexpr QByteArrayView ExifSegmentId("Exif");
// The identifiers of an ICC profile's APP2 segments and of the APP1 segments that carry the
// extended part of an XMP packet too large for one segment.
inline constexpr QByteArrayView IccSegmentId("ICC_PROFILE\0", 12);
inline constexpr QByteArrayView ExtendedXmpSegmentId("http://ns.adobe.com/xmp/extension/\0", 35);
// The length field and the identifier in front of an XMP segment's packet.
inline constexpr qint64 XmpSegmentHeader = 2 + XmpSegmentId.size();
// A segment's length field counts itself, so its payload holds at most this much.
inline constexpr qint64 MaxSegmentPayload = 0xFFFF - 2;

// A segment found by the walk. Offset is that of its length field (its FF marker byte lies
// two bytes before), Length the value of that field, which counts itself and the payload.
struct TJpegSegment {
    qint64 Offset = 0;
    qint64 Length = 0;
    qint64 End() const { return Offset + Length; }
    qint64 MarkerOffset() const { return Offset - 2; }
};

// A segment with its marker code.
struct TJpegMarkedSegment {
    quint8 Marker = 0;
    TJpegSegment Segment;
};

// Every segment in front of the start of scan, in file order, the start of scan itself last
// (stand-alone markers are left out). Nothing when the data does not start with FF D8, when a
// segment is malformed (as for FindJpegSegment) or runs past the end of the data, or when no
// start of scan follows.
std::optional<QList<TJpegMarkedSegment>> ListJpegSegments(QByteArrayView AJpeg);

// The first segment with AMarker whose payload starts with ASignature, looked for in front
// of the start of scan. Nothing when the data does not start with FF D8 or when malformed
// segments (no FF where a marker must start, a length below 2, the end of the data inside a
// marker or length) come first. A segment too short to hold ASignature is not that segment.
std::optional<TJpegSegment> FindJpegSegment(QByteArrayView AJpeg, quint8 AMarker,
                                            QByteArrayView ASignature = {});

// The packet text of the XMP segment, with any xpacket wrapper and padding it holds; empty
// when there is no XMP segment. Throws EError when the segment runs past the end of AJpeg.
QByteArray GetJpgXmpPacket(QByteArrayView AJpeg);

// Replaces the bytes from AHead up to AResume with one APP1 segment holding APayload (AHead
// equal to AResume inserts it). False, with AJpeg unchanged, when the offsets do not lie
// inside the data in that order or the payload does not fit into one segment.
bool SpliceAppSegment(QByteArray& AJpeg, qint64 AHead, qint64 AResume, QByteArrayView APayload);

// Whether AJpeg carries an ICC profile (an APP2 "ICC_PROFILE" segment in front of the scan).
bool HasIccProfile(QByteArrayView AJpeg);

// Inserts AProfile as the JPEG's ICC profile: APP2 "ICC_PROFILE" segments (numbered chunks
// when it needs more than one) behind the leading JFIF and APP1 segments. Nothing else
// changes, the scan data least of all. False, with AJpeg unchanged, when the JPEG's segments
// cannot be walked, when it carries a profile already, or when the profile is empty or larger
// than 255 chunks.
bool InsertIccProfile(QByteArray& AJpeg, QByteArrayView AProfile);

// Writes the extended part of an XMP packet behind the JPEG's XMP segment, in the APP1
// "http://ns.adobe.com/xmp/extension/" segments other readers expect: each with AGuid (32
// characters, the MD5 of AExtended in upper-case hex, which the main packet names as
// xmpNote:HasExtendedXMP), the full length and the chunk's offset. Extension segments the JPEG
// held before are removed. False, with AJpeg unchanged, when the JPEG's segments cannot be
// walked, it has no XMP segment, AGuid is no 32 characters or AExtended is empty.
bool InsertExtendedXmp(QByteArray& AJpeg, QByteArrayView AGuid, QByteArrayView AExtended);

} // namespace vantrel
