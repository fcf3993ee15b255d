#pragma once

#include "catalog/U_LightroomCatalog.h"
#include "tools/U_DateTime.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vantrel {

class TSQLiteDatabase;

// EXIF Orientation (1 to 8) of Lightroom's two-letter orientation code, compared exactly;
// 0 for anything else, which writes no Orientation tag.
int OrientationFromCode(const QString& ACode);

struct TURational {
    quint32 Numerator = 0;
    quint32 Denominator = 1;
    bool operator==(const TURational&) const = default;
};

// "1/250" gives 1/250; a decimal number such as "2.8" (point or the locale's separator) gives
// the exact fraction 14/5; any other text gives none.
std::optional<TURational> ParseRational(const QString& AText);

// The EXIF fields Lightroom's helper database keeps for one file, as display texts.
struct THelperExif {
    QString Make;
    QString Model;
    QString SerialNumber;
    QString Lens;
    QString Software;
    QString Artist;
    QString ExposureTime;   // "1/250 s"
    QString FNumber;        // "ƒ / 2.8"
    QString FocalLength;    // "50 mm"
    QString ISOSpeedRating; // "ISO 400"
};

// What the program's own writer puts into an extracted preview.
struct TPreviewExif {
    int Orientation = 0;       // 0: remove the tag
    TDateTime CaptureTime = 0; // 0: no date tags
    int Rating = 0;            // written when 1 to 5
    QString Make;
    QString Model;
    QString BodySerialNumber;
    QString LensModel;
    QString Software;
    QString Artist;
    std::optional<TURational> ExposureTime;
    std::optional<TURational> FNumber;
    std::optional<TURational> FocalLength;
    int ISOSpeedRatings = 0; // written when above 0
    QByteArray XmpPacket;    // UTF-8; replaces the file's packet when not empty
};

// The XMP text of an image's Adobe_AdditionalMetadata row (UTF-8): plain text, or the
// inflated form of a compressed column. Empty unless exactly one row matches and its
// metadataVersion reads "4"; errors are swallowed. A result of 1 to 10 bytes is what the
// column held: callers count it as no packet.
QByteArray ReadCatalogXmp(const TSQLiteDatabase& ADatabase, int AImagesId);

// Inflates the zlib stream after the 4-byte big-endian length of the packet it holds; empty on
// any error, and for a stream that claims or yields more than that length or than any real
// packet can be (a few hundred bytes must never take gigabytes of memory).
QByteArray ReadCompressedXmp(QByteArrayView ABlob);

// The helper database's row for a display name ("IMG_0001.CR2"); none unless exactly one
// row matches. Query errors are raised.
std::optional<THelperExif> ReadHelperExif(const TSQLiteDatabase& AHelper,
                                          const QString& ADisplayName);

// Fills the EXIF fields from a helper row: texts as they are, exposure time, f-number and
// focal length without their " s", "ƒ / " and " mm" (nothing when they lack them), ISO
// without its "ISO", the rating when it is 1 to 5.
void ApplyHelperExif(const THelperExif& AHelper, int ARating, TPreviewExif& AExif);

// A GPS coordinate in the form XMP gives it: degrees, minutes with four decimals and the
// hemisphere ("51,30.5000N", "0,7.5000W").
QString XmpGpsCoordinate(double ADegrees, bool ALatitude);

// APacket (UTF-8; empty: none) with what the catalog says of the image in place of what the
// packet says: rating (a rejected image: xmp:Rating -1), pick as digiKam:PickLabel (3 picked,
// 1 rejected), label, caption, copyright, keywords (flat in dc:subject, as paths "A|B|C" in
// lr:hierarchicalSubject) and GPS position. Values the catalog does not know stay as the
// packet has them. The original's pixel size in tiff:ImageWidth/ImageLength and
// exif:PixelXDimension/PixelYDimension becomes AWidth x AHeight (when above 0). APacket as it
// is when nothing changes (empty when neither gives anything); none when APacket cannot be
// read as XMP.
std::optional<QByteArray> PacketWithCatalogValues(const QByteArray& APacket,
                                                  const TLrImageValues& AImage, int AWidth,
                                                  int AHeight);

// Writes the fields into a JPEG file, replacing it only once the new bytes are complete. A
// packet too large for one JPEG segment is written as a main packet and Extended XMP.
// Throws EError naming the file and the reason.
void WritePreviewMetadata(const QString& AJpegFile, const TPreviewExif& AExif);
// The same on the bytes of a JPEG that is still to be written as AJpegFile (named in errors):
// returns the new bytes.
QByteArray PreviewWithMetadata(QByteArrayView AJpeg, const QString& AJpegFile,
                               const TPreviewExif& AExif);

// New bytes of a JPEG as its new first bytes and the offset in the old bytes from which the
// rest is kept as it was.
struct TJpegSplice {
    QByteArray Head;
    qint64 KeptFrom = 0;
};
// PreviewWithMetadata without the copy of what stays: the new bytes are Head followed by AJpeg
// from KeptFrom on (the image data, mostly).
TJpegSplice PreviewMetadataSplice(QByteArrayView AJpeg, const QString& AJpegFile,
                                  const TPreviewExif& AExif);

// Adds the ICC profile AProfile to the JPEG file (this program's own output), leaving its
// image data as they are. False, with the file unchanged, when it carries a profile already.
// Throws EError naming the file and the reason.
bool AddColorProfile(const QString& AJpegFile, QByteArrayView AProfile);

} // namespace vantrel
