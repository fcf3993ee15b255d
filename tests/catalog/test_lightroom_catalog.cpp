/*
 * Tests the Lightroom catalog reader, which opens an .lrcat SQLite file, loads its root folders,
 * folders and files into collections, and returns per-image values through ImagesOf and
 * ImageValuesOf. Most tests build a small catalog with TCatalogBuilder, adding user work through
 * TCatalogWorkBuilder. They close it so the rows are on disk, sometimes break a table with raw SQL
 * first, and then open it with TLightroomCatalog. Some load failures are thrown, others are
 * recorded in LoadCompleted and LoadError while the data read so far is kept. Read-only opens are
 * checked against file digests taken before the open, and path look-ups are checked for ASCII-only
 * case folding and first-loaded-wins order.
 */
#include "catalog/U_LightroomCatalog.h"

#include "fixtures/CatalogBuilder.h"
#include "fixtures/CatalogWorkBuilder.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"
#include "tools/U_Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// The sample directory comes from a compile-time macro joined to the literal. Tests copy this file
// before opening it, so the sample itself is never opened.
const QString SampleCatalog =
    QStringLiteral(VANTREL_SAMPLES_DIR "/lightroom5-catalog/test_catalog_1.lrcat");

// Runs the action and returns the Message of a thrown TError. If nothing is thrown, it records a
// non-fatal failure and returns an empty string, so the caller's comparison fails as well.
// Exceptions of any other type pass through to gtest.
template <typename TError, typename TAction> QString ErrorOf(TAction&& AAction) {
    try {
        AAction();
    } catch (const TError& e) {
        return e.Message();
    }
    ADD_FAILURE() << "no error was raised";
    return {};
}

// Scans the files in load order and returns the first item with that IdLocal, or nullptr. The
// pointer refers into the catalog's collection and is valid only while the catalog lives.
const TLrFileItem* FileById(const TLightroomCatalog& ACatalog, int AIdLocal) {
    for (int i = 0; i < ACatalog.Files().Count(); ++i)
        if (ACatalog.Files().Item(i).IdLocal() == AIdLocal)
            return &ACatalog.Files().Item(i);
    return nullptr;
}

// Expected paths are written with '/'. The catalog's names are compared against this converted
// form, so the same literals serve every platform.
QString Native(const char* APath) {
    return QDir::toNativeSeparators(QString::fromUtf8(APath));
}

} // namespace

// Opens a copy of a real catalog read-only and checks the loaded values and that its bytes are
// unchanged afterwards.
TEST(LightroomCatalog, RealLightroom5CatalogLoadsReadOnlyAndStaysUnchanged) {
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("catalog.lrcat"));
    CopyFile(SampleCatalog, path);
    const QByteArray before = FileDigest(path);
    // The rows are listed in load order: Item(i) is compared with expected[i], so reordering them
    // breaks the test.
    const struct {
        int IdLocal;
        const char* FullName;
        int ImagesId;
        TDateTime CaptureTime;
    } expected[] = {
        {23, "/Users/maxmouchet/Pictures/2013/12-01 (MO) Pre-party Phoelix/_MAX7667.NEF", 21,
         EncodeDateTime(2013, 12, 1, 22, 39, 9, 420)},
        {41, "/Users/maxmouchet/Pictures/2013/12-01 (MO) Pre-party Phoelix/_MAX7674.NEF", 40,
         EncodeDateTime(2013, 12, 1, 23, 39, 0, 160)},
        {64, "/Users/maxmouchet/Dropbox/Photos/Exports Random/fb_vaasa/_MAX3047.jpg", 63,
         EncodeDateTime(2013, 9, 8, 6, 52, 7, 900)},
        {79, "/Users/maxmouchet/Dropbox/Photos/Exports Random/fb_vaasa/_MAX3065.jpg", 78,
         EncodeDateTime(2013, 9, 8, 7, 6, 0, 670)},
    };
    {
        // The catalog lives in an inner scope so that it is destroyed, and its database closed,
        // before the final digest is taken.
        const TLightroomCatalog catalog(path, EOpenMode::omReadOnly);
        // EXPECT rather than ASSERT lets the file checks still run, while the load error text is
        // printed.
        EXPECT_TRUE(catalog.LoadCompleted()) << catalog.LoadError().toStdString();
        // ASSERT stops the test before the loop could index past a shorter collection.
        ASSERT_EQ(catalog.Files().Count(), 4);
        for (int i = 0; i < 4; ++i) {
            const TLrFileItem& file = catalog.Files().Item(i);
            SCOPED_TRACE(expected[i].FullName);
            EXPECT_EQ(file.IdLocal(), expected[i].IdLocal);
            EXPECT_EQ(file.GetFullName(), Native(expected[i].FullName));
            EXPECT_EQ(file.ImagesId(), expected[i].ImagesId);
            // Capture times are TDateTime day counts. A tolerance of 1e-9 day is about 86
            // microseconds, finer than the millisecond part being checked.
            EXPECT_NEAR(file.CaptureTime(), expected[i].CaptureTime, 1e-9);
            EXPECT_EQ(file.Orientation(), QStringLiteral("AB"));
            EXPECT_EQ(file.Rating(), 0); // NULL in this catalog
            // FindFile must hand back the very item in the collection, not an equal copy, so the
            // pointers are compared.
            EXPECT_EQ(catalog.Files().FindFile(Native(expected[i].FullName)), &file);
        }
        const TLrFileItem& first = catalog.Files().Item(0);
        EXPECT_EQ(first.IdGlobal(), QStringLiteral("975890E4-104C-42F0-8EB8-ED82E163EF31"));
        EXPECT_EQ(first.BaseName(), QStringLiteral("_MAX7667"));
        EXPECT_EQ(first.Extension(), QStringLiteral("NEF"));
        EXPECT_EQ(first.OriginalFilename(), QStringLiteral("_MAX7667.NEF"));
        EXPECT_EQ(first.Folder(), 22);
        // Asks for a root folder by its id. The result is the root's absolute path with its
        // trailing separator, converted to native form.
        EXPECT_EQ(catalog.GetRootFolder(60),
                  Native("/Users/maxmouchet/Dropbox/Photos/Exports Random/fb_vaasa/"));
    }
    // Opening and reading in read-only mode left the catalog file byte for byte as it was.
    EXPECT_EQ(FileDigest(path), before);
}

// Both a missing path and a symbolic link to it throw EError with "File not found" before any
// database is opened.
TEST(LightroomCatalog, MissingCatalogIsReportedBeforeAnythingIsOpened) {
    const TTempDir dir;
    const QString missing = dir.File(QStringLiteral("missing.lrcat"));
    const QString dangling = dir.File(QStringLiteral("link.lrcat"));
    ASSERT_TRUE(QFile::link(missing, dangling));
    for (const QString& path : {missing, dangling}) {
        // The catalog is built inside the lambda so the constructor's exception reaches ErrorOf.
        EXPECT_EQ(ErrorOf<EError>([&] { TLightroomCatalog catalog(path); }),
                  QStringLiteral("File not found \"%1\"").arg(path));
    }
    // Afterwards the directory holds only the link: no database file was created at the missing
    // path or through the link. System and Hidden widen the listing so anything left behind would
    // show.
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::System | QDir::Hidden),
              QStringList{QStringLiteral("link.lrcat")});
}

TEST(LightroomCatalog, FileThatIsNoDatabaseIsAnOpenError) {
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("photo.lrcat"));
    // 2048 bytes of 0xff carry no SQLite header. The open fails with SQLite's own "file is not a
    // database", thrown as ESQLiteException with the path quoted.
    WriteBytes(path, QByteArray(2048, '\xff'));
    EXPECT_EQ(ErrorOf<ESQLiteException>([&] { TLightroomCatalog catalog(path); }),
              QStringLiteral("Could not open database \"%1\": file is not a database").arg(path));
}

// The load stops at the first failure, keeps what it read and says why.
TEST(LightroomCatalog, IncompleteLoadKeepsWhatWasReadAndTellsWhy) {
    // Builds a catalog whose folder rows are intact but whose file table is gone, so the load
    // fails partway.
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("c.lrcat"));
    TCatalogBuilder builder(path);
    const int root = builder.AddRootFolder(QStringLiteral("/photos/"));
    const int folder = builder.AddFolder(root, QStringLiteral("2019/"));
    builder.AddImage(builder.AddFile(folder, QStringLiteral("IMG_0001"), QStringLiteral("CR2")));
    // The table is dropped after its rows were written, so the folder query succeeds and the file
    // query fails.
    builder.Exec(QStringLiteral("DROP TABLE AgLibraryFile"));
    // Closing commits the builder's rows so the reader sees them.
    builder.Close();
    {
        // Opened in the default mode. This failure does not throw: the constructor returns with
        // LoadCompleted false.
        const TLightroomCatalog catalog(path);
        // Folders were read before the failing file query, so the folder path is still resolved.
        EXPECT_EQ(catalog.GetFolder(folder), Native("/photos/2019/"));
        EXPECT_EQ(catalog.Files().Count(), 0);
        EXPECT_FALSE(catalog.LoadCompleted());
        EXPECT_TRUE(catalog.LoadError().endsWith(QStringLiteral("no such table: AgLibraryFile")))
            << catalog.LoadError().toStdString();
    }
    // A catalog that another program holds locked: no waiting, nothing read.
    TSQLiteDatabase holder(path, EOpenMode::omReadWrite);
    holder.ExecSQL(QStringLiteral("BEGIN EXCLUSIVE"));
    const TLightroomCatalog locked(path);
    // No folder was read, so the look-up of a known folder id gives an empty string.
    EXPECT_EQ(locked.GetFolder(folder), QString());
    EXPECT_TRUE(locked.LoadError().endsWith(QStringLiteral("database is locked")))
        << locked.LoadError().toStdString();
}

// Image values come from the first Adobe_images row of each file, with or without an index
// on rootFile.
class ImageValues : public ::testing::TestWithParam<bool> {};

// The parameter selects whether the builder indexes rootFile. WAL is off for these catalogs.
TEST_P(ImageValues, AreTakenFromTheFirstImageRowOfTheFile) {
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("c.lrcat"));
    TCatalogBuilder builder(path, {.Wal = false, .IndexRootFile = GetParam()});
    const int folder = builder.AddFolder(builder.AddRootFolder(QStringLiteral("/p/")), {});
    // File and Image are filled in by the loop below. Image stays 0 for a file without an image
    // row, which is also the ImagesId the reader reports then.
    struct TCase {
        const char* Name;
        QVariant Rating;
        bool HasImage;
        int ExpectedRating;
        int File = 0;
        int Image = 0;
    };
    // Ratings are read by value: REAL 3.0 gives 3, but REAL 2.5 gives 0. Text "4" gives 4, text
    // "high" gives 0, and NULL or a missing row gives 0.
    TCase cases[] = {
        {"no image row", {}, false, 0},
        {"NULL rating", {}, true, 0},
        {"REAL 3.0", 3.0, true, 3},
        {"REAL 2.5", 2.5, true, 0},
        {"integer 5", 5, true, 5},
        {"text 4", QStringLiteral("4"), true, 4},
        {"text 'high'", QStringLiteral("high"), true, 0},
    };
    for (TCase& c : cases) {
        c.File = builder.AddFile(folder, QString::fromLatin1(c.Name), QStringLiteral("NEF"));
        // Only cases with an image row get one. All rows share one orientation and capture text,
        // so those checks depend only on HasImage.
        if (c.HasImage)
            c.Image = builder.AddImage(c.File, c.Rating, QStringLiteral("BC"),
                                       QStringLiteral("2019-05-12T14:23:45"));
    }
    // A second image row of the same file (a virtual copy) does not count.
    builder.AddImage(cases[2].File, 1, QStringLiteral("DA"), QStringLiteral("2001-01-01"));
    // The virtual copy row for the "REAL 3.0" file has rating 1 and another orientation. The
    // expectations below prove it is ignored.
    builder.Close();

    const TLightroomCatalog catalog(path, EOpenMode::omReadOnly);
    ASSERT_TRUE(catalog.LoadCompleted()) << catalog.LoadError().toStdString();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TLrFileItem* file = FileById(catalog, c.File);
        ASSERT_NE(file, nullptr);
        // The file's ImagesId is the id of its first image row, or 0 when it has none.
        EXPECT_EQ(file->ImagesId(), c.Image);
        EXPECT_EQ(file->Rating(), c.ExpectedRating);
        EXPECT_EQ(file->Orientation(), c.HasImage ? QStringLiteral("BC") : QString());
        // Without an image row the capture time is 0 and the orientation is empty.
        EXPECT_NEAR(file->CaptureTime(), c.HasImage ? EncodeDateTime(2019, 5, 12, 14, 23, 45) : 0,
                    1e-9);
    }
}

// Bool() runs every test of the suite twice: without and with the rootFile index.
INSTANTIATE_TEST_SUITE_P(RootFileIndex, ImageValues, ::testing::Bool());

// A file's images: its master first even when a copy's row comes before it, then its virtual
// copies in catalog order, each with its own develop digest.
TEST(LightroomCatalog, ImagesOfAFileAreItsMasterThenItsVirtualCopies) {
    // Builds one file with a master and two virtual copies and another file with a single image,
    // then renumbers the master.
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("c.lrcat"));
    TCatalogBuilder builder(path);
    const int folder = builder.AddFolder(builder.AddRootFolder(QStringLiteral("/p/")), {});
    const int file = builder.AddFile(folder, QStringLiteral("A"), QStringLiteral("NEF"));
    const int single = builder.AddFile(folder, QStringLiteral("B"), QStringLiteral("NEF"));
    // The master has rating 2. Its copies have their own ratings, 5 and 1, so a mix-up would show
    // in Rating.
    const int master = builder.AddImage(file, 2, QStringLiteral("AB"));
    const int named = builder.AddVirtualCopy(master, QStringLiteral("Warm"), 5);
    const int unnamed = builder.AddVirtualCopy(master, {}, 1);
    const int singleImage = builder.AddImage(single, 3);
    // Only the master and the named copy get develop rows. The unnamed copy has none.
    builder.AddDevelopSettings(master, QStringLiteral("m-digest"));
    builder.AddDevelopSettings(named, QStringLiteral("w-digest"));
    // The master's row moves behind its copies' rows.
    builder.Exec(QStringLiteral("UPDATE Adobe_images SET id_local = 1000 WHERE id_local = %1; "
                                "UPDATE Adobe_imageDevelopSettings SET image = 1000 WHERE "
                                "image = %1; UPDATE Adobe_images SET masterImage = 1000 WHERE "
                                "masterImage = %1")
                     .arg(master));
    // By now the master's id is 1000, above both copies' ids. Its develop row and the copies'
    // masterImage were moved with it, so the links still hold.
    builder.Close();

    const TLightroomCatalog catalog(path, EOpenMode::omReadOnly);
    // True here because the catalog holds develop rows.
    EXPECT_TRUE(catalog.HasDevelopDigests());
    // ImagesOf takes the file's id, not an image id, and returns all images of that file.
    const std::vector<TLrImageValues> images = catalog.ImagesOf(file);
    ASSERT_EQ(images.size(), 3u);
    // The master comes first even though its id is now the highest of the three.
    EXPECT_EQ(images[0].ImagesId, 1000);
    EXPECT_FALSE(images[0].IsVirtualCopy());
    EXPECT_EQ(images[0].DevelopDigest, QStringLiteral("m-digest"));
    EXPECT_EQ(images[1].ImagesId, named);
    // A copy records its master's image id, here the renumbered 1000.
    EXPECT_EQ(images[1].MasterImage, 1000);
    EXPECT_EQ(images[1].CopyName, QStringLiteral("Warm"));
    EXPECT_EQ(images[1].Rating, 5);
    EXPECT_EQ(images[1].DevelopDigest, QStringLiteral("w-digest"));
    EXPECT_EQ(images[2].ImagesId, unnamed);
    EXPECT_EQ(images[2].CopyName, QString());
    // An image without a develop row has an empty digest.
    EXPECT_EQ(images[2].DevelopDigest, QString());
    // The file's own values come from its master (id 1000, rating 2), not from the copies whose
    // rows come first.
    EXPECT_EQ(FileById(catalog, file)->ImagesId(), 1000);
    EXPECT_EQ(FileById(catalog, file)->Rating(), 2);
    // A file without copies yields exactly its one image.
    ASSERT_EQ(catalog.ImagesOf(single).size(), 1u);
    EXPECT_EQ(catalog.ImagesOf(single)[0].ImagesId, singleImage);
}

// Labels, picks, caption, copyright, keywords and GPS position belong to each image, a virtual
// copy's to the copy; keywords are paths from below the unnamed root of the keyword tree.
TEST(LightroomCatalog, EachImageHasTheWorkTheCatalogHoldsOfIt) {
    // TCatalogWorkBuilder writes the user's work into the same catalog through the builder.
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("c.lrcat"));
    TCatalogBuilder builder(path);
    TCatalogWorkBuilder work(builder);
    const int folder = builder.AddFolder(builder.AddRootFolder(QStringLiteral("/p/")), {});
    const int file = builder.AddFile(folder, QStringLiteral("A"), QStringLiteral("NEF"));
    const int other = builder.AddFile(folder, QStringLiteral("B"), QStringLiteral("NEF"));
    const int master = builder.AddImage(file, 4);
    const int copy = builder.AddVirtualCopy(master, QStringLiteral("Warm"), 2);
    const int plain = builder.AddImage(other);
    // Every piece of work is given to the master or the copy separately, so each image must show
    // only its own.
    work.SetColorLabel(master, QStringLiteral("Red"));
    work.SetPick(master, 1);
    work.SetPick(copy, -1);
    work.SetIptc(master, QStringLiteral("At the \"quay\"\nat dawn"), QStringLiteral("(c) Ann"));
    work.SetIptc(copy, {}, QStringLiteral("(c) Bo"));
    // A keyword is given as its path from the top of the tree down to the tagged name.
    work.Tag(master, {QStringLiteral("Places"), QStringLiteral("France"), QStringLiteral("Paris")});
    work.Tag(master, {QStringLiteral("sunrise")});
    work.Tag(copy, {QStringLiteral("Places"), QStringLiteral("France")});
    // Position is set only for the master. The copy does not inherit it.
    work.SetGps(master, 48.8583, -2.5);
    builder.Close();

    const TLightroomCatalog catalog(path, EOpenMode::omReadOnly);
    const std::vector<TLrImageValues> images = catalog.ImagesOf(file);
    ASSERT_EQ(images.size(), 2u);
    // Index 0 is the master, as the ordering test above requires.
    const TLrImageValues& m = images[0];
    EXPECT_EQ(m.ColorLabel, QStringLiteral("Red"));
    EXPECT_EQ(m.Pick, 1);
    EXPECT_EQ(m.Caption, QStringLiteral("At the \"quay\"\nat dawn"));
    EXPECT_EQ(m.Copyright, QStringLiteral("(c) Ann"));
    const QList<QStringList> masterKeywords = {
        {QStringLiteral("Places"), QStringLiteral("France"), QStringLiteral("Paris")},
        {QStringLiteral("sunrise")}};
    // The keyword paths come back in the order the tags were added.
    EXPECT_EQ(m.Keywords, masterKeywords);
    // Exact comparison: the stored doubles are expected to come back unchanged.
    EXPECT_EQ(m.GpsLatitude, 48.8583);
    EXPECT_EQ(m.GpsLongitude, -2.5);

    const TLrImageValues& c = images[1];
    EXPECT_EQ(c.ImagesId, copy);
    EXPECT_EQ(c.ColorLabel, QString());
    EXPECT_EQ(c.Pick, -1);
    EXPECT_EQ(c.Caption, QString()); // a row with NULL: known to be empty
    EXPECT_EQ(c.Copyright, QStringLiteral("(c) Bo"));
    const QList<QStringList> copyKeywords = {{QStringLiteral("Places"), QStringLiteral("France")}};
    EXPECT_EQ(c.Keywords, copyKeywords);
    // The master's position is not passed on to its virtual copy.
    EXPECT_FALSE(c.GpsLatitude.has_value());

    // An image without rows has no IPTC values, no keywords and no position.
    const TLrImageValues p = catalog.ImageValuesOf(other);
    // ImageValuesOf takes a file id and returns the values of that file's image.
    EXPECT_EQ(p.ImagesId, plain);
    EXPECT_EQ(p.Pick, 0);
    EXPECT_FALSE(p.Caption.has_value());
    EXPECT_FALSE(p.Copyright.has_value());
    EXPECT_EQ(p.Keywords, QList<QStringList>());
    EXPECT_FALSE(p.GpsLatitude.has_value());
}

// A catalog without the tables or columns of the user's work lacks those values, nothing more.
TEST(LightroomCatalog, ACatalogWithoutTheTablesOfTheWorkLacksOnlyThoseValues) {
    // Strips and replaces the work tables so that only some of their columns exist.
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("c.lrcat"));
    TCatalogBuilder builder(path);
    const int folder = builder.AddFolder(builder.AddRootFolder(QStringLiteral("/p/")), {});
    const int file = builder.AddFile(folder, QStringLiteral("A"), QStringLiteral("NEF"));
    const int image = builder.AddImage(file, 3, QStringLiteral("AB"));
    // Drops the colorLabels and pick columns and recreates the IPTC, keyword and EXIF tables with
    // only a few columns each. Only the caption column holds a value.
    builder.Exec(QStringLiteral("ALTER TABLE Adobe_images DROP COLUMN colorLabels; "
                                "ALTER TABLE Adobe_images DROP COLUMN pick; "
                                "CREATE TABLE AgLibraryIPTC (id_local INTEGER PRIMARY KEY, "
                                "image INTEGER, caption); "
                                "INSERT INTO AgLibraryIPTC VALUES (1, %1, 'Hello'); "
                                "CREATE TABLE AgLibraryKeyword (id_local INTEGER PRIMARY KEY, "
                                "name); "
                                "CREATE TABLE AgHarvestedExifMetadata (id_local INTEGER PRIMARY "
                                "KEY, image INTEGER, gpsLatitude)")
                     .arg(image));
    builder.Close();

    const TLightroomCatalog catalog(path, EOpenMode::omReadOnly);
    // Missing work tables or columns do not fail the load.
    EXPECT_TRUE(catalog.LoadCompleted());
    const TLrImageValues values = catalog.ImageValuesOf(file);
    EXPECT_EQ(values.ImagesId, image);
    // Rating and orientation come from the intact Adobe_images columns and are still read.
    EXPECT_EQ(values.Rating, 3);
    EXPECT_EQ(values.Orientation, QStringLiteral("AB"));
    EXPECT_FALSE(values.ColorLabel.has_value());
    EXPECT_FALSE(values.Pick.has_value());
    EXPECT_EQ(values.Caption, QStringLiteral("Hello"));
    // Values whose columns or tables are absent come back unset rather than empty, so "not in this
    // catalog" stays distinct from an empty value.
    EXPECT_FALSE(values.Copyright.has_value());
    EXPECT_FALSE(values.Keywords.has_value());
    EXPECT_FALSE(values.GpsLatitude.has_value());
}

// Image values are optional: an unreadable Adobe_images leaves zeros and the files load.
TEST(LightroomCatalog, UnreadableImageTableLeavesZerosAndLoadsFiles) {
    // Two ways to break Adobe_images: drop it, or replace it with a table holding only id_local,
    // rating and rootFile, with one row of rating 4 for the file.
    const QString brokenTables[] = {
        QStringLiteral("DROP TABLE Adobe_images"),
        QStringLiteral("DROP TABLE Adobe_images; CREATE TABLE Adobe_images (id_local INTEGER "
                       "PRIMARY KEY, rating, rootFile INTEGER); INSERT INTO Adobe_images "
                       "(id_local, rating, rootFile) VALUES (100, 4, %1)"),
    };
    for (const QString& breakIt : brokenTables) {
        SCOPED_TRACE(breakIt.toStdString());
        // Each case gets its own directory and a fresh catalog.
        const TTempDir dir;
        const QString path = dir.File(QStringLiteral("c.lrcat"));
        TCatalogBuilder builder(path);
        const int folder = builder.AddFolder(builder.AddRootFolder(QStringLiteral("/p/")), {});
        const int file = builder.AddFile(folder, QStringLiteral("A"), QStringLiteral("NEF"));
        builder.AddImage(file, 4, QStringLiteral("AB"), QStringLiteral("2019-05-12"));
        // replace() fills %1 with the file id and leaves the first statement, which has no
        // placeholder, unchanged.
        builder.Exec(QString(breakIt).replace(QStringLiteral("%1"), QString::number(file)));
        builder.Close();

        const TLightroomCatalog catalog(path);
        // The image table is optional: its failure does not mark the load incomplete.
        EXPECT_TRUE(catalog.LoadCompleted());
        ASSERT_EQ(catalog.Files().Count(), 1);
        // Even with a readable rating of 4 in the replacement table, ImagesId and Rating stay 0,
        // so the whole image read is dropped.
        EXPECT_EQ(catalog.Files().Item(0).ImagesId(), 0);
        EXPECT_EQ(catalog.Files().Item(0).Rating(), 0);
    }
}

// Capture text may stop after the hour or the minute, may be padded with spaces, and may carry a
// fraction of a second. ".42" gives 420 ms and ".4567" is cut to 456 ms, not rounded. A trailing
// UTC offset is ignored rather than applied. Impossible fields, a dangling "T" or ":", a
// three-digit day and other layouts give 0.
TEST(LightroomCatalog, ParseCaptureTimeReadsLightroomForms) {
    const struct {
        const char* Text;
        TDateTime Expected;
    } cases[] = {
        {"2019-05-12T14:23:45", EncodeDateTime(2019, 5, 12, 14, 23, 45)},
        {"2019-05-12 14:23", EncodeDateTime(2019, 5, 12, 14, 23)},
        {"2019-05-12", EncodeDateTime(2019, 5, 12)},
        {" 2019-05-12 ", EncodeDateTime(2019, 5, 12)},
        {"2019-05-12T14", EncodeDateTime(2019, 5, 12, 14)},
        {"2013-12-01T22:39:09.42", EncodeDateTime(2013, 12, 1, 22, 39, 9, 420)},
        {"2013-12-01T22:39:09.4567", EncodeDateTime(2013, 12, 1, 22, 39, 9, 456)},
        {"2024-08-21T15:28:08.46+00:00", EncodeDateTime(2024, 8, 21, 15, 28, 8, 460)},
        {"2024-08-21T15:28:08-07:00", EncodeDateTime(2024, 8, 21, 15, 28, 8)},
        {"", 0},
        {"garbage", 0},
        {"2019-13-01", 0},
        {"2019-02-30T10:00", 0},
        {"2019-05-12T25:00", 0},
        {"2019-05-12T14:60", 0},
        {"2019-05-12T", 0},
        {"2019-05-123", 0},
        {"12/05/2019 14:23", 0},
        {"20190512", 0},
        {"2019-05-12T14:", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_NEAR(ParseCaptureTime(QString::fromLatin1(c.Text)), c.Expected, 1e-9);
    }
}

// Checks that full names concatenate the root path, the folder path and "name.extension" exactly
// as stored, and when a name counts as a path on disk.
TEST(LightroomCatalog, FullNamesJoinRootFolderAndFileWithoutAddingSeparators) {
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("c.lrcat"));
    TCatalogBuilder builder(path);
    const int root = builder.AddRootFolder(QStringLiteral("C:/Photos/")); // made on Windows
    const int folder = builder.AddFolder(root, QStringLiteral("2019/May/"));
    // This folder points at root id 9999, which does not exist, so its files' names start at the
    // folder path.
    const int orphanFolder = builder.AddFolder(9999, QStringLiteral("Orphan/"));
    // No folder with this id is added, so the file's full name is only its base name and
    // extension.
    const int unknownFolder = 8888;
    // A second root whose folder path is empty puts files directly under "/Photos/".
    const int here = builder.AddFolder(builder.AddRootFolder(QStringLiteral("/Photos/")), {});
    // Only an absolute path of this system names a file on disk; a bare name would be read
    // against the current folder.
#ifdef Q_OS_WIN
    const bool windowsRootIsAbsolute = true;
#else
    // A drive-letter path counts as absolute only on Windows, so the first case is on disk only
    // there.
    const bool windowsRootIsAbsolute = false;
#endif
    const struct {
        int Folder;
        const char* BaseName;
        const char* FullName;
        bool OnDisk;
    } cases[] = {
        {folder, "IMG_0001", "C:/Photos/2019/May/IMG_0001.CR2", windowsRootIsAbsolute},
        {orphanFolder, "IMG_0002", "Orphan/IMG_0002.CR2", false},
        {unknownFolder, "IMG_0003", "IMG_0003.CR2", false},
        {here, "IMG_0004", "/Photos/IMG_0004.CR2", true},
    };
    // Files are added in case order, and the loop below relies on load order matching it.
    for (const auto& c : cases)
        builder.AddFile(c.Folder, QString::fromLatin1(c.BaseName), QStringLiteral("CR2"));
    builder.Close();

    const TLightroomCatalog catalog(path);
    ASSERT_EQ(catalog.Files().Count(), int(std::size(cases)));
    for (int i = 0; i < catalog.Files().Count(); ++i) {
        SCOPED_TRACE(cases[i].FullName);
        EXPECT_EQ(catalog.Files().Item(i).GetFullName(), Native(cases[i].FullName));
        // PathOnDisk equals the full name when that name is an absolute path on this system, and
        // is empty otherwise.
        EXPECT_EQ(catalog.Files().Item(i).PathOnDisk(),
                  cases[i].OnDisk ? Native(cases[i].FullName) : QString());
    }
    EXPECT_EQ(catalog.GetRootFolder(root), Native("C:/Photos/"));
    // GetRootFolder takes a root folder id. A plain folder's id yields an empty string.
    EXPECT_EQ(catalog.GetRootFolder(folder), QString());
    EXPECT_EQ(catalog.GetFolder(unknownFolder), QString());
    // The look-up ignores ASCII letter case, so the all-lowercase query finds the first file.
    EXPECT_EQ(catalog.Files().FindFile(Native("c:/photos/2019/may/img_0001.cr2")),
              &catalog.Files().Item(0));

    // An item built directly with nullptr as its first argument cannot resolve its folder id, so
    // both names are empty even though that folder exists in the catalog.
    const TLrFileItem loose(nullptr, 1, {}, QStringLiteral("A"), QStringLiteral("NEF"), {}, folder);
    EXPECT_EQ(loose.GetFullName(), QString());
    EXPECT_EQ(loose.PathOnDisk(), QString());
}

TEST(LightroomCatalog, FindFileFoldsOnlyAsciiLettersAndTheFirstLoadedWins) {
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("c.lrcat"));
    TCatalogBuilder builder(path);
    // Two roots that overlap: "/data/" plus folder "Shoot/" gives the same full path as root
    // "/data/Shoot/" with an empty folder.
    const int data = builder.AddRootFolder(QStringLiteral("/data/"));
    const int shoot = builder.AddRootFolder(QStringLiteral("/data/Shoot/"));
    const int viaData = builder.AddFolder(data, QStringLiteral("Shoot/"));
    const int viaShoot = builder.AddFolder(shoot, {});
    const int first = builder.AddFile(viaData, QStringLiteral("IMG_0001"), QStringLiteral("CR2"));
    // This file's full name equals the first one's, so two records share one name.
    builder.AddFile(viaShoot, QStringLiteral("IMG_0001"), QStringLiteral("CR2")); // same name
    // The é is outside ASCII and is matched only as written.
    const int cafe = builder.AddFile(viaData, QStringLiteral("Café"), QStringLiteral("jpg"));
    const int lower = builder.AddFile(viaData, QStringLiteral("img_0002"), QStringLiteral("cr2"));
    // This name differs from the lowercase one above only in letter case, so folding makes them
    // equal and the earlier one wins.
    builder.AddFile(viaShoot, QStringLiteral("IMG_0002"), QStringLiteral("CR2")); // case only
    builder.Close();

    const TLightroomCatalog catalog(path);
    const TLrFileCollection& files = catalog.Files();
    const struct {
        const char* Query;
        int Expected; // IdLocal, 0: none
    } cases[] = {
        {"/data/Shoot/IMG_0001.CR2", first}, {"/DATA/shoot/img_0001.cr2", first},
        {"/data/Shoot/cAFé.JPG", cafe},      {"/data/Shoot/CAFÉ.jpg", 0},
        {"/data/Shoot/IMG_0002.CR2", lower}, {"/data/Shoot/IMG_0003.CR2", 0},
        {"/data/Shoot/IMG_0001.CR", 0},      {"/data/Shoot/IMG_0001.CR2 ", 0},
    };
    // "cAFé.JPG" matches because only ASCII letters are folded, while "CAFÉ" does not. A shorter
    // extension or a trailing space finds nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Query);
        const TLrFileItem* found = files.FindFile(Native(c.Query));
        EXPECT_EQ(found ? found->IdLocal() : 0, c.Expected);
    }
    // The index gives the answer of a scan in load order.
    for (int i = 0; i < files.Count(); ++i) {
        const QString name = files.Item(i).GetFullName();
        int firstEqual = 0;
        // Ends at item i at the latest, since every name equals itself, so the scan cannot run
        // past the collection.
        while (!SameTextAscii(files.Item(firstEqual).GetFullName(), name))
            ++firstEqual;
        // For every loaded name, the answer must be the first item in load order that equals it
        // when ASCII letters are folded.
        EXPECT_EQ(files.FindFile(name), &files.Item(firstEqual)) << name.toStdString();
    }
    // The exact look-up: every record of that very name, letter case included, in load order.
    const auto ids = [&files](const char* AName) {
        std::vector<int> found;
        for (const TLrFileItem* item : files.FilesNamedExactly(Native(AName)))
            found.push_back(item->IdLocal());
        return found;
    };
    // The duplicate was added right after first, and the test takes its id to be first + 1. The
    // lowercase query finds nothing in the exact look-up.
    EXPECT_EQ(ids("/data/Shoot/IMG_0001.CR2"), std::vector<int>({first, first + 1}));
    EXPECT_EQ(ids("/data/Shoot/img_0001.cr2"), std::vector<int>());
    EXPECT_EQ(ids("/data/Shoot/img_0002.cr2"), std::vector<int>({lower}));
    EXPECT_EQ(ids("/data/Shoot/IMG_0002.CR2"), std::vector<int>({lower + 1}));
    // Items added after the index was built are found too.
    catalog.Files().Add(500, {}, QStringLiteral("New"), QStringLiteral("DNG"), {}, viaData);
    // The added item is found by a case-folded query too.
    ASSERT_NE(files.FindFile(Native("/data/shoot/new.dng")), nullptr);
    EXPECT_EQ(files.FindFile(Native("/data/shoot/new.dng"))->IdLocal(), 500);
}

// Collections keep duplicate ids: Count stays 2, and FindById returns the item added first.
TEST(LightroomCatalog, FolderLookUpsByIdKeepTheFirstLoaded) {
    TLrRootFolderCollection roots;
    roots.Add(7, QStringLiteral("/first/"), {}, {});
    roots.Add(7, QStringLiteral("/second/"), {}, {});
    TLrFolderCollection folders;
    folders.Add(8, QStringLiteral("a/"), 7);
    folders.Add(8, QStringLiteral("b/"), 7);
    ASSERT_NE(roots.FindById(7), nullptr);
    ASSERT_NE(folders.FindById(8), nullptr);
    EXPECT_EQ(roots.FindById(7)->AbsolutePath(), QStringLiteral("/first/"));
    EXPECT_EQ(folders.FindById(8)->PathFromRoot(), QStringLiteral("a/"));
    // Root and folder ids are looked up separately, so folder id 8 is no root id.
    EXPECT_EQ(roots.FindById(8), nullptr);
    EXPECT_EQ(folders.Count(), 2);
}

// Lightroom Classic runs its catalogs in WAL mode: committed rows may still sit in the -wal
// file. A read-only load must see them and leave both files as they were.
TEST(LightroomCatalog, ReadOnlyLoadOfWalCatalogSeesUncheckpointedRowsAndChangesNothing) {
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("c.lrcat"));
    const QString wal = path + QStringLiteral("-wal");
    // The builder runs this catalog in WAL mode and indexes rootFile.
    TCatalogBuilder builder(path, {.Wal = true, .IndexRootFile = true});
    const int folder = builder.AddFolder(builder.AddRootFolder(QStringLiteral("/wal/")), {});
    builder.AddImage(builder.AddFile(folder, QStringLiteral("A"), QStringLiteral("NEF")), 3.0);
    builder.AddFile(folder, QStringLiteral("B"), QStringLiteral("NEF"));
    // Closes the builder but leaves the committed rows in the -wal file. The next line asserts
    // that the file is not empty.
    builder.CloseKeepingWal();
    ASSERT_GT(QFileInfo(wal).size(), 0);

    // Without its -wal file the catalog holds none of these rows.
    const TTempDir other;
    // Only the main file is copied, so none of the rows reach the copy, which then loads no files.
    CopyFile(path, other.File(QStringLiteral("main-only.lrcat")));
    EXPECT_EQ(
        TLightroomCatalog(other.File(QStringLiteral("main-only.lrcat")), EOpenMode::omReadOnly)
            .Files()
            .Count(),
        0);

    // Digests of both files are taken before any read-only open.
    const QByteArray catalogBefore = FileDigest(path);
    const QByteArray walBefore = FileDigest(wal);
    // As Lightroom left it, then copied without its -shm file.
    for (const bool withShm : {true, false}) {
        SCOPED_TRACE(withShm ? "with -shm" : "without -shm");
        if (!withShm) {
            // ASSERT stops the test if the -shm file was not there to remove.
            ASSERT_TRUE(QFile::remove(path + QStringLiteral("-shm")));
        }
        {
            const TLightroomCatalog catalog(path, EOpenMode::omReadOnly);
            EXPECT_TRUE(catalog.LoadCompleted()) << catalog.LoadError().toStdString();
            ASSERT_EQ(catalog.Files().Count(), 2);
            EXPECT_EQ(catalog.Files().Item(0).GetFullName(), Native("/wal/A.NEF"));
            // The rating comes from the image row that also sits only in the -wal file.
            EXPECT_EQ(catalog.Files().Item(0).Rating(), 3);
        }
        // Neither the main file nor the -wal file changed, with or without the -shm file.
        EXPECT_EQ(FileDigest(path), catalogBefore);
        EXPECT_EQ(FileDigest(wal), walBefore);
    }
}
