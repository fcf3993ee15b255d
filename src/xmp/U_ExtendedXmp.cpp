#include "xmp/U_ExtendedXmp.h"

#include "xmp/U_XmpData.h"
#include "xmp/U_XmpTree.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>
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
    pugi::xml_node Owner;
    pugi::xml_attribute Attribute;
    pugi::xml_node Element;
};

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
    return AProperty.Attribute ? AProperty.Attribute.name() : AProperty.Element.name();
}

bool IsExtendedMarker(const TProperty& AProperty) {
    const TName name = SplitName(NameOf(AProperty));
    const pugi::xml_node scope = AProperty.Attribute ? AProperty.Owner : AProperty.Element;
    const auto uri = ResolvePrefix(scope, name.Prefix);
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
    if (AProperty.Attribute)
        return qint64(std::strlen(AProperty.Attribute.name()) +
                      std::strlen(AProperty.Attribute.value()) + 4);
    std::ostringstream text;
    AProperty.Element.print(text, "", pugi::format_raw);
    return qint64(text.tellp());
}

void CopyDocument(pugi::xml_document& ATarget, const pugi::xml_document& ASource) {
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
    const std::vector<TProperty> properties = PropertiesOf(rdf);
    for (size_t i = 0; i < properties.size(); ++i)
        if (AMoved[i])
            Remove(properties[i]);
    pugi::xml_node owner = FirstElement(rdf);
    if (!owner) {
        owner = rdf.append_child("rdf:Description");
        owner.append_attribute("rdf:about") = "";
    }
    const std::string prefix = ChoosePrefix(owner, View(XmpNoteNamespace), "xmpNote");
    if (!ResolvePrefix(owner, prefix))
        owner.append_attribute(("xmlns:" + prefix).c_str()) =
            std::string(View(XmpNoteNamespace)).c_str();
    owner.append_attribute((prefix + ':' + std::string(ExtendedName)).c_str()) = AGuid.c_str();
    return Serialize(main, false);
}

QByteArray ExtendedPacket(const pugi::xml_document& ASource, const std::vector<bool>& AMoved) {
    pugi::xml_document extended;
    CopyDocument(extended, ASource);
    const std::vector<TProperty> properties = PropertiesOf(RdfOf(extended));
    for (size_t i = 0; i < properties.size(); ++i)
        if (!AMoved[i])
            Remove(properties[i]);
    return Serialize(extended, false);
}

} // namespace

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

    const std::vector<TProperty> properties = PropertiesOf(rdf);
    std::vector<qint64> sizes;
    for (const TProperty& property : properties)
        sizes.push_back(SizeOf(property));
    std::vector<size_t> order(properties.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t A, size_t B) { return sizes[A] > sizes[B]; });

    // Largest first, until the estimate fits; then the real main packet is measured, and more
    // move while it is still too large.
    const std::string placeholder(32, '0');
    std::vector<bool> moved(properties.size(), false);
    qint64 estimate = MainPacket(source, moved, placeholder).size();
    size_t next = 0;
    for (;;) {
        while (estimate > AMaxMain && next < order.size()) {
            moved[order[next]] = true;
            estimate -= sizes[order[next++]];
        }
        estimate = MainPacket(source, moved, placeholder).size();
        if (estimate <= AMaxMain)
            break;
        if (next == order.size())
            return std::nullopt;
    }
    TExtendedXmp result;
    if (next == 0) {
        result.Main = Serialize(source, false); // it fits as it is: nothing to extend
        return result;
    }
    result.Extended = ExtendedPacket(source, moved);
    result.Guid =
        QCryptographicHash::hash(result.Extended, QCryptographicHash::Md5).toHex().toUpper();
    result.Main = MainPacket(source, moved, result.Guid.toStdString());
    return result;
}

} // namespace vantrel
