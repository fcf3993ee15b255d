#pragma once

// The element tree behind TXmpData: lookups by prefix and local name, parsing and the
// exact output form. Internal to the xmp library (it exposes pugixml).

#include <QByteArray>
#include <QByteArrayView>

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::xmptree {

// A qualified name split at its first colon; no colon: an empty prefix.
struct TName {
    std::string_view Prefix;
    std::string_view Local;
};
TName SplitName(const char* AQualified);

// Equal when the letters A-Z are folded; namespace URIs and local names compare so.
bool SameAscii(std::string_view A, std::string_view B);
std::string_view View(QByteArrayView ABytes);

// The first child that is an element (text between elements is no child here).
pugi::xml_node FirstElement(pugi::xml_node AParent);
pugi::xml_node NextElement(pugi::xml_node ANode);

// The rdf:RDF element: the root's first child when its local name is "RDF".
pugi::xml_node FindRdfNode(pugi::xml_node ARoot);
// The first child of ARdf that declares ANamespaceUri (an empty URI: the first child).
pugi::xml_node FindSchemaNode(pugi::xml_node ARdf, std::string_view ANamespaceUri);
// The prefix ANode declares for ANamespaceUri; empty when it declares none.
std::string_view FindSchemaPrefix(pugi::xml_node ANode, std::string_view ANamespaceUri);
// The attribute-form property APrefix:AName of ANode.
pugi::xml_attribute FindAttribute(pugi::xml_node ANode, std::string_view APrefix,
                                  std::string_view AName);
// The first child element with the local name AName (case ignored) and exactly APrefix.
pugi::xml_node FindElement(pugi::xml_node ANode, std::string_view APrefix, std::string_view AName);

// The namespace URI that APrefix stands for at ANode (its own declarations first, then its
// ancestors'); nullopt when no declaration binds it.
std::optional<std::string_view> ResolvePrefix(pugi::xml_node ANode, std::string_view APrefix);
// A prefix for ANamespaceUri on ANode that means that namespace there: ADefault when it is
// bound to the URI already or free (bound nowhere above and used by no name in ANode's
// subtree), otherwise ADefault followed by the first number that makes it free.
std::string ChoosePrefix(pugi::xml_node ANode, std::string_view ANamespaceUri,
                         std::string_view ADefault);

// Why AText is no well-formed XML document with its namespaces bound, or empty when it is.
// Checks what pugixml lets pass: duplicate attributes (also by namespace and local name),
// names with more than one colon or an empty side of one, unbound prefixes, more than one
// root element, text outside it, "<" in attribute values, "&" that starts no reference, "]]>"
// in text.
std::string XmlProblem(const QByteArray& AText);

// Parses UTF-8 text into ADocument, keeping entities as written. A text that does not parse
// leaves ADocument empty.
bool Parse(pugi::xml_document& ADocument, const QByteArray& AUtf8);
// The document as text: with AIndent every element on its own line, indented with tabs
// and ended by CR LF; without it all on one line.
QByteArray Serialize(const pugi::xml_document& ADocument, bool AIndent);

} // namespace vantrel::xmptree
