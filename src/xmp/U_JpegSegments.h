#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace vantrel {

// Marker codes of the JPEG segments the system looks for.
enum EJpegMarker : quint8 {
    jmApp0 = 0xE0, // JFIF
    jmApp1 = 0xE1, // EXIF or XMP
    jmDqt = 0xDB,  // quantisation table
    jmSos = 0xDA,  // start of scan: the walk ends here
};

// The identifier an XMP segment starts with: the XMP namespace URI and one zero byte.
inline constexpr QByteArrayView XmpSegmentId("http://ns.adobe.com/xap/1.0/\0", 29);
inline constexpr QByteArrayView ExifSegmentId("Exif");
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

} // namespace vantrel
