#pragma once

#include "xmp/U_JpegRating.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

namespace vantrel {

// Namespaces the model knows by role.
inline constexpr QByteArrayView XmpBasicNamespace("http://ns.adobe.com/xap/1.0/");
inline constexpr QByteArrayView MicrosoftPhotoNamespace("http://ns.microsoft.com/photo/1.0/");
// The same without its trailing slash, as some writers declare it.
inline constexpr QByteArrayView MicrosoftPhotoNamespaceNoSlash("http://ns.microsoft.com/photo/1.0");
inline constexpr QByteArrayView RdfNamespace("http://www.w3.org/1999/02/22-rdf-syntax-ns#");

// "No rating" values: the XMP rating -2 (-1 is a valid XMP value, a reject); a Microsoft
// Photo rating below 0.
inline constexpr int NoXmpRating = -2;
inline constexpr int NoMsPhotoRating = -1;

// Padding and wrapper of a packet written into a file: at most 2048 characters of padding
// (lines of 100 blanks and a line feed) so that the packet can grow in place, then the
// xpacket begin and end lines around it.
QByteArray AppendPadding(QByteArray AText, qint64 AMaxSize);
QByteArray WrapXmpPacket(QByteArray AText);
// AText without the instructions that start with AMarker (say "<?xpacket"), each up to its
// first ">" (an unterminated one up to the end). The first occurrence is removed again and
// again, so an occurrence that the removal of another one joins together goes as well; done
// in one pass, in time linear in the text. AMarker is not empty and holds no ">".
QByteArray RemoveInstructions(QByteArrayView AText, QByteArrayView AMarker);

// The sidecar of an image: its path with the extension replaced by ".xmp"
// ("IMG_0001.CR2" gives "IMG_0001.xmp", "a.b.nef" gives "a.b.xmp").
QString SidecarFileName(const QString& AImageFile);
// Whether the file's extension is ".jpg" or ".jpeg" in any case.
bool IsJpegFileName(const QString& AFileName);

// One XMP packet as an element tree, with its XMP and Microsoft Photo ratings. It parses
// packet text from an image, a JPEG segment or a sidecar, finds the schema nodes (the
// rdf:Description children of rdf:RDF) by namespace, reads and writes simple properties
// in attribute or element form, and writes the tree back as a sidecar or as packet text.
//
// Packet text is bytes. Text that is valid UTF-8 is taken as UTF-8; other bytes are taken
// one character per byte (Latin-1). The tree is written as UTF-8, so a packet that was UTF-8
// comes out byte for byte as it went in, and ASCII passes unchanged in every case. Values
// keep their entities as written: "&amp;" stays "&amp;" in the tree and in the output.
// One object is used by one thread at a time.
class TXmpData {
public:
    // AExternal: sidecar mode, in which UpdateRatings writes a ".xmp" file; otherwise it
    // edits the JPEG file itself. The document starts empty (HasXmp false).
    explicit TXmpData(bool AExternal);
    ~TXmpData();
    TXmpData(TXmpData&&) noexcept;
    TXmpData& operator=(TXmpData&&) noexcept;
    TXmpData(const TXmpData&) = delete; // Assign copies, explicitly
    TXmpData& operator=(const TXmpData&) = delete;

    // The empty skeleton (x:xmpmeta with an empty rdf:RDF), ratings none, JPEG mode.
    void Clear();
    // A copy of the other's document and ratings; the mode, the last error, the EXIF switch
    // and the optional header stay this object's own.
    void Assign(const TXmpData& AXmpData);

    // Parses a packet that the caller took from an image; true when a document resulted.
    bool LoadFromStream(QByteArrayView ABytes);
    // Parses a sidecar file (and switches to sidecar mode). Throws EError when the file
    // cannot be read.
    bool LoadXmpFile(const QString& AFilename);
    // The packet text of the document, wrapped, without padding.
    QByteArray GetXmpData() const;

    bool HasXmp() const;
    bool External() const { return FExternal; }
    void SetExternal(bool AValue) { FExternal = AValue; }
    int XmpRating() const { return FXmpRating; }
    void SetXmpRating(int AValue);
    int MSPhotoRating() const { return FMsPhotoRating; }
    void SetMSPhotoRating(int AValue);
    // Sidecar mode writes only a sidecar that is not there yet, even one that appears while it
    // is written; otherwise an existing sidecar is rewritten in place of its content.
    bool NewSidecarOnly() const { return FNewSidecarOnly; }
    void SetNewSidecarOnly(bool AValue) { FNewSidecarOnly = AValue; }
    bool UpdateExifRating() const { return FUpdateExifRating; }
    void SetUpdateExifRating(bool AValue) { FUpdateExifRating = AValue; }
    // Why the last save failed; meaningful after a false result only.
    const QString& LastError() const { return FLastError; }
    // The "<?adobe-xap ...?>" instruction of the last parsed text, written again ahead of
    // the XML of a packet.
    const QByteArray& OptionalHeader() const { return FOptionalHeader; }
    // What the last JPEG-mode UpdateRatings did to the EXIF rating tags.
    EExifRatingUpdate LastExifUpdate() const { return FLastExifUpdate; }

    // Writes both ratings to the file that belongs to AFilename. Sidecar mode: the document
    // as the sidecar of AFilename. JPEG mode: the EXIF rating tags (when UpdateExifRating)
    // and, when AForce or HasXmp, the XMP segment of the JPEG AFilename, which keeps being the
    // same file (ReplaceFileContents). A packet that would not read back with both ratings is
    // not written. False, with LastError set, when nothing could be written (LastError
    // unchanged for a file that is no JPEG). Throws EError when the JPEG cannot be read.
    bool UpdateRatings(const QString& AFilename, bool AForce);

    // The document as a sidecar file, indented or on one line; false with LastError.
    bool SaveXmpFile(const QString& AFilename, bool AAutoIndent);
    // The packet text for a file: optional header, XML, padding up to AMaxSize, wrapper.
    QByteArray BuildXmpPacket(qint64 AMaxSize) const;
    // Parses packet text, xpacket and adobe-xap instructions removed; false, with the
    // document empty, when the text does not parse.
    bool ParsePacketText(QByteArray AText);

    // JPEG segments. The JPEG's own packet, merged with its extended part when it names one;
    // false without one or when it does not parse. Throws EError when the extended part it
    // names is damaged.
    bool LoadXmpFromJpgStream(QByteArrayView AJpeg);
    // The same for a file. Throws EError when it cannot be read.
    bool LoadXmpFromJpgFile(const QString& AFilename);
    // The packet of an image: a JPEG's own packet first, else the sidecar beside the image.
    bool LoadXmpForFile(const QString& AFilename);
    // Writes the document into AJpeg as its XMP segment: in place of the old one, else
    // behind the first EXIF segment, else in front of the first quantisation table. A packet
    // too large for one segment goes in as a main packet plus extension segments; one that
    // fits replaces any extension segments. False, AJpeg unchanged, when the packet cannot be
    // split so that it fits or there is no place.
    bool AddJpgXmp(QByteArray& AJpeg) const;

    // Simple properties of the schema node that declares ANamespaceUri, in attribute form
    // (rdf:Description xmp:Rating="3") or element form (<xmp:Rating>3</xmp:Rating>).
    // Values are the text as held in the tree (UTF-8, entities as written).
    QByteArray GetAttributeProperty(QByteArrayView ANamespaceUri, QByteArrayView AName) const;
    bool SetAttributeProperty(QByteArrayView ANamespaceUri, QByteArrayView ADefaultPrefix,
                              QByteArrayView AValue, QByteArrayView AName);
    bool DeleteAttributeProperty(QByteArrayView ANamespaceUri, QByteArrayView AName);
    QByteArray GetElementProperty(QByteArrayView ANamespaceUri, QByteArrayView AName) const;
    // ACreate: add the element (and the schema node or declaration it needs) when missing.
    bool SetElementProperty(QByteArrayView ANamespaceUri, QByteArrayView ADefaultPrefix,
                            bool ACreate, QByteArrayView AValue, QByteArrayView AName);
    bool DeleteElementProperty(QByteArrayView ANamespaceUri, QByteArrayView AName);
    // Removes the schema node of a namespace with everything in it.
    bool DeleteSchema(QByteArrayView ANamespaceUri);

private:
    struct TDocument;

    void EnsureSkeleton(bool AForce);
    // Puts an x:xmpmeta root around a document whose root is rdf:RDF itself.
    void WrapBareRdf();
    void ReadRatings();
    bool UpdateJpegBytes(QByteArray& AJpeg, bool AForce);
    bool CarriesRatings(QByteArrayView AJpeg) const;

    std::unique_ptr<TDocument> FXml;
    bool FExternal;
    bool FUpdateExifRating = true;
    bool FNewSidecarOnly = false;
    bool FAutoIndent = false; // as the last SaveXmpFile left it
    QString FLastError;
    QByteArray FOptionalHeader;
    int FMsPhotoRating = NoMsPhotoRating;
    int FXmpRating = NoXmpRating;
    EExifRatingUpdate FLastExifUpdate = EExifRatingUpdate::euNone;
};

} // namespace vantrel
