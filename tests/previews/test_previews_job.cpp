/*
 * Drives TPreviewsExtractorThread end to end against throwaway catalogs. Each test builds catalog
 * rows with TCatalogBuilder and preview files with TPreviewCacheBuilder. Run then closes the
 * builder, sets up a fresh job, starts it and waits for it. The test inspects the job's counters
 * and failure state, the lines and messages TRecordingSink recorded, and the JPEGs in the
 * destination, read back through Exiv2 or an ExifTool process. Every catalog edit has to come
 * before Run, which closes the builder. Sink serves every run of one fixture, so its log
 * accumulates across runs, while the counters belong to the newest job only.
 */
#include "previews/U_PreviewsExtractorThread.h"

#include "catalog/U_LightroomCatalog.h"
#include "fixtures/CatalogBuilder.h"
#include "fixtures/CatalogWorkBuilder.h"
#include "fixtures/ExifToolFolders.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/PreviewCacheBuilder.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RecordingSink.h"
#include "fixtures/TempDir.h"
#include "tools/U_ExifTool.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// The packet sets a rating of 3 and a tiff:Make value. HasCatalogXmp looks for that Make in EXIF
// to tell whether a catalog packet reached a JPEG, and the native-writer tests search for it in
// the XMP.
const QByteArray PlainXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
    "xmp:Rating=\"3\" tiff:Make=\"Vantrel Camera\"/></rdf:RDF></x:xmpmeta>";

// Reads the file afresh through Exiv2 and returns the text of one EXIF key, or an empty string
// when the key is absent, so a missing tag and an empty one compare alike; readMetadata has to run
// before exifData holds anything.
std::string ExifText(const QString& APath, const char* AKey) {
    auto image = Exiv2::ImageFactory::open(APath.toStdString());
    image->readMetadata();
    const auto it = image->exifData().findKey(Exiv2::ExifKey(AKey));
    return it == image->exifData().end() ? std::string() : it->toString();
}

// Returns the XMP packet as Exiv2 read it from the file. Tests search it as text with find, so
// only a substring such as a rating attribute has to be present, not any particular layout.
std::string XmpPacket(const QString& APath) {
    auto image = Exiv2::ImageFactory::open(APath.toStdString());
    image->readMetadata();
    return image->xmpPacket();
}

// A catalog "My Catalog.lrcat" with its preview cache, and a destination folder.
class PreviewsJob : public testing::Test {
protected:
    // File and Image are the row ids the builder returned, IdGlobal keys the file's preview in the
    // cache, and Jpeg is what the job is expected to write, byte for byte when no metadata are
    // added.
    struct TImage {
        int File = 0;
        int Image = 0;
        QString IdGlobal;
        QByteArray Jpeg; // the largest section of its preview
    };

    // Adds a file row in Folder and an image rated 3 with a fixed capture time. Unless
    // AWithPreview is false, it also adds a preview of three sections: 300 filler bytes, a 16 x 16
    // JPEG and the 96 x 64 JPEG kept in Jpeg. Because the expected section comes last and is the
    // largest, a job that took the first or a smaller JPEG section fails the byte comparisons.
    // Without a preview the cache gets no entry, which one test pairs with a bare cache entry to
    // get a missing file.
    TImage AddImage(const QString& ABaseName, const QString& AExtension = QStringLiteral("CR2"),
                    const QString& AOrientation = {}, bool AWithPreview = true) {
        TImage image;
        image.File = Builder.AddFile(Folder, ABaseName, AExtension);
        image.Image =
            Builder.AddImage(image.File, 3.0, AOrientation, QStringLiteral("2019-05-12T14:23:45"));
        image.IdGlobal = Builder.IdGlobalOf(image.File);
        image.Jpeg = MakeJpeg(96, 64, 85, unsigned(image.File));
        if (AWithPreview)
            Cache.AddPreview(image.IdGlobal, {MakeFiller(300), MakeJpeg(16, 16), image.Jpeg});
        return image;
    }

    // A virtual copy of AMaster with its own develop digest and, unless told otherwise, its
    // own preview under the master's uuid.
    TImage AddCopy(const TImage& AMaster, const QString& ACopyName, int ARating,
                   bool AWithPreview = true) {
        // The copy starts as the master, so File and IdGlobal stay shared and its preview goes
        // under the master's uuid; only Image and Jpeg change. Its digest hashes the master's
        // IdGlobal, a slash and the copy's image id, for example "<id>/7" for image 7, so every
        // copy of one master gets a distinct digest that its develop row and its cache row share.
        // Without a preview the develop row is still added, which yields a copy with a digest but
        // no cache row.
        TImage copy = AMaster;
        copy.Image = Builder.AddVirtualCopy(AMaster.Image, ACopyName, ARating);
        // 80 x 48 keeps the copy's JPEG apart from the master's 96 x 64 one, so a byte check shows
        // which preview was written.
        copy.Jpeg = MakeJpeg(80, 48, 85, unsigned(copy.Image) + 100);
        const QString digest = TPreviewCacheBuilder::DigestOf(
            AMaster.IdGlobal + QStringLiteral("/") + QString::number(copy.Image));
        Builder.AddDevelopSettings(copy.Image, digest);
        if (AWithPreview)
            Cache.AddPreview(copy.IdGlobal, digest, {MakeFiller(200), copy.Jpeg});
        return copy;
    }

    // Builds a packet holding only xmp:Rating with the given value, so the rating a JPEG ends up
    // with can be traced to either the packet or the catalog's rating column.
    static QString RatedXmp(int ARating) {
        return QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                              "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                              "<rdf:Description rdf:about=\"\" "
                              "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"%1\"/>"
                              "</rdf:RDF></x:xmpmeta>")
            .arg(ARating);
    }

    // Runs the job to its end; ExifTool is looked for in AExifToolFolder (none by default).
    TPreviewsExtractorThread& Run(bool AMetadata, const QString& AExifToolFolder = {},
                                  bool ABatch = true, bool AKeepFolders = false) {
        // The builder's rows have to be on disk before the job opens the catalog. Tests that call
        // Run twice reach this line twice.
        Builder.Close();
        // Each run gets a new job object, so SuccessCount, SkipCount and the other counters start
        // from zero; the previous job object is destroyed here.
        Job = std::make_unique<TPreviewsExtractorThread>(Sink);
        Job->SetKeepFolders(AKeepFolders);
        Job->SetCatalogFile(Catalog);
        Job->SetDestinationPath(Dest);
        Job->SetExtractMetadata(AMetadata);
        Job->SetExifToolBatchMode(ABatch);
        // An empty argument falls back to NoExifTool, an empty folder, so no ExifTool is found and
        // the job uses its native writer; tests that need the real tool pass ExifToolFolder().
        Job->SetExifToolFolder(AExifToolFolder.isEmpty() ? NoExifTool.Path() : AExifToolFolder);
        Job->start();
        // EXPECT rather than ASSERT, because GoogleTest's ASSERT only works in functions returning
        // void. A run that outlasts 120 seconds is reported, and the test goes on with whatever
        // state the job has.
        EXPECT_TRUE(Job->wait(QDeadlineTimer(120000)));
        return *Job;
    }

    // Builds the flat-layout output path from the current Dest, so tests that change Dest between
    // runs look in the new folder; with base name "IMG_1" and Dest ".../out" it gives
    // ".../out/IMG_1.jpg".
    QString DestFile(const QString& ABaseName) const {
        return Dest + u'/' + ABaseName + QStringLiteral(".jpg");
    }

    // Returns the folder that LinkRealExifTool prepares under ExifToolDir, passed to Run by tests
    // that need ExifTool to run for real.
    QString ExifToolFolder() const { return LinkRealExifTool(ExifToolDir.Path()); }

    // Members are initialised in declaration order, and later ones use earlier ones: Catalog and
    // Dest need Dir, Builder needs Catalog, Folder needs Builder and Cache needs Catalog. Moving
    // Dir below them, or Builder below Folder, would use an object before it is built.
    TTempDir Dir;
    TTempDir NoExifTool;
    TTempDir ExifToolDir;
    // The job looks for the cache beside this file under a name derived from it, "My Catalog
    // Previews.lrdata/previews.db", as the missing-database test spells out; the helper database
    // test uses "My Catalog Helper.lrdata" in the same way.
    QString Catalog = Dir.File(QStringLiteral("My Catalog.lrcat"));
    // Not created by the fixture; the missing-database test relies on it staying absent when the
    // job stops early.
    QString Dest = Dir.File(QStringLiteral("out"));
    TCatalogBuilder Builder{Catalog};
    // AddImage puts every file into this folder; with KeepFolders it comes back as "photos/"
    // followed by the folder path under the destination.
    int Folder = Builder.AddFolder(Builder.AddRootFolder(QStringLiteral("/photos/")),
                                   QStringLiteral("2019/"));
    TPreviewCacheBuilder Cache{Catalog};
    // Records status lines, message boxes and progress. It is not reset between runs of one test,
    // so counting over its log covers every run so far.
    TRecordingSink Sink;
    // Keeps the newest job reachable, so a status callback can call Cancel on it, and alive for
    // the reference Run returns.
    std::unique_ptr<TPreviewsExtractorThread> Job;
};

} // namespace

// The flat case: each image's largest preview section is written as "<base>.jpg" whatever the raw
// extension, the log names each source file with its own extension, progress runs to the image
// count, and the destination holds nothing but the two JPEGs, hidden entries and folders included.
TEST_F(PreviewsJob, ExtractsTheLargestPreviewOfEveryImage) {
    const TImage a = AddImage(QStringLiteral("IMG_0001"));
    const TImage b = AddImage(QStringLiteral("IMG_0002"), QStringLiteral("NEF"));
    const auto& job = Run(false);

    EXPECT_EQ(ReadBytes(DestFile(QStringLiteral("IMG_0001"))), a.Jpeg);
    EXPECT_EQ(ReadBytes(DestFile(QStringLiteral("IMG_0002"))), b.Jpeg);
    EXPECT_EQ(Sink.Log(), QStringList({"Destination: " + Dest, "Reading catalog ...",
                                       "Extracting preview for \"IMG_0001.CR2\" ...",
                                       "Extracting preview for \"IMG_0002.NEF\" ..."}));
    EXPECT_EQ(Sink.ProgressMax(), 2);
    EXPECT_EQ(job.SuccessCount(), 2);
    EXPECT_EQ(job.Position(), 2);
    EXPECT_FALSE(job.Failed());
    EXPECT_EQ(QDir(Dest).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot),
              QStringList({"IMG_0001.jpg", "IMG_0002.jpg"}));
}

TEST_F(PreviewsJob, SkipsJpegsThatExistAndReportsBadRecords) {
    // Mixed records in one run: one good image, one whose output already exists, two file rows
    // without an image (the first with a four-character IdGlobal), a cache entry whose preview
    // file was never written, and two names that are not plain file names. Only the good image may
    // produce a new file.
    AddImage(QStringLiteral("IMG_0001"));
    AddImage(QStringLiteral("mine"));
    QDir().mkpath(Dest);
    // Content that is not a JPEG, so the final byte check shows the job left the file as it found
    // it instead of overwriting it.
    WriteBytes(DestFile(QStringLiteral("mine")), "the user's own");
    const int shortId = Builder.AddFile(Folder, QStringLiteral("short"), QStringLiteral("CR2"),
                                        QStringLiteral("1234"));
    const int noDigest = Builder.AddFile(Folder, QStringLiteral("nodigest"), QStringLiteral("CR2"));
    const TImage missing = AddImage(QStringLiteral("missing"), QStringLiteral("CR2"), {}, false);
    // The entry points at a preview file that was never written, so the job reports the preview's
    // path as not found instead of reading it.
    Cache.AddEntry(missing.IdGlobal, TPreviewCacheBuilder::DigestOf(missing.IdGlobal));
    // ".." and a name with "/../" parts that would climb above the destination; the job refuses
    // both and writes nothing for either.
    const TImage evil = AddImage(QStringLiteral(".."));
    AddImage(QStringLiteral("a/../../escaped"));
    const auto& job = Run(false);

    const QStringList log = Sink.Log();
    // Skip and error lines carry the full destination or preview path, so these checks build the
    // same paths the job uses.
    EXPECT_TRUE(log.contains("  File \"" + DestFile(QStringLiteral("mine")) +
                             "\" already exists, skipping"));
    EXPECT_TRUE(log.contains(QStringLiteral("IdGlobal for %1 is invalid").arg(shortId)));
    EXPECT_TRUE(log.contains(QStringLiteral("Digest for %1 is invalid").arg(noDigest)));
    EXPECT_TRUE(
        log.contains("Error: Preview \"" + Cache.PreviewPath(missing.IdGlobal) + "\" not found"));
    EXPECT_TRUE(log.contains(QStringLiteral("Extract Error: The name \"..\" of image %1 is not a "
                                            "plain file name; nothing written")
                                 .arg(evil.File)));
    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_EQ(job.SkipCount(), 1);
    // The two names that would leave the destination, the bad IdGlobal and digest, the
    // missing preview: none of them was rescued.
    EXPECT_EQ(job.ErrorCount(), 5);
    // Neither refused name may yield a file in Dir itself, beside the destination.
    EXPECT_FALSE(QFile::exists(Dir.File(QStringLiteral("escaped.jpg"))));
    EXPECT_FALSE(QFile::exists(Dir.File(QStringLiteral("..jpg"))));
    // Only the good image and the user's own file remain; nothing was written for any refused or
    // failed record.
    EXPECT_EQ(QDir(Dest).entryList(QDir::Files | QDir::Hidden),
              QStringList({"IMG_0001.jpg", "mine.jpg"}));
    EXPECT_EQ(ReadBytes(DestFile(QStringLiteral("mine"))), "the user's own");
}

// Two unreadable previews that end differently. An empty file cannot be mapped, which is logged,
// shown once as a message box with the caption "Error" and counted. A file of 5000 filler bytes
// maps but has no section, and produces no message.
TEST_F(PreviewsJob, APreviewThatCannotBeReadIsReportedAndCounted) {
    const TImage empty = AddImage(QStringLiteral("empty"));
    WriteBytes(Cache.PreviewPath(empty.IdGlobal), QByteArray());
    const TImage unsigned_ = AddImage(QStringLiteral("nosections"));
    WriteBytes(Cache.PreviewPath(unsigned_.IdGlobal), MakeFiller(5000, 4));
    const auto& job = Run(false);
    const QString error =
        QStringLiteral("Failed to create file mapping object: \"%1\": File is empty")
            .arg(Cache.PreviewPath(empty.IdGlobal));
    EXPECT_TRUE(Sink.Log().contains(error));
    // Exactly one message box: the preview without sections must not raise one of its own.
    ASSERT_EQ(Sink.Messages().size(), 1u);
    EXPECT_EQ(Sink.Messages()[0].Text, error);
    EXPECT_EQ(Sink.Messages()[0].Caption, QStringLiteral("Error"));
    EXPECT_EQ(job.ErrorCount(), 1);   // the unreadable file
    EXPECT_EQ(job.SuccessCount(), 0); // the file without sections is passed over, uncounted
    EXPECT_FALSE(QFile::exists(DestFile(QStringLiteral("empty"))));
    EXPECT_FALSE(QFile::exists(DestFile(QStringLiteral("nosections"))));
}

// The second run finds both JPEGs from the first and skips them; the counts belong to the new job,
// so success is zero rather than two.
TEST_F(PreviewsJob, ASecondRunSkipsEverythingTheFirstWrote) {
    AddImage(QStringLiteral("IMG_0001"));
    AddImage(QStringLiteral("IMG_0002"));
    Run(false);
    const auto& again = Run(false);
    EXPECT_EQ(again.SkipCount(), 2);
    EXPECT_EQ(again.SuccessCount(), 0);
}

// Without previews.db the job stops after reading the catalog. The error is logged, shown as a
// message box and stored as the failure reason, and the destination folder is never created.
TEST_F(PreviewsJob, StopsBeforeItsLoopWithoutPreviewDatabase) {
    AddImage(QStringLiteral("IMG_0001"));
    QFile::remove(Cache.Folder() + QStringLiteral("/previews.db"));
    Dest += QStringLiteral("/"); // logged without its trailing separator
    const auto& job = Run(false);

    // The expected path follows from the catalog's name: "My Catalog.lrcat" in Dir gives "My
    // Catalog Previews.lrdata/previews.db" in the same folder.
    const QString text =
        QStringLiteral("File not found \"%1/My Catalog Previews.lrdata/previews.db\"")
            .arg(Dir.Path());
    EXPECT_EQ(Sink.Log(), QStringList({"Destination: " + Dir.File(QStringLiteral("out")),
                                       "Reading catalog ...", text}));
    ASSERT_EQ(Sink.Messages().size(), 1u);
    EXPECT_EQ(Sink.Messages()[0].Caption, QStringLiteral("Error"));
    EXPECT_EQ(Sink.Messages()[0].Text, text);
    EXPECT_EQ(job.FailureReason(), text);
    EXPECT_TRUE(job.Failed());
    EXPECT_FALSE(QFile::exists(Dir.File(QStringLiteral("out"))));
}

// Dropping the file table makes the catalog readable only in part. The job warns, goes on with
// what it read, here zero images, and still ends as failed. The warning is the first log line,
// ahead of the destination line.
TEST_F(PreviewsJob, ACatalogReadInPartIsSaidAndCountsAsAFailure) {
    AddImage(QStringLiteral("IMG_0001"));
    Builder.Exec(QStringLiteral("DROP TABLE AgLibraryFile"));
    const auto& job = Run(false);
    ASSERT_GE(Sink.Log().size(), 1);
    EXPECT_TRUE(Sink.Log().first().startsWith(
        QStringLiteral("Warning: The catalog could not be read completely (")));
    EXPECT_TRUE(Sink.Log().first().endsWith(QStringLiteral("going on with the 0 images read.")));
    EXPECT_TRUE(job.Failed());
    EXPECT_EQ(job.SuccessCount(), 0);
}

// A missing catalog ends the job before anything else is logged. The log holds only "Error: " and
// the reason, and FailureReason returns the reason without that prefix.
TEST_F(PreviewsJob, AnErrorThatEndsTheJobIsLoggedWithItsReason) {
    Builder.Close();
    QFile::remove(Catalog);
    const auto& job = Run(false);
    const QString reason = QStringLiteral("File not found \"%1\"").arg(Catalog);
    EXPECT_EQ(job.FailureReason(), reason);
    EXPECT_EQ(Sink.Log(), QStringList({"Error: " + reason}));
}

// The status callback counts only "Extracting" statuses and cancels on the second one. The job
// then finishes that preview and ends without starting IMG_3.
TEST_F(PreviewsJob, CancelStopsAfterTheCurrentPreview) {
    for (int i = 1; i <= 5; ++i)
        AddImage(QStringLiteral("IMG_%1").arg(i));
    int started = 0;
    Sink.OnStatus = [&](const QString& AStatus) {
        if (AStatus.startsWith(QStringLiteral("Extracting")) && ++started == 2)
            Job->Cancel();
    };
    const auto& job = Run(false);
    EXPECT_TRUE(job.Cancelled());
    EXPECT_EQ(job.SuccessCount(), 1); // the second preview is written but not counted
    EXPECT_TRUE(QFile::exists(DestFile(QStringLiteral("IMG_2"))));
    EXPECT_FALSE(QFile::exists(DestFile(QStringLiteral("IMG_3"))));
}

// Five images, one for each metadata path of the native writer. "plain" and "packed" carry a
// usable packet, as plain text and compressed; "old" differs from "plain" only in the 3.0 passed
// with its packet and takes the helper's EXIF instead. "tiny" has a packet too short to use, and
// "bare" has no packet and no rating. The log then shows two XMP hits, one EXIF, one "basic" and
// one "not found".
TEST_F(PreviewsJob, WritesTheCatalogXmpOrTheHelperExifWithTheNativeWriter) {
    const TImage plain =
        AddImage(QStringLiteral("plain"), QStringLiteral("CR2"), QStringLiteral("BC"));
    Builder.AddXmp(plain.Image, 4.0, QString::fromUtf8(PlainXmp));
    const TImage packed = AddImage(QStringLiteral("packed"));
    Builder.AddXmp(packed.Image, 4.0, TCatalogBuilder::CompressXmp(PlainXmp));
    const TImage old = AddImage(QStringLiteral("old"), QStringLiteral("NEF"));
    Builder.AddXmp(old.Image, 3.0, QString::fromUtf8(PlainXmp));
    const TImage tiny =
        AddImage(QStringLiteral("tiny"), QStringLiteral("NEF"), QStringLiteral("AB"));
    Builder.AddXmp(tiny.Image, 4.0, QStringLiteral("<x:x/>"));
    const TImage bare =
        AddImage(QStringLiteral("bare"), QStringLiteral("NEF"), QStringLiteral("bc"));
    Builder.Exec(QStringLiteral("UPDATE Adobe_images SET rating = NULL WHERE id_local = %1")
                     .arg(bare.Image));
    // The helper database is keyed by file name with its extension; the fields left empty are not
    // checked below.
    THelperDatabaseBuilder helper(Catalog);
    for (const char* name : {"old.NEF", "tiny.NEF", "bare.NEF"})
        helper.Add({QString::fromLatin1(name),
                    QStringLiteral("Canon"),
                    QStringLiteral("EOS"),
                    {},
                    {},
                    {},
                    {},
                    QStringLiteral("1/250 s"),
                    QStringLiteral("ƒ / 2.8"),
                    QStringLiteral("50 mm"),
                    QStringLiteral("ISO 400")});
    // With this second row "bare" ends with no metadata source, and its JPEG is byte-equal to the
    // preview, as the last check shows.
    helper.Add({QStringLiteral("bare.NEF"), QStringLiteral("Twice")}); // two rows: no source
    const auto& job = Run(true);

    const QStringList log = Sink.Log();
    EXPECT_TRUE(log.contains(QStringLiteral("  Searching Metadata ... found: XMP")));
    EXPECT_EQ(log.count(QStringLiteral("  Searching Metadata ... found: XMP")), 2);
    EXPECT_TRUE(log.contains(QStringLiteral("  Searching Metadata ... found: EXIF")));
    EXPECT_TRUE(log.contains(QStringLiteral("  Searching Metadata ... found: basic")));
    EXPECT_TRUE(log.contains(QStringLiteral("  Searching Metadata ... not found")));
    EXPECT_EQ(job.SuccessCount(), 5);

    for (const char* name : {"plain", "packed"}) {
        const QString file = DestFile(QString::fromLatin1(name));
        EXPECT_NE(XmpPacket(file).find("Vantrel Camera"), std::string::npos) << name;
        // The catalog's capture time is written in the EXIF form, with colons in the date part,
        // while the catalog holds it in ISO form with a "T".
        EXPECT_EQ(ExifText(file, "Exif.Photo.DateTimeOriginal"), "2019:05:12 14:23:45");
    }
    // The catalog orientation "BC" comes out as EXIF orientation 6; "AB" further down comes out as
    // 1.
    EXPECT_EQ(ExifText(DestFile(QStringLiteral("plain")), "Exif.Image.Orientation"), "6");
    const QString fromHelper = DestFile(QStringLiteral("old"));
    // Helper text becomes EXIF values: "1/250 s" gives 1/250, "ƒ / 2.8" gives the rational 14/5,
    // "50 mm" gives 50/1 and "ISO 400" gives 400. The rating 3 is the catalog's, set by AddImage.
    EXPECT_EQ(ExifText(fromHelper, "Exif.Image.Make"), "Canon");
    EXPECT_EQ(ExifText(fromHelper, "Exif.Photo.ExposureTime"), "1/250");
    EXPECT_EQ(ExifText(fromHelper, "Exif.Photo.FNumber"), "14/5");
    EXPECT_EQ(ExifText(fromHelper, "Exif.Photo.FocalLength"), "50/1");
    EXPECT_EQ(ExifText(fromHelper, "Exif.Photo.ISOSpeedRatings"), "400");
    EXPECT_EQ(ExifText(fromHelper, "Exif.Image.Rating"), "3");
    // The catalog's rating goes into a packet of its own.
    EXPECT_NE(XmpPacket(fromHelper).find("xmp:Rating=\"3\""), std::string::npos);
    // A short XMP column keeps the helper database out: only the orientation is written.
    EXPECT_EQ(ExifText(DestFile(QStringLiteral("tiny")), "Exif.Image.Make"), "");
    EXPECT_EQ(ExifText(DestFile(QStringLiteral("tiny")), "Exif.Image.Orientation"), "1");
    EXPECT_EQ(ReadBytes(DestFile(QStringLiteral("bare"))), bare.Jpeg);
}

// The file gets an IdGlobal and a name that both contain double quotes. They are matched against
// the preview cache and the helper database, and finding the helper's Make shows both look-ups
// matched the quoted text exactly.
TEST_F(PreviewsJob, LooksUpIdsAndNamesWithQuotesAsTheyAre) {
    // The look-ups bind their values: a quote in an id or a name is no part of the SQL.
    const QString quotedId = QStringLiteral("5E0A3C2B-1D4F-4A6B-9C8D-7E6F\"A4B3C2D");
    const int file =
        Builder.AddFile(Folder, QStringLiteral("Ann \"Best\" of"), QStringLiteral("NEF"), quotedId);
    Builder.AddImage(file, 0.0, QStringLiteral("AB"));
    const QByteArray jpeg = MakeJpeg(48, 32);
    Cache.AddPreview(quotedId, {jpeg});
    THelperDatabaseBuilder(Catalog).Add(
        {QStringLiteral("Ann \"Best\" of.NEF"), QStringLiteral("Quoted Make")});
    const auto& job = Run(true);
    EXPECT_EQ(job.SuccessCount(), 1);
    const QString dest = DestFile(QStringLiteral("Ann \"Best\" of"));
    EXPECT_EQ(ExifText(dest, "Exif.Image.Make"), "Quoted Make");
    EXPECT_TRUE(Sink.Log().contains(QStringLiteral("  Searching Metadata ... found: EXIF")));
}

// The preview's only section is 4000 filler bytes. Extraction writes them out, the native writer
// then refuses the file, and the job counts one error and no success while leaving the written
// bytes in place.
TEST_F(PreviewsJob, AMetadataFailureIsCountedAndKeepsTheJpeg) {
    const TImage broken =
        AddImage(QStringLiteral("broken"), QStringLiteral("CR2"), QStringLiteral("AB"));
    // Its preview is no JPEG, so the writer refuses it.
    WriteBytes(Cache.PreviewPath(broken.IdGlobal), LrprevBytes({MakeFiller(4000, 9)}));
    const auto& job = Run(true);
    EXPECT_EQ(job.ErrorCount(), 1);
    EXPECT_EQ(job.SuccessCount(), 0);
    ASSERT_FALSE(Sink.Log().isEmpty());
    EXPECT_TRUE(
        Sink.Log().last().startsWith(QStringLiteral("EXIF Error: Cannot write metadata into \"") +
                                     DestFile(QStringLiteral("broken"))));
    EXPECT_EQ(ReadBytes(DestFile(QStringLiteral("broken"))), MakeFiller(4000, 9));
}

// ExifTool in single mode with three packets: a good one, one with an unclosed tag that ExifTool
// warns about, and a good packet on a preview that is not a JPEG, which ExifTool rejects.
// ExifTool's warnings and errors reach the log with its prefix but add nothing to ErrorCount, and
// the rejected image is not counted as a success.
TEST_F(PreviewsJob, ExifToolSingleRunsLogErrorsAndWarnings) {
    const TImage good = AddImage(QStringLiteral("good"));
    Builder.AddXmp(good.Image, 4.0, QString::fromUtf8(PlainXmp));
    // A tag left open: every ExifTool warns of it (ExifTool 13 no longer warns of a packet
    // without tags).
    const TImage unclosed = AddImage(QStringLiteral("unclosed"));
    Builder.AddXmp(unclosed.Image, 4.0,
                   QStringLiteral("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                                  "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                                  "<rdf:Description rdf:about=\"\" "
                                  "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Make=\"A\">"
                                  "<tiff:Model>open</rdf:Description></rdf:RDF></x:xmpmeta>"));
    Builder.Exec(QStringLiteral("UPDATE Adobe_images SET rating = NULL WHERE id_local = %1")
                     .arg(unclosed.Image));
    const TImage broken = AddImage(QStringLiteral("broken"));
    Builder.AddXmp(broken.Image, 4.0, QString::fromUtf8(PlainXmp));
    WriteBytes(Cache.PreviewPath(broken.IdGlobal), LrprevBytes({MakeFiller(4000, 9)}));
    // The third argument false selects single mode instead of one batch.
    const auto& job = Run(true, ExifToolFolder(), false);

    const QStringList log = Sink.Log();
    ASSERT_FALSE(log.isEmpty());
    EXPECT_EQ(log.first(), QStringLiteral("Using ExifTool"));
    // Returns the first log line with the given start, or an empty string, so a missing line fails
    // the contains check below.
    const auto line = [&](const QString& AStart) {
        for (const QString& l : log)
            if (l.startsWith(AStart))
                return l;
        return QString();
    };
    EXPECT_TRUE(line(QStringLiteral("  ExifTool - Warning"))
                    .contains(QStringLiteral("XMP format error (no closing tag for tiff:Model)")));
    EXPECT_TRUE(
        line(QStringLiteral("  ExifTool - Error")).contains(DestFile(QStringLiteral("broken"))));
    EXPECT_EQ(job.SuccessCount(), 2); // good, and unclosed with its warning; broken passed over
    EXPECT_EQ(job.ErrorCount(), 0);
    // ExifTool copies tiff:Make into the EXIF Make tag and xmp:Rating into the XMP packet.
    EXPECT_EQ(ExifText(DestFile(QStringLiteral("good")), "Exif.Image.Make"), "Vantrel Camera");
    EXPECT_NE(XmpPacket(DestFile(QStringLiteral("good"))).find("Rating"), std::string::npos);
    // Packets are staged in "~xmptemp" under the destination, and after "Cleaning up ..." that
    // folder is gone.
    EXPECT_TRUE(log.contains(QStringLiteral("Cleaning up ...")));
    EXPECT_FALSE(QFile::exists(Dest + QStringLiteral("/~xmptemp")));
}

// Batch mode writes every JPEG first and then runs ExifTool once, so "Writing metadata ..."
// appears once, followed by ExifTool's summary of three files. A TIFF with the base name of IMG_2
// sits in the destination and must keep its bytes, so the batch may name only the JPEGs this run
// wrote.
TEST_F(PreviewsJob, ExifToolBatchWritesOnlyThisRunsJpegs) {
    QStringList names;
    for (int i = 1; i <= 3; ++i) {
        const TImage image = AddImage(QStringLiteral("IMG_%1").arg(i));
        Builder.AddXmp(image.Image, 4.0, QString::fromUtf8(PlainXmp));
        names << QStringLiteral("IMG_%1").arg(i);
    }
    // An original the user keeps in the destination, with the base name of an image.
    QDir().mkpath(Dest);
    const QString original = Dest + QStringLiteral("/IMG_2.tif");
    CopyFile(QStringLiteral(VANTREL_SAMPLES_DIR "/raw/metadata-only/exiftool_ExifTool.tif"),
             original);
    const QByteArray originalBytes = ReadBytes(original);
    // A temporary folder of this test's own, to see that the argument file is removed.
    const TTempDir temp;
    const QByteArray previousTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.Path().toUtf8());
    const auto& job = Run(true, ExifToolFolder(), true);
    // Restored right after the run and before any ASSERT, so a failing check cannot leave TMPDIR
    // changed for later tests; isNull tells an unset variable from an empty one.
    if (previousTemp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", previousTemp);

    const QStringList log = Sink.Log();
    const qsizetype writing = log.indexOf(QStringLiteral("Writing metadata ..."));
    ASSERT_GE(writing, 0);
    EXPECT_EQ(log.count(QStringLiteral("Writing metadata ...")), 1);
    // value returns an empty string past the end, so a missing summary line fails this compare
    // instead of reading out of range.
    EXPECT_EQ(log.value(writing + 1).trimmed(), QStringLiteral("3 image files updated"));
    EXPECT_EQ(log.last(), QStringLiteral("Cleaning up ..."));
    EXPECT_EQ(job.SuccessCount(), 3);
    EXPECT_EQ(job.Position(), 3); // three file-name changes for each file ExifTool rewrote
    for (const QString& name : names)
        EXPECT_EQ(ExifText(DestFile(name), "Exif.Image.Make"), "Vantrel Camera");
    EXPECT_EQ(ReadBytes(original), originalBytes);
    EXPECT_FALSE(QFile::exists(Dest + QStringLiteral("/~xmptemp")));
    // The redirected temporary folder must be empty after the run, hidden files included.
    EXPECT_EQ(QDir(temp.Path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// A catalog in WAL mode whose rows sit only in its "-wal" file, plus its preview and helper
// databases. All four files must have the same digests after the run, so the job may neither write
// to them nor fold the WAL into the catalog when it closes.
TEST_F(PreviewsJob, NeverWritesToTheCatalogOrItsCaches) {
    Builder.Close();
    const TTempDir walDir;
    const QString walCatalog = walDir.File(QStringLiteral("Main.lrcat"));
    {
        // Wal makes the builder use write-ahead logging, and CloseKeepingWal leaves the log file
        // behind instead of merging it.
        TCatalogBuilder wal(walCatalog, {.Wal = true});
        const int folder = wal.AddFolder(wal.AddRootFolder(QStringLiteral("/p/")), {});
        const int file = wal.AddFile(folder, QStringLiteral("IMG_1"), QStringLiteral("CR2"));
        wal.AddXmp(wal.AddImage(file, 2.0, QStringLiteral("AB")), 4.0, QString::fromUtf8(PlainXmp));
        TPreviewCacheBuilder(walCatalog).AddPreview(wal.IdGlobalOf(file), {MakeJpeg(32, 32)});
        THelperDatabaseBuilder(walCatalog).Add({QStringLiteral("IMG_1.CR2"), QStringLiteral("X")});
        wal.CloseKeepingWal();
    }
    const QStringList files = {walCatalog, walCatalog + QStringLiteral("-wal"),
                               walDir.File(QStringLiteral("Main Previews.lrdata/previews.db")),
                               walDir.File(QStringLiteral("Main Helper.lrdata/metadatahelper.db"))};
    QList<QByteArray> before;
    for (const QString& f : files)
        before << FileDigest(f);
    // The check proves little unless rows are really in the WAL, so the test stops when that file
    // is empty.
    ASSERT_GT(QFileInfo(files[1]).size(), 0) << "the WAL holds the catalog's rows";

    // Built by hand instead of through Run, because this catalog is not the fixture's. Metadata
    // extraction is left at the job's default, and one image is still written.
    TPreviewsExtractorThread job(Sink);
    job.SetCatalogFile(walCatalog);
    job.SetDestinationPath(Dest);
    job.SetExifToolFolder(NoExifTool.Path());
    job.start();
    ASSERT_TRUE(job.wait(QDeadlineTimer(60000)));
    EXPECT_EQ(job.SuccessCount(), 1);
    for (qsizetype i = 0; i < files.size(); ++i)
        EXPECT_EQ(FileDigest(files[i]), before[i]) << files[i].toStdString();
}

// Runs on a copy of a sample catalog with a one-section preview made for each file it lists. All
// four images are written, each with its catalog XMP, and the catalog's digest must not change.
TEST(PreviewsJobRealCatalog, ExtractsTheLightroom5CatalogWithItsXmp) {
    const TTempDir dir;
    const QString catalog = dir.File(QStringLiteral("test_catalog_1.lrcat"));
    CopyFile(QStringLiteral(VANTREL_SAMPLES_DIR "/lightroom5-catalog/test_catalog_1.lrcat"),
             catalog);
    QStringList baseNames;
    {
        // The model and the cache builder live in this block, so both are closed before the job
        // opens the catalog.
        const TLightroomCatalog model(catalog, EOpenMode::omReadOnly);
        TPreviewCacheBuilder cache(catalog);
        for (int i = 0; i < model.Files().Count(); ++i) {
            const TLrFileItem& file = model.Files().Item(i);
            cache.AddPreview(file.IdGlobal(), {MakeJpeg(64, 48, 80, unsigned(i))});
            baseNames << file.BaseName();
        }
    }
    // Taken after the block, so the comparison covers only what the job does.
    const QByteArray catalogBefore = FileDigest(catalog);
    const TTempDir noExifTool;
    TRecordingSink sink;
    TPreviewsExtractorThread job(sink);
    job.SetCatalogFile(catalog);
    job.SetDestinationPath(dir.File(QStringLiteral("out")));
    job.SetExifToolFolder(noExifTool.Path());
    job.start();
    ASSERT_TRUE(job.wait(QDeadlineTimer(60000)));

    EXPECT_EQ(job.SuccessCount(), 4);
    EXPECT_EQ(sink.Log().count(QStringLiteral("  Searching Metadata ... found: XMP")), 4);
    const QString nef = dir.File(QStringLiteral("out/_MAX7667.jpg"));
    EXPECT_NE(XmpPacket(nef).find("NIKON D700"), std::string::npos);
    EXPECT_EQ(ExifText(nef, "Exif.Image.Orientation"), "1");
    EXPECT_EQ(ExifText(nef, "Exif.Photo.DateTimeOriginal"), "2013:12:01 22:39:09");
    EXPECT_EQ(FileDigest(catalog), catalogBefore);
    // The count ties the four expected successes to the four files the model listed.
    EXPECT_EQ(baseNames.size(), 4);
}

namespace {

// An "exiftool" in AFolder that runs the shell text ABody; returns AFolder.
QString WriteFakeExifTool(const QString& AFolder, const QByteArray& ABody) {
    // Writes ABody as an "exiftool" script in AFolder, readable, writable and executable by its
    // owner only, so the job finds and starts it like the real tool. Tests give it a missing
    // interpreter or a body that kills itself.
    QDir().mkpath(AFolder);
    const QString script = AFolder + QStringLiteral("/exiftool");
    WriteBytes(script, ABody);
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return AFolder;
}

bool HasCatalogXmp(const QString& AJpeg) {
    // True when EXIF Make holds PlainXmp's tiff:Make value, which ExifTool copies over, so it
    // shows that a JPEG received the catalog's packet.
    return ExifText(AJpeg, "Exif.Image.Make") == "Vantrel Camera";
}

} // namespace

// Three of the five names hold a control character: CR LF, a tab or DEL. Each is refused before
// anything is written and counted as an error, while IMG_1 and IMG_2 get their packets from one
// ExifTool batch. The CR LF name carries text shaped like an extra option on a line of its own,
// which matters for an argument file read one argument per line.
TEST_F(PreviewsJob, ANameWithAControlCharacterIsRefusedAndCannotSteerExifTool) {
    int evil = 0;
    for (const QString& name :
         {QStringLiteral("IMG_1"), QStringLiteral("x\r\n-Directory=escaped\r\ny"),
          QStringLiteral("tab\there"), QStringLiteral("del\x7fhere"), QStringLiteral("IMG_2")}) {
        const TImage image = AddImage(name);
        Builder.AddXmp(image.Image, 4.0, QString::fromUtf8(PlainXmp));
        // Only the CR LF name's file id is kept, to build its expected error line, where the
        // control characters appear written out as \r and \n.
        if (name.contains(u'\n'))
            evil = image.File;
    }
    const auto& job = Run(true, ExifToolFolder(), true);

    EXPECT_TRUE(Sink.Log().contains(
        QStringLiteral("Extract Error: The name \"x\\r\\n-Directory=escaped\\r\\ny\" of image %1 "
                       "is not a plain file name; nothing written")
            .arg(evil)));
    EXPECT_EQ(job.ErrorCount(), 3);
    EXPECT_EQ(job.SuccessCount(), 2);
    // Nothing was moved: both JPEGs are where they were written, with their metadata.
    EXPECT_EQ(QDir(Dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"IMG_1.jpg", "IMG_2.jpg"}));
    EXPECT_TRUE(HasCatalogXmp(DestFile(QStringLiteral("IMG_1"))));
    EXPECT_TRUE(HasCatalogXmp(DestFile(QStringLiteral("IMG_2"))));
    // No "escaped" entry may appear, neither beside the tool nor in the test folder, so the option
    // text in the name had no effect.
    EXPECT_FALSE(QFileInfo::exists(ExifToolDir.File(QStringLiteral("escaped"))));
    EXPECT_FALSE(QFileInfo::exists(Dir.File(QStringLiteral("escaped"))));
}

// Both images must get their packet in every destination and in both modes, whatever the path
// holds: printf-style percent sequences, double quotes, an apostrophe, non-ASCII letters or a
// leading dash. The image name "P2_50%e" adds a percent sequence to the file name itself. Each of
// the eight runs uses its own Dest.
TEST_F(PreviewsJob, ExifToolTakesEveryPathLiterally) {
    for (const QString& name : {QStringLiteral("IMG_1"), QStringLiteral("P2_50%e")})
        Builder.AddXmp(AddImage(name).Image, 4.0, QString::fromUtf8(PlainXmp));
    const QString exifTool = ExifToolFolder();
    const QString previous = QDir::currentPath();
    // The "-dest" folders stay relative, so the path ExifTool is given starts with a dash; the
    // other folders are made absolute under Dir.
    ASSERT_TRUE(QDir::setCurrent(Dir.Path())); // for the relative destination
    for (const QString& folder : {QStringLiteral("out%d"), QStringLiteral("my \"pics\" %f's"),
                                  QStringLiteral("Ünïcødé %-2.1e"), QStringLiteral("-dest")})
        for (const bool batch : {true, false}) {
            Dest = folder + (batch ? QStringLiteral(" batch") : QStringLiteral(" single"));
            if (!Dest.startsWith(u'-'))
                Dest = Dir.File(Dest);
            const auto& job = Run(true, exifTool, batch);
            // Resolves the relative dash folders against Dir, the current folder during the run,
            // and returns absolute paths unchanged.
            const QString where = QDir(Dir.Path()).absoluteFilePath(Dest);
            for (const QString& name : {QStringLiteral("IMG_1"), QStringLiteral("P2_50%e")})
                EXPECT_TRUE(HasCatalogXmp(where + u'/' + name + QStringLiteral(".jpg")))
                    << where.toStdString() << " " << name.toStdString();
            EXPECT_EQ(job.SuccessCount(), 2) << where.toStdString();
            EXPECT_FALSE(job.Failed()) << job.FailureReason().toStdString();
            EXPECT_FALSE(QFileInfo::exists(where + QStringLiteral("/~xmptemp")));
        }
    // Only EXPECTs lie between the setCurrent above and here, so a failing check still reaches
    // this restore.
    QDir::setCurrent(previous);
}

// Six runs over a good and a broken image: a tool that cannot start and one that kills itself,
// each in batch and single mode, then the real ExifTool in both modes. Every case fails with a
// reason counting the images left without metadata, keeps ErrorCount at zero and leaves no
// "~xmptemp". Batch mode counts both JPEGs as extracted before the tool runs; in single mode an
// image counts only once its metadata went in, hence 0 and 1.
TEST_F(PreviewsJob, ImagesExifToolLeftWithoutMetadataMakeTheRunFail) {
    const TImage good = AddImage(QStringLiteral("good"));
    Builder.AddXmp(good.Image, 4.0, QString::fromUtf8(PlainXmp));
    const TImage broken = AddImage(QStringLiteral("broken"));
    Builder.AddXmp(broken.Image, 4.0, QString::fromUtf8(PlainXmp));
    WriteBytes(Cache.PreviewPath(broken.IdGlobal), LrprevBytes({MakeFiller(4000, 9)}));
    const TTempDir tools;
    const QString real = ExifToolFolder();
    // The first line names an interpreter that does not exist, so starting the script fails.
    const QString unstartable =
        WriteFakeExifTool(tools.File(QStringLiteral("unstartable")), "#!/no/such/shell\n");
    // The script sends TERM to its own shell, so the process ends by a signal instead of exiting.
    const QString killed =
        WriteFakeExifTool(tools.File(QStringLiteral("killed")), "#!/bin/sh\nkill -TERM $$\n");
    const QString twoMissing = QStringLiteral("2 images did not get their metadata");
    const QString oneMissing = QStringLiteral("1 image did not get its metadata");
    const QString failed = QStringLiteral("  EXIF Error: running ExifTool failed");
    const QString stopped = QStringLiteral("  EXIF Error: ExifTool was stopped before it finished");
    const struct {
        QString Tool;
        bool Batch;
        QString Text; // what the log tells; %DEST% stands for the destination
        int Extracted;
        QString Reason;
    } cases[] = {
        {unstartable, true, failed, 2, twoMissing},
        {unstartable, false, failed, 0, twoMissing},
        {killed, true, stopped, 2, twoMissing},
        {killed, false, stopped, 0, twoMissing},
        {real, true, QStringLiteral("1 files weren't updated due to errors"), 2, oneMissing},
        {real, false, QStringLiteral("  ExifTool - Error: Not a valid JPG - %DEST%/broken.jpg"), 1,
         oneMissing},
    };
    int run = 0;
    for (const auto& c : cases) {
        // A new destination for each case, "out1" to "out6", so no run skips a JPEG an earlier
        // case wrote.
        Dest = Dir.File(QStringLiteral("out%1").arg(++run));
        const auto& job = Run(true, c.Tool, c.Batch);
        const QString text = QString(c.Text).replace(QStringLiteral("%DEST%"), Dest);
        bool told = false;
        // Matched as a substring, since log lines carry indentation and the tool's own wording
        // around the expected text.
        for (const QString& entry : Sink.Log())
            told |= entry.contains(text);
        EXPECT_TRUE(told) << run << " " << text.toStdString();
        EXPECT_EQ(job.SuccessCount(), c.Extracted) << run; // the counts stay as they were
        EXPECT_EQ(job.ErrorCount(), 0) << run;
        EXPECT_TRUE(job.Failed()) << run;
        EXPECT_EQ(job.FailureReason(), c.Reason) << run;
        EXPECT_FALSE(QFileInfo::exists(Dest + QStringLiteral("/~xmptemp"))) << run;
    }
}

// The helper database is 4096 filler bytes, which SQLite refuses as not a database. The job warns
// and goes on, once with metadata and once without, and both runs write the JPEG and end without
// failure.
TEST_F(PreviewsJob, AHelperDatabaseThatCannotBeReadIsLeftOutWithAWarning) {
    AddImage(QStringLiteral("IMG_1"), QStringLiteral("CR2"), QStringLiteral("BC"));
    const QString helper = Dir.File(QStringLiteral("My Catalog Helper.lrdata/metadatahelper.db"));
    QDir().mkpath(QFileInfo(helper).path());
    WriteBytes(helper, MakeFiller(4096, 3));
    const QString warning =
        QStringLiteral("Warning: Going on without the helper database: Could not open "
                       "database \"%1\": file is not a database")
            .arg(helper);
    // Each run gets its own Dest, so the second run does not skip the first run's JPEG.
    for (const bool metadata : {true, false}) {
        Dest = Dir.File(metadata ? QStringLiteral("with") : QStringLiteral("without"));
        const auto& job = Run(metadata);
        EXPECT_EQ(job.SuccessCount(), 1) << metadata;
        EXPECT_FALSE(job.Failed()) << job.FailureReason().toStdString();
        EXPECT_TRUE(Sink.Log().contains(QStringLiteral("Destination: ") + Dest));
        EXPECT_TRUE(QFile::exists(DestFile(QStringLiteral("IMG_1"))));
    }
    // Said once, where it is read: a run without metadata does not need it.
    EXPECT_EQ(Sink.Log().count(warning), 1);
    // With the helper left out, the catalog orientation "BC" still reaches the JPEG as EXIF 6.
    EXPECT_EQ(ExifText(Dir.File(QStringLiteral("with/IMG_1.jpg")), "Exif.Image.Orientation"), "6");
}

// Only "IMG_9.jpg_exiftool_tmp" is removed and reported, even in a run without metadata. Every
// near match is kept: an upper-case ".JPG" base, a ".tif" base, a name with nothing before ".jpg",
// an unrelated file, and a folder and a symbolic link carrying the suffix.
TEST_F(PreviewsJob, RemovesOnlyExifToolsOwnLeftovers) {
    AddImage(QStringLiteral("IMG_1"));
    QDir().mkpath(Dest);
    const QString leftover = Dest + QStringLiteral("/IMG_9.jpg_exiftool_tmp");
    WriteBytes(leftover, "half written");
    const QStringList kept = {QStringLiteral("IMG_8.JPG_exiftool_tmp"),
                              QStringLiteral("IMG_7.tif_exiftool_tmp"),
                              QStringLiteral(".jpg_exiftool_tmp"), QStringLiteral("notes.txt")};
    for (const QString& name : kept)
        WriteBytes(Dest + u'/' + name, "mine");
    QDir().mkpath(Dest + QStringLiteral("/folder.jpg_exiftool_tmp"));
    QFile::link(Dest + QStringLiteral("/notes.txt"),
                Dest + QStringLiteral("/link.jpg_exiftool_tmp"));
    const auto& job = Run(false);

    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_FALSE(QFileInfo::exists(leftover));
    EXPECT_TRUE(Sink.Log().contains(
        QStringLiteral("Removed \"%1\", left behind by an ExifTool run that was stopped")
            .arg(leftover)));
    // exists follows a link to its target, so isSymLink also accepts the link entry itself.
    for (const QString& name : kept + QStringList{QStringLiteral("folder.jpg_exiftool_tmp"),
                                                  QStringLiteral("link.jpg_exiftool_tmp")})
        EXPECT_TRUE(QFileInfo(Dest + u'/' + name).exists() ||
                    QFileInfo(Dest + u'/' + name).isSymLink())
            << name.toStdString();
}

// The fake tool takes its fourth argument as the argument file and strips CR from each line. For
// every line ending in ".jpg" it creates "<line>_exiftool_tmp", then kills itself. The job must
// log and remove both leftovers, report both images as lacking metadata, and leave only the two
// JPEGs.
TEST_F(PreviewsJob, ABatchThatIsStoppedLeavesNoExifToolTemporaryFiles) {
    for (const QString& name : {QStringLiteral("IMG_1"), QStringLiteral("IMG_2")})
        Builder.AddXmp(AddImage(name).Image, 4.0, QString::fromUtf8(PlainXmp));
    // Starts rewriting every JPEG of the argument file as ExifTool does, then is killed.
    const QString tool = WriteFakeExifTool(
        ExifToolDir.File(QStringLiteral("stopping")),
        "#!/bin/sh\ntr -d '\\r' < \"$4\" | while read -r line; do\n"
        "  case \"$line\" in *.jpg) echo x > \"${line}_exiftool_tmp\";; esac\ndone\n"
        "kill -TERM $$\n");
    const auto& job = Run(true, tool, true);
    EXPECT_EQ(job.FailureReason(), QStringLiteral("2 images did not get their metadata"));
    for (const QString& name : {QStringLiteral("IMG_1"), QStringLiteral("IMG_2")})
        EXPECT_TRUE(Sink.Log().contains(
            QStringLiteral("Removed \"%1_exiftool_tmp\", left behind by an ExifTool run that was "
                           "stopped")
                .arg(DestFile(name))));
    EXPECT_EQ(QDir(Dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"IMG_1.jpg", "IMG_2.jpg"}));
}

// "~xmptemp" already holds the user's files, one of them named like an image's packet. A run
// without metadata must neither write there nor clean up. The ExifTool run then cannot use
// "IMG_2.xmp": it reports an error naming that file, gives IMG_2 no metadata, and when cleaning up
// removes only what it wrote, so both user files keep their bytes.
TEST_F(PreviewsJob, TheTemporaryFolderKeepsEveryFileThisRunDidNotWrite) {
    for (const QString& name : {QStringLiteral("IMG_1"), QStringLiteral("IMG_2")})
        Builder.AddXmp(AddImage(name).Image, 4.0, QString::fromUtf8(PlainXmp));
    const QString temp = Dest + QStringLiteral("/~xmptemp");
    QDir().mkpath(temp);
    WriteBytes(temp + QStringLiteral("/mine.xmp"), "my own");
    WriteBytes(temp + QStringLiteral("/IMG_2.xmp"), "mine too");

    // A run that writes nothing there leaves the folder alone.
    Run(false);
    EXPECT_FALSE(Sink.Log().contains(QStringLiteral("Cleaning up ...")));
    EXPECT_EQ(QDir(temp).entryList(QDir::Files), QStringList({"IMG_2.xmp", "mine.xmp"}));
    // The JPEGs are removed so the second run writes both again instead of skipping them.
    for (const QString& name : {QStringLiteral("IMG_1"), QStringLiteral("IMG_2")})
        QFile::remove(DestFile(name));

    const auto& job = Run(true, ExifToolFolder(), true);
    EXPECT_TRUE(HasCatalogXmp(DestFile(QStringLiteral("IMG_1"))));
    EXPECT_FALSE(HasCatalogXmp(DestFile(QStringLiteral("IMG_2"))));
    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_EQ(job.ErrorCount(), 1); // the name in the temporary folder was taken
    bool clash = false;
    for (const QString& line : Sink.Log())
        clash |= line.startsWith(QStringLiteral("EXIF Error: ")) &&
                 line.contains(temp + QStringLiteral("/IMG_2.xmp"));
    EXPECT_TRUE(clash);
    EXPECT_EQ(Sink.Log().last(), QStringLiteral("Cleaning up ..."));
    EXPECT_EQ(QDir(temp).entryList(QDir::Files | QDir::Hidden),
              QStringList({"IMG_2.xmp", "mine.xmp"}));
    EXPECT_EQ(ReadBytes(temp + QStringLiteral("/mine.xmp")), QByteArray("my own"));
    EXPECT_EQ(ReadBytes(temp + QStringLiteral("/IMG_2.xmp")), QByteArray("mine too"));
}

// Each image of a file, master and virtual copies, gets the preview of its own develop digest,
// whatever the order of the cache's rows, and its own metadata.
TEST_F(PreviewsJob, EveryVirtualCopyIsExtractedWithItsOwnPreviewAndRating) {
    // The master is added without a preview so that its preview can be added later, after the
    // copies' previews. A named copy gets its name in parentheses, unnamed copies are numbered
    // "Copy 1" and "Copy 2", and the slash in "crop 2/3" becomes an underscore. The second unnamed
    // copy has a digest but no preview row, so it is logged as invalid and not written, while
    // progress still counts all five images.
    TImage master = AddImage(QStringLiteral("IMG_0001"), QStringLiteral("CR2"), {}, false);
    Builder.AddXmp(master.Image, 4.0, RatedXmp(3));
    const TImage named = AddCopy(master, QStringLiteral("B&W"), 5);
    Builder.AddXmp(named.Image, 4.0, RatedXmp(5));
    const TImage first = AddCopy(master, {}, 1);
    Builder.AddXmp(first.Image, 4.0, RatedXmp(1));
    const TImage slashed = AddCopy(master, QStringLiteral("crop 2/3"), 2);
    AddCopy(master, {}, 4, false); // the second unnamed copy, without a preview
    // The master's row comes last: the first row of the uuid is a copy's.
    const QString masterDigest = TPreviewCacheBuilder::DigestOf(master.IdGlobal);
    Builder.AddDevelopSettings(master.Image, masterDigest);
    Cache.AddPreview(master.IdGlobal, masterDigest, {MakeFiller(300), master.Jpeg});
    const auto& job = Run(true);

    const struct {
        const char* Name;
        const TImage& Image;
        const char* Rating; // the catalog's, with or without an XMP of its own
    } cases[] = {{"IMG_0001", master, "3"},
                 {"IMG_0001 (B&W)", named, "5"},
                 {"IMG_0001 (Copy 1)", first, "1"},
                 {"IMG_0001 (crop 2_3)", slashed, "2"}};
    for (const auto& c : cases) {
        const QString file = DestFile(QString::fromUtf8(c.Name));
        // Metadata go in front of the image data, which stay the preview's own bytes.
        const QByteArray bytes = ReadBytes(file);
        EXPECT_TRUE(bytes.endsWith(c.Image.Jpeg.mid(c.Image.Jpeg.indexOf("\xFF\xDB")))) << c.Name;
        auto image = Exiv2::ImageFactory::open(file.toStdString());
        image->readMetadata();
        const auto rating = image->xmpData().findKey(Exiv2::XmpKey("Xmp.xmp.Rating"));
        EXPECT_EQ(rating == image->xmpData().end() ? std::string() : rating->toString(), c.Rating)
            << c.Name;
    }
    const QStringList log = Sink.Log();
    EXPECT_TRUE(log.contains(QStringLiteral("Extracting preview for \"IMG_0001.CR2 (B&W)\" ...")));
    EXPECT_TRUE(log.contains(QStringLiteral("Digest for IMG_0001.CR2 (Copy 2) is invalid")));
    EXPECT_FALSE(QFile::exists(DestFile(QStringLiteral("IMG_0001 (Copy 2)"))));
    EXPECT_EQ(job.SuccessCount(), 4);
    EXPECT_EQ(Sink.ProgressMax(), 5);
}

// Without develop digests a copy's preview cannot be told from its master's: the file is
// extracted once, from its first cache row, and the log says what was left out.
TEST_F(PreviewsJob, ACatalogWithoutDevelopDigestsKeepsTheFirstRowAndSaysSo) {
    // Runs twice: once with no develop settings table, once with an old table lacking the digest
    // column. The file has a master and a "Warm" copy, and two preview rows under its uuid. The
    // row added first, keyed by a digest of the id plus "c", is the one written.
    for (const bool withTable : {false, true}) {
        SCOPED_TRACE(withTable);
        // Each pass gets its own TTempDir, so each catalog and each destination start empty.
        TTempDir dir;
        const QString catalog = dir.File(QStringLiteral("Old.lrcat"));
        TCatalogBuilder builder(catalog);
        TPreviewCacheBuilder cache(catalog);
        if (withTable) // an old table without the digest column
            builder.Exec(QStringLiteral(
                "CREATE TABLE Adobe_imageDevelopSettings (id_local INTEGER PRIMARY KEY, "
                "image INTEGER, text)"));
        const int file = builder.AddFile(
            builder.AddFolder(builder.AddRootFolder(QStringLiteral("/p/")), QString()),
            QStringLiteral("IMG_0001"), QStringLiteral("NEF"));
        const int master = builder.AddImage(file, 2);
        builder.AddVirtualCopy(master, QStringLiteral("Warm"), 4);
        const QString id = builder.IdGlobalOf(file);
        const QByteArray firstRow = MakeJpeg(40, 30, 85, 7);
        cache.AddPreview(id, TPreviewCacheBuilder::DigestOf(id + QStringLiteral("c")), {firstRow});
        cache.AddPreview(id, TPreviewCacheBuilder::DigestOf(id), {MakeJpeg(50, 30, 85, 8)});
        builder.Close();
        TRecordingSink sink;
        TPreviewsExtractorThread job(sink);
        job.SetCatalogFile(catalog);
        job.SetExifToolFolder(NoExifTool.Path());
        const QString dest = dir.File(QStringLiteral("out"));
        job.SetDestinationPath(dest);
        job.SetExtractMetadata(false);
        job.start();
        ASSERT_TRUE(job.wait(QDeadlineTimer(120000)));

        EXPECT_EQ(QDir(dest).entryList(QDir::Files), QStringList({"IMG_0001.jpg"}));
        EXPECT_EQ(ReadBytes(dest + QStringLiteral("/IMG_0001.jpg")), firstRow);
        EXPECT_EQ(sink.Log().last(),
                  QStringLiteral("Warning: 1 virtual copy was not extracted: the catalog does "
                                 "not tell its preview from its master's"));
        EXPECT_EQ(job.SuccessCount(), 1);
    }
}

// In one folder a name an image before it took gives the next image a number, by catalog
// order alone: a rerun gives each image its name again and skips what it wrote.
TEST_F(PreviewsJob, RepeatedNamesAreNumberedInCatalogOrderAndARerunFindsThem) {
    // Four images for one flat destination: IMG_0001.CR2 here and in another folder, img_0001.JPG
    // and "IMG_0001 (2).TIF". In catalog order: a takes IMG_0001; b finds that taken and gets
    // "IMG_0001 (2)"; c clashes despite the letter case and gets "(3)", keeping its own case. The
    // TIF's own name is by then b's, so it becomes "IMG_0001 (2) (2)".
    const TImage a = AddImage(QStringLiteral("IMG_0001"));
    const int otherFolder = Builder.AddFolder(Builder.AddRootFolder(QStringLiteral("/card2/")),
                                              QStringLiteral("DCIM/100CANON/"));
    const int bFile =
        Builder.AddFile(otherFolder, QStringLiteral("IMG_0001"), QStringLiteral("CR2"));
    Builder.AddImage(bFile, 1);
    const QByteArray b = MakeJpeg(70, 50, 85, 42);
    Cache.AddPreview(Builder.IdGlobalOf(bFile), {b});
    const TImage c = AddImage(QStringLiteral("img_0001"), QStringLiteral("JPG")); // letter case
    const TImage taken = AddImage(QStringLiteral("IMG_0001 (2)"), QStringLiteral("TIF"));
    Run(false);

    EXPECT_EQ(ReadBytes(DestFile(QStringLiteral("IMG_0001"))), a.Jpeg);
    EXPECT_EQ(ReadBytes(DestFile(QStringLiteral("IMG_0001 (2)"))), b);
    EXPECT_EQ(ReadBytes(DestFile(QStringLiteral("img_0001 (3)"))), c.Jpeg);
    EXPECT_EQ(ReadBytes(DestFile(QStringLiteral("IMG_0001 (2) (2)"))), taken.Jpeg);
    EXPECT_EQ(Job->SuccessCount(), 4);
    EXPECT_EQ(Job->SkipCount(), 0);
    EXPECT_TRUE(Sink.Log().contains(
        QStringLiteral("Extracting preview for \"img_0001.JPG\" as \"img_0001 (3).jpg\" ...")));

    // One JPEG gone: the rerun writes the same image under the same name, skips the others.
    QFile::remove(DestFile(QStringLiteral("IMG_0001 (2)")));
    Run(false);
    EXPECT_EQ(ReadBytes(DestFile(QStringLiteral("IMG_0001 (2)"))), b);
    EXPECT_EQ(Job->SuccessCount(), 1);
    EXPECT_EQ(Job->SkipCount(), 3);
    // Still four files: the rerun adds no further numbered name.
    EXPECT_EQ(QDir(Dest).entryList(QDir::Files).size(), 4);
}

// The folder tree of the catalog below the destination; ExifTool finds each JPEG's XMP in the
// JPEG's own folder and every temporary folder goes again.
TEST_F(PreviewsJob, KeepFoldersRebuildsTheTreeAndExifToolFollows) {
    // With KeepFolders each JPEG goes under the last name of its root followed by the folder path,
    // so "/media/card/" with "2020/Trip/" gives "card/2020/Trip", and an empty path gives "card".
    // A folder path containing ".." is refused and nothing is written for it. Same base names in
    // different folders get no number, and the master's expected rating is the catalog's 3, not
    // its packet's 2.
    const TImage a = AddImage(QStringLiteral("IMG_0001"));
    Builder.AddXmp(a.Image, 4.0, RatedXmp(2));
    const int card = Builder.AddRootFolder(QStringLiteral("/media/card/"));
    const struct {
        const char* Path;
        const char* Base;
        int Rating;
    } others[] = {{"2020/Trip/", "IMG_0001", 4}, {"", "IMG_0002", 5}, {"../up/", "evil", 1}};
    QList<QByteArray> jpegs;
    QList<int> files;
    for (const auto& o : others) {
        const int file = Builder.AddFile(Builder.AddFolder(card, QString::fromUtf8(o.Path)),
                                         QString::fromUtf8(o.Base), QStringLiteral("CR2"));
        Builder.AddXmp(Builder.AddImage(file, o.Rating), 4.0, RatedXmp(o.Rating));
        files << file;
        jpegs << MakeJpeg(64, 48, 85, unsigned(file));
        Cache.AddPreview(Builder.IdGlobalOf(file), {jpegs.last()});
    }
    const TImage copy = AddCopy(a, QStringLiteral("Square"), 1);
    Builder.AddXmp(copy.Image, 4.0, RatedXmp(1));
    Builder.AddDevelopSettings(a.Image, TPreviewCacheBuilder::DigestOf(a.IdGlobal));
    const auto& job = Run(true, ExifToolFolder(), true, true);

    const struct {
        QString Path;
        const char* Rating;
    } expected[] = {{Dest + QStringLiteral("/photos/2019/IMG_0001.jpg"), "3"}, // the catalog's
                    {Dest + QStringLiteral("/photos/2019/IMG_0001 (Square).jpg"), "1"},
                    {Dest + QStringLiteral("/card/2020/Trip/IMG_0001.jpg"), "4"},
                    {Dest + QStringLiteral("/card/IMG_0002.jpg"), "5"}};
    for (const auto& e : expected) {
        ASSERT_TRUE(QFile::exists(e.Path)) << e.Path.toStdString();
        auto image = Exiv2::ImageFactory::open(e.Path.toStdString());
        image->readMetadata();
        const auto rating = image->xmpData().findKey(Exiv2::XmpKey("Xmp.xmp.Rating"));
        ASSERT_NE(rating, image->xmpData().end()) << e.Path.toStdString();
        EXPECT_EQ(rating->toString(), e.Rating) << e.Path.toStdString();
    }
    // expected[3] is card/IMG_0002, whose preview is jpegs[1], the second entry of others; its
    // image data must stay the preview's own.
    EXPECT_TRUE(ReadBytes(expected[3].Path).endsWith(jpegs[1].mid(jpegs[1].indexOf("\xFF\xDB"))));
    EXPECT_TRUE(Sink.Log().contains(QStringLiteral("Extract Error: The folder name \"..\" of "
                                                   "image %1 is not a plain file name; nothing "
                                                   "written")
                                        .arg(files[2])));
    EXPECT_EQ(job.SuccessCount(), 4);
    EXPECT_EQ(job.ErrorCount(), 1);
    // Nothing but the tree: no temporary folder left, nothing outside the destination.
    QStringList all;
    // Walks the whole tree with paths relative to Dest and sorts them, so the order of the walk
    // does not matter.
    QDirIterator it(Dest, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        all << it.next().mid(Dest.size() + 1);
    all.sort();
    EXPECT_EQ(all,
              QStringList({"card", "card/2020", "card/2020/Trip", "card/2020/Trip/IMG_0001.jpg",
                           "card/IMG_0002.jpg", "photos", "photos/2019",
                           "photos/2019/IMG_0001 (Square).jpg", "photos/2019/IMG_0001.jpg"}));
    // The ".." folder must not have created "up" beside the destination.
    EXPECT_FALSE(QFile::exists(Dir.File(QStringLiteral("up"))));
}

namespace {

// What ExifTool reads from AFile (-j -n: numbers as they are stored), keyed by tag name.
QJsonObject ExifToolTags(const QString& AFile) {
    // Runs the ExifTool at /usr/bin and returns the first object of its JSON array. On a timeout,
    // or on output that is not a JSON array, the object is empty, so every value lookup reads as
    // undefined and the numeric checks see 0.
    QProcess process;
    process.start(QStringLiteral("/usr/bin/exiftool"),
                  {QStringLiteral("-j"), QStringLiteral("-n"), AFile});
    if (!process.waitForFinished(120000))
        return {};
    return QJsonDocument::fromJson(process.readAllStandardOutput()).array().at(0).toObject();
}

std::string XmpText(const QString& APath, const char* AKey) {
    auto image = Exiv2::ImageFactory::open(APath.toStdString());
    image->readMetadata();
    const auto it = image->xmpData().findKey(Exiv2::XmpKey(AKey));
    return it == image->xmpData().end() ? std::string("<none>") : it->toString();
}

// A harvested packet as Lightroom keeps it: the original's size and values the user changed
// since.
const QString HarvestedXmp = QStringLiteral(
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" "
    "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmp:Rating=\"1\" tiff:Make=\"Vantrel Camera\" tiff:ImageWidth=\"6000\" "
    "tiff:ImageLength=\"4000\" exif:PixelXDimension=\"6000\" exif:PixelYDimension=\"4000\">"
    "<dc:subject><rdf:Bag><rdf:li>Old</rdf:li></rdf:Bag></dc:subject></rdf:Description>"
    "</rdf:RDF></x:xmpmeta>");

// ExifTool false makes Run get an empty folder and so use the native writer; Batch matters only
// with ExifTool; Name becomes the suffix of the test's name.
struct TWriterCase {
    const char* Name;
    bool ExifTool;
    bool Batch;
};

// Reuses PreviewsJob's fixture unchanged and adds the writer case as its parameter.
class PreviewsJobCatalogWork : public PreviewsJob,
                               public testing::WithParamInterface<TWriterCase> {};

} // namespace

// Whichever writer puts the metadata in, the JPEG carries what the catalog says of each image,
// a virtual copy its own, and the preview's own pixel size.
TEST_P(PreviewsJobCatalogWork, TheCatalogsWorkIsInEveryJpeg) {
    TCatalogWorkBuilder work(Builder);
    const TImage master = AddImage(QStringLiteral("IMG_0001")); // rated 3, 96 x 64
    Builder.AddXmp(master.Image, 4.0, HarvestedXmp);
    work.SetColorLabel(master.Image, QStringLiteral("Red"));
    work.SetPick(master.Image, 1);
    work.SetIptc(master.Image, QStringLiteral("Quay at dawn"), QStringLiteral("(c) Ann"));
    work.Tag(master.Image,
             {QStringLiteral("Places"), QStringLiteral("France"), QStringLiteral("Paris")});
    work.Tag(master.Image, {QStringLiteral("sunrise")});
    work.SetGps(master.Image, 48.8583, -2.5);
    Builder.AddDevelopSettings(master.Image, TPreviewCacheBuilder::DigestOf(master.IdGlobal));
    const TImage copy = AddCopy(master, QStringLiteral("Warm"), 5); // 80 x 48, no packet
    work.Tag(copy.Image, {QStringLiteral("Warm tones")});
    work.SetColorLabel(copy.Image, QStringLiteral("Green"));
    const TImage rejected = AddImage(QStringLiteral("IMG_0002"));
    work.SetPick(rejected.Image, -1);
    const auto& job =
        Run(true, GetParam().ExifTool ? ExifToolFolder() : QString(), GetParam().Batch);
    // The joined log is attached to the failure, so a wrong count shows what the job said.
    ASSERT_EQ(job.SuccessCount(), 3) << Sink.Log().join(u'\n').toStdString();
    EXPECT_EQ(job.ErrorCount(), 0);

    const QString m = DestFile(QStringLiteral("IMG_0001"));
    EXPECT_EQ(XmpText(m, "Xmp.xmp.Rating"), "3");
    // A pick of 1 is written as PickLabel 3; the rejected image below, with pick -1, gets Rating
    // -1 and PickLabel 1.
    EXPECT_EQ(XmpText(m, "Xmp.digiKam.PickLabel"), "3");
    EXPECT_EQ(XmpText(m, "Xmp.xmp.Label"), "Red");
    EXPECT_EQ(XmpText(m, "Xmp.dc.description"), "lang=\"x-default\" Quay at dawn");
    EXPECT_EQ(XmpText(m, "Xmp.dc.rights"), "lang=\"x-default\" (c) Ann");
    // The keyword path Places, France, Paris yields three flat subjects and one hierarchical
    // subject joined with "|"; "sunrise" stays a single entry in both.
    EXPECT_EQ(XmpText(m, "Xmp.dc.subject"), "Places, France, Paris, sunrise");
    EXPECT_EQ(XmpText(m, "Xmp.lr.hierarchicalSubject"), "Places|France|Paris, sunrise");
    // 96 x 64 is the preview's own size, replacing the 6000 x 4000 of the harvested packet.
    EXPECT_EQ(XmpText(m, "Xmp.tiff.ImageWidth"), "96");
    EXPECT_EQ(XmpText(m, "Xmp.tiff.ImageLength"), "64");

    // The same file read through ExifTool, as a second reader, including GPS and the EXIF image
    // sizes.
    const QJsonObject tags = ExifToolTags(m);
    EXPECT_EQ(tags.value(QStringLiteral("Rating")).toInt(), 3);
    EXPECT_EQ(tags.value(QStringLiteral("Label")).toString(), QStringLiteral("Red"));
    EXPECT_EQ(tags.value(QStringLiteral("Description")).toString(), QStringLiteral("Quay at dawn"));
    EXPECT_EQ(tags.value(QStringLiteral("Rights")).toString(), QStringLiteral("(c) Ann"));
    EXPECT_EQ(tags.value(QStringLiteral("Subject")).toArray(),
              QJsonArray({"Places", "France", "Paris", "sunrise"}));
    EXPECT_EQ(tags.value(QStringLiteral("HierarchicalSubject")).toArray(),
              QJsonArray({"Places|France|Paris", "sunrise"}));
    EXPECT_NEAR(tags.value(QStringLiteral("GPSLatitude")).toDouble(), 48.8583, 1e-5);
    EXPECT_NEAR(tags.value(QStringLiteral("GPSLongitude")).toDouble(), -2.5, 1e-5);
    EXPECT_EQ(tags.value(QStringLiteral("ExifImageWidth")).toInt(), 96);
    EXPECT_EQ(tags.value(QStringLiteral("ExifImageHeight")).toInt(), 64);
    // The catalog sets no Make here, so this one comes through from the harvested packet.
    EXPECT_EQ(tags.value(QStringLiteral("Make")).toString(), QStringLiteral("Vantrel Camera"));

    // The copy has no packet of its own: its rating, label and keyword are its own, and neither
    // the master's caption nor its GPS reaches it.
    const QJsonObject copyTags = ExifToolTags(DestFile(QStringLiteral("IMG_0001 (Warm)")));
    EXPECT_EQ(copyTags.value(QStringLiteral("Rating")).toInt(), 5);
    EXPECT_EQ(copyTags.value(QStringLiteral("Label")).toString(), QStringLiteral("Green"));
    // A single keyword comes back from ExifTool as a plain string rather than an array.
    EXPECT_EQ(copyTags.value(QStringLiteral("Subject")).toString(), QStringLiteral("Warm tones"));
    EXPECT_FALSE(copyTags.contains(QStringLiteral("Description")));
    EXPECT_FALSE(copyTags.contains(QStringLiteral("GPSLatitude")));

    const QJsonObject rejectedTags = ExifToolTags(DestFile(QStringLiteral("IMG_0002")));
    EXPECT_EQ(rejectedTags.value(QStringLiteral("Rating")).toInt(), -1);
    EXPECT_EQ(rejectedTags.value(QStringLiteral("PickLabel")).toInt(), 1);
}

// Each writer gets its own instance of the test, named by the case's Name.
INSTANTIATE_TEST_SUITE_P(Writers, PreviewsJobCatalogWork,
                         testing::Values(TWriterCase{"native", false, false},
                                         TWriterCase{"exiftool", true, false},
                                         TWriterCase{"exiftoolBatch", true, true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// A catalog without IPTC, keyword and GPS tables, and without label and pick columns, is
// extracted with what it has.
TEST_F(PreviewsJob, ACatalogWithoutTheTablesOfTheWorkStillExtracts) {
    // Without the colorLabels and pick columns the image still extracts with unchanged image data;
    // the catalog rating 3 is written, and label and subject are absent.
    const TImage image = AddImage(QStringLiteral("IMG_0001"));
    Builder.Exec(QStringLiteral("ALTER TABLE Adobe_images DROP COLUMN colorLabels; "
                                "ALTER TABLE Adobe_images DROP COLUMN pick"));
    const auto& job = Run(true);

    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_EQ(job.ErrorCount(), 0);
    const QString file = DestFile(QStringLiteral("IMG_0001"));
    EXPECT_TRUE(ReadBytes(file).endsWith(image.Jpeg.mid(image.Jpeg.indexOf("\xFF\xDB"))));
    EXPECT_EQ(XmpText(file, "Xmp.xmp.Rating"), "3");
    EXPECT_EQ(XmpText(file, "Xmp.xmp.Label"), "<none>");
    EXPECT_EQ(XmpText(file, "Xmp.dc.subject"), "<none>");
}
