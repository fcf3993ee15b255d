/*
 * Tests TExifCopy, which takes the metadata of a source file with LoadFromGraphic and writes it
 * into an existing JPEG with SaveToGraphic. Each test prepares a source in a temporary folder,
 * writes a small JPEG without metadata to receive the tags, and runs LoadFromGraphic before
 * SaveToGraphic. It then reads the result back through TExivRead and compares keys. The checks
 * cover camera tags arriving unchanged, orientation and image-structure tags staying out, XMP
 * trimming that depends on the format passed in, cutting down oversized EXIF, and errors that name
 * the file.
 */
#include "convert/U_ExifCopy.h"

#include "ExivRead.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"
#include "tools/U_Errors.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// Ends with '/', so sample paths relative to the raw folder are appended directly.
const QString RawSamples = QStringLiteral(VANTREL_SAMPLES_DIR "/raw/");

// Carries a rating, an orientation, an exposure and a paint-based correction, so one packet shows
// what is kept, what is dropped, and what depends on the format passed to LoadFromGraphic.
const QByteArray DevelopXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
    "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" xmp:Rating=\"4\" "
    "tiff:Orientation=\"6\" crs:Exposure2012=\"+0.50\"><crs:PaintBasedCorrections><rdf:Seq>"
    "<rdf:li crs:What=\"Correction\" crs:CorrectionAmount=\"1\"/></rdf:Seq>"
    "</crs:PaintBasedCorrections></rdf:Description></rdf:RDF></x:xmpmeta>";

// A JPEG without metadata, as the encoder writes it.
QString NewJpeg(const TTempDir& ADir, const QString& AName = QStringLiteral("out.jpg")) {
    const QString path = ADir.File(AName);
    // A fixed 64 x 48 picture lets the tests check that writing the metadata leaves the JPEG's own
    // dimensions alone.
    WriteBytes(path, MakeJpeg(64, 48));
    return path;
}

// What must never reach the JPEG: the orientation the decoder applied, the source's own
// image structure, thumbnail and sub-images.
void ExpectNoSourceImageTags(const TExivRead& AJpeg) {
    // The last three entries are passed to HasExif as they stand, next to the full tag keys.
    for (const char* key :
         {"Exif.Image.Orientation", "Exif.Image.StripOffsets", "Exif.Image.ImageWidth",
          "Exif.Image.Compression", "Exif.Image.SubIFDs", "Exif.Image.DNGVersion",
          "Exif.Image.CFAPattern", "Exif.Image.XMLPacket", "Thumbnail", "SubImage1", "Image2"})
        EXPECT_FALSE(AJpeg.HasExif(key)) << key;
    // The orientation must be gone from the XMP as well as from the EXIF.
    EXPECT_EQ(AJpeg.Xmp("Xmp.tiff.Orientation"), std::string());
}

// One sample: its path relative to RawSamples and the format hint handed to LoadFromGraphic.
struct TSource {
    const char* File;
    TWICImageFormat Format;
};

// Parameterised fixture: the test below runs once for each TSource in the instantiation.
class ExifCopyOfRealFiles : public testing::TestWithParam<TSource> {};

} // namespace

// Real camera files: what the camera recorded arrives in the JPEG, the orientation does not.
TEST_P(ExifCopyOfRealFiles, CopiesTheCamerasTagsWithoutOrientationOrImageStructure) {
    const TTempDir dir;
    // The sample is copied into the temporary folder under its bare file name, so the sample tree
    // itself is never written.
    const QString source = dir.File(QFileInfo(QString::fromLatin1(GetParam().File)).fileName());
    CopyFile(RawSamples + QString::fromLatin1(GetParam().File), source);
    const QString jpeg = NewJpeg(dir);

    TExifCopy exif;
    // A fatal assertion, because without loaded metadata every comparison below would be
    // meaningless.
    ASSERT_TRUE(exif.LoadFromGraphic(source, GetParam().Format));
    exif.SaveToGraphic(jpeg);

    // Both files are read only after the save.
    const TExivRead from(source);
    const TExivRead to(jpeg);
    // Without this guard, a JPEG and a source that both lacked Make would pass the loop, since two
    // empty strings compare equal.
    ASSERT_NE(to.Exif("Exif.Image.Make"), std::string());
    for (const char* key : {"Exif.Image.Make", "Exif.Image.Model", "Exif.Photo.DateTimeOriginal",
                            "Exif.Photo.ExposureTime", "Exif.Photo.FNumber"})
        EXPECT_EQ(to.Exif(key), from.Exif(key)) << key;
    ExpectNoSourceImageTags(to);
    // The JPEG must still report 64 x 48, so the source's image dimensions did not replace the
    // JPEG's own.
    EXPECT_EQ(to.Image().pixelWidth(), 64);
    EXPECT_EQ(to.Image().pixelHeight(), 48);
}

// DNG, TIFF and NEF samples are loaded as wifTiff, the other raw formats as wifOther.
INSTANTIATE_TEST_SUITE_P(
    Samples, ExifCopyOfRealFiles,
    testing::Values(TSource{"decodable/canon_eos_d30.crw", TWICImageFormat::wifOther},
                    TSource{"decodable/nikon_d500_linearraw_600x400.dng", TWICImageFormat::wifTiff},
                    TSource{"metadata-only/exiftool_CanonRaw.cr2", TWICImageFormat::wifOther},
                    TSource{"metadata-only/exiv2_Canon-R6-pruned.CR3", TWICImageFormat::wifOther},
                    TSource{"metadata-only/exiftool_DNG.dng", TWICImageFormat::wifTiff},
                    TSource{"metadata-only/exiftool_ExifTool.tif", TWICImageFormat::wifTiff},
                    TSource{"metadata-only/exiftool_FujiFilm.raf", TWICImageFormat::wifOther},
                    TSource{"metadata-only/exiftool_Minolta.mrw", TWICImageFormat::wifOther},
                    TSource{"metadata-only/exiftool_Nikon.nef", TWICImageFormat::wifTiff},
                    TSource{"metadata-only/exiftool_Panasonic.rw2", TWICImageFormat::wifOther}),
    [](const testing::TestParamInfo<TSource>& AInfo) {
        // Test names may hold only letters, digits and underscores, so every other character of
        // the file name becomes '_'; "exiftool_DNG.dng" becomes "exiftool_DNG_dng".
        std::string name =
            QFileInfo(QString::fromLatin1(AInfo.param.File)).fileName().toStdString();
        std::replace_if(
            name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
        return name;
    });

TEST(ExifCopy, TheXmpLosesItsOrientationAndForATiffItsPaintBasedCorrections) {
    const TTempDir dir;
    const QString dng = dir.File(QStringLiteral("IMG.dng"));
    TDngOptions options;
    // Orientation 6 goes into the DNG's EXIF, and the XMP packet carries tiff:Orientation 6 as
    // well, so both places must be emptied.
    options.Orientation = 6;
    options.Xmp = DevelopXmp;
    WriteDng(dng, options);
    // The same DNG is loaded once per format hint; only the handling of PaintBasedCorrections is
    // expected to differ.
    for (const TWICImageFormat format : {TWICImageFormat::wifTiff, TWICImageFormat::wifOther}) {
        SCOPED_TRACE(int(format));
        // A separate output file for each format, so the second pass never writes into a JPEG that
        // already has metadata.
        const QString jpeg = NewJpeg(dir, QStringLiteral("out%1.jpg").arg(int(format)));
        TExifCopy exif;
        ASSERT_TRUE(exif.LoadFromGraphic(dng, format));
        exif.SaveToGraphic(jpeg);
        const TExivRead to(jpeg);
        // These are the Make and Model that WriteDng puts into the DNG.
        EXPECT_EQ(to.Exif("Exif.Image.Make"), "Vantrel");
        EXPECT_EQ(to.Exif("Exif.Image.Model"), "Test Camera");
        ExpectNoSourceImageTags(to);
        EXPECT_FALSE(to.HasExif("Exif.Image.UniqueCameraModel")); // a DNG tag
        EXPECT_EQ(to.Xmp("Xmp.xmp.Rating"), "4");
        EXPECT_EQ(to.Xmp("Xmp.crs.Exposure2012"), "+0.50");
        // The paint-based corrections survive only when the source was not loaded as wifTiff.
        EXPECT_EQ(to.HasXmpKeyStarting("Xmp.crs.PaintBasedCorrections"),
                  format != TWICImageFormat::wifTiff);
    }
}

// However large the source's EXIF, the JPEG gets what fits into its segment.
TEST(ExifCopy, EXIFTooLargeForAJpegIsCutDownUntilItFits) {
    const TTempDir dir;
    const QString tiff = dir.File(QStringLiteral("big.tif"));
    // The real TIFF sample supplies the camera tags (Make "Canon") around which the oversized tags
    // are added.
    CopyFile(RawSamples + QStringLiteral("metadata-only/exiftool_ExifTool.tif"), tiff);
    {
        // The scope closes the TExivRead after writeMetadata, before TExifCopy reads the file.
        TExivRead source(tiff);
        Exiv2::ExifData& data = source.Image().exifData();
        // About 90,000 bytes of text in two tags, far more than the 65,533-byte payload a JPEG
        // APP1 segment can carry.
        data["Exif.Image.ImageDescription"] = std::string(40000, 'd');
        data["Exif.Photo.UserComment"] = "charset=Ascii " + std::string(50000, 'c');
        // A short tag that must still be present once the EXIF has been cut down.
        data["Exif.Image.Artist"] = std::string("Vantrel Artist");
        source.Image().xmpData()["Xmp.dc.description"] = std::string(70000, 'x');
        source.Image().writeMetadata();
    }
    const QString jpeg = NewJpeg(dir);
    TExifCopy exif;
    ASSERT_TRUE(exif.LoadFromGraphic(tiff, TWICImageFormat::wifTiff));
    exif.SaveToGraphic(jpeg);

    const TExivRead to(jpeg);
    EXPECT_EQ(to.Exif("Exif.Image.Make"), "Canon");
    EXPECT_EQ(to.Exif("Exif.Image.Artist"), "Vantrel Artist");
    Exiv2::Blob blob;
    // Re-encodes the EXIF the JPEG now holds to measure it: 65533 is a segment's largest payload
    // (65535 minus the two length bytes), and 6 more bytes go to the "Exif\0\0" header.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, to.Image().exifData());
    EXPECT_LE(blob.size(), 65533u - 6u);
    EXPECT_EQ(to.Xmp("Xmp.dc.description"), std::string()); // a packet too large is left out
}

TEST(ExifCopy, ASourceWithoutEXIFGivesNothingToWrite) {
    const TTempDir dir;
    const QString tiff = dir.File(QStringLiteral("plain.tif"));
    // A TIFF that carries only an ICC profile and no EXIF.
    TTiffFrame frame;
    frame.IccProfile = MakeIccProfile("sRGB-like");
    WriteRgbTiff(tiff, {frame});
    TExifCopy exif;
    // No EXIF is reported by returning false, not by throwing, and Found agrees.
    EXPECT_FALSE(exif.LoadFromGraphic(tiff, TWICImageFormat::wifTiff));
    EXPECT_FALSE(exif.Found());
}

TEST(ExifCopy, FailuresNameTheFile) {
    const TTempDir dir;
    const QString garbage = dir.File(QStringLiteral("garbage.CR2"));
    // 5000 filler bytes that no metadata reader recognises, tried alongside a path that does not
    // exist.
    WriteBytes(garbage, MakeFiller(5000));
    const QString missing = dir.File(QStringLiteral("missing.CR2"));
    for (const QString& path : {garbage, missing}) {
        TExifCopy exif;
        try {
            exif.LoadFromGraphic(path, TWICImageFormat::wifOther);
            // Reached only when LoadFromGraphic returned without throwing.
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const EError& e) {
            EXPECT_TRUE(e.Message().startsWith(
                QStringLiteral("Cannot read the EXIF of \"%1\": ").arg(path)))
                << e.Message().toStdString();
        }
        // A failed load must leave nothing marked as found.
        EXPECT_FALSE(exif.Found());
    }

    TExifCopy exif;
    // A successful load first, so the failure below comes from the target file alone.
    ASSERT_TRUE(exif.LoadFromGraphic(
        RawSamples + QStringLiteral("metadata-only/exiftool_Nikon.nef"), TWICImageFormat::wifTiff));
    const QString notJpeg = dir.File(QStringLiteral("not.jpg"));
    WriteBytes(notJpeg, "not a JPEG at all");
    // Saving into a file that is not a JPEG throws, and the next check shows the file's bytes are
    // left exactly as they were.
    EXPECT_THROW(exif.SaveToGraphic(notJpeg), EError);
    EXPECT_EQ(ReadBytes(notJpeg), QByteArray("not a JPEG at all"));
}
