#include "xmp/U_XmpTree.h"

#include <algorithm>

namespace vantrel::xmptree {

namespace {

// Entities stay as written, so that a value is written back exactly as it was read; text
// and CDATA are kept, comments and instructions are not.
constexpr unsigned ParseOptions = pugi::parse_cdata;

constexpr std::string_view DeclarationPrefix = "xmlns";
// Far deeper than any packet nests; deeper text is refused rather than written recursively.
constexpr int MaxNesting = 512;

char LowerAscii(char AChar) {
    return (AChar >= 'A' && AChar <= 'Z') ? char(AChar - 'A' + 'a') : AChar;
}

bool IsText(pugi::xml_node ANode) {
    return ANode.type() == pugi::node_pcdata || ANode.type() == pugi::node_cdata;
}

void AppendText(QByteArray& AOut, pugi::xml_node ANode) {
    if (ANode.type() == pugi::node_cdata)
        AOut.append("<![CDATA[").append(ANode.value()).append("]]>");
    else
        AOut.append(ANode.value());
}

// The value of an element without child elements: its text, CDATA sections as written.
QByteArray LeafValue(pugi::xml_node AElement) {
    QByteArray value;
    for (pugi::xml_node child = AElement.first_child(); child; child = child.next_sibling())
        if (IsText(child))
            AppendText(value, child);
    return value;
}

// Attribute values keep their entities; a quote that a single-quoted value held as a plain
// character becomes an entity, since the output always uses double quotes.
void AppendAttribute(QByteArray& AOut, pugi::xml_attribute AAttribute) {
    AOut.append(' ').append(AAttribute.name()).append("=\"");
    for (const char* p = AAttribute.value(); *p; ++p) {
        if (*p == '"')
            AOut.append("&quot;");
        else
            AOut.append(*p);
    }
    AOut.append('"');
}

// How deeply the nodes below ARoot nest, counted without recursion.
int NestingDepth(pugi::xml_node ARoot) {
    int depth = 0;
    int deepest = 0;
    pugi::xml_node node = ARoot.first_child();
    if (node)
        depth = 1;
    while (node) {
        deepest = std::max(deepest, depth);
        if (const pugi::xml_node child = node.first_child()) {
            node = child;
            ++depth;
            continue;
        }
        while (node != ARoot && !node.next_sibling()) {
            node = node.parent();
            --depth;
        }
        if (node == ARoot)
            break;
        node = node.next_sibling();
    }
    return deepest;
}

class TWriter {
public:
    explicit TWriter(bool AIndent) : FIndent(AIndent) {}

    void Element(pugi::xml_node AElement, int ADepth) {
        StartLine(ADepth);
        FOut.append('<').append(AElement.name());
        for (pugi::xml_attribute a = AElement.first_attribute(); a; a = a.next_attribute())
            AppendAttribute(FOut, a);
        if (FirstElement(AElement)) {
            FOut.append('>');
            EndLine();
            Children(AElement, ADepth + 1);
            StartLine(ADepth);
            FOut.append("</").append(AElement.name()).append('>');
        } else if (const QByteArray value = LeafValue(AElement); !value.isEmpty()) {
            FOut.append('>').append(value).append("</").append(AElement.name()).append('>');
        } else {
            FOut.append("/>");
        }
        EndLine();
    }

    // Child elements in order; text mixed in between (which RDF does not use) on lines of
    // its own, so that nothing is lost.
    void Children(pugi::xml_node AParent, int ADepth) {
        for (pugi::xml_node child = AParent.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_element) {
                Element(child, ADepth);
            } else if (IsText(child)) {
                StartLine(ADepth);
                AppendText(FOut, child);
                EndLine();
            }
        }
    }

    QByteArray Text() const { return FOut; }

private:
    void StartLine(int ADepth) {
        if (FIndent)
            FOut.append(ADepth, '\t');
    }
    void EndLine() {
        if (FIndent)
            FOut.append("\r\n");
    }

    bool FIndent;
    QByteArray FOut;
};

} // namespace

TName SplitName(const char* AQualified) {
    const std::string_view name(AQualified);
    const auto colon = name.find(':');
    if (colon == std::string_view::npos)
        return {{}, name};
    return {name.substr(0, colon), name.substr(colon + 1)};
}

bool SameAscii(std::string_view A, std::string_view B) {
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (LowerAscii(A[i]) != LowerAscii(B[i]))
            return false;
    return true;
}

std::string_view View(QByteArrayView ABytes) {
    return {ABytes.data(), static_cast<size_t>(ABytes.size())};
}

pugi::xml_node FirstElement(pugi::xml_node AParent) {
    pugi::xml_node child = AParent.first_child();
    while (child && child.type() != pugi::node_element)
        child = child.next_sibling();
    return child;
}

pugi::xml_node NextElement(pugi::xml_node ANode) {
    pugi::xml_node next = ANode.next_sibling();
    while (next && next.type() != pugi::node_element)
        next = next.next_sibling();
    return next;
}

pugi::xml_node FindRdfNode(pugi::xml_node ARoot) {
    const pugi::xml_node first = FirstElement(ARoot);
    return first && SameAscii(SplitName(first.name()).Local, "RDF") ? first : pugi::xml_node();
}

pugi::xml_node FindSchemaNode(pugi::xml_node ARdf, std::string_view ANamespaceUri) {
    if (!ARdf || !SameAscii(SplitName(ARdf.name()).Local, "RDF"))
        return {};
    if (ANamespaceUri.empty())
        return FirstElement(ARdf);
    for (pugi::xml_node node = FirstElement(ARdf); node; node = NextElement(node))
        if (!FindSchemaPrefix(node, ANamespaceUri).empty())
            return node;
    return {};
}

std::string_view FindSchemaPrefix(pugi::xml_node ANode, std::string_view ANamespaceUri) {
    for (pugi::xml_attribute a = ANode.first_attribute(); a; a = a.next_attribute()) {
        const TName name = SplitName(a.name());
        if (name.Prefix == DeclarationPrefix && SameAscii(a.value(), ANamespaceUri))
            return name.Local;
    }
    return {};
}

pugi::xml_attribute FindAttribute(pugi::xml_node ANode, std::string_view APrefix,
                                  std::string_view AName) {
    for (pugi::xml_attribute a = ANode.first_attribute(); a; a = a.next_attribute()) {
        const TName name = SplitName(a.name());
        if (SameAscii(name.Local, AName)) {
            if (name.Prefix == APrefix)
                return a;
            break; // the first of that name has another prefix: look for an exact match
        }
    }
    for (pugi::xml_attribute a = ANode.first_attribute(); a; a = a.next_attribute()) {
        const TName name = SplitName(a.name());
        if (name.Local == AName && name.Prefix == APrefix)
            return a;
    }
    return {};
}

pugi::xml_node FindElement(pugi::xml_node ANode, std::string_view APrefix, std::string_view AName) {
    for (pugi::xml_node child = FirstElement(ANode); child; child = NextElement(child)) {
        const TName name = SplitName(child.name());
        if (SameAscii(name.Local, AName) && name.Prefix == APrefix)
            return child;
    }
    return {};
}

bool Parse(pugi::xml_document& ADocument, const QByteArray& AUtf8) {
    const pugi::xml_parse_result result = ADocument.load_buffer(
        AUtf8.constData(), static_cast<size_t>(AUtf8.size()), ParseOptions, pugi::encoding_utf8);
    if (result && NestingDepth(ADocument) <= MaxNesting)
        return true;
    // pugixml keeps what it parsed before the error; half a packet is no packet.
    ADocument.reset();
    return false;
}

QByteArray Serialize(const pugi::xml_document& ADocument, bool AIndent) {
    TWriter writer(AIndent);
    for (pugi::xml_node node = FirstElement(ADocument); node; node = NextElement(node))
        writer.Element(node, 0);
    return writer.Text();
}

} // namespace vantrel::xmptree
