#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <QList>

#include <optional>

namespace vantrel {

inline constexpr QByteArrayView XmpNoteNamespace("http://ns.adobe.com/xmp/note/");
// The largest packet that goes into a JPEG's XMP segment as it is; a larger one is written as
// a main packet and an extended part.
inline constexpr qint64 MaxStandardXmpPacket = 65502;

// A packet too large for one JPEG segment, split as the XMP standard describes: a main packet
// that names the extended part by its GUID (xmpNote:HasExtendedXMP) and the extended part,
// a complete x:xmpmeta document of its own without packet wrapper.
struct TExtendedXmp {
    QByteArray Main;
    QByteArray Extended;
    QByteArray Guid; // the MD5 of Extended in 32 upper-case hex digits
};

// Splits APacket so that the main packet holds at most AMaxMain bytes: the largest top-level
// properties (of every rdf:Description) move to the extended part until the rest fits; the
// other properties, namespace declarations and everything around them stay where they were.
// A HasExtendedXMP the packet held is replaced. A packet that fits once its wrapper and
// padding are gone comes back whole as Main, with Extended and Guid empty. Nothing when the packet
// does not parse or no split makes the main packet small enough.
std::optional<TExtendedXmp> SplitXmpPacket(const QByteArray& APacket,
                                           qint64 AMaxMain = MaxStandardXmpPacket);

// The GUID that a main packet names in xmpNote:HasExtendedXMP (attribute or element form);
// empty when it names none or does not parse.
QByteArray ExtendedXmpGuid(const QByteArray& AMainPacket);

// The extended part named by AGuid, put together from the payloads of a JPEG's extension
// segments (each from its identifier on); segments of another GUID are no part of it.
// Throws EError with the reason when no segment carries AGuid, a segment is too short for
// its header, the segments disagree on the full length, or their chunks leave a gap, overlap
// or run past that length.
QByteArray AssembleExtendedXmp(const QList<QByteArray>& APayloads, QByteArrayView AGuid);

// The one packet a main packet and its extended part stand for: AMain with the property
// nodes of AExtended added behind its own and without xmpNote:HasExtendedXMP, which would
// name a part that is no longer apart. Without wrapper or padding. Throws EError when either
// is no XMP document.
QByteArray MergeExtendedXmp(const QByteArray& AMain, const QByteArray& AExtended);

// The XMP of a JPEG as one packet: the XMP segment's packet as GetJpgXmpPacket gives it, or,
// when it names an extended part, merged with it. Empty without XMP segment. Throws EError
// when the named extended part is damaged or missing.
QByteArray ReadJpegXmp(QByteArrayView AJpeg);

// Removes the extension segments of AJpeg; false, AJpeg unchanged, when its segments cannot
// be walked.
bool RemoveExtendedXmp(QByteArray& AJpeg);

} // namespace vantrel
