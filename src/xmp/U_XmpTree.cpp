/*
 * XML tree helpers for XMP packets, built on pugixml. Parse loads UTF-8 text with entities kept as
 * written, and refuses text that fails or nests too deeply. XmlProblem parses the same text
 * separately, as a fragment, and reports the first well-formedness or namespace fault, or an empty
 * string. Serialize writes the top-level elements back through TWriter, indented or on one line.
 * The lookups go from FindRdfNode to FindSchemaNode and FindSchemaPrefix, then to FindAttribute or
 * FindElement. ResolvePrefix and ChoosePrefix handle namespace declarations in scope.
 */
#include "xmp/U_XmpTree.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vantrel::xmptree {

namespace {

// Entities stay as written, so that a value is written back exactly as it was read; text
// and CDATA are kept, comments and instructions are not.
constexpr unsigned ParseOptions = pugi::parse_cdata;

// Matched as an attribute's prefix, so "xmlns:p" declares p. A bare "xmlns" splits to an empty
// prefix and is never taken as a declaration here.
constexpr std::string_view DeclarationPrefix = "xmlns";
// Far deeper than any packet nests; deeper text is refused rather than written recursively.
constexpr int MaxNesting = 512;

// Lowers only A to Z. Every other byte passes unchanged, including UTF-8 lead and trail bytes, so
// SameAscii ignores case for ASCII letters only.
char LowerAscii(char AChar) {
    return (AChar >= 'A' && AChar <= 'Z') ? char(AChar - 'A' + 'a') : AChar;
}

// Both kinds of character data count as text. CDATA nodes exist only because parse_cdata is in the
// parse options.
bool IsText(pugi::xml_node ANode) {
    return ANode.type() == pugi::node_pcdata || ANode.type() == pugi::node_cdata;
}

// A CDATA node's value comes back inside its delimiters, so it is written out as a CDATA section
// again and not as plain text.
void AppendText(QByteArray& AOut, pugi::xml_node ANode) {
    if (ANode.type() == pugi::node_cdata)
        AOut.append("<![CDATA[").append(ANode.value()).append("]]>");
    else
        AOut.append(ANode.value());
}

// The value of an element without child elements: its text, CDATA sections as written.
QByteArray LeafValue(pugi::xml_node AElement) {
    // Joins all text children in order and skips child elements. For <a>x<![CDATA[y]]>z</a> the
    // value is "x<![CDATA[y]]>z".
    QByteArray value;
    for (pugi::xml_node child = AElement.first_child(); child; child = child.next_sibling())
        if (IsText(child))
            AppendText(value, child);
    return value;
}

// Attribute values keep their entities; a quote that a single-quoted value held as a plain
// character becomes an entity, since the output always uses double quotes.
void AppendAttribute(QByteArray& AOut, pugi::xml_attribute AAttribute) {
    // The name is written exactly as held. The value is copied byte by byte, so its entities stay
    // as they are.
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
    // ARoot itself is not counted, and its first child is at depth 1. For a document holding
    // <a><b/></a> the result is 2; for an empty one it is 0.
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
        // From a leaf, climbs until some ancestor has a next sibling, lowering the depth once per
        // level climbed.
        while (node != ARoot && !node.next_sibling()) {
            node = node.parent();
            --depth;
        }
        // Reaching ARoot again means the whole subtree has been visited.
        if (node == ARoot)
            break;
        node = node.next_sibling();
    }
    return deepest;
}

// Builds the output text in FOut. Element and Children call each other once per level, so the
// recursion is as deep as the tree, which Parse has limited to MaxNesting.
class TWriter {
public:
    explicit TWriter(bool AIndent) : FIndent(AIndent) {}

    void Element(pugi::xml_node AElement, int ADepth) {
        StartLine(ADepth);
        FOut.append('<').append(AElement.name());
        for (pugi::xml_attribute a = AElement.first_attribute(); a; a = a.next_attribute())
            AppendAttribute(FOut, a);
        // An element with child elements gets its open and close tags on their own lines, with its
        // children one level deeper. An element with text only stays on one line. An element with
        // neither is self-closing, so <a></a> comes out as <a/>.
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
        // Comments and processing instructions match neither branch and are dropped.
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
    // One tab per level when indenting. Without indentation StartLine and EndLine add nothing, and
    // the whole tree ends up on one line.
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

// The XML spec binds the "xml" prefix without any declaration, so ResolvePrefix answers for it
// directly.
constexpr std::string_view XmlPrefix = "xml";
constexpr std::string_view XmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Every element of the subtree of ARoot, ARoot included, in document order, without recursion.
template <typename F> void ForEachElement(pugi::xml_node ARoot, F AVisit) {
    // Uses a stack in place of recursion. The children just pushed are reversed so the first child
    // is popped first. For children a and b, the stack holds b, a, and a is visited first.
    std::vector<pugi::xml_node> pending{ARoot};
    while (!pending.empty()) {
        const pugi::xml_node node = pending.back();
        pending.pop_back();
        AVisit(node);
        const size_t at = pending.size();
        for (pugi::xml_node child = FirstElement(node); child; child = NextElement(child))
            pending.push_back(child);
        // Reverses only the part just pushed. Siblings of earlier levels still waiting on the
        // stack keep their order.
        std::reverse(pending.begin() + std::ptrdiff_t(at), pending.end());
    }
}

// Whether some element or attribute of the subtree of ANode is named with APrefix, or declares
// it.
bool PrefixUsedBelow(pugi::xml_node ANode, std::string_view APrefix) {
    // Counts as a use the element's own prefix, any attribute's prefix, or an "xmlns:APrefix"
    // declaration. The attribute loop stops at the first hit.
    bool used = false;
    ForEachElement(ANode, [&](pugi::xml_node AElement) {
        used = used || SplitName(AElement.name()).Prefix == APrefix;
        for (pugi::xml_attribute a = AElement.first_attribute(); a && !used;
             a = a.next_attribute()) {
            const TName name = SplitName(a.name());
            used = name.Prefix == APrefix ||
                   (name.Prefix == DeclarationPrefix && name.Local == APrefix);
        }
    });
    return used;
}

// The characters XML 1.0 allows. Surrogates and 0xFFFE, 0xFFFF are excluded, so a reference to
// them is refused.
bool IsXmlChar(quint32 ACode) {
    return ACode == 0x9 || ACode == 0xA || ACode == 0xD || (ACode >= 0x20 && ACode <= 0xD7FF) ||
           (ACode >= 0xE000 && ACode <= 0xFFFD) || (ACode >= 0x10000 && ACode <= 0x10FFFF);
}

// Whether the text at AAt (an "&") starts a reference: a predefined entity or a character.
bool IsReference(std::string_view AText, size_t AAt, size_t& AEnd) {
    // The semicolon must lie at most 12 bytes past the "&". AEnd is set before the name is
    // checked, but callers use it only when the result is true.
    const size_t semicolon = AText.find(';', AAt);
    if (semicolon == std::string_view::npos || semicolon - AAt > 12)
        return false;
    AEnd = semicolon;
    const std::string_view name = AText.substr(AAt + 1, semicolon - AAt - 1);
    if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")
        return true;
    if (name.size() < 2 || name[0] != '#')
        return false;
    // Only a lowercase "x" marks hex. "&#x41;" gives 0x41 = 65 and is accepted, while "&#X41;"
    // reads "X41" as decimal digits and fails at "X".
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty())
        return false;
    quint32 code = 0;
    for (const char c : digits) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f')
            digit = LowerAscii(c) - 'a' + 10;
        if (digit < 0)
            return false;
        code = code * (hex ? 16 : 10) + quint32(digit);
    }
    return IsXmlChar(code);
}

// Why character data as held in the tree (entities as written) is not well-formed, or empty.
std::string CharDataProblem(std::string_view AText, bool AInAttribute) {
    // Returns the first problem found. An empty string means the data is well-formed.
    for (size_t i = 0; i < AText.size(); ++i) {
        const auto c = static_cast<unsigned char>(AText[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            return "a control character";
        if (AInAttribute && c == '<')
            return "\"<\" in an attribute value";
        // Only text is checked for "]]>". CDATA children are never passed here, since
        // ElementProblem hands over pcdata values only.
        if (!AInAttribute && AText.substr(i, 3) == "]]>")
            return "\"]]>\" in text";
        size_t end = 0;
        if (c == '&') {
            if (!IsReference(AText, i, end))
                return "\"&\" that starts no reference";
            // Jumps to the reference's semicolon, and the loop increment steps past it, so "&amp;"
            // is checked as one unit.
            i = end;
        }
    }
    return {};
}

// Whether a name is one that namespaces allow: at most one colon, with a name on each side
// ("p:b" or "b"; not ":b", "p:", "p:b:c", which pugixml takes as plain names).
// An XML name without colons. pugixml lets an attribute name start with a digit, "-" or ".";
// bytes of multi-byte characters pass, since the whole text is checked as UTF-8 first.
bool IsNcName(std::string_view AName) {
    const auto isStart = [](unsigned char AByte) {
        return (AByte >= 'A' && AByte <= 'Z') || (AByte >= 'a' && AByte <= 'z') || AByte == '_' ||
               AByte >= 0x80;
    };
    const auto isFollowing = [&](unsigned char AByte) {
        return isStart(AByte) || (AByte >= '0' && AByte <= '9') || AByte == '-' || AByte == '.';
    };
    // The name must not be empty and its first byte must be a start byte, so "1a" and "-a" fail
    // and "a1" passes.
    return !AName.empty() && isStart(static_cast<unsigned char>(AName.front())) &&
           std::all_of(AName.begin() + 1, AName.end(),
                       [&](char AByte) { return isFollowing(static_cast<unsigned char>(AByte)); });
}

bool IsQualifiedName(std::string_view AName) {
    // Splits at the first colon only. In "p:b:c" the second colon stays in the local part "b:c",
    // which IsNcName rejects.
    const auto colon = AName.find(':');
    if (colon == std::string_view::npos)
        return IsNcName(AName);
    return IsNcName(AName.substr(0, colon)) && IsNcName(AName.substr(colon + 1));
}

// Checks one element: the name is qualified and its prefix is bound. For each attribute it checks
// the name, no repeat by name, declarations that bind a value, bound prefixes, no repeat by
// namespace, and a well-formed value. Its text children are checked last. It returns the first
// problem as a message.
std::string ElementProblem(pugi::xml_node AElement) {
    const std::string_view element = AElement.name();
    if (!IsQualifiedName(element))
        return "the name <" + std::string(element) + "> is no qualified name";
    if (const TName name = SplitName(AElement.name());
        !name.Prefix.empty() && name.Prefix != XmlPrefix && !ResolvePrefix(AElement, name.Prefix))
        return "the prefix of <" + std::string(element) + "> is bound to no namespace";
    // The views in names point into attribute names held by the document, which outlives this
    // call.
    std::set<std::string_view> names;
    std::set<std::pair<std::string, std::string_view>> expanded;
    for (pugi::xml_attribute a = AElement.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view qualified = a.name();
        const std::string where = " of <" + std::string(element) + ">";
        if (!IsQualifiedName(qualified))
            return "the attribute name " + std::string(qualified) + where + " is no qualified name";
        if (!names.insert(qualified).second)
            return "the attribute " + std::string(qualified) + where + " is there twice";
        const TName name = SplitName(a.name());
        if (name.Prefix == DeclarationPrefix) {
            if (*a.value() == 0 || name.Local == DeclarationPrefix)
                return "the declaration " + std::string(qualified) + where + " binds nothing";
        } else if (!name.Prefix.empty() && name.Prefix != XmlPrefix) {
            const auto uri = ResolvePrefix(AElement, name.Prefix);
            if (!uri)
                return "the prefix of " + std::string(qualified) + where +
                       " is bound to no namespace";
            // The URI is copied, and the pair catches repeats through different prefixes. With
            // xmlns:a="u" and xmlns:b="u", the attributes a:x and b:x both give ("u", "x"), and
            // the second is reported.
            if (!expanded.insert({std::string(*uri), name.Local}).second)
                return "the attribute " + std::string(qualified) + where +
                       " is there twice by namespace";
        }
        if (const std::string problem = CharDataProblem(a.value(), true); !problem.empty())
            return problem + " in " + std::string(qualified) + where;
    }
    for (pugi::xml_node child = AElement.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_pcdata)
            if (const std::string problem = CharDataProblem(child.value(), false); !problem.empty())
                return problem + " in <" + std::string(element) + ">";
    return {};
}

} // namespace

// Searches the element first, then each ancestor up to the document node, so the nearest
// declaration wins. The returned view points into that attribute's value.
std::optional<std::string_view> ResolvePrefix(pugi::xml_node ANode, std::string_view APrefix) {
    if (APrefix == XmlPrefix)
        return XmlNamespace;
    for (pugi::xml_node node = ANode; node.type() == pugi::node_element; node = node.parent())
        for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
            const TName name = SplitName(a.name());
            if (name.Prefix == DeclarationPrefix && name.Local == APrefix)
                return std::string_view(a.value());
        }
    return std::nullopt;
}

// Tries ADefault, then ADefault1, ADefault2 and so on. A prefix is taken when it is already bound
// in scope to the namespace (ASCII case ignored), or when it is unbound and not used anywhere in
// ANode's subtree. For "xmp" bound to another URI, "xmp1" is tried next.
std::string ChoosePrefix(pugi::xml_node ANode, std::string_view ANamespaceUri,
                         std::string_view ADefault) {
    for (int number = 0;; ++number) {
        std::string prefix(ADefault);
        if (number > 0)
            prefix += std::to_string(number);
        const auto bound = ResolvePrefix(ANode, prefix);
        if (bound ? SameAscii(*bound, ANamespaceUri) : !PrefixUsedBelow(ANode, prefix))
            return prefix;
    }
}

// Parses into its own document and keeps more node kinds than Parse. The tree Parse builds is
// never touched.
std::string XmlProblem(const QByteArray& AText) {
    if (!AText.isValidUtf8())
        return "the text is not UTF-8";
    pugi::xml_document document;
    const pugi::xml_parse_result result = document.load_buffer(
        AText.constData(), static_cast<size_t>(AText.size()),
        // As a fragment, so that text outside the root element stays in the tree to be seen.
        pugi::parse_cdata | pugi::parse_pi | pugi::parse_declaration | pugi::parse_comments |
            pugi::parse_fragment,
        pugi::encoding_utf8);
    if (!result)
        return std::string(result.description()) + " at offset " + std::to_string(result.offset);
    // Checked before the element walk. ForEachElement needs no recursion, but Parse refuses deeper
    // text anyway.
    if (NestingDepth(document) > MaxNesting)
        return "the elements nest too deeply";
    // Comments, instructions and the declaration may stand beside the root element. Text there, or
    // any number of roots other than one, is a fault.
    int roots = 0;
    for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element)
            ++roots;
        else if (IsText(node))
            return "text outside the root element";
    }
    if (roots != 1)
        return roots == 0 ? "no root element" : "more than one root element";
    std::string problem;
    ForEachElement(document.document_element(), [&](pugi::xml_node AElement) {
        if (problem.empty())
            problem = ElementProblem(AElement);
    });
    return problem;
}

// Splits at the first colon, so "a:b:c" gives prefix "a" and local "b:c". Both views point into
// AQualified and are valid only while it lives.
TName SplitName(const char* AQualified) {
    const std::string_view name(AQualified);
    const auto colon = name.find(':');
    if (colon == std::string_view::npos)
        return {{}, name};
    return {name.substr(0, colon), name.substr(colon + 1)};
}

// Sizes must match first. Letters are then compared ASCII case-insensitively, byte by byte.
bool SameAscii(std::string_view A, std::string_view B) {
    if (A.size() != B.size())
        return false;
    for (size_t i = 0; i < A.size(); ++i)
        if (LowerAscii(A[i]) != LowerAscii(B[i]))
            return false;
    return true;
}

// Makes no copy. The view is valid only while the data of ABytes lives.
std::string_view View(QByteArrayView ABytes) {
    return {ABytes.data(), static_cast<size_t>(ABytes.size())};
}

// Skips text, CDATA and any other non-element children. It returns a null node when there is no
// element child.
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

// Looks at the first child element only and matches its local name "RDF" in any case. Neither
// prefix nor namespace is checked. ARoot is normally x:xmpmeta.
pugi::xml_node FindRdfNode(pugi::xml_node ARoot) {
    const pugi::xml_node first = FirstElement(ARoot);
    return first && SameAscii(SplitName(first.name()).Local, "RDF") ? first : pugi::xml_node();
}

// With an empty URI, the first child element of rdf:RDF is returned. Otherwise the first child
// that declares the namespace on itself is returned; declarations on its ancestors are not seen.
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

// Returns the declared prefix, with the URI compared ASCII case-insensitively. An empty view means
// no declaration on this node.
std::string_view FindSchemaPrefix(pugi::xml_node ANode, std::string_view ANamespaceUri) {
    for (pugi::xml_attribute a = ANode.first_attribute(); a; a = a.next_attribute()) {
        const TName name = SplitName(a.name());
        if (name.Prefix == DeclarationPrefix && SameAscii(a.value(), ANamespaceUri))
            return name.Local;
    }
    return {};
}

// A case-insensitive match counts only when the first attribute with that local name also has
// APrefix. For "a:Rating" then "xmp:rating", searching xmp and Rating, the first loop stops at
// a:Rating. The exact second loop then finds nothing.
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

// The local name is matched ignoring ASCII case and the prefix exactly. The first such child
// element in document order wins.
pugi::xml_node FindElement(pugi::xml_node ANode, std::string_view APrefix, std::string_view AName) {
    for (pugi::xml_node child = FirstElement(ANode); child; child = NextElement(child)) {
        const TName name = SplitName(child.name());
        if (SameAscii(name.Local, AName) && name.Prefix == APrefix)
            return child;
    }
    return {};
}

// Parses with ParseOptions, so entities stay unexpanded and comments are dropped. On failure
// ADocument is left empty.
bool Parse(pugi::xml_document& ADocument, const QByteArray& AUtf8) {
    const pugi::xml_parse_result result = ADocument.load_buffer(
        AUtf8.constData(), static_cast<size_t>(AUtf8.size()), ParseOptions, pugi::encoding_utf8);
    if (result && NestingDepth(ADocument) <= MaxNesting)
        return true;
    // pugixml keeps what it parsed before the error; half a packet is no packet.
    ADocument.reset();
    return false;
}

// Writes each top-level element at depth 0, with no XML declaration. Top-level text and comments
// are not written.
QByteArray Serialize(const pugi::xml_document& ADocument, bool AIndent) {
    TWriter writer(AIndent);
    for (pugi::xml_node node = FirstElement(ADocument); node; node = NextElement(node))
        writer.Element(node, 0);
    return writer.Text();
}

} // namespace vantrel::xmptree
