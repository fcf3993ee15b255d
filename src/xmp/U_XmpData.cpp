#include "xmp/U_XmpData.h"

#include "tools/U_Errors.h"
#include "tools/U_ReadFile.h"
#include "tools/U_SafeFile.h"
#include "tools/U_Text.h"
#include "xmp/U_ExtendedXmp.h"
#include "xmp/U_JpegSegments.h"
#include "xmp/U_XmpTree.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <optional>
#include <utility>

namespace vantrel {

using namespace xmptree;

namespace {

const QByteArray PacketBegin =
    QByteArrayLiteral("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>");
const QByteArray PacketEnd = QByteArrayLiteral("<?xpacket end=\"w\"?>");
const QByteArray Utf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");
const QByteArray LineEnd = QByteArrayLiteral("\r\n");
constexpr qint64 MaxPadding = 2048;
constexpr qsizetype PaddingLineBlanks = 100;
// The longest packet text an XMP segment takes: the length field, the identifier and the
// packet must stay below 65,535 bytes.
constexpr qint64 JpegPacketLimit = 65502;

constexpr QByteArrayView RatingName("Rating");
// A parsed packet without a Microsoft Photo rating; a text that is no number gives -1.
constexpr int AbsentMsPhotoRating = -2;
constexpr QByteArrayView XmpPrefix("xmp");
constexpr QByteArrayView MicrosoftPhotoPrefix("MicrosoftPhoto");

QByteArray SkeletonText() {
    return QByteArrayLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\r\n\t<rdf:RDF xmlns:rdf=\"") +
           RdfNamespace.toByteArray() + QByteArrayLiteral("\">\r\n\t</rdf:RDF>\r\n</x:xmpmeta>");
}

bool IsControlOrBlank(char AChar) {
    return static_cast<unsigned char>(AChar) <= 32;
}

QByteArray TrimRight(QByteArray AText) {
    qsizetype end = AText.size();
    while (end > 0 && IsControlOrBlank(AText[end - 1]))
        --end;
    AText.truncate(end);
    return AText;
}

QByteArray Trim(QByteArray AText) {
    AText = TrimRight(std::move(AText));
    qsizetype start = 0;
    while (start < AText.size() && IsControlOrBlank(AText[start]))
        ++start;
    return AText.mid(start);
}

QByteArray ExtractInstruction(const QByteArray& AText, QByteArrayView AMarker) {
    const qsizetype at = AText.indexOf(AMarker);
    const qsizetype close = at < 0 ? -1 : AText.indexOf('>', at);
    return close < 0 ? QByteArray() : AText.mid(at, close - at + 1);
}

// Packet text as the tree holds it: UTF-8 stays as it is, other bytes are Latin-1.
QByteArray ToUtf8(const QByteArray& AText) {
    return AText.isValidUtf8() ? AText : QString::fromLatin1(AText).toUtf8();
}

// A sidecar's text: a byte-order mark selects its encoding; lines end with CR LF.
QByteArray SidecarText(const QByteArray& ABytes) {
    QByteArray text = ABytes;
    if (const auto encoding = QStringConverter::encodingForData(ABytes)) {
        QStringDecoder decoder(*encoding);
        text = QString(decoder(ABytes)).toUtf8();
    }
    text.replace("\r\n", "\n").replace('\r', '\n');
    QByteArray joined;
    for (const QByteArray& line : text.split('\n'))
        joined += line + LineEnd;
    if (text.endsWith('\n'))
        joined.chop(LineEnd.size()); // a final line break adds no line
    return joined;
}

int RatingValue(const QByteArray& AText, int AInvalid) {
    bool ok = false;
    const int value = AText.trimmed().toInt(&ok);
    return ok ? value : AInvalid;
}

QString FileNameOf(const QString& APath) {
    return APath.mid(APath.lastIndexOf(u'/') + 1);
}

// The extension of a path's file name from its last dot, dot included; empty without one.
QString FileExtension(const QString& APath) {
    const QString name = FileNameOf(APath);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

pugi::xml_attribute AttributeProperty(pugi::xml_node ARdf, QByteArrayView ANamespaceUri,
                                      QByteArrayView AName) {
    const pugi::xml_node node = FindSchemaNode(ARdf, View(ANamespaceUri));
    const std::string_view prefix = FindSchemaPrefix(node, View(ANamespaceUri));
    return prefix.empty() ? pugi::xml_attribute() : FindAttribute(node, prefix, View(AName));
}

// Whether APrefix stands for another namespace than ANamespaceUri at ANode.
bool PrefixMeansOther(pugi::xml_node ANode, std::string_view APrefix,
                      std::string_view ANamespaceUri) {
    const auto bound = ResolvePrefix(ANode, APrefix);
    return bound && !SameAscii(*bound, ANamespaceUri);
}

bool HasElementProperty(pugi::xml_node ANode, QByteArrayView ANamespaceUri, QByteArrayView AName) {
    return ANode && FindElement(ANode, FindSchemaPrefix(ANode, View(ANamespaceUri)), View(AName));
}

std::string ToStd(QByteArrayView ABytes) {
    return std::string(ABytes.data(), static_cast<size_t>(ABytes.size()));
}

// Where AddJpgXmp puts the XMP segment: the bytes from the first offset up to the second
// are replaced (equal offsets: inserted there).
std::optional<std::pair<qint64, qint64>> XmpSegmentPlace(QByteArrayView AJpeg) {
    if (const auto xmp = FindJpegSegment(AJpeg, jmApp1, XmpSegmentId))
        return std::pair(xmp->MarkerOffset(), xmp->End());
    if (const auto exif = FindJpegSegment(AJpeg, jmApp1, ExifSegmentId))
        return std::pair(exif->End(), exif->End());
    if (const auto dqt = FindJpegSegment(AJpeg, jmDqt))
        return std::pair(dqt->MarkerOffset(), dqt->MarkerOffset());
    return std::nullopt;
}

// A damaged packet may repeat a property; a set value would hide behind a stale copy for
// readers that take the last one.
void RemoveRepeats(const pugi::xml_node& AKept) {
    const TName kept = SplitName(AKept.name());
    pugi::xml_node parent = AKept.parent();
    for (pugi::xml_node child = NextElement(AKept); child;) {
        const pugi::xml_node next = NextElement(child);
        const TName name = SplitName(child.name());
        if (name.Prefix == kept.Prefix && SameAscii(name.Local, kept.Local))
            parent.remove_child(child);
        child = next;
    }
}

} // namespace

struct TXmpData::TDocument {
    pugi::xml_document Doc;

    pugi::xml_node Rdf() const { return FindRdfNode(Doc.document_element()); }
    // The prefix the document gives RDF (normally "rdf").
    std::string RdfTag() const { return std::string(SplitName(Rdf().name()).Prefix); }
    bool Empty() const { return !Doc.document_element(); }
};

QByteArray AppendPadding(QByteArray AText, qint64 AMaxSize) {
    qint64 count = AMaxSize - AText.size();
    AText = TrimRight(std::move(AText));
    if (count <= 0)
        return AText;
    count = std::min(count, MaxPadding);
    const QByteArray line = QByteArray(PaddingLineBlanks, ' ') + '\n';
    for (qint64 i = 0; i < count / line.size(); ++i)
        AText += line;
    return AText.append(count % line.size(), ' ');
}

QByteArray WrapXmpPacket(QByteArray AText) {
    if (!AText.contains(PacketBegin))
        AText.prepend(PacketBegin + LineEnd);
    if (!AText.contains(PacketEnd))
        AText += LineEnd + PacketEnd;
    return AText;
}

QByteArray RemoveInstructions(QByteArrayView AText, QByteArrayView AMarker) {
    // The text kept so far never holds the marker, so a marker that appears at its end is the
    // first occurrence in what is left: it goes, and so does the input up to the next ">"
    // (the marker holds none). Each byte is looked at once.
    const qsizetype markerSize = AMarker.size();
    const char markerLast = AMarker.back();
    QByteArray kept;
    kept.reserve(AText.size());
    for (qsizetype at = 0; at < AText.size();) {
        const char byte = AText[at++];
        kept.append(byte);
        if (byte != markerLast || !QByteArrayView(kept).endsWith(AMarker))
            continue;
        kept.chop(markerSize);
        const qsizetype close = AText.indexOf('>', at);
        at = close < 0 ? AText.size() : close + 1;
    }
    return kept;
}

QString SidecarFileName(const QString& AImageFile) {
    return AImageFile.left(AImageFile.size() - FileExtension(AImageFile).size()) +
           QStringLiteral(".xmp");
}

bool IsJpegFileName(const QString& AFileName) {
    const QString extension = FileExtension(AFileName);
    return SameTextAscii(extension, QStringLiteral(".jpg")) ||
           SameTextAscii(extension, QStringLiteral(".jpeg"));
}

TXmpData::TXmpData(bool AExternal) : FXml(std::make_unique<TDocument>()), FExternal(AExternal) {
}

TXmpData::~TXmpData() = default;
TXmpData::TXmpData(TXmpData&&) noexcept = default;
TXmpData& TXmpData::operator=(TXmpData&&) noexcept = default;

void TXmpData::Clear() {
    FXml->Doc.reset();
    FExternal = false;
    EnsureSkeleton(true);
    FMsPhotoRating = NoMsPhotoRating;
    FXmpRating = NoXmpRating;
}

void TXmpData::Assign(const TXmpData& AXmpData) {
    FXml->Doc.reset(AXmpData.FXml->Doc);
    FMsPhotoRating = AXmpData.FMsPhotoRating;
    FXmpRating = AXmpData.FXmpRating;
}

void TXmpData::EnsureSkeleton(bool AForce) {
    if (FXml->Empty() || AForce)
        Parse(FXml->Doc, SkeletonText());
}

void TXmpData::WrapBareRdf() {
    pugi::xml_node root = FXml->Doc.document_element();
    if (!root || !SameAscii(SplitName(root.name()).Local, "RDF") || FXml->Rdf())
        return;
    // A packet may be a bare rdf:RDF; an x:xmpmeta around it gives the rating its usual place
    // and means the same to every reader.
    pugi::xml_node meta = FXml->Doc.insert_child_before("x:xmpmeta", root);
    meta.append_attribute("xmlns:x").set_value("adobe:ns:meta/");
    meta.append_move(root);
}

bool TXmpData::HasXmp() const {
    return bool(FirstElement(FXml->Doc.document_element()));
}

bool TXmpData::LoadFromStream(QByteArrayView ABytes) {
    Clear();
    ParsePacketText(ABytes.toByteArray());
    return !FXml->Empty();
}

bool TXmpData::LoadXmpFile(const QString& AFilename) {
    Clear();
    FExternal = true;
    ParsePacketText(SidecarText(ReadWholeFile(AFilename)));
    if (FXml->Empty())
        return false;
    ReadRatings();
    return true;
}

bool TXmpData::ParsePacketText(QByteArray AText) {
    AText = RemoveInstructions(AText, "<?xpacket");
    FOptionalHeader = ExtractInstruction(AText, "<?adobe-xap");
    AText = RemoveInstructions(AText, "<?adobe-xap");
    if (!Parse(FXml->Doc, ToUtf8(Trim(std::move(AText)))))
        return false;
    ReadRatings();
    return true;
}

void TXmpData::ReadRatings() {
    if (!FXml->Rdf())
        return;
    FXmpRating = NoXmpRating;
    QByteArray text = GetAttributeProperty(XmpBasicNamespace, RatingName);
    if (text.isEmpty())
        text = GetElementProperty(XmpBasicNamespace, RatingName);
    if (!text.isEmpty())
        FXmpRating = RatingValue(text, NoXmpRating);

    FMsPhotoRating = AbsentMsPhotoRating;
    text = GetAttributeProperty(MicrosoftPhotoNamespace, RatingName);
    if (text.isEmpty())
        text = GetElementProperty(MicrosoftPhotoNamespace, RatingName);
    if (text.isEmpty())
        text = GetElementProperty(MicrosoftPhotoNamespaceNoSlash, RatingName);
    if (text.isEmpty())
        text = GetAttributeProperty(MicrosoftPhotoNamespaceNoSlash, RatingName);
    if (!text.isEmpty())
        FMsPhotoRating = RatingValue(text, NoMsPhotoRating);
}

bool TXmpData::SaveXmpFile(const QString& AFilename, bool AAutoIndent) {
    FLastError.clear();
    FAutoIndent = AAutoIndent;
    try {
        const QByteArray text = Serialize(FXml->Doc, AAutoIndent);
        if (const std::string problem = FXml->Empty() ? std::string() : XmlProblem(text);
            !problem.empty())
            throw EError(QStringLiteral("The XMP packet would not be well-formed XML (%1)")
                             .arg(QString::fromStdString(problem)));
        if (!FNewSidecarOnly && QFileInfo::exists(AFilename))
            ReplaceFileContents(AFilename, text);
        else
            WriteNewFileAtomically(AFilename, text);
        return true;
    } catch (const std::exception& e) {
        FLastError = ErrorMessage(e);
        return false;
    }
}

QByteArray TXmpData::BuildXmpPacket(qint64 AMaxSize) const {
    QByteArray text = Serialize(FXml->Doc, FAutoIndent);
    if (text.startsWith(Utf8Bom))
        text.remove(0, Utf8Bom.size());
    return WrapXmpPacket(AppendPadding(FOptionalHeader + LineEnd + text, AMaxSize));
}

QByteArray TXmpData::GetXmpData() const {
    return BuildXmpPacket(0);
}

QByteArray TXmpData::GetAttributeProperty(QByteArrayView ANamespaceUri,
                                          QByteArrayView AName) const {
    const pugi::xml_attribute attribute = AttributeProperty(FXml->Rdf(), ANamespaceUri, AName);
    return attribute ? QByteArray(attribute.value()) : QByteArray();
}

bool TXmpData::SetAttributeProperty(QByteArrayView ANamespaceUri, QByteArrayView ADefaultPrefix,
                                    QByteArrayView AValue, QByteArrayView AName) {
    const pugi::xml_node node = FindSchemaNode(FXml->Rdf(), View(ANamespaceUri));
    if (!node)
        return false;
    std::string_view prefix = FindSchemaPrefix(node, View(ANamespaceUri));
    if (prefix.empty())
        prefix = View(ADefaultPrefix);
    pugi::xml_attribute attribute = FindAttribute(node, prefix, View(AName));
    return attribute && attribute.set_value(ToStd(AValue).c_str());
}

bool TXmpData::DeleteAttributeProperty(QByteArrayView ANamespaceUri, QByteArrayView AName) {
    const pugi::xml_attribute attribute = AttributeProperty(FXml->Rdf(), ANamespaceUri, AName);
    return attribute &&
           FindSchemaNode(FXml->Rdf(), View(ANamespaceUri)).remove_attribute(attribute);
}

QByteArray TXmpData::GetElementProperty(QByteArrayView ANamespaceUri, QByteArrayView AName) const {
    const pugi::xml_node node = FindSchemaNode(FXml->Rdf(), View(ANamespaceUri));
    if (!node)
        return {};
    const pugi::xml_node element =
        FindElement(node, FindSchemaPrefix(node, View(ANamespaceUri)), View(AName));
    return element ? QByteArray(element.child_value()) : QByteArray();
}

bool TXmpData::SetElementProperty(QByteArrayView ANamespaceUri, QByteArrayView ADefaultPrefix,
                                  bool ACreate, QByteArrayView AValue, QByteArrayView AName) {
    EnsureSkeleton(false);
    const std::string value = ToStd(AValue);
    pugi::xml_node node = FindSchemaNode(FXml->Rdf(), View(ANamespaceUri));
    // An element under the default prefix counts only where that prefix means the namespace.
    if (pugi::xml_node target = FindElement(node, View(ADefaultPrefix), View(AName));
        target && !PrefixMeansOther(node, View(ADefaultPrefix), View(ANamespaceUri))) {
        RemoveRepeats(target);
        return target.text().set(value.c_str());
    }
    if (!ACreate)
        return false;

    const std::string declared(FindSchemaPrefix(node, View(ANamespaceUri)));
    pugi::xml_node rdf = FXml->Rdf();
    if (!node)
        node = FirstElement(rdf);
    if (!node && rdf) {
        // Named as rdf:RDF is: an RDF without a prefix has a Description without one.
        const std::string tag = FXml->RdfTag();
        const std::string prefix = tag.empty() ? std::string() : tag + ':';
        node = rdf.append_child((prefix + "Description").c_str());
        node.append_attribute((prefix + "about").c_str()).set_value("");
    }
    if (!node)
        return false;
    // A prefix that the node or its content already gives another namespace is not taken:
    // a second declaration of it would be no XML, a declaration that shadows it would change
    // what the names that use it mean.
    const std::string prefix =
        declared.empty() ? ChoosePrefix(node, View(ANamespaceUri), View(ADefaultPrefix)) : declared;
    if (declared.empty())
        node.append_attribute(("xmlns:" + prefix).c_str()).set_value(ToStd(ANamespaceUri).c_str());
    pugi::xml_node element = FindElement(node, prefix, View(AName));
    if (!element)
        element = node.append_child((prefix + ':' + ToStd(AName)).c_str());
    RemoveRepeats(element);
    return element.text().set(value.c_str());
}

bool TXmpData::DeleteElementProperty(QByteArrayView ANamespaceUri, QByteArrayView AName) {
    pugi::xml_node node = FindSchemaNode(FXml->Rdf(), View(ANamespaceUri));
    if (!node)
        return false;
    // Only the element of this namespace: a Description often holds xmp:Rating and
    // MicrosoftPhoto:Rating side by side.
    // A damaged packet may repeat the element: every copy goes, or the rating would stay.
    const std::string_view prefix = FindSchemaPrefix(node, View(ANamespaceUri));
    while (const pugi::xml_node element = FindElement(node, prefix, View(AName)))
        node.remove_child(element);
    return true;
}

bool TXmpData::DeleteSchema(QByteArrayView ANamespaceUri) {
    pugi::xml_node node = FindSchemaNode(FXml->Rdf(), View(ANamespaceUri));
    return node && node.parent().remove_child(node);
}

void TXmpData::SetXmpRating(int AValue) {
    FXmpRating = AValue;
    // Before a removal too: a rating of a bare rdf:RDF that stayed would show once the other
    // rating wraps the packet.
    WrapBareRdf();
    if (AValue < -1) {
        DeleteElementProperty(XmpBasicNamespace, RatingName);
        DeleteAttributeProperty(XmpBasicNamespace, RatingName);
        return;
    }
    const QByteArray text = QByteArray::number(AValue);
    // The rating keeps the form it has: attribute, element or both; a new one is an element.
    const bool hasAttribute = bool(AttributeProperty(FXml->Rdf(), XmpBasicNamespace, RatingName));
    const bool hasElement = HasElementProperty(FindSchemaNode(FXml->Rdf(), View(XmpBasicNamespace)),
                                               XmpBasicNamespace, RatingName);
    if (hasAttribute)
        SetAttributeProperty(XmpBasicNamespace, XmpPrefix, text, RatingName);
    if (hasElement || !hasAttribute)
        SetElementProperty(XmpBasicNamespace, XmpPrefix, true, text, RatingName);
}

void TXmpData::SetMSPhotoRating(int AValue) {
    FMsPhotoRating = AValue;
    WrapBareRdf();
    if (AValue < 0) {
        DeleteElementProperty(MicrosoftPhotoNamespace, RatingName);
        DeleteElementProperty(MicrosoftPhotoNamespaceNoSlash, RatingName);
        DeleteAttributeProperty(MicrosoftPhotoNamespace, RatingName);
        DeleteAttributeProperty(MicrosoftPhotoNamespaceNoSlash, RatingName);
        return;
    }
    const QByteArray text = QByteArray::number(AValue);
    const pugi::xml_node rdf = FXml->Rdf();
    const bool hasAttribute = bool(AttributeProperty(rdf, MicrosoftPhotoNamespace, RatingName));
    const bool hasElement = HasElementProperty(FindSchemaNode(rdf, View(MicrosoftPhotoNamespace)),
                                               MicrosoftPhotoNamespace, RatingName);
    const bool hasElementNoSlash =
        HasElementProperty(FindSchemaNode(rdf, View(MicrosoftPhotoNamespaceNoSlash)),
                           MicrosoftPhotoNamespaceNoSlash, RatingName);
    // The namespace without its slash may hold the rating as an attribute too: it is written
    // there, not beside it under the other URI.
    const bool hasAttributeNoSlash =
        bool(AttributeProperty(rdf, MicrosoftPhotoNamespaceNoSlash, RatingName));
    if (hasElementNoSlash)
        SetElementProperty(MicrosoftPhotoNamespaceNoSlash, MicrosoftPhotoPrefix, true, text,
                           RatingName);
    if (hasAttributeNoSlash)
        SetAttributeProperty(MicrosoftPhotoNamespaceNoSlash, MicrosoftPhotoPrefix, text,
                             RatingName);
    if (hasAttribute)
        SetAttributeProperty(MicrosoftPhotoNamespace, MicrosoftPhotoPrefix, text, RatingName);
    if (hasElement || (!hasAttribute && !hasElementNoSlash && !hasAttributeNoSlash))
        SetElementProperty(MicrosoftPhotoNamespace, MicrosoftPhotoPrefix, true, text, RatingName);
}

bool TXmpData::UpdateRatings(const QString& AFilename, bool AForce) {
    if (FExternal)
        return SaveXmpFile(SidecarFileName(AFilename), true);
    QByteArray jpeg;
    try {
        jpeg = ReadWholeFile(AFilename); // a regular file only, read unchanged
    } catch (const EOpenError& e) {
        throw EError(QStringLiteral("Cannot read \"%1\": %2").arg(AFilename, e.Reason()));
    }
    if (!IsJpegFileName(AFilename) || !UpdateJpegBytes(jpeg, AForce))
        return false;
    try {
        // The photo stays the file it is; only complete new content that reached the disk
        // takes the old one's place.
        ReplaceFileContents(AFilename, jpeg);
        return true;
    } catch (const std::exception& e) {
        FLastError = ErrorMessage(e);
        return false;
    }
}

bool TXmpData::UpdateJpegBytes(QByteArray& AJpeg, bool AForce) {
    FLastExifUpdate = EExifRatingUpdate::euNone;
    if (FUpdateExifRating) {
        FLastExifUpdate = UpdateExifRatings(AJpeg, FXmpRating, FMsPhotoRating);
        if (FLastExifUpdate == EExifRatingUpdate::euFailed) {
            FLastError = QStringLiteral("Error updating EXIF.");
            return false;
        }
    }
    if ((AForce || HasXmp()) && !AddJpgXmp(AJpeg)) {
        FLastError = QStringLiteral("Error updating XMP.");
        return false;
    }
    if (!AForce && !HasXmp())
        return true;
    // What was written is read again as a strict reader would: a packet that is no XML, or
    // whose namespaces are not what they should be, never reaches the photo.
    // (A model without a document writes the bare wrapper, which holds no XML to check.)
    if (const std::string problem =
            FXml->Empty() ? std::string() : XmlProblem(GetJpgXmpPacket(AJpeg));
        !problem.empty()) {
        FLastError = QStringLiteral("Error updating XMP: the new packet would not be well-formed "
                                    "XML (%1).")
                         .arg(QString::fromStdString(problem));
        return false;
    }
    if (!CarriesRatings(AJpeg)) {
        FLastError = QStringLiteral("Error updating XMP: the packet has no place for the rating.");
        return false;
    }
    return true;
}

// Whether the XMP segment of AJpeg reads back with this object's two ratings: a packet whose
// shape the model cannot add to (no rdf:RDF as the first element) must not pass for written.
bool TXmpData::CarriesRatings(QByteArrayView AJpeg) const {
    if (FXmpRating < -1 && FMsPhotoRating < 0)
        return true; // no rating to carry
    TXmpData written(false);
    if (!written.LoadXmpFromJpgStream(AJpeg) || !written.FXml->Rdf())
        return false;
    const bool msRatingAsWanted =
        FMsPhotoRating < 0 ? written.FMsPhotoRating < 0 : written.FMsPhotoRating == FMsPhotoRating;
    return written.FXmpRating == std::max(FXmpRating, NoXmpRating) && msRatingAsWanted;
}

bool TXmpData::LoadXmpFromJpgStream(QByteArrayView AJpeg) {
    // Extended XMP is read with its main packet: a rewrite must keep its properties too.
    const QByteArray packet = ReadJpegXmp(AJpeg);
    // A packet that does not parse is simply no packet here: a batch job has no one to beep at.
    return !packet.isEmpty() && ParsePacketText(packet);
}

bool TXmpData::LoadXmpFromJpgFile(const QString& AFilename) {
    const QByteArray jpeg = ReadWholeFile(AFilename);
    try {
        return LoadXmpFromJpgStream(jpeg);
    } catch (const EError& e) {
        throw EError(
            QStringLiteral("Cannot read the XMP packet of \"%1\": %2").arg(AFilename, e.Message()));
    }
}

bool TXmpData::LoadXmpForFile(const QString& AFilename) {
    Clear();
    bool result = IsJpegFileName(AFilename) && LoadXmpFromJpgFile(AFilename);
    if (!result) {
        const QString sidecar = SidecarFileName(AFilename);
        if (QFileInfo(sidecar).isFile())
            result = LoadXmpFile(sidecar);
    }
    return result;
}

bool TXmpData::AddJpgXmp(QByteArray& AJpeg) const {
    QByteArray packet = BuildXmpPacket(JpegPacketLimit);
    std::optional<TExtendedXmp> split;
    if (packet.size() >= JpegPacketLimit) {
        // Too large for one segment: a main packet plus extension segments, which other
        // readers put together again. The main packet leaves room for its wrapper.
        const QByteArray around = WrapXmpPacket(FOptionalHeader + LineEnd);
        split = SplitXmpPacket(packet, JpegPacketLimit - 1 - around.size());
        if (!split || split->Extended.isEmpty())
            return false;
        packet = WrapXmpPacket(
            AppendPadding(FOptionalHeader + LineEnd + split->Main, JpegPacketLimit - 1));
    }
    if (packet.isEmpty() || packet.size() >= JpegPacketLimit)
        return false;
    QByteArray jpeg = AJpeg;
    const auto place = XmpSegmentPlace(jpeg);
    if (!place ||
        !SpliceAppSegment(jpeg, place->first, place->second, XmpSegmentId.toByteArray() + packet))
        return false;
    if (split) {
        if (!InsertExtendedXmp(jpeg, split->Guid, split->Extended))
            return false;
    } else {
        // The packet holds all there is now; an old extension would only take up room.
        RemoveExtendedXmp(jpeg);
    }
    AJpeg = std::move(jpeg);
    return true;
}

} // namespace vantrel
