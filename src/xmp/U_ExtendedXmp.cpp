/*
 * Splits an XMP packet that is too large for one JPEG segment into a main packet and an extended
 * part, and joins the two again when reading. SplitXmpPacket moves the largest top-level
 * properties out of the packet until the main packet fits, then names the extended part in the
 * main packet by an upper-case hex MD5 held in an xmpNote HasExtendedXMP marker. On reading,
 * ReadJpegXmp finds that GUID, gathers the APP1 payloads that start with the extended identifier,
 * and passes them through AssembleExtendedXmp and then MergeExtendedXmp. Properties of different
 * copies of one document are matched by their index in PropertiesOf's order.
 */
#include "xmp/U_ExtendedXmp.h"

#include "tools/U_Errors.h"
#include "xmp/U_JpegSegments.h"
#include "xmp/U_XmpData.h"
#include "xmp/U_XmpTree.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel {

using namespace xmptree;

namespace {

constexpr std::string_view ExtendedName = "HasExtendedXMP";
constexpr std::string_view RdfUri = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// One top-level property of an rdf:Description: an attribute or a child element.
struct TProperty {
    // The rdf:Description the property belongs to; exactly one of Attribute and Element is set.
    pugi::xml_node Owner;
    pugi::xml_attribute Attribute;
    pugi::xml_node Element;
};

// Callers take a null result to mean that the text is no XMP document.
pugi::xml_node RdfOf(const pugi::xml_document& ADocument) {
    const pugi::xml_node root = FirstElement(ADocument);
    if (root && SameAscii(SplitName(root.name()).Local, "RDF"))
        return root; // a bare rdf:RDF without x:xmpmeta
    return FindRdfNode(root);
}

bool IsPropertyAttribute(pugi::xml_node AOwner, pugi::xml_attribute AAttribute) {
    const TName name = SplitName(AAttribute.name());
    if (name.Prefix.empty() || name.Prefix == "xmlns")
        return false; // declarations and unprefixed attributes are no properties
    const auto uri = ResolvePrefix(AOwner, name.Prefix);
    return !uri || !SameAscii(*uri, RdfUri);
}

// The top-level properties in document order; the same order for every copy of a document.
std::vector<TProperty> PropertiesOf(pugi::xml_node ARdf) {
    std::vector<TProperty> properties;
    // Each Description gives its property attributes first, then its child elements.
    for (pugi::xml_node owner = FirstElement(ARdf); owner; owner = NextElement(owner)) {
        for (pugi::xml_attribute a = owner.first_attribute(); a; a = a.next_attribute())
            if (IsPropertyAttribute(owner, a))
                properties.push_back({owner, a, {}});
        for (pugi::xml_node e = FirstElement(owner); e; e = NextElement(e))
            properties.push_back({owner, {}, e});
    }
    return properties;
}

const char* NameOf(const TProperty& AProperty) {
    // The qualified name, prefix included, as the document spells it.
    return AProperty.Attribute ? AProperty.Attribute.name() : AProperty.Element.name();
}

bool IsExtendedMarker(const TProperty& AProperty) {
    const TName name = SplitName(NameOf(AProperty));
    // An element may declare its own namespace, so its prefix is resolved on itself; an
    // attribute's prefix is resolved on its owner.
    const pugi::xml_node scope = AProperty.Attribute ? AProperty.Owner : AProperty.Element;
    const auto uri = ResolvePrefix(scope, name.Prefix);
    // The marker is recognised by its namespace URI, so it matches under any prefix bound to the
    // xmpNote namespace.
    return uri && SameAscii(*uri, View(XmpNoteNamespace)) && SameAscii(name.Local, ExtendedName);
}

void Remove(TProperty AProperty) {
    if (AProperty.Attribute)
        AProperty.Owner.remove_attribute(AProperty.Attribute);
    else
        AProperty.Owner.remove_child(AProperty.Element);
}

// About the bytes a property takes in the packet; good enough to choose what moves first.
qint64 SizeOf(const TProperty& AProperty) {
    // An attribute counts its name, its value and four bytes for the space, the equals sign and
    // the two quotes: dc:a="xy" is 4 + 2 + 4 = 10.
    if (AProperty.Attribute)
        return qint64(std::strlen(AProperty.Attribute.name()) +
                      std::strlen(AProperty.Attribute.value()) + 4);
    std::ostringstream text;
    // An element is measured by printing it raw, without indentation; the stream position is then
    // its length in bytes.
    AProperty.Element.print(text, "", pugi::format_raw);
    return qint64(text.tellp());
}

void CopyDocument(pugi::xml_document& ATarget, const pugi::xml_document& ASource) {
    // Only top-level elements are copied, so comments or instructions outside the root are not
    // carried over.
    ATarget.reset();
    for (pugi::xml_node node = FirstElement(ASource); node; node = NextElement(node))
        ATarget.append_copy(node);
}

// The main packet: ASource without the properties AMoved marks, naming AGuid.
QByteArray MainPacket(const pugi::xml_document& ASource, const std::vector<bool>& AMoved,
                      const std::string& AGuid) {
    pugi::xml_document main;
    CopyDocument(main, ASource);
    pugi::xml_node rdf = RdfOf(main);
    // The copy lists its properties in ASource's order, so AMoved[i] names the same property here;
    // AMoved must have one entry per property.
    const std::vector<TProperty> properties = PropertiesOf(rdf);
    for (size_t i = 0; i < properties.size(); ++i)
        if (AMoved[i])
            Remove(properties[i]);
    // The marker goes on the first Description; one with an empty rdf:about is made only when the
    // RDF holds no Description at all.
    pugi::xml_node owner = FirstElement(rdf);
    if (!owner) {
        owner = rdf.append_child("rdf:Description");
        owner.append_attribute("rdf:about") = "";
    }
    // A declaration is added only when the chosen prefix does not resolve at the owner yet.
    const std::string prefix = ChoosePrefix(owner, View(XmpNoteNamespace), "xmpNote");
    if (!ResolvePrefix(owner, prefix))
        owner.append_attribute(("xmlns:" + prefix).c_str()) =
            std::string(View(XmpNoteNamespace)).c_str();
    // The GUID is written as the marker attribute's value.
    owner.append_attribute((prefix + ':' + std::string(ExtendedName)).c_str()) = AGuid.c_str();
    return Serialize(main, false);
}

QByteArray ExtendedPacket(const pugi::xml_document& ASource, const std::vector<bool>& AMoved) {
    pugi::xml_document extended;
    CopyDocument(extended, ASource);
    const std::vector<TProperty> properties = PropertiesOf(RdfOf(extended));
    // Every Description stays, with its rdf attributes and declarations, even one that is left
    // with no property.
    for (size_t i = 0; i < properties.size(); ++i)
        if (!AMoved[i])
            Remove(properties[i]);
    return Serialize(extended, false);
}

// Parses packet text, its wrapper and any adobe-xap instruction removed.
bool ParsePacket(pugi::xml_document& ADocument, const QByteArray& APacket) {
    const QByteArray text =
        RemoveInstructions(RemoveInstructions(APacket, "<?xpacket"), "<?adobe-xap");
    // This succeeds only when the text parses and holds an rdf:RDF element.
    return Parse(ADocument, text.trimmed()) && RdfOf(ADocument);
}

// A segment's payload behind the identifier: the GUID, the full length, the chunk's offset.
constexpr qsizetype GuidAt = ExtendedXmpSegmentId.size();
// The GUID takes 32 bytes and each number takes 4, so the chunk data begins 40 bytes after the
// identifier.
constexpr qsizetype FullLengthAt = GuidAt + 32;
constexpr qsizetype ChunkOffsetAt = FullLengthAt + 4;
constexpr qsizetype ChunkAt = ChunkOffsetAt + 4;

// The caller must have checked that four bytes lie at AAt; the bytes 00 00 01 00 read as 256.
quint32 BigEndian32At(const QByteArray& ABytes, qsizetype AAt) {
    quint32 value = 0;
    for (qsizetype i = 0; i < 4; ++i)
        value = (value << 8) | quint8(ABytes[AAt + i]);
    return value;
}

// Gives ATarget, a copy of ANode placed elsewhere, the declarations ANode's ancestors made
// for it that do not hold at ATarget's place.
void CopyDeclarationsInScope(pugi::xml_node ANode, pugi::xml_node ATarget) {
    // Ancestors are walked from the nearest one up to the root.
    for (pugi::xml_node n = ANode.parent(); n; n = n.parent())
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute()) {
            const TName name = SplitName(a.name());
            // Only the declaration that is in force at ANode counts: an ancestor's xmlns:dc that a
            // nearer xmlns:dc rebinds is skipped.
            if (name.Prefix != "xmlns" || ResolvePrefix(ANode, name.Local) != a.value())
                continue; // no declaration, or one that a nearer one hides
            // A declaration is added only when the target's place does not already bind the prefix
            // to the same URI, so no duplicate is written.
            if (ResolvePrefix(ATarget, name.Local) != a.value())
                ATarget.append_attribute(a.name()) = a.value();
        }
}

} // namespace

// This returns the first marker's value, from an attribute or from element text, trimmed; it is
// empty when the packet does not parse or holds no marker.
QByteArray ExtendedXmpGuid(const QByteArray& AMainPacket) {
    pugi::xml_document main;
    if (!ParsePacket(main, AMainPacket))
        return {};
    for (const TProperty& property : PropertiesOf(RdfOf(main)))
        if (IsExtendedMarker(property))
            return QByteArray(property.Attribute ? property.Attribute.value()
                                                 : property.Element.child_value())
                .trimmed();
    return {};
}

QByteArray AssembleExtendedXmp(const QList<QByteArray>& APayloads, QByteArrayView AGuid) {
    const QString guid = QString::fromLatin1(AGuid);
    std::optional<quint32> fullLength;
    std::map<quint32, QByteArrayView> chunks; // by offset
    for (const QByteArray& payload : APayloads) {
        // A payload belongs to AGuid when the identifier is followed by 32 bytes equal to AGuid; a
        // payload too short to hold them compares fewer bytes, fails, and is skipped like one of
        // another GUID.
        if (!payload.startsWith(ExtendedXmpSegmentId) ||
            payload.sliced(GuidAt).first(std::min<qsizetype>(32, payload.size() - GuidAt)) != AGuid)
            continue;
        if (payload.size() < ChunkAt)
            throw EError(QStringLiteral("an extended XMP segment of GUID %1 is too short for its "
                                        "header")
                             .arg(guid));
        const quint32 length = BigEndian32At(payload, FullLengthAt);
        // Every segment of the GUID must state the same full length.
        if (fullLength && *fullLength != length)
            throw EError(QStringLiteral("the extended XMP segments of GUID %1 disagree on its "
                                        "length (%2 and %3 bytes)")
                             .arg(guid)
                             .arg(*fullLength)
                             .arg(length));
        fullLength = length;
        const quint32 offset = BigEndian32At(payload, ChunkOffsetAt);
        // The chunk view points into the payload's bytes, and the map keeps the chunks sorted by
        // offset; a second chunk at the same offset is refused.
        if (!chunks.emplace(offset, QByteArrayView(payload).sliced(ChunkAt)).second)
            throw EError(QStringLiteral("the extended XMP of GUID %1 has two chunks at offset %2")
                             .arg(guid)
                             .arg(offset));
    }
    // No segment carried this GUID.
    if (!fullLength)
        throw EError(QStringLiteral("the extended XMP of GUID %1 that the main packet names is "
                                    "not in the file")
                         .arg(guid));
    QByteArray extended;
    extended.reserve(*fullLength);
    // Walked by ascending offset, the chunks must tile the data exactly. Example: after a 100-byte
    // chunk at 0, a chunk at 80 reports overlapping chunks at offset 80, and a chunk at 130
    // reports no chunk at offset 100.
    for (const auto& [offset, chunk] : chunks) {
        if (offset != quint64(extended.size()))
            throw EError(QStringLiteral("the extended XMP of GUID %1 has %2 at offset %3")
                             .arg(guid, offset > extended.size()
                                            ? QStringLiteral("no chunk")
                                            : QStringLiteral("overlapping chunks"))
                             .arg(std::min<qint64>(offset, extended.size())));
        if (extended.size() + chunk.size() > qint64(*fullLength))
            throw EError(QStringLiteral("the extended XMP of GUID %1 runs past its length of %2 "
                                        "bytes")
                             .arg(guid)
                             .arg(*fullLength));
        extended.append(chunk);
    }
    // The chunks ended before the stated length was reached.
    if (extended.size() != qint64(*fullLength))
        throw EError(QStringLiteral("the extended XMP of GUID %1 has %2 of its %3 bytes")
                         .arg(guid)
                         .arg(extended.size())
                         .arg(*fullLength));
    return extended;
}

QByteArray MergeExtendedXmp(const QByteArray& AMain, const QByteArray& AExtended) {
    pugi::xml_document main;
    pugi::xml_document extended;
    if (!ParsePacket(main, AMain))
        throw EError(QStringLiteral("the main XMP packet is no XMP document"));
    if (!ParsePacket(extended, AExtended))
        throw EError(QStringLiteral("the extended XMP is no XMP document"));
    pugi::xml_node rdf = RdfOf(main);
    // Every marker is dropped, since the merged packet is complete.
    for (const TProperty& property : PropertiesOf(rdf))
        if (IsExtendedMarker(property))
            Remove(property);
    // A node left with nothing but the marker's namespace goes with it.
    for (pugi::xml_node owner = FirstElement(rdf); owner;) {
        // The next node is taken first, because removing owner ends its place in the list.
        const pugi::xml_node next = NextElement(owner);
        // A Description with no child element and no property attribute is removed only when one
        // of its attributes holds the xmpNote namespace URI; an empty Description without that URI
        // stays.
        bool empty = !FirstElement(owner);
        for (pugi::xml_attribute a = owner.first_attribute(); empty && a; a = a.next_attribute())
            empty = !IsPropertyAttribute(owner, a);
        if (empty && owner.find_attribute([](pugi::xml_attribute a) {
                return SameAscii(a.value(), View(XmpNoteNamespace));
            }))
            rdf.remove_child(owner);
        owner = next;
    }
    // Each extended Description is appended whole beside the main ones, not merged into them; the
    // declarations its old ancestors made are copied onto it, so its prefixes still resolve.
    for (pugi::xml_node owner = FirstElement(RdfOf(extended)); owner; owner = NextElement(owner)) {
        pugi::xml_node copy = rdf.append_copy(owner);
        CopyDeclarationsInScope(owner, copy);
    }
    return Serialize(main, false);
}

// A JPEG with no main packet, or with no marker, gives the main packet as it is, possibly empty;
// once a marker is found, any failure throws EError.
QByteArray ReadJpegXmp(QByteArrayView AJpeg) {
    const QByteArray main = GetJpgXmpPacket(AJpeg);
    const QByteArray guid = main.isEmpty() ? QByteArray() : ExtendedXmpGuid(main);
    if (guid.isEmpty())
        return main;
    const auto segments = ListJpegSegments(AJpeg);
    if (!segments)
        throw EError(QStringLiteral("the JPEG's segments cannot be walked to its extended XMP"));
    QList<QByteArray> payloads;
    for (const TJpegMarkedSegment& s : *segments)
        if (s.Marker == jmApp1 && s.Segment.Length - 2 >= ExtendedXmpSegmentId.size() &&
            AJpeg.sliced(s.Segment.Offset + 2, ExtendedXmpSegmentId.size()) == ExtendedXmpSegmentId)
            payloads.append(AJpeg.sliced(s.Segment.Offset + 2, s.Segment.Length - 2).toByteArray());
    return MergeExtendedXmp(main, AssembleExtendedXmp(payloads, guid));
}

// This returns false, leaving AJpeg untouched, when its segments cannot be walked; otherwise it
// removes every extended XMP segment, whatever its GUID.
bool RemoveExtendedXmp(QByteArray& AJpeg) {
    const auto segments = ListJpegSegments(AJpeg);
    if (!segments)
        return false;
    // From the back, so that the offsets in front stay valid.
    for (auto it = segments->crbegin(); it != segments->crend(); ++it) {
        const TJpegSegment& s = it->Segment;
        if (it->Marker == jmApp1 && s.Length - 2 >= ExtendedXmpSegmentId.size() &&
            QByteArrayView(AJpeg).sliced(s.Offset + 2, ExtendedXmpSegmentId.size()) ==
                ExtendedXmpSegmentId)
            AJpeg.remove(s.MarkerOffset(), s.End() - s.MarkerOffset());
    }
    return true;
}

// This returns nothing when the packet does not parse, holds no rdf:RDF, or is still too large
// with every property moved.
std::optional<TExtendedXmp> SplitXmpPacket(const QByteArray& APacket, qint64 AMaxMain) {
    QByteArray text = RemoveInstructions(RemoveInstructions(APacket, "<?xpacket"), "<?adobe-xap");
    pugi::xml_document source;
    if (!Parse(source, text.trimmed()))
        return std::nullopt;
    const pugi::xml_node rdf = RdfOf(source);
    if (!rdf)
        return std::nullopt;
    // A marker the packet held names an extended part this program does not write.
    for (const TProperty& property : PropertiesOf(rdf))
        if (IsExtendedMarker(property))
            Remove(property);

    // The properties are listed again once the markers are gone, so their indices match the copies
    // that MainPacket and ExtendedPacket make of source.
    const std::vector<TProperty> properties = PropertiesOf(rdf);
    std::vector<qint64> sizes;
    for (const TProperty& property : properties)
        sizes.push_back(SizeOf(property));
    std::vector<size_t> order(properties.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // This sorts by size, largest first; the sort is stable, so equal sizes keep document order
    // and the same packet always splits the same way.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t A, size_t B) { return sizes[A] > sizes[B]; });

    // Largest first, until the estimate fits; then the real main packet is measured, and more
    // move while it is still too large.
    const std::string placeholder(32, '0');
    std::vector<bool> moved(properties.size(), false);
    // The placeholder has the 32 characters of an MD5 in hex, so measuring with it gives the final
    // size.
    qint64 estimate = MainPacket(source, moved, placeholder).size();
    size_t next = 0;
    for (;;) {
        // Example: with a limit of 1000, a measured 1300 and properties of 250 and 200, both move
        // (estimate 1050, then 850); if the new measurement is 1020, the next round moves the
        // third largest.
        while (estimate > AMaxMain && next < order.size()) {
            moved[order[next]] = true;
            estimate -= sizes[order[next++]];
        }
        estimate = MainPacket(source, moved, placeholder).size();
        if (estimate <= AMaxMain)
            break;
        // Every property has moved and the main packet still does not fit.
        if (next == order.size())
            return std::nullopt;
    }
    TExtendedXmp result;
    if (next == 0) {
        // Nothing moved, so the main packet is the source itself, without any marker it held.
        result.Main = Serialize(source, false); // it fits as it is: nothing to extend
        return result;
    }
    result.Extended = ExtendedPacket(source, moved);
    // The 16-byte MD5 of the extended packet becomes 32 upper-case hex characters.
    result.Guid =
        QCryptographicHash::hash(result.Extended, QCryptographicHash::Md5).toHex().toUpper();
    result.Main = MainPacket(source, moved, result.Guid.toStdString());
    return result;
}

} // namespace vantrel
