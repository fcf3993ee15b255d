/*
 * Turns what Lightroom's catalog and helper database hold about an image into metadata for an
 * extracted preview JPEG. ReadCatalogXmp, ReadCompressedXmp and ReadHelperExif fetch the raw
 * values. ApplyHelperExif and ParseRational turn display texts into TPreviewExif fields, and
 * PacketWithCatalogValues merges catalog values into an XMP packet through TXmpEdit.
 * EditPreviewMetadata builds the Exiv2 step and the Extended-XMP finishing step once and hands
 * them to a file writer or a bytes writer, so WritePreviewMetadata and PreviewMetadataSplice write
 * the same metadata.
 */
#include "previews/U_PreviewMetadata.h"

#include "catalog/U_SQLite.h"
#include "tools/U_Errors.h"
#include "tools/U_Exiv2.h"
#include "tools/U_ReadFile.h"
#include "tools/U_SafeFile.h"
#include "tools/U_Text.h"
#include "xmp/U_ExtendedXmp.h"
#include "xmp/U_JpegSegments.h"

#include <QLocale>
#include <QRegularExpression>
#include <QtEndian>

#include <exiv2/exiv2.hpp>
#include <zlib.h>

#include <array>
#include <cmath>
#include <functional>
#include <numeric>

namespace vantrel {

namespace {

// The opening of an uncompressed packet; ReadCatalogXmp takes a longer blob that does not begin
// with it as compressed.
const QByteArray XmpStart = QByteArrayLiteral("<x:xmpmeta");

// Divides both parts by their gcd, so 28/10 becomes 14/5 and 0/7 becomes 0/1; fails when a reduced
// part still needs more than 32 bits, as 9999999999/1 does.
std::optional<TURational> Reduced(quint64 ANumerator, quint64 ADenominator) {
    if (ADenominator == 0)
        return std::nullopt;
    const quint64 divisor = std::gcd(ANumerator, ADenominator);
    const quint64 numerator = divisor ? ANumerator / divisor : 0;
    const quint64 denominator = divisor ? ADenominator / divisor : 1;
    if (numerator > UINT32_MAX || denominator > UINT32_MAX)
        return std::nullopt;
    return TURational{quint32(numerator), quint32(denominator)};
}

// EXIF dates use colons in the date part as well, e.g. "2021:07:04 13:05:00".
std::string ExifDateText(TDateTime AValue) {
    return QtFromDateTime(AValue).toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toStdString();
}

// An empty text leaves the tag as the JPEG already has it rather than clearing it.
void SetText(Exiv2::ExifData& AData, const char* AKey, const QString& AText) {
    if (!AText.isEmpty())
        AData[AKey] = AText.toStdString();
}

void SetRational(Exiv2::ExifData& AData, const char* AKey,
                 const std::optional<TURational>& AValue) {
    if (AValue)
        AData[AKey] = Exiv2::URational(AValue->Numerator, AValue->Denominator);
}

// Removes only the first entry found for the key, if there is one.
void Erase(Exiv2::ExifData& AData, const char* AKey) {
    if (const auto it = AData.findKey(Exiv2::ExifKey(AKey)); it != AData.end())
        AData.erase(it);
}

// Orientation is the only field removed when unset; every other unset field leaves the JPEG's
// existing tag in place.
void FillExif(Exiv2::ExifData& AData, const TPreviewExif& AExif) {
    if (AExif.Orientation > 0)
        AData["Exif.Image.Orientation"] = uint16_t(AExif.Orientation);
    else
        Erase(AData, "Exif.Image.Orientation");
    // One capture time fills all three date tags.
    if (AExif.CaptureTime != 0) {
        const std::string date = ExifDateText(AExif.CaptureTime);
        AData["Exif.Image.DateTime"] = date;
        AData["Exif.Photo.DateTimeOriginal"] = date;
        AData["Exif.Photo.DateTimeDigitized"] = date;
    }
    if (AExif.Rating >= 1 && AExif.Rating <= 5)
        AData["Exif.Image.Rating"] = uint16_t(AExif.Rating);
    SetText(AData, "Exif.Image.Make", AExif.Make);
    SetText(AData, "Exif.Image.Model", AExif.Model);
    SetText(AData, "Exif.Photo.BodySerialNumber", AExif.BodySerialNumber);
    SetText(AData, "Exif.Photo.LensModel", AExif.LensModel);
    SetText(AData, "Exif.Image.Software", AExif.Software);
    if (!AExif.Artist.isEmpty()) {
        SetText(AData, "Exif.Image.Artist", AExif.Artist);
        Erase(AData, "Exif.Image.XPAuthor"); // the artist goes into Artist only
    }
    SetRational(AData, "Exif.Photo.ExposureTime", AExif.ExposureTime);
    SetRational(AData, "Exif.Photo.FNumber", AExif.FNumber);
    SetRational(AData, "Exif.Photo.FocalLength", AExif.FocalLength);
    // Clamped to the 16-bit tag, so 70000 is written as 65535.
    if (AExif.ISOSpeedRatings > 0)
        AData["Exif.Photo.ISOSpeedRatings"] = uint16_t(std::min(AExif.ISOSpeedRatings, 65535));
}

// The property AKey with all its array items and qualifiers; whether there was one.
bool EraseXmpProperty(Exiv2::XmpData& AXmp, const std::string& AKey) {
    bool erased = false;
    for (auto it = AXmp.begin(); it != AXmp.end();) {
        const std::string key = it->key();
        // The character after the prefix must be '[' or '/', so "Xmp.dc.subject" also takes
        // "Xmp.dc.subject[1]" and its qualifiers but not a longer name that merely starts the
        // same.
        if (key.compare(0, AKey.size(), AKey) == 0 &&
            (key.size() == AKey.size() || key[AKey.size()] == '[' || key[AKey.size()] == '/')) {
            it = AXmp.erase(it);
            erased = true;
        } else {
            ++it;
        }
    }
    return erased;
}

// Changes to a decoded packet, noting whether any was made.
struct TXmpEdit {
    Exiv2::XmpData Data;
    bool Changed = false;

    bool Has(const char* AKey) const { return Data.findKey(Exiv2::XmpKey(AKey)) != Data.end(); }
    void Erase(const char* AKey) { Changed |= EraseXmpProperty(Data, AKey); }
    // An identical plain text leaves Changed false, which lets PacketWithCatalogValues return the
    // packet byte for byte.
    void SetText(const char* AKey, const QString& AValue) {
        const std::string value = AValue.toStdString();
        if (const auto it = Data.findKey(Exiv2::XmpKey(AKey));
            it != Data.end() && it->typeId() == Exiv2::xmpText && it->toString() == value)
            return;
        // Erasing first replaces an array or lang-alt value under the key instead of adding beside
        // it.
        Erase(AKey);
        Exiv2::XmpTextValue text(value);
        Data.add(Exiv2::XmpKey(AKey), &text);
        Changed = true;
    }
    // An empty text removes the property.
    void SetLangAlt(const char* AKey, const QString& AValue) {
        Erase(AKey);
        if (AValue.isEmpty())
            return;
        Exiv2::LangAltValue alt;
        // Exiv2 reads the "lang=x-default " prefix as the language qualifier of the single default
        // entry.
        alt.read("lang=x-default " + AValue.toStdString());
        Data.add(Exiv2::XmpKey(AKey), &alt);
        Changed = true;
    }
    // No values remove the property.
    void SetBag(const char* AKey, const QStringList& AValues) {
        Erase(AKey);
        if (AValues.isEmpty())
            return;
        Exiv2::XmpArrayValue bag(Exiv2::xmpBag);
        // Each read appends one bag item in list order.
        for (const QString& value : AValues)
            bag.read(value.toStdString());
        Data.add(Exiv2::XmpKey(AKey), &bag);
        Changed = true;
    }
};

// A catalog field that is unset leaves the packet's value; the rating is the only value that is
// always either set or erased once an image row exists.
void ApplyCatalogValues(TXmpEdit& AEdit, const TLrImageValues& AImage) {
    if (AImage.ImagesId == 0)
        return; // no image row: the catalog says nothing of it
    // A rejected image is rated -1, as Bridge and Lightroom's own metadata files mark a reject.
    const bool rejected = AImage.Pick.value_or(0) == -1;
    // A reject outranks the stars: Pick -1 with Rating 4 writes "-1".
    if (rejected)
        AEdit.SetText("Xmp.xmp.Rating", QStringLiteral("-1"));
    else if (AImage.Rating >= 1 && AImage.Rating <= 5)
        AEdit.SetText("Xmp.xmp.Rating", QString::number(AImage.Rating));
    else
        AEdit.Erase("Xmp.xmp.Rating");
    // XMP has no common pick flag; digiKam's pick label is one that other programs read.
    if (AImage.Pick) {
        // A pick value of 0 removes any pick label the packet had.
        if (*AImage.Pick == 1)
            AEdit.SetText("Xmp.digiKam.PickLabel", QStringLiteral("3"));
        else if (rejected)
            AEdit.SetText("Xmp.digiKam.PickLabel", QStringLiteral("1"));
        else
            AEdit.Erase("Xmp.digiKam.PickLabel");
    }
    if (AImage.ColorLabel) {
        // An empty label means the catalog holds no label and clears it; an absent one leaves the
        // packet's label.
        if (AImage.ColorLabel->isEmpty())
            AEdit.Erase("Xmp.xmp.Label");
        else
            AEdit.SetText("Xmp.xmp.Label", *AImage.ColorLabel);
    }
    if (AImage.Caption)
        AEdit.SetLangAlt("Xmp.dc.description", *AImage.Caption);
    if (AImage.Copyright)
        AEdit.SetLangAlt("Xmp.dc.rights", *AImage.Copyright);
    if (AImage.Keywords) {
        QStringList flat;
        QStringList paths;
        // Keywords {"Places","Paris"} and {"Places","Lyon"} give subjects Places, Paris, Lyon
        // (first occurrence kept, no repeats) and paths "Places|Paris", "Places|Lyon".
        for (const QStringList& path : *AImage.Keywords) {
            for (const QString& name : path)
                if (!flat.contains(name))
                    flat << name;
            paths << path.join(u'|');
        }
        AEdit.SetBag("Xmp.dc.subject", flat);
        AEdit.SetBag("Xmp.lr.hierarchicalSubject", paths);
    }
    // Position is written only when both coordinates are known.
    if (AImage.GpsLatitude && AImage.GpsLongitude) {
        AEdit.SetText("Xmp.exif.GPSLatitude", XmpGpsCoordinate(*AImage.GpsLatitude, true));
        AEdit.SetText("Xmp.exif.GPSLongitude", XmpGpsCoordinate(*AImage.GpsLongitude, false));
    }
}

} // namespace

// The code's index plus one is the EXIF value: "AB" gives 1, "DA" gives 8.
int OrientationFromCode(const QString& ACode) {
    static const std::array<const char16_t*, 8> codes = {u"AB", u"BA", u"CD", u"DC",
                                                         u"AD", u"BC", u"CB", u"DA"};
    for (size_t i = 0; i < codes.size(); ++i)
        if (ACode == QStringView(codes[i]))
            return int(i) + 1;
    return 0;
}

std::optional<TURational> ParseRational(const QString& AText) {
    static const QRegularExpression fraction(QStringLiteral("^(\\d{1,10})/(\\d{1,10})$"));
    static const QRegularExpression decimal(QStringLiteral("^(\\d{1,9})(?:[.,](\\d{1,9}))?$"));
    const QString text = AText.trimmed();
    // Ten digits on each side fit in 64 bits; Reduced rejects what stays above 32 bits.
    if (const auto m = fraction.match(text); m.hasMatch())
        return Reduced(m.captured(1).toULongLong(), m.captured(2).toULongLong());
    QString normalized = text;
    // A single-character locale separator other than a point becomes a point; the pattern already
    // accepts a comma.
    const QString separator = QLocale().decimalPoint();
    if (separator.size() == 1 && separator != u".")
        normalized.replace(separator, QStringLiteral("."));
    // "2.8" captures "2" and "8", so the denominator is 10 and Reduced turns 28/10 into 14/5; nine
    // digits on each side keep the sum below 10^18, inside quint64.
    if (const auto m = decimal.match(normalized); m.hasMatch()) {
        const QString digits = m.captured(2);
        quint64 denominator = 1;
        for (int i = 0; i < digits.size(); ++i)
            denominator *= 10;
        return Reduced(m.captured(1).toULongLong() * denominator + digits.toULongLong(),
                       denominator);
    }
    return std::nullopt;
}

QByteArray ReadCompressedXmp(QByteArrayView ABlob) {
    // Real packets stay far below this; the rest is a damaged or crafted blob.
    constexpr qsizetype MaxPacketSize = 16 << 20;
    // Four bytes or fewer hold no stream behind the length.
    if (ABlob.size() <= 4)
        return {};
    // A length of 0 tells nothing; the ceiling alone bounds the stream then.
    const quint32 stated = qFromBigEndian<quint32>(ABlob.data());
    if (stated > quint32(MaxPacketSize))
        return {};
    const qsizetype limit = stated != 0 ? qsizetype(stated) : MaxPacketSize;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return {};
    // zlib's input pointer is non-const in its API; inflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(ABlob.data() + 4));
    stream.avail_in = static_cast<uInt>(ABlob.size() - 4);
    QByteArray result;
    std::array<char, 32768> chunk{};
    int status = Z_OK;
    // Each pass inflates into a 32 KiB chunk and appends what was produced.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = chunk.size();
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_OK || status == Z_STREAM_END)
            result.append(chunk.data(), qsizetype(chunk.size() - stream.avail_out));
        // The check follows the append, so the result can pass the limit by up to one chunk before
        // it stops; a stated 500 bytes with 600 produced fails.
        if (result.size() > limit)
            status = Z_BUF_ERROR; // more than the packet can be: stop before it grows further
        // Z_OK with all input used and output room left means the data ended before the stream's
        // end marker.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
            status = Z_DATA_ERROR; // input ended before the stream did
    }
    inflateEnd(&stream);
    // Only a stream that reached its end counts; every other status yields empty.
    return status == Z_STREAM_END ? result : QByteArray();
}

QByteArray ReadCatalogXmp(const TSQLiteDatabase& ADatabase, int AImagesId) {
    try {
        const TSQLiteTable table = ADatabase.GetTable(
            QStringLiteral(
                "SELECT metadataVersion, xmp FROM Adobe_AdditionalMetadata WHERE image = ?1"),
            {qint64(AImagesId)});
        if (table.RowCount() != 1 ||
            table.FieldAsString(0, QStringLiteral("metadataVersion")) != u"4")
            return {};
        const QByteArray xmp = table.FieldAsBlob(0, QStringLiteral("xmp"));
        // A blob no longer than the start tag is returned as it is, as is any blob that begins
        // with it.
        if (xmp.size() > XmpStart.size() && !xmp.startsWith(XmpStart))
            return ReadCompressedXmp(xmp);
        return xmp;
    } catch (const std::exception&) {
        return {}; // the XMP is optional: an unreadable one is no XMP
    }
}

// Unlike ReadCatalogXmp this catches nothing, so a failing query reaches the caller.
std::optional<THelperExif> ReadHelperExif(const TSQLiteDatabase& AHelper,
                                          const QString& ADisplayName) {
    const TSQLiteTable table = AHelper.GetTable(
        QStringLiteral("SELECT com_adobe_make, com_adobe_model, com_adobe_serialNumber, "
                       "com_adobe_lens, com_adobe_software, com_adobe_artist, "
                       "com_adobe_exposureTime, com_adobe_FNumber, com_adobe_focalLength, "
                       "com_adobe_ISOSpeedRating FROM AgImagesMetadata "
                       "WHERE com_adobe_filename = ?1"),
        {ADisplayName});
    // Two files with the same display name give none rather than either row.
    if (table.RowCount() != 1)
        return std::nullopt;
    const auto field = [&](const char* AName) {
        return table.FieldAsString(0, QLatin1String(AName));
    };
    return THelperExif{field("com_adobe_make"),         field("com_adobe_model"),
                       field("com_adobe_serialNumber"), field("com_adobe_lens"),
                       field("com_adobe_software"),     field("com_adobe_artist"),
                       field("com_adobe_exposureTime"), field("com_adobe_FNumber"),
                       field("com_adobe_focalLength"),  field("com_adobe_ISOSpeedRating")};
}

// The texts overwrite the fields even when empty; the rating outside 1 to 5 leaves the earlier
// value, as does a number text without its unit.
void ApplyHelperExif(const THelperExif& AHelper, int ARating, TPreviewExif& AExif) {
    if (ARating >= 1 && ARating <= 5)
        AExif.Rating = ARating;
    AExif.Make = AHelper.Make;
    AExif.Model = AHelper.Model;
    AExif.BodySerialNumber = AHelper.SerialNumber;
    AExif.LensModel = AHelper.Lens;
    AExif.Software = AHelper.Software;
    AExif.Artist = AHelper.Artist;
    const QString seconds = QStringLiteral(" s");
    const QString fStop = QStringLiteral("ƒ / ");
    const QString millimetres = QStringLiteral(" mm");
    // "1/250 s" loses " s" and parses as 1/250.
    if (EndsTextAscii(AHelper.ExposureTime, seconds))
        AExif.ExposureTime = ParseRational(AHelper.ExposureTime.chopped(seconds.size()));
    // "ƒ / 2.8" leaves "2.8", which parses as 14/5.
    if (StartsTextAscii(AHelper.FNumber, fStop))
        AExif.FNumber = ParseRational(AHelper.FNumber.mid(fStop.size()));
    if (EndsTextAscii(AHelper.FocalLength, millimetres))
        AExif.FocalLength = ParseRational(AHelper.FocalLength.chopped(millimetres.size()));
    if (StartsTextAscii(AHelper.ISOSpeedRating, QStringLiteral("ISO")))
        AExif.ISOSpeedRatings = std::max(0, AHelper.ISOSpeedRating.mid(3).trimmed().toInt());
}

// Works in ten-thousandths of a minute: 51.508333 gives 30905000 units, which is 51 degrees,
// 305000 left, 30 minutes and 5000, so "51,30.5000N".
QString XmpGpsCoordinate(double ADegrees, bool ALatitude) {
    constexpr qint64 UnitsPerMinute = 10000;
    constexpr qint64 UnitsPerDegree = 60 * UnitsPerMinute;
    // Rounded once, in whole units, so that 59.99999 minutes become the next degree.
    const qint64 units = qRound64(std::abs(ADegrees) * double(UnitsPerDegree));
    const QChar hemisphere =
        ALatitude ? (ADegrees < 0 ? u'S' : u'N') : (ADegrees < 0 ? u'W' : u'E');
    return QStringLiteral("%1,%2.%3%4")
        .arg(units / UnitsPerDegree)
        .arg(units % UnitsPerDegree / UnitsPerMinute)
        .arg(units % UnitsPerMinute, 4, 10, QLatin1Char('0'))
        .arg(hemisphere);
}

std::optional<QByteArray> PacketWithCatalogValues(const QByteArray& APacket,
                                                  const TLrImageValues& AImage, int AWidth,
                                                  int AHeight) {
    // Exiv2 is set up before its XMP parser is used.
    InitExiv2();
    TXmpEdit edit;
    try {
        // An empty packet starts from empty data, so the catalog values alone make the new packet.
        if (!APacket.isEmpty() && Exiv2::XmpParser::decode(edit.Data, APacket.toStdString()) != 0)
            return std::nullopt;
        ApplyCatalogValues(edit, AImage);
        // Pixel sizes are updated only where the packet already holds the key, never added.
        if (AWidth > 0 && AHeight > 0)
            for (const auto& [key, value] : {std::pair{"Xmp.tiff.ImageWidth", AWidth},
                                             std::pair{"Xmp.tiff.ImageLength", AHeight},
                                             std::pair{"Xmp.exif.PixelXDimension", AWidth},
                                             std::pair{"Xmp.exif.PixelYDimension", AHeight}})
                if (edit.Has(key))
                    edit.SetText(key, QString::number(value));
        // Returning the input unchanged avoids re-encoding a packet whose values are already
        // right.
        if (!edit.Changed)
            return APacket;
        std::string packet;
        if (Exiv2::XmpParser::encode(packet, edit.Data, Exiv2::XmpParser::useCompactFormat) != 0)
            return std::nullopt;
        return QByteArray::fromStdString(packet);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

namespace {

using TExiv2Edit = std::function<void(Exiv2::Image&)>;
using TBytesEdit = std::function<void(QByteArray&)>;

// Hands the steps that put AExif into a JPEG to AApply (on a file or on bytes in memory).
void EditPreviewMetadata(
    const QString& AJpegFile, const TPreviewExif& AExif,
    const std::function<void(const TExiv2Edit&, const QString&, const TBytesEdit&)>& AApply) {
    // %1 takes the file name and %2 the reason; the template goes to AApply for its own errors
    // too.
    const QString failure = QStringLiteral("Cannot write metadata into \"%1\": %2");
    // A packet beyond one segment goes in as a main packet plus extension segments, as
    // ExifTool writes it; Exiv2 writes only the main one.
    std::optional<TExtendedXmp> split;
    // Too large for one segment: SplitXmpPacket must succeed or nothing is written.
    if (AExif.XmpPacket.size() > MaxStandardXmpPacket) {
        split = SplitXmpPacket(AExif.XmpPacket);
        if (!split)
            throw EError(
                failure.arg(AJpegFile, QStringLiteral("The XMP packet of %1 bytes is too large for "
                                                      "one JPEG segment and is no XMP document "
                                                      "that could be split")
                                           .arg(AExif.XmpPacket.size())));
    }
    // Exiv2 gets the main part when split, else the whole packet.
    const QByteArray& packet = split ? split->Main : AExif.XmpPacket;
    // Runs on the bytes Exiv2 wrote and inserts the extension segments after the XMP segment,
    // which must exist by then.
    const auto finish = [&](QByteArray& AJpeg) {
        if (split && !split->Extended.isEmpty() &&
            !InsertExtendedXmp(AJpeg, split->Guid, split->Extended))
            throw EError(QStringLiteral("The extended XMP found no XMP segment to follow"));
    };
    AApply(
        [&](Exiv2::Image& AImage) {
            // EXIF is filled even when there is no packet to write.
            FillExif(AImage.exifData(), AExif);
            if (!packet.isEmpty()) {
                AImage.setXmpPacket(packet.toStdString());
                // Tells Exiv2 to write the packet text as set, not re-encoded from its parsed
                // data.
                AImage.writeXmpFromPacket(true);
            }
        },
        failure, finish);
}

} // namespace

void WritePreviewMetadata(const QString& AJpegFile, const TPreviewExif& AExif) {
    EditPreviewMetadata(
        AJpegFile, AExif,
        [&](const TExiv2Edit& AEdit, const QString& AFailure, const TBytesEdit& AFinish) {
            EditJpegMetadata(AJpegFile, AEdit, AFailure, AFinish);
        });
}

QByteArray PreviewWithMetadata(QByteArrayView AJpeg, const QString& AJpegFile,
                               const TPreviewExif& AExif) {
    TJpegSplice splice = PreviewMetadataSplice(AJpeg, AJpegFile, AExif);
    // When the whole file was edited, KeptFrom equals the size and nothing is appended.
    return splice.Head.append(AJpeg.sliced(splice.KeptFrom));
}

TJpegSplice PreviewMetadataSplice(QByteArrayView AJpeg, const QString& AJpegFile,
                                  const TPreviewExif& AExif) {
    const auto edit = [&](QByteArrayView ABytes) {
        QByteArray result;
        EditPreviewMetadata(
            AJpegFile, AExif,
            [&](const TExiv2Edit& AEdit, const QString& AFailure, const TBytesEdit& AFinish) {
                result = EditJpegMetadataBytes(ABytes, AJpegFile, AEdit, AFailure, AFinish);
            });
        return result;
    };
    // Exiv2 copies the JPEG from its start of scan on as it is, through several buffers of the
    // whole file: only the segments in front of it are handed over, with a start of scan and
    // an empty one and an end marker behind them, and the scan follows the new segments.
    const QByteArray scanStub = QByteArrayLiteral("\xFF\xDA\x00\x02\xFF\xD9");
    const auto whole = [&] {
        return TJpegSplice{edit(AJpeg), AJpeg.size()};
    };
    // Segments that cannot be listed send the whole JPEG through Exiv2.
    const auto segments = ListJpegSegments(AJpeg);
    if (!segments)
        return whole();
    // The head is cut at the marker of the last listed segment; everything from that offset is
    // kept unchanged.
    const qint64 scan = segments->last().Segment.MarkerOffset();
    QByteArray head = edit(AJpeg.first(scan).toByteArray() + scanStub);
    if (!head.endsWith(scanStub))
        return whole(); // not the layout Exiv2 is known to write: the whole file then
    // With the stub removed, the head joins the original bytes at the cut offset.
    head.chop(scanStub.size());
    return {std::move(head), scan};
}

bool AddColorProfile(const QString& AJpegFile, QByteArrayView AProfile) {
    QByteArray jpeg = ReadWholeFile(AJpegFile);
    // A JPEG with a profile is left untouched and nothing is written.
    if (HasIccProfile(jpeg))
        return false;
    if (!InsertIccProfile(jpeg, AProfile))
        throw EError(QStringLiteral("Cannot add the colour profile to \"%1\": its JPEG segments "
                                    "cannot be read")
                         .arg(AJpegFile));
    // The file is replaced only after the profile has been inserted into the bytes in memory.
    WriteFileAtomically(AJpegFile, jpeg);
    return true;
}

} // namespace vantrel
