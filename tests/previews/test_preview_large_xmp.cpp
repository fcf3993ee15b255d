/*
 * Tests that WritePreviewMetadata writes an XMP packet far larger than one JPEG segment as
 * extended XMP, and that an oversized packet that is not XML throws EError and leaves the file as
 * it was. ReadBack reads the tags back with ExifTool and shortens the long values, so one Expected
 * list serves both the direct write and a full extractor job run without ExifTool.
 */
#include "previews/U_PreviewMetadata.h"
#include "previews/U_PreviewsExtractorThread.h"

#include "fixtures/CatalogBuilder.h"
#include "fixtures/ExifToolFolders.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/PreviewCacheBuilder.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RecordingSink.h"
#include "fixtures/TempDir.h"
#include "tools/U_Errors.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// A catalog packet of the size a heavily keyworded image with a long caption has: far more
// than one JPEG segment holds.
QByteArray HugePacket() {
    QByteArray subjects;
    // ExifTool lists 1000 items of a list at most: fewer, longer keywords.
    for (int i = 1; i <= 900; ++i)
        subjects += "<rdf:li>A place we visited on the long journey number " +
                    QByteArray::number(i) + "</rdf:li>";
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
           "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
           "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
           "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:photoshop="
           "\"http://ns.adobe.com/photoshop/1.0/\" xmp:Rating=\"4\" photoshop:City=\"Ghent\">"
           "<dc:subject><rdf:Bag>" +
           subjects +
           "</rdf:Bag></dc:subject><dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">"
           "Long caption " +
           QByteArray(30000, 'c') +
           " end</rdf:li></rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
}

// ReadBack relies on this order: it rewrites the values at positions 2 (subjects), 3 (caption) and
// 6 (HasExtendedXMP).
const QStringList ReadBackTags = {"-XMP:Rating",        "-XMP:City",     "-XMP:Subject",
                                  "-XMP:Description",   "-Orientation#", "-DateTimeOriginal",
                                  "-XMP:HasExtendedXMP"};

// What ExifTool reads back for ReadBackTags, the subjects and the caption shortened.
QStringList ReadBack(const QString& AFile) {
    QStringList values = ExifToolValues(AFile, ReadBackTags);
    // The values are only reshaped when ExifTool returned one per tag; otherwise they are returned
    // as they are, so the mismatch shows in the comparison.
    if (values.size() == ReadBackTags.size()) {
        const QStringList subjects = values[2].split(QStringLiteral(", "));
        values[2] =
            QStringLiteral("%1 subjects, last %2").arg(subjects.size()).arg(subjects.last());
        // A caption over 40 characters keeps its first 13 and last 4, so "Long caption ccc… end"
        // becomes "Long caption ~ end".
        values[3] =
            values[3].size() > 40 ? values[3].left(13) + u'~' + values[3].right(4) : values[3];
        // Any 32-character value becomes "GUID", so the check is on the value's length and not its
        // digits.
        values[6] = values[6].size() == 32 ? QStringLiteral("GUID") : values[6];
    }
    return values;
}

const QStringList Expected = {
    "4",
    "Ghent",
    "900 subjects, last A place we visited on the long journey number 900",
    "Long caption ~ end",
    "6",
    "2019:05:12 14:23:45",
    "GUID"};

} // namespace

TEST(WritePreviewMetadata, APacketBeyondOneSegmentIsWrittenAsExtendedXmp) {
    const QByteArray packet = HugePacket();
    ASSERT_GT(packet.size(), 80000);
    const TTempDir dir;
    const QString jpeg = dir.File(QStringLiteral("IMG_0001.jpg"));
    const QByteArray original = MakeJpeg(64, 48);
    WriteBytes(jpeg, original);
    TPreviewExif exif;
    exif.Orientation = 6;
    exif.CaptureTime = EncodeDateTime(2019, 5, 12, 14, 23, 45);
    exif.XmpPacket = packet;
    // The EXIF fields and the packet go into the file in place; the orientation and capture time
    // must come back as "6" and "2019:05:12 14:23:45".
    WritePreviewMetadata(jpeg, exif);

    EXPECT_EQ(ReadBack(jpeg), Expected);
    // Exiv2 reads the main packet, which keeps the small properties.
    auto image = Exiv2::ImageFactory::open(jpeg.toStdString());
    image->readMetadata();
    EXPECT_EQ(image->xmpData()["Xmp.xmp.Rating"].toString(), "4");
    EXPECT_EQ(image->xmpData()["Xmp.photoshop.City"].toString(), "Ghent");
    EXPECT_EQ(image->exifData()["Exif.Image.Orientation"].toString(), "6");
}

TEST(WritePreviewMetadata, AHugePacketThatIsNoXmlFailsWithTheFileUnchanged) {
    const TTempDir dir;
    const QString jpeg = dir.File(QStringLiteral("IMG_0002.jpg"));
    const QByteArray original = MakeJpeg(32, 32);
    WriteBytes(jpeg, original);
    TPreviewExif exif;
    exif.Orientation = 3;
    // "<x:xmpmeta>" is 11 bytes, so the packet is 70011 bytes, the number the error message must
    // give.
    exif.XmpPacket = "<x:xmpmeta>" + QByteArray(70000, 'x');
    try {
        WritePreviewMetadata(jpeg, exif);
        FAIL() << "no XML";
    } catch (const EError& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Cannot write metadata into \"%1\": The XMP packet of 70011 bytes "
                                 "is too large for one JPEG segment and is no XMP document that "
                                 "could be split")
                      .arg(jpeg));
    }
    // After the failure the file must equal the original byte for byte.
    EXPECT_EQ(ReadBytes(jpeg), original);
}

// The same packet and capture time go through the catalog and a job whose ExifTool folder holds no
// ExifTool, and the file it writes must read back exactly as the direct write does.
TEST(PreviewsJobLargeXmp, TheNativeWriterGivesAHugeCatalogPacketAndTheDates) {
    const TTempDir dir;
    const TTempDir noExifTool;
    const QString catalog = dir.File(QStringLiteral("Big.lrcat"));
    TCatalogBuilder builder{catalog};
    const int file = builder.AddFile(
        builder.AddFolder(builder.AddRootFolder(QStringLiteral("/p/")), QStringLiteral("a/")),
        QStringLiteral("keyworded"), QStringLiteral("NEF"));
    builder.AddXmp(
        builder.AddImage(file, 4.0, QStringLiteral("BC"), QStringLiteral("2019-05-12T14:23:45")),
        4.0, QString::fromUtf8(HugePacket()));
    TPreviewCacheBuilder cache{catalog};
    cache.AddPreview(builder.IdGlobalOf(file), {MakeJpeg(96, 64, 85, 2)});
    builder.Close();
    TRecordingSink sink;
    TPreviewsExtractorThread job(sink);
    job.SetCatalogFile(catalog);
    job.SetDestinationPath(dir.File(QStringLiteral("out")));
    job.SetExifToolFolder(noExifTool.Path());
    job.start();
    ASSERT_TRUE(job.wait(QDeadlineTimer(120000)));
    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_EQ(job.ErrorCount(), 0);
    EXPECT_EQ(ReadBack(dir.File(QStringLiteral("out/keyworded.jpg"))), Expected);
}
