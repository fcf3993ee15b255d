// How Extract Previews reads its databases and writes its JPEGs: each table once a run, each
// JPEG put under its name once, complete with its metadata and colour profile.

#include "previews/U_PreviewsExtractorThread.h"

#include "previews/U_ColorProfile.h"
#include "previews/U_PreviewMetadata.h"

#include "fixtures/CatalogBuilder.h"
#include "fixtures/FixtureDatabase.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/PreviewCacheBuilder.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RecordingSink.h"
#include "fixtures/TempDir.h"
#include "xmp/U_JpegSegments.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// Checks how the previews extraction job writes its JPEGs and how the metadata writer behaves on
// bytes in memory, and counts the SQLite queries the job runs. A parameterised test builds a small
// catalog with its preview cache, watches the output folder with inotify while the job runs, and
// then inspects each JPEG. A second test runs the file writer and the in-memory writer on the same
// inputs and requires the same result or the same error. A third test installs a per-connection
// SQLite profile callback through an auto extension, runs the job on 2000 images, and bounds the
// queries and full-scan steps.
const QByteArray PlainXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Make=\"Vantrel Camera\"/></rdf:RDF>"
    "</x:xmpmeta>";

// The names moved into a folder and the names created in it, as inotify reports them.
class TFolderEvents {
public:
    // The folder is made first because an inotify watch can only be added to a path that exists;
    // this also creates the job's destination folder.
    explicit TFolderEvents(const QString& AFolder) {
        QDir().mkpath(AFolder);
        // IN_NONBLOCK makes read return -1 once the queue is empty, which is what ends the loop in
        // Collect.
        FFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (FFd >= 0)
            FWatch = inotify_add_watch(FFd, QFile::encodeName(AFolder).constData(),
                                       IN_MOVED_TO | IN_CREATE);
    }
    ~TFolderEvents() {
        if (FFd >= 0)
            ::close(FFd);
    }
    // False if either the inotify instance or the watch could not be set up; the test then skips
    // instead of failing.
    bool Ready() const { return FFd >= 0 && FWatch >= 0; }

    // Reads what has come since the last call.
    void Collect() {
        // Reads into a buffer aligned for inotify_event so the records can be read in place.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            // Keeps reading until the queue is drained, because one read may not return every
            // pending event.
            const ssize_t size = ::read(FFd, buffer, sizeof buffer);
            if (size <= 0)
                break;
            for (ssize_t at = 0; at < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // An event with no name part is counted under the empty string.
                const QString name = event->len ? QFile::decodeName(event->name) : QString();
                if (event->mask & IN_MOVED_TO)
                    ++MovedTo[name];
                if (event->mask & IN_CREATE)
                    ++Created[name];
                // Each record is a fixed header followed by len bytes of name, so this steps to
                // the next record.
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
    }

    // Counts per file name; value() of a name never seen gives 0, which the checks rely on.
    QHash<QString, int> MovedTo;
    QHash<QString, int> Created;

private:
    int FFd = -1;
    int FWatch = -1;
};

// Returns an empty string when the key is absent, so a test can check that a tag was not written.
std::string ExifText(const QString& APath, const char* AKey) {
    auto image = Exiv2::ImageFactory::open(APath.toStdString());
    image->readMetadata();
    const auto it = image->exifData().findKey(Exiv2::ExifKey(AKey));
    return it == image->exifData().end() ? std::string() : it->toString();
}

// The entropy-coded data behind the first scan header: what a metadata change must not touch.
QByteArray ScanData(const QByteArray& AJpeg) {
    // FF DA is the JPEG start-of-scan marker; the result runs from the first one to the end of the
    // bytes, and is empty if there is none.
    const qsizetype sos = AJpeg.indexOf(QByteArrayLiteral("\xFF\xDA"));
    return sos < 0 ? QByteArray() : AJpeg.mid(sos);
}

// Name becomes the test name suffix, Metadata is passed to SetExtractMetadata, and AdobeRgb gives
// each preview an AdobeRGB header and expects an ICC profile in the output.
struct TWriteCase {
    const char* Name;
    bool Metadata;
    bool AdobeRgb;
};

class PreviewsJobWrites : public testing::TestWithParam<TWriteCase> {};

} // namespace

TEST_P(PreviewsJobWrites, EachJpegIsPutUnderItsNameOnceAndComplete) {
    const TWriteCase& param = GetParam();
    const TTempDir dir;
    // An empty folder is handed to the job as its ExifTool folder.
    const TTempDir noExifTool;
    const QString catalog = dir.File(QStringLiteral("Writes.lrcat"));
    const QString dest = dir.File(QStringLiteral("out"));
    QList<QByteArray> jpegs;
    {
        TCatalogBuilder builder(catalog);
        TPreviewCacheBuilder cache(catalog);
        const int folder = builder.AddFolder(builder.AddRootFolder(QStringLiteral("/photos/")), {});
        for (int i = 0; i < 3; ++i) {
            const int file =
                builder.AddFile(folder, QStringLiteral("IMG_%1").arg(i), QStringLiteral("CR2"));
            const int image = builder.AddImage(file, 2.0, QStringLiteral("BC"),
                                               QStringLiteral("2021-03-04T05:06:07"));
            builder.AddXmp(image, 4.0, QString::fromUtf8(PlainXmp));
            // Width 64 + 8 * i gives 64, 72 and 80 pixels, so each of the three JPEGs differs from
            // the others and from the 16 by 16 one stored beside it.
            jpegs << MakeJpeg(64 + 8 * i, 48, 85, unsigned(i));
            const QString preview =
                cache.AddPreview(builder.IdGlobalOf(file), {MakeJpeg(16, 16), jpegs.last()});
            if (param.AdobeRgb)
                PrependLrprevHeader(preview, PreviewHeaderLua("AdobeRGB"));
        }
        builder.Close();
    }
    // The watch starts before the job, so every create and rename in the folder is queued.
    TFolderEvents events(dest);
    if (!events.Ready())
        GTEST_SKIP() << "inotify cannot watch " << dest.toStdString();

    TRecordingSink sink;
    TPreviewsExtractorThread job(sink);
    job.SetCatalogFile(catalog);
    job.SetDestinationPath(dest);
    job.SetExtractMetadata(param.Metadata);
    job.SetExifToolFolder(noExifTool.Path());
    job.start();
    // Waits up to 120 seconds; a job that has not finished by then fails the test.
    ASSERT_TRUE(job.wait(QDeadlineTimer(120000)));
    // Collect runs after the job has finished, so the counts cover every event of the run.
    events.Collect();
    // On failure the sink's log is printed to show what the job reported.
    ASSERT_EQ(job.SuccessCount(), 3) << sink.Log().join(u'\n').toStdString();

    for (int i = 0; i < 3; ++i) {
        const QString name = QStringLiteral("IMG_%1.jpg").arg(i);
        const QString path = dest + u'/' + name;
        // Renamed into place once, never created or rewritten under its own name.
        EXPECT_EQ(events.MovedTo.value(name), 1) << name.toStdString();
        EXPECT_EQ(events.Created.value(name), 0) << name.toStdString();
        const QByteArray written = ReadBytes(path);
        // Whatever the job does to the metadata, the scan data from the start-of-scan marker on
        // must be the bytes of the source JPEG.
        EXPECT_EQ(ScanData(written), ScanData(jpegs[i])) << name.toStdString();
        EXPECT_EQ(HasIccProfile(written), param.AdobeRgb) << name.toStdString();
        if (param.Metadata) {
            EXPECT_EQ(ExifText(path, "Exif.Image.Orientation"), "6");
            // The capture time given to AddImage, written in the EXIF colon form.
            EXPECT_EQ(ExifText(path, "Exif.Photo.DateTimeOriginal"), "2021:03:04 05:06:07");
            EXPECT_NE(GetJpgXmpPacket(written).indexOf("Vantrel Camera"), -1);
        } else if (!param.AdobeRgb) {
            // With neither metadata nor a profile the job must write the stored JPEG unchanged,
            // byte for byte.
            EXPECT_EQ(written, jpegs[i]);
        }
    }
    // Nothing but the JPEGs is left in the folder.
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList({"IMG_0.jpg", "IMG_1.jpg", "IMG_2.jpg"}));
}

// The lambda names each case after its Name field, so names must use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PreviewsJobWrites,
                         testing::Values(TWriteCase{"plain", false, false},
                                         TWriteCase{"metadata", true, false},
                                         TWriteCase{"profile", false, true},
                                         TWriteCase{"metadataAndProfile", true, true}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The metadata put into the bytes of a JPEG in memory give the very bytes that the writer of
// files gives, for a table of previews, while only the segments in front of the scan go
// through Exiv2.
TEST(PreviewMetadataInMemory, GivesTheBytesOfTheFileWriter) {
    // This JPEG gets an AdobeRGB ICC profile inserted, for the colour profile case.
    QByteArray withProfile = MakeJpeg(120, 80, 90, 7);
    ASSERT_TRUE(InsertIccProfile(withProfile, AdobeRgbProfile()));
    QByteArray large = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                       "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                       "<rdf:Description rdf:about=\"\" "
                       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description>"
                       "<rdf:Alt><rdf:li xml:lang=\"x-default\">";
    // Over 100000 bytes of XMP is more than one JPEG APP1 segment can hold, which is what the
    // extended XMP case needs.
    large += QByteArray(100 * 1000, 'a') +
             "</rdf:li></rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
    // The orientation only case has an empty XMP packet, and the last case is filler bytes rather
    // than a JPEG, so both writers must fail or succeed in the same way.
    const struct {
        const char* Name;
        QByteArray Jpeg;
        QByteArray Xmp;
        int Orientation;
    } cases[] = {
        {"plain", MakeJpeg(96, 64, 85, 1), PlainXmp, 6},
        {"orientation only", MakeJpeg(96, 64, 85, 2), {}, 8},
        {"colour profile", withProfile, PlainXmp, 3},
        {"extended XMP", MakeJpeg(64, 64, 85, 3), large, 1},
        {"no JPEG segments", MakeFiller(4000, 9), PlainXmp, 6},
    };
    const TTempDir dir;
    for (const auto& c : cases) {
        TPreviewExif exif;
        exif.Orientation = c.Orientation;
        // Every case uses the same capture time; only orientation and XMP vary.
        exif.CaptureTime = 45000.5;
        exif.XmpPacket = c.Xmp;
        const QString file = dir.File(QString::fromUtf8(c.Name) + QStringLiteral(".jpg"));
        WriteBytes(file, c.Jpeg);
        QString fileError;
        try {
            // The file writer runs first and rewrites the file in place; the in-memory writer is
            // then given the original bytes, c.Jpeg.
            WritePreviewMetadata(file, exif);
        } catch (const std::exception& e) {
            fileError = QString::fromUtf8(e.what());
        }
        QString memoryError;
        QByteArray inMemory;
        try {
            inMemory = PreviewWithMetadata(c.Jpeg, file, exif);
        } catch (const std::exception& e) {
            memoryError = QString::fromUtf8(e.what());
        }
        // Both must fail with the same message or both succeed; bytes are compared only when
        // neither threw.
        EXPECT_EQ(memoryError, fileError) << c.Name;
        if (fileError.isEmpty()) {
            EXPECT_EQ(inMemory, ReadBytes(file)) << c.Name;
        }
    }
}

namespace {

// What every SQLite connection of this process runs, counted by a profile callback that an
// auto extension puts on each connection as it is opened.
struct TQueryCounts {
    // On is set on the test thread and read by the callback on the job's thread, hence the
    // atomics; it keeps queries outside the job's run from being counted.
    std::atomic<bool> On{false};
    std::atomic<int> CacheEntryQueries{0};
    std::atomic<int> XmpQueries{0};
    std::atomic<int> HelperQueries{0};
    std::atomic<qint64> FullScanSteps{0};
};
// Global because the trace callback is registered with a null context pointer.
TQueryCounts Counts;

int CountStatement(unsigned AType, void*, void* AStatement, void*) {
    // The profile event fires as each statement finishes, so each run of a statement is counted
    // once.
    if (AType != SQLITE_TRACE_PROFILE || !Counts.On)
        return 0;
    auto* statement = static_cast<sqlite3_stmt*>(AStatement);
    const QByteArray sql(sqlite3_sql(statement));
    // Statements are classified by substrings of their SQL, so a statement naming two tables is
    // counted under both.
    if (sql.contains("ImageCacheEntry"))
        ++Counts.CacheEntryQueries;
    if (sql.contains("Adobe_AdditionalMetadata"))
        ++Counts.XmpQueries;
    if (sql.contains("AgImagesMetadata"))
        ++Counts.HelperQueries;
    // A reset flag of 0 reads the statement's full-scan step counter without clearing it.
    Counts.FullScanSteps += sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
    return 0;
}

// SQLite calls this for each connection opened after registration; returning SQLITE_OK lets the
// open go on.
int InstallCounter(sqlite3* ADb, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(ADb, SQLITE_TRACE_PROFILE, CountStatement, nullptr);
    return SQLITE_OK;
}

} // namespace

// Several thousand images on databases without indexes: the previews.db, the catalog's XMP
// and the helper database are each searched once a run, so the rows SQLite steps through
// grow with the catalog, not with its square.
TEST(PreviewsJobReads, EachTableOnceARunWithoutIndexes) {
    constexpr int Count = 2000;
    const TTempDir dir;
    const TTempDir noExifTool;
    const QString catalog = dir.File(QStringLiteral("Large.lrcat"));
    const QString dest = dir.File(QStringLiteral("out"));
    {
        TCatalogBuilder builder(catalog);
        TPreviewCacheBuilder cache(catalog);
        THelperDatabaseBuilder helper(catalog);
        // The first row creates the helper table that the rows inserted below go into.
        helper.Add({QStringLiteral("first.CR2"), QStringLiteral("Make")}); // makes its table
        // Dropping the index makes each XMP lookup a full scan, so a per-image query would show in
        // FullScanSteps.
        builder.Exec(QStringLiteral("DROP INDEX index_Adobe_AdditionalMetadata_imageAndStatus"));
        builder.Begin();
        const int folder = builder.AddFolder(builder.AddRootFolder(QStringLiteral("/photos/")), {});
        QStringList ids;
        for (int i = 0; i < Count; ++i) {
            const int file =
                builder.AddFile(folder, QStringLiteral("IMG_%1").arg(i), QStringLiteral("CR2"));
            const int image = builder.AddImage(file, 1.0, QStringLiteral("AB"));
            // Half carry their XMP, the other half find their EXIF in the helper database.
            if (i % 2 == 0)
                builder.AddXmp(image, 4.0, QString::fromUtf8(PlainXmp));
            ids << builder.IdGlobalOf(file);
        }
        builder.Commit();
        builder.Close();
        // One small preview file is reused for all 2000 images.
        const QByteArray preview = LrprevBytes({MakeJpeg(16, 16, 85, 3)});
        TFixtureDatabase previews(cache.Folder() + QStringLiteral("/previews.db"));
        // chopped(6) removes ".lrcat", so Large.lrcat gives "Large
        // Helper.lrdata/metadatahelper.db".
        TFixtureDatabase helperRows(catalog.chopped(6) +
                                    QStringLiteral(" Helper.lrdata/metadatahelper.db"));
        previews.Exec("BEGIN");
        helperRows.Exec("BEGIN");
        for (int i = 0; i < Count; ++i) {
            const QString digest = TPreviewCacheBuilder::DigestOf(ids[i]);
            previews.Exec("INSERT INTO ImageCacheEntry (uuid, digest) VALUES (?1, ?2)",
                          {ids[i], digest});
            const QString path = cache.PreviewPath(ids[i], digest);
            QDir().mkpath(QFileInfo(path).absolutePath());
            WriteBytes(path, preview);
            // Only odd images get a helper row, named IMG_i.CR2 to match their catalog file.
            if (i % 2 == 1)
                helperRows.Exec("INSERT INTO AgImagesMetadata (com_adobe_filename, "
                                "com_adobe_make) VALUES (?1, ?2)",
                                {QStringLiteral("IMG_%1.CR2").arg(i), QStringLiteral("Canon")});
        }
        previews.Exec("COMMIT");
        helperRows.Exec("COMMIT");
    }

    // Static, so the extension is registered only once per process however often the test runs;
    // the cast goes through void* because the API takes a void(*)() pointer.
    static const int installed = sqlite3_auto_extension(
        reinterpret_cast<void (*)()>(reinterpret_cast<void*>(InstallCounter)));
    ASSERT_EQ(installed, SQLITE_OK);
    TRecordingSink sink;
    TPreviewsExtractorThread job(sink);
    job.SetCatalogFile(catalog);
    job.SetDestinationPath(dest);
    job.SetExtractMetadata(true);
    job.SetExifToolFolder(noExifTool.Path());
    // Counting starts only after the fixtures are built, so the rows inserted above do not count.
    Counts.On = true;
    job.start();
    // The result is kept so that On is cleared before an assertion could end the test.
    const bool finished = job.wait(QDeadlineTimer(600000));
    Counts.On = false;
    ASSERT_TRUE(finished);
    // Only the first 20 log lines are printed, to keep a failure readable.
    ASSERT_EQ(job.SuccessCount(), Count) << sink.Log().mid(0, 20).join(u'\n').toStdString();
    EXPECT_EQ(job.ErrorCount(), 0);
    EXPECT_EQ(ExifText(dest + QStringLiteral("/IMG_1.jpg"), "Exif.Image.Make"), "Canon");
    // IMG_0 carries catalog XMP that names a make, yet no Exif Make tag is expected in its JPEG.
    EXPECT_EQ(ExifText(dest + QStringLiteral("/IMG_0.jpg"), "Exif.Image.Make"), "");

    // previews.db is queried exactly once for the whole run.
    EXPECT_EQ(Counts.CacheEntryQueries, 1);
    // A few passes over each table; one pass per image would be Count * Count steps.
    EXPECT_LT(Counts.FullScanSteps, qint64(50) * Count);
}
