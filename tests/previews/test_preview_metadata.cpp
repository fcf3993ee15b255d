/*
 * Checks the helpers that turn catalog and helper-tool values into preview metadata and write it
 * into a JPEG. Small parsers for orientation codes, rationals and GPS text feed TPreviewExif and
 * the XMP packet. ReadCompressedXmp and ReadCatalogXmp fetch the packet stored in a catalog,
 * PacketWithCatalogValues merges the catalog's own values into it, and WritePreviewMetadata puts
 * tags and packet into the file. Results are read back with Exiv2, so each check reflects what
 * another reader of the file would see. Tests that change the default QLocale set it back to C
 * before they end.
 */
#include "previews/U_PreviewMetadata.h"

#include "catalog/U_SQLite.h"
#include "fixtures/CatalogBuilder.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"
#include "tools/U_Errors.h"

#include <QLocale>
#include <QtEndian>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <map>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// Opens and parses the file with Exiv2 and hands the image out as a std::unique_ptr, whatever
// smart pointer ImageFactory::open returns.
std::unique_ptr<Exiv2::Image> ReadMetadata(const QString& APath) {
    auto image = Exiv2::ImageFactory::open(APath.toStdString());
    image->readMetadata();
    return std::unique_ptr<Exiv2::Image>(image.release());
}

// Gives the tag's text as Exiv2 prints it, or an empty string when the tag is absent, so an
// unwritten tag and an empty one compare alike.
std::string ExifText(Exiv2::Image& AImage, const char* AKey) {
    const auto it = AImage.exifData().findKey(Exiv2::ExifKey(AKey));
    return it == AImage.exifData().end() ? std::string() : it->toString();
}

} // namespace

// Each of the eight two-letter codes maps to one value from 1 to 8. Lowercase, empty and
// three-letter codes give 0, so the match is exact and case-sensitive.
TEST(OrientationFromCode, MapsTheEightCodesExactly) {
    const std::pair<const char*, int> cases[] = {{"AB", 1}, {"BA", 2}, {"CD", 3}, {"DC", 4},
                                                 {"AD", 5}, {"BC", 6}, {"CB", 7}, {"DA", 8},
                                                 {"bc", 0}, {"", 0},   {"ABC", 0}};
    for (const auto& [code, value] : cases)
        EXPECT_EQ(OrientationFromCode(QString::fromLatin1(code)), value) << code;
}

TEST(ParseRational, FractionsAndDecimals) {
    // Fixes the default locale to C, so a decimal point is the separator the first cases are
    // parsed with.
    QLocale::setDefault(QLocale::c());
    // Results come reduced: 2.8 is 28/10, which is 14/5, and 10/20 gives 1/2. A zero denominator,
    // a sign, a unit prefix and a second decimal point each give no value.
    const struct {
        const char* Text;
        std::optional<TURational> Value;
    } cases[] = {
        {"1/250", TURational{1, 250}}, {"2.8", TURational{14, 5}},  {"50", TURational{50, 1}},
        {"0.5", TURational{1, 2}},     {"10/20", TURational{1, 2}}, {"1/0", std::nullopt},
        {"f/2.8", std::nullopt},       {"", std::nullopt},          {"-3", std::nullopt},
        {"2.8.1", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseRational(QString::fromLatin1(c.Text)), c.Value) << c.Text;
    // Under a German default locale a decimal comma is read, so 2,8 gives 14/5 as well.
    QLocale::setDefault(QLocale(QLocale::German));
    EXPECT_EQ(ParseRational(QStringLiteral("2,8")), (TURational{14, 5}));
    // Restored so that later tests parse under C again.
    QLocale::setDefault(QLocale::c());
}

// The helper's display forms are stripped to numbers, text fields pass through unchanged with
// non-ASCII letters intact, and a rating of 5 is kept.
TEST(ApplyHelperExif, StripsTheDisplayUnitsOrSetsNothing) {
    THelperExif helper;
    helper.Make = QStringLiteral("Canon");
    helper.Artist = QStringLiteral("Jürgen");
    // These are exactly the forms the parser strips: a unit after a space, the f-number sign with
    // spaces around its slash, and an ISO prefix.
    helper.ExposureTime = QStringLiteral("1/250 s");
    helper.FNumber = QStringLiteral("ƒ / 2.8");
    helper.FocalLength = QStringLiteral("50 mm");
    helper.ISOSpeedRating = QStringLiteral("ISO 400");
    TPreviewExif exif;
    ApplyHelperExif(helper, 5, exif);
    EXPECT_EQ(exif.Make, QStringLiteral("Canon"));
    EXPECT_EQ(exif.Artist, QStringLiteral("Jürgen"));
    EXPECT_EQ(exif.ExposureTime, (TURational{1, 250}));
    EXPECT_EQ(exif.FNumber, (TURational{14, 5}));
    EXPECT_EQ(exif.FocalLength, (TURational{50, 1}));
    EXPECT_EQ(exif.ISOSpeedRatings, 400);
    EXPECT_EQ(exif.Rating, 5);

    // Spellings that differ from those forms set nothing rather than being guessed at: sec, f/
    // without spaces, mm without a space, and a bare number.
    helper.ExposureTime = QStringLiteral("1/250 sec");
    helper.FNumber = QStringLiteral("f/2.8");
    helper.FocalLength = QStringLiteral("50mm");
    helper.ISOSpeedRating = QStringLiteral("400");
    // Ratings 0 and 6 both leave Rating at 0, since they fall outside the range that is copied.
    for (const int rating : {0, 6}) {
        TPreviewExif none;
        ApplyHelperExif(helper, rating, none);
        EXPECT_FALSE(none.ExposureTime);
        EXPECT_FALSE(none.FNumber);
        EXPECT_FALSE(none.FocalLength);
        EXPECT_EQ(none.ISOSpeedRatings, 0);
        EXPECT_EQ(none.Rating, 0);
    }
}

// A packet stored behind its four-byte length prefix inflates to the original text. A blob cut in
// half, bytes after the prefix that are no zlib stream, and a blob too short to hold the prefix
// each give an empty result instead of an error.
TEST(ReadCompressedXmp, InflatesAfterTheLengthPrefix) {
    const QByteArray text =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + QByteArray(50000, ' ') + "</x:xmpmeta>";
    const QByteArray blob = TCatalogBuilder::CompressXmp(text);
    EXPECT_EQ(ReadCompressedXmp(blob), text);
    EXPECT_EQ(ReadCompressedXmp(blob.left(blob.size() / 2)), QByteArray()); // truncated
    EXPECT_EQ(ReadCompressedXmp("abcdnot a zlib stream"), QByteArray());
    EXPECT_EQ(ReadCompressedXmp("abc"), QByteArray());
}

namespace {

// A stated length and a zlib stream of ASize zero bytes, made without holding them.
QByteArray ZeroBomb(quint32 AStated, qsizetype ASize) {
    // The first four bytes hold the stated length, big-endian, as ReadCompressedXmp expects before
    // the zlib stream.
    QByteArray blob(4, '\0');
    qToBigEndian(AStated, blob.data());
    z_stream stream{};
    deflateInit(&stream, Z_BEST_COMPRESSION);
    // One mebibyte of zeros is fed again and again, so a 20 MiB stream costs only this buffer: for
    // ASize of 20 MiB the loop runs twenty times.
    const QByteArray zeros(1 << 20, '\0');
    std::array<char, 65536> out{};
    for (qsizetype fed = 0; fed < ASize; fed += zeros.size()) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(std::min<qsizetype>(zeros.size(), ASize - fed));
        // Only the last feed finishes the stream; earlier feeds leave deflate free to hold output
        // back.
        const int flush = fed + zeros.size() >= ASize ? Z_FINISH : Z_NO_FLUSH;
        // deflate is called until it leaves room in the output buffer, which shows it has nothing
        // more to give for this input. Each round appends what it wrote.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(out.size());
            deflate(&stream, flush);
            blob.append(out.data(), qsizetype(out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    // Frees zlib's state. The blob already holds all output, because the finishing round ran until
    // space was left.
    deflateEnd(&stream);
    return blob;
}

} // namespace

// A few hundred kilobytes can claim, or inflate to, gigabytes: such a blob is no packet.
TEST(ReadCompressedXmp, InflatesNoMoreThanAPacketCanBe) {
    const QByteArray text =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">" + QByteArray(50000, ' ') + "</x:xmpmeta>";
    // The prefix is set to zero, and the real packet must still inflate: a missing length is no
    // reason to refuse.
    QByteArray unstated = TCatalogBuilder::CompressXmp(text);
    qToBigEndian(quint32(0), unstated.data());
    // A size of 0 means no packet. Three streams of zeros are all refused: one that states and
    // holds 64 MiB, one that states 1000 bytes but holds 20 MiB, and one that states nothing but
    // holds 20 MiB. The 50 KB packet passes, so the limit lies between those sizes.
    const struct {
        const char* Name;
        QByteArray Blob;
        qsizetype Size; // of the result; 0: no packet
    } cases[] = {
        {"a real packet", TCatalogBuilder::CompressXmp(text), text.size()},
        {"a packet without its length", unstated, text.size()},
        {"64 MiB stated and held", ZeroBomb(64 << 20, 64 << 20), 0},
        {"1000 bytes stated, 20 MiB held", ZeroBomb(1000, 20 << 20), 0},
        {"no length stated, 20 MiB held", ZeroBomb(0, 20 << 20), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadCompressedXmp(c.Blob).size(), c.Size) << c.Name;
}

// Rows are stored as text or as a compressed blob, under version 4.0 or 3.0. Only a 4.0 row is
// read, and either form gives the same bytes.
TEST(ReadCatalogXmp, PlainCompressedVersionedAndOdd) {
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("c.lrcat"));
    const QByteArray plain = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><a/></x:xmpmeta>";
    // Six images, the last with no XMP row at all.
    int images[6] = {};
    {
        TCatalogBuilder catalog(path);
        const int folder = catalog.AddFolder(catalog.AddRootFolder(QStringLiteral("/p/")), {});
        // The pointer difference gives each image's index, naming the files f0 to f5.
        for (int& image : images)
            image = catalog.AddImage(catalog.AddFile(
                folder, QStringLiteral("f%1").arg(&image - images), QStringLiteral("jpg")));
        catalog.AddXmp(images[0], 4.0, QString::fromUtf8(plain));            // REAL 4.0, text
        catalog.AddXmp(images[1], 4.0, TCatalogBuilder::CompressXmp(plain)); // blob
        catalog.AddXmp(images[2], 3.0, QString::fromUtf8(plain));            // older version
        catalog.AddXmp(images[3], 4.0, QStringLiteral("<x:x>"));             // short
        catalog.AddXmp(images[4], 4.0, QString::fromUtf8(plain));            // two rows
        catalog.AddXmp(images[4], 4.0, QString::fromUtf8(plain));
    }
    const TSQLiteDatabase db(path, EOpenMode::omReadOnly);
    EXPECT_EQ(ReadCatalogXmp(db, images[0]), plain);
    EXPECT_EQ(ReadCatalogXmp(db, images[1]), plain);
    EXPECT_EQ(ReadCatalogXmp(db, images[2]), QByteArray());
    // A short text row is handed back as it is, with no check that it is a whole packet.
    EXPECT_EQ(ReadCatalogXmp(db, images[3]), QByteArray("<x:x>"));
    // Two rows for one image give nothing, since neither can be chosen.
    EXPECT_EQ(ReadCatalogXmp(db, images[4]), QByteArray());
    EXPECT_EQ(ReadCatalogXmp(db, images[5]), QByteArray()); // no row
}

// Each field set here is written as its EXIF tag. The capture time goes into all three date tags
// in EXIF's colon-separated form, and the f-number is written as the rational 14/5. The packet is
// embedded unchanged, so its own Rating of 3 stays beside the EXIF Rating of 4.
TEST(WritePreviewMetadata, WritesTagsAndPacketReadableByExiv2) {
    const TTempDir dir;
    const QString jpeg = dir.File(QStringLiteral("IMG_0001.jpg"));
    WriteBytes(jpeg, MakeJpeg(64, 48));
    TPreviewExif exif;
    exif.Orientation = 6;
    exif.CaptureTime = EncodeDateTime(2019, 5, 12, 14, 23, 45);
    exif.Rating = 4;
    exif.Make = QStringLiteral("NIKON CORPORATION");
    exif.Artist = QStringLiteral("Jürgen Ä");
    exif.FNumber = TURational{14, 5};
    exif.ISOSpeedRatings = 400;
    exif.XmpPacket = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                     "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                     "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"3\"/>"
                     "</rdf:RDF></x:xmpmeta>";
    WritePreviewMetadata(jpeg, exif);

    const auto image = ReadMetadata(jpeg);
    EXPECT_EQ(ExifText(*image, "Exif.Image.Orientation"), "6");
    EXPECT_EQ(ExifText(*image, "Exif.Image.DateTime"), "2019:05:12 14:23:45");
    EXPECT_EQ(ExifText(*image, "Exif.Photo.DateTimeOriginal"), "2019:05:12 14:23:45");
    EXPECT_EQ(ExifText(*image, "Exif.Photo.DateTimeDigitized"), "2019:05:12 14:23:45");
    EXPECT_EQ(ExifText(*image, "Exif.Image.Rating"), "4");
    EXPECT_EQ(ExifText(*image, "Exif.Image.Make"), "NIKON CORPORATION");
    // The non-ASCII artist reads back intact, and no XPAuthor tag is added for it.
    EXPECT_EQ(ExifText(*image, "Exif.Image.Artist"), "Jürgen Ä");
    EXPECT_EQ(ExifText(*image, "Exif.Photo.FNumber"), "14/5");
    EXPECT_EQ(ExifText(*image, "Exif.Photo.ISOSpeedRatings"), "400");
    EXPECT_EQ(ExifText(*image, "Exif.Image.XPAuthor"), "");
    EXPECT_NE(image->xmpPacket().find("xmp:Rating=\"3\""), std::string::npos);
}

// A default TPreviewExif has no orientation and no capture time. Those tags are then absent rather
// than written as zero, while Make is still written.
TEST(WritePreviewMetadata, NoOrientationAndNoDateWriteNoTags) {
    const TTempDir dir;
    const QString jpeg = dir.File(QStringLiteral("plain.jpg"));
    WriteBytes(jpeg, MakeJpeg(32, 32));
    TPreviewExif exif;
    exif.Make = QStringLiteral("X");
    WritePreviewMetadata(jpeg, exif);
    const auto image = ReadMetadata(jpeg);
    EXPECT_EQ(ExifText(*image, "Exif.Image.Orientation"), "");
    EXPECT_EQ(ExifText(*image, "Exif.Image.DateTime"), "");
    EXPECT_EQ(ExifText(*image, "Exif.Image.Make"), "X");
}

// Filler bytes are no JPEG. The error names the path, the file's bytes stay the same, and no
// second file is left in the folder.
TEST(WritePreviewMetadata, AFailureLeavesTheFileAsItWas) {
    const TTempDir dir;
    const QString notJpeg = dir.File(QStringLiteral("broken.jpg"));
    const QByteArray bytes = MakeFiller(5000, 3);
    WriteBytes(notJpeg, bytes);
    TPreviewExif exif;
    exif.Orientation = 1;
    try {
        WritePreviewMetadata(notJpeg, exif);
        FAIL() << "not a JPEG";
    } catch (const EError& e) {
        EXPECT_TRUE(e.Message().contains(notJpeg));
    }
    EXPECT_EQ(ReadBytes(notJpeg), bytes);
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

namespace {

// The packet the merge tests start from. It holds a rating, a label, a make, a 6000 by 4000 size,
// a subject, a description, and a property in an unknown namespace that a merge must keep.
const QByteArray HarvestedXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
    "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:my=\"http://example.com/my/\" xmp:Rating=\"3\" xmp:Label=\"Blue\" "
    "tiff:Make=\"Vantrel Camera\" tiff:ImageWidth=\"6000\" tiff:ImageLength=\"4000\" "
    "exif:PixelXDimension=\"6000\" exif:PixelYDimension=\"4000\" my:Note=\"kept\">"
    "<dc:subject><rdf:Bag><rdf:li>Old</rdf:li></rdf:Bag></dc:subject>"
    "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">From the camera</rdf:li>"
    "</rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";

// The packet's properties as Exiv2 reads them: key -> text.
std::map<std::string, std::string> Decoded(const QByteArray& APacket) {
    // Prepares Exiv2's XMP parser before decoding. A decode result of 0 marks a packet Exiv2 could
    // parse.
    Exiv2::XmpParser::initialize();
    Exiv2::XmpData data;
    EXPECT_EQ(Exiv2::XmpParser::decode(data, APacket.toStdString()), 0);
    std::map<std::string, std::string> values;
    // Array values come out as one comma-joined text and language alternatives with their lang
    // qualifier, which is the form the expectations below are written in.
    for (const auto& datum : data)
        values[datum.key()] = datum.toString();
    return values;
}

std::string ValueOf(const std::map<std::string, std::string>& AValues, const char* AKey) {
    const auto it = AValues.find(AKey);
    return it == AValues.end() ? std::string("<none>") : it->second;
}

// Catalog values that differ from HarvestedXmp in each field the merge handles, with a three-level
// keyword path beside a flat keyword.
TLrImageValues WorkedImage() {
    TLrImageValues image;
    image.ImagesId = 7;
    image.Rating = 5;
    image.ColorLabel = QStringLiteral("Red");
    image.Pick = 1;
    image.Caption = QStringLiteral("Quay at dawn");
    image.Copyright = QStringLiteral("(c) Ann");
    image.Keywords = QList<QStringList>{
        {QStringLiteral("Places"), QStringLiteral("France"), QStringLiteral("Paris")},
        {QStringLiteral("sunrise")}};
    image.GpsLatitude = 48.8583;
    image.GpsLongitude = -2.5;
    return image;
}

} // namespace

// Degrees become whole degrees, a comma, minutes to four decimals, and N/S or E/W by sign. For
// 48.8583, 0.8583 times 60 is 51.498, giving 48,51.4980N. 10.99999999 has 59.9999994 minutes,
// which rounds to 60 and carries into 11,0.0000N. -0.0001 keeps its S with 0.006 minutes, and zero
// counts as east.
TEST(XmpGpsCoordinate, DegreesMinutesAndHemisphere) {
    const struct {
        double Degrees;
        bool Latitude;
        const char* Text;
    } cases[] = {{48.8583, true, "48,51.4980N"}, {-33.865, true, "33,51.9000S"},
                 {-2.5, false, "2,30.0000W"},    {151.2094, false, "151,12.5640E"},
                 {0, false, "0,0.0000E"},        {10.99999999, true, "11,0.0000N"},
                 {-0.0001, true, "0,0.0060S"}};
    for (const auto& c : cases)
        EXPECT_EQ(XmpGpsCoordinate(c.Degrees, c.Latitude), QString::fromLatin1(c.Text))
            << c.Degrees;
}

// The catalog wins where the harvested packet differs; the rest of the packet stays, and the
// pixel size becomes the preview's.
TEST(PacketWithCatalogValues, TheCatalogsWorkReplacesThePacketsValues) {
    // The preview size of 96 by 64 replaces the packet's 6000 by 4000 in both the TIFF and the
    // EXIF size tags.
    const auto packet = PacketWithCatalogValues(HarvestedXmp, WorkedImage(), 96, 64);
    ASSERT_TRUE(packet.has_value());
    const auto values = Decoded(*packet);
    EXPECT_EQ(ValueOf(values, "Xmp.xmp.Rating"), "5");
    EXPECT_EQ(ValueOf(values, "Xmp.digiKam.PickLabel"), "3");
    EXPECT_EQ(ValueOf(values, "Xmp.xmp.Label"), "Red");
    EXPECT_EQ(ValueOf(values, "Xmp.dc.description"), "lang=\"x-default\" Quay at dawn");
    EXPECT_EQ(ValueOf(values, "Xmp.dc.rights"), "lang=\"x-default\" (c) Ann");
    EXPECT_EQ(ValueOf(values, "Xmp.dc.subject"), "Places, France, Paris, sunrise");
    EXPECT_EQ(ValueOf(values, "Xmp.lr.hierarchicalSubject"), "Places|France|Paris, sunrise");
    EXPECT_EQ(ValueOf(values, "Xmp.exif.GPSLatitude"), "48,51.4980N");
    EXPECT_EQ(ValueOf(values, "Xmp.exif.GPSLongitude"), "2,30.0000W");
    EXPECT_EQ(ValueOf(values, "Xmp.tiff.ImageWidth"), "96");
    EXPECT_EQ(ValueOf(values, "Xmp.tiff.ImageLength"), "64");
    EXPECT_EQ(ValueOf(values, "Xmp.exif.PixelXDimension"), "96");
    EXPECT_EQ(ValueOf(values, "Xmp.exif.PixelYDimension"), "64");
    // Properties the catalog has no say over, including the unknown namespace, are left as they
    // were.
    EXPECT_EQ(ValueOf(values, "Xmp.tiff.Make"), "Vantrel Camera");
    EXPECT_EQ(ValueOf(values, "Xmp.my.Note"), "kept");
}

// Pick -1 overrides the catalog rating of 4 with -1 and gives PickLabel 1. Label, caption and
// keywords are left unset here, so the packet's own values stay, and a preview size of 0 by 0
// keeps its 6000 width.
TEST(PacketWithCatalogValues, ARejectIsRatedMinusOneAndUnknownValuesStay) {
    TLrImageValues image;
    image.ImagesId = 7;
    image.Rating = 4;
    image.Pick = -1;
    const auto packet = PacketWithCatalogValues(HarvestedXmp, image, 0, 0);
    ASSERT_TRUE(packet.has_value());
    const auto values = Decoded(*packet);
    EXPECT_EQ(ValueOf(values, "Xmp.xmp.Rating"), "-1");
    EXPECT_EQ(ValueOf(values, "Xmp.digiKam.PickLabel"), "1");
    // Not known to the catalog: as the packet has them, the size too without a preview size.
    EXPECT_EQ(ValueOf(values, "Xmp.xmp.Label"), "Blue");
    EXPECT_EQ(ValueOf(values, "Xmp.dc.subject"), "Old");
    EXPECT_EQ(ValueOf(values, "Xmp.dc.description"), "lang=\"x-default\" From the camera");
    EXPECT_EQ(ValueOf(values, "Xmp.tiff.ImageWidth"), "6000");
}

// What the catalog knows to be empty goes: no stars, no label, no caption, no keywords.
TEST(PacketWithCatalogValues, EmptyCatalogValuesRemoveThePacketsOwn) {
    // Fields set to empty values, rather than left unset, make the merge remove the matching
    // properties. The rating left at its default removes Rating, and Pick 0 adds no PickLabel.
    TLrImageValues image;
    image.ImagesId = 7;
    image.ColorLabel = QString();
    image.Pick = 0;
    image.Caption = QString();
    image.Keywords = QList<QStringList>();
    const auto packet = PacketWithCatalogValues(HarvestedXmp, image, 0, 0);
    ASSERT_TRUE(packet.has_value());
    const auto values = Decoded(*packet);
    for (const char* key :
         {"Xmp.xmp.Rating", "Xmp.xmp.Label", "Xmp.dc.description", "Xmp.dc.subject",
          "Xmp.lr.hierarchicalSubject", "Xmp.digiKam.PickLabel"})
        EXPECT_EQ(ValueOf(values, key), "<none>") << key;
    EXPECT_EQ(ValueOf(values, "Xmp.tiff.Make"), "Vantrel Camera");
}

// With no packet and nothing to say, the result is an empty array rather than no value.
TEST(PacketWithCatalogValues, APacketIsMadeOnlyWhenThereIsSomethingToSay) {
    TLrImageValues unrated;
    unrated.ImagesId = 7;
    unrated.ColorLabel = QString();
    unrated.Pick = 0;
    EXPECT_EQ(PacketWithCatalogValues({}, unrated, 96, 64), QByteArray());
    // Nothing to change: the packet as it came, byte for byte.
    TLrImageValues same;
    same.ImagesId = 7;
    same.Rating = 3;
    // Values equal to the packet's return its exact bytes, so an unchanged packet is not written
    // out again.
    EXPECT_EQ(PacketWithCatalogValues(HarvestedXmp, same, 0, 0), HarvestedXmp);
    // No image row: the catalog says nothing.
    EXPECT_EQ(PacketWithCatalogValues(HarvestedXmp, TLrImageValues(), 0, 0), HarvestedXmp);

    // From an empty packet a new one is built from the catalog values alone, and no size tags are
    // added to it.
    const auto made = PacketWithCatalogValues({}, WorkedImage(), 96, 64);
    ASSERT_TRUE(made.has_value());
    const auto values = Decoded(*made);
    EXPECT_EQ(ValueOf(values, "Xmp.xmp.Rating"), "5");
    EXPECT_EQ(ValueOf(values, "Xmp.lr.hierarchicalSubject"), "Places|France|Paris, sunrise");
    EXPECT_EQ(ValueOf(values, "Xmp.tiff.ImageWidth"), "<none>"); // the JPEG itself tells
}

// Text that does not parse as XMP gives no value at all, unlike the empty array returned when
// there is nothing to say.
TEST(PacketWithCatalogValues, APacketThatIsNoXmpGivesNone) {
    EXPECT_FALSE(
        PacketWithCatalogValues("<x:xmpmeta><rdf:RDF>broken", WorkedImage(), 96, 64).has_value());
}
