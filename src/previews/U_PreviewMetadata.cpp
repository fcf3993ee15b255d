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
#include <numeric>

namespace vantrel {

namespace {

const QByteArray XmpStart = QByteArrayLiteral("<x:xmpmeta");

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

std::string ExifDateText(TDateTime AValue) {
    return QtFromDateTime(AValue).toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toStdString();
}

void SetText(Exiv2::ExifData& AData, const char* AKey, const QString& AText) {
    if (!AText.isEmpty())
        AData[AKey] = AText.toStdString();
}

void SetRational(Exiv2::ExifData& AData, const char* AKey,
                 const std::optional<TURational>& AValue) {
    if (AValue)
        AData[AKey] = Exiv2::URational(AValue->Numerator, AValue->Denominator);
}

void Erase(Exiv2::ExifData& AData, const char* AKey) {
    if (const auto it = AData.findKey(Exiv2::ExifKey(AKey)); it != AData.end())
        AData.erase(it);
}

void FillExif(Exiv2::ExifData& AData, const TPreviewExif& AExif) {
    if (AExif.Orientation > 0)
        AData["Exif.Image.Orientation"] = uint16_t(AExif.Orientation);
    else
        Erase(AData, "Exif.Image.Orientation");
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
    if (AExif.ISOSpeedRatings > 0)
        AData["Exif.Photo.ISOSpeedRatings"] = uint16_t(std::min(AExif.ISOSpeedRatings, 65535));
}

} // namespace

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
    if (const auto m = fraction.match(text); m.hasMatch())
        return Reduced(m.captured(1).toULongLong(), m.captured(2).toULongLong());
    QString normalized = text;
    const QString separator = QLocale().decimalPoint();
    if (separator.size() == 1 && separator != u".")
        normalized.replace(separator, QStringLiteral("."));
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
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(ABlob.data() + 4));
    stream.avail_in = static_cast<uInt>(ABlob.size() - 4);
    QByteArray result;
    std::array<char, 32768> chunk{};
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = chunk.size();
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_OK || status == Z_STREAM_END)
            result.append(chunk.data(), qsizetype(chunk.size() - stream.avail_out));
        if (result.size() > limit)
            status = Z_BUF_ERROR; // more than the packet can be: stop before it grows further
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
            status = Z_DATA_ERROR; // input ended before the stream did
    }
    inflateEnd(&stream);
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
        if (xmp.size() > XmpStart.size() && !xmp.startsWith(XmpStart))
            return ReadCompressedXmp(xmp);
        return xmp;
    } catch (const std::exception&) {
        return {}; // the XMP is optional: an unreadable one is no XMP
    }
}

std::optional<THelperExif> ReadHelperExif(const TSQLiteDatabase& AHelper,
                                          const QString& ADisplayName) {
    const TSQLiteTable table = AHelper.GetTable(
        QStringLiteral("SELECT com_adobe_make, com_adobe_model, com_adobe_serialNumber, "
                       "com_adobe_lens, com_adobe_software, com_adobe_artist, "
                       "com_adobe_exposureTime, com_adobe_FNumber, com_adobe_focalLength, "
                       "com_adobe_ISOSpeedRating FROM AgImagesMetadata "
                       "WHERE com_adobe_filename = ?1"),
        {ADisplayName});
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
    if (EndsTextAscii(AHelper.ExposureTime, seconds))
        AExif.ExposureTime = ParseRational(AHelper.ExposureTime.chopped(seconds.size()));
    if (StartsTextAscii(AHelper.FNumber, fStop))
        AExif.FNumber = ParseRational(AHelper.FNumber.mid(fStop.size()));
    if (EndsTextAscii(AHelper.FocalLength, millimetres))
        AExif.FocalLength = ParseRational(AHelper.FocalLength.chopped(millimetres.size()));
    if (StartsTextAscii(AHelper.ISOSpeedRating, QStringLiteral("ISO")))
        AExif.ISOSpeedRatings = std::max(0, AHelper.ISOSpeedRating.mid(3).trimmed().toInt());
}

void WritePreviewMetadata(const QString& AJpegFile, const TPreviewExif& AExif) {
    const QString failure = QStringLiteral("Cannot write metadata into \"%1\": %2");
    // A packet beyond one segment goes in as a main packet plus extension segments, as
    // ExifTool writes it; Exiv2 writes only the main one.
    std::optional<TExtendedXmp> split;
    if (AExif.XmpPacket.size() > MaxStandardXmpPacket) {
        split = SplitXmpPacket(AExif.XmpPacket);
        if (!split)
            throw EError(
                failure.arg(AJpegFile, QStringLiteral("The XMP packet of %1 bytes is too large for "
                                                      "one JPEG segment and is no XMP document "
                                                      "that could be split")
                                           .arg(AExif.XmpPacket.size())));
    }
    const QByteArray& packet = split ? split->Main : AExif.XmpPacket;
    const auto finish = [&](QByteArray& AJpeg) {
        if (split && !split->Extended.isEmpty() &&
            !InsertExtendedXmp(AJpeg, split->Guid, split->Extended))
            throw EError(QStringLiteral("The extended XMP found no XMP segment to follow"));
    };
    EditJpegMetadata(
        AJpegFile,
        [&](Exiv2::Image& AImage) {
            FillExif(AImage.exifData(), AExif);
            if (!packet.isEmpty()) {
                AImage.setXmpPacket(packet.toStdString());
                AImage.writeXmpFromPacket(true);
            }
        },
        failure, finish);
}

bool AddColorProfile(const QString& AJpegFile, QByteArrayView AProfile) {
    QByteArray jpeg = ReadWholeFile(AJpegFile);
    if (HasIccProfile(jpeg))
        return false;
    if (!InsertIccProfile(jpeg, AProfile))
        throw EError(QStringLiteral("Cannot add the colour profile to \"%1\": its JPEG segments "
                                    "cannot be read")
                         .arg(AJpegFile));
    WriteFileAtomically(AJpegFile, jpeg);
    return true;
}

} // namespace vantrel
