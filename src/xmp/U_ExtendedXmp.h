#pragma once

#include <QByteArray>
#include <QByteArrayView>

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

} // namespace vantrel
