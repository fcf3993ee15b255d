/*
 * Runs TConverterThread end to end on real catalogs and files. The job reads the catalog and picks
 * records by rating, extension and option. For each file it decodes the original, saves a JPEG
 * beside it, copies EXIF through ExifTool or Exiv2, makes a catalog backup before the first
 * change, points the record at the JPEG, and then recycles, deletes or keeps the original. The
 * ConverterJob fixture builds a WAL catalog whose folder is photos/2019. Run starts the thread and
 * waits for it, and OnStatus on the TRecordingSink lets a test lock the catalog or cancel at a
 * chosen status. TTestHome keeps the trash and the current folder inside the test.
 */
#include "convert/U_ConverterThread.h"

#include "ExivRead.h"
#include "catalog/U_SQLite.h"
#include "fixtures/CatalogBuilder.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RecordingSink.h"
#include "fixtures/TempDir.h"
#include "jobs/U_StartChecks.h"
#include "tools/U_FileTimes.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// The folder of camera samples; its decodable/ and metadata-only/ subfolders are used below.
const QString RawSamples = QStringLiteral(VANTREL_SAMPLES_DIR "/raw/");

// An XMP packet with Rating 4 and a PaintBasedCorrections sequence; the ExifTool test looks for
// both in each JPEG.
const QByteArray DevelopXmp =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" xmp:Rating=\"4\">"
    "<crs:PaintBasedCorrections><rdf:Seq><rdf:li crs:What=\"Correction\" "
    "crs:CorrectionAmount=\"1\"/></rdf:Seq></crs:PaintBasedCorrections>"
    "</rdf:Description></rdf:RDF></x:xmpmeta>";

// Only the orientation and the XMP packet are set; every other DNG option keeps its default.
TDngOptions DngOptions(int AOrientation, const QByteArray& AXmp = {}) {
    TDngOptions options;
    options.Orientation = AOrientation;
    options.Xmp = AXmp;
    return options;
}

// The first value of a JPEG's first quantisation table: libjpeg scales the standard 16 to 3
// at quality 90, 5 at 85 and 80 at 10.
int FirstQuantValue(const QByteArray& AJpeg) {
    // Finds the first FF DB marker. Offset +5 skips the two length bytes and the precision and id
    // byte, landing on the table's first value. The result is -1 when there is no marker or the
    // data ends too early.
    const qsizetype table = AJpeg.indexOf("\xFF\xDB");
    return table < 0 || table + 5 >= AJpeg.size() ? -1 : quint8(AJpeg[table + 5]);
}

// How much of a file the page cache holds, and how much of that is not on the disk yet.
struct TPageCacheState {
    quint64 Cached = 0;
    quint64 Dirty = 0;
    quint64 Writeback = 0;
};

// Through cachestat (Linux 6.5 and later); AUnreadable says why when the kernel cannot tell.
TPageCacheState PageCacheState(const QString& AFile, QString& AUnreadable) {
    struct {
        quint64 Offset = 0;
        quint64 Length = 0; // to the end
    } range;
    struct {
        quint64 Cache, Dirty, Writeback, Evicted, RecentlyEvicted;
    } stat{};
    constexpr long CachestatCall = 451; // the same number on every architecture
    const int fd = ::open(QFile::encodeName(AFile).constData(), O_RDONLY | O_CLOEXEC);
    // On failure the struct stays zeroed, so a caller must look at AUnreadable before trusting the
    // counts; errno is read right after the failing call.
    if (fd < 0 || ::syscall(CachestatCall, fd, &range, &stat, 0) != 0)
        AUnreadable = QStringLiteral("cachestat of \"%1\": %2")
                          .arg(AFile, QString::fromLocal8Bit(std::strerror(errno)));
    if (fd >= 0)
        ::close(fd);
    // The eviction counts are dropped; the test uses only the cached, dirty and writeback pages.
    return {stat.Cache, stat.Dirty, stat.Writeback};
}

// HOME, XDG_DATA_HOME and the current folder point into a temporary folder while it lives,
// so that recycled originals land in a trash of the test's own and nothing is written where
// the tests run.
class TTestHome {
public:
    // Saves HOME, XDG_DATA_HOME and whether the latter was set at all, so the destructor can leave
    // an unset variable unset instead of setting it empty.
    TTestHome() : FOldHome(qgetenv("HOME")), FOldXdg(qgetenv("XDG_DATA_HOME")) {
        FHadXdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        FOldCwd = QDir::currentPath();
        qputenv("HOME", FDir.Path().toUtf8());
        qputenv("XDG_DATA_HOME", (FDir.Path() + QStringLiteral("/data")).toUtf8());
        QDir().mkpath(Cwd());
        // The current folder moves too, so a bare file name read against it lands in Cwd(), where
        // tests can check that nothing changed.
        QDir::setCurrent(Cwd());
    }
    // Restores the current folder first, then the variables, all before FDir is removed.
    ~TTestHome() {
        QDir::setCurrent(FOldCwd);
        qputenv("HOME", FOldHome);
        if (FHadXdg)
            qputenv("XDG_DATA_HOME", FOldXdg);
        else
            qunsetenv("XDG_DATA_HOME");
    }
    TTestHome(const TTestHome&) = delete;
    TTestHome& operator=(const TTestHome&) = delete;

    // The trash follows the XDG layout under XDG_DATA_HOME, which the constructor set to
    // FDir/data.
    QString Trash() const { return FDir.Path() + QStringLiteral("/data/Trash/files"); }
    QString Cwd() const { return FDir.Path() + QStringLiteral("/cwd"); }
    // A data folder where no trash can be made.
    void BreakTrash() { qputenv("XDG_DATA_HOME", "/proc/vantrel-no-trash"); }

private:
    // As a member, FDir is removed only after the destructor body has moved the current folder out
    // of it.
    TTempDir FDir;
    QByteArray FOldHome;
    QByteArray FOldXdg;
    bool FHadXdg = false;
    QString FOldCwd;
};

// A WAL catalog, as Lightroom Classic keeps it, whose folder photos/2019/ holds the files the
// tests add; the job runs with the real decoders and without ExifTool unless told otherwise.
class ConverterJob : public testing::Test {
protected:
    // Every test starts with a WAL catalog; NewCatalog(false) swaps in a rollback-journal one.
    ConverterJob() { NewCatalog(true); }

    void NewCatalog(bool AWal) {
        // The old builder goes first, so its connection is closed before the catalog and its -wal
        // and -shm files are deleted.
        Builder.reset();
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(Catalog + QLatin1String(suffix));
        Builder =
            std::make_unique<TCatalogBuilder>(Catalog, TCatalogBuilder::TOptions{.Wal = AWal});
        FolderId = Builder->AddFolder(Builder->AddRootFolder(Dir.File(QStringLiteral("photos/"))),
                                      QStringLiteral("2019/"));
    }

    QString Photo(const QString& AName) const { return Photos + u'/' + AName; }

    // A catalog record of photos/2019/AName (or of AName in AFolder) with an image row of
    // ARating.
    int AddRecord(const QString& AName, int ARating = 0, int AFolder = 0) {
        // Splits at the last dot: ../IMG_escape.dng gives the base ../IMG_escape and the extension
        // dng, a name the job must refuse.
        const qsizetype dot = AName.lastIndexOf(u'.');
        // AFolder 0 stands for the fixture's photos/2019/ folder.
        const int id =
            Builder->AddFile(AFolder ? AFolder : FolderId, AName.left(dot), AName.mid(dot + 1));
        Builder->AddImage(id, ARating);
        return id;
    }
    int AddDng(const QString& AName, int ARating = 0, const TDngOptions& AOptions = {},
               int AFolder = 0) {
        WriteDng(Photo(AName), AOptions);
        return AddRecord(AName, ARating, AFolder);
    }
    int AddTiff(const QString& AName, int ARating = 0) {
        TTiffFrame frame;
        // A single 120 by 80 RGB frame.
        frame.Width = 120;
        frame.Height = 80;
        WriteRgbTiff(Photo(AName), {frame});
        return AddRecord(AName, ARating);
    }

    TConverterThread& Run(const std::function<void(TConverterThread&)>& AConfigure = {}) {
        // The builder's connection is closed before the job opens the catalog.
        Builder->Close();
        Job = std::make_unique<TConverterThread>(*Sink);
        Job->SetCatalogFile(Catalog);
        // Defaults: every rating from 0 to 5 is accepted, and ExifTool is looked for in an empty
        // folder, so Exiv2 copies the EXIF unless a test passes ExifToolFolder().
        Job->SetRatings(QStringLiteral("0,1,2,3,4,5"));
        Job->SetExifToolFolder(NoExifTool.Path());
        if (AConfigure)
            AConfigure(*Job);
        Job->start();
        // A two-minute limit; after a timeout the test fails but still reads the job's state.
        EXPECT_TRUE(Job->wait(QDeadlineTimer(120000)));
        // Releases a lock that LockCatalogAt may still hold, so Record() and later runs can read
        // the catalog.
        Holder.reset();
        return *Job;
    }

    // "baseName|extension|idx_filename|lc_idx_filename|lc_idx_filenameExtension" of a record.
    QString Record(int AId) const {
        // A fresh read-only connection for each call sees whatever the job committed.
        const TSQLiteDatabase db(Catalog, EOpenMode::omReadOnly);
        const TSQLiteTable row = db.GetTable(
            QStringLiteral("SELECT baseName, extension, idx_filename, lc_idx_filename, "
                           "lc_idx_filenameExtension FROM AgLibraryFile WHERE id_local = ?1"),
            {qint64(AId)});
        QStringList columns;
        for (int i = 0; i < row.Columns().size(); ++i)
            columns << row.FieldAsString(0, i);
        return columns.join(u'|');
    }

    // Another program takes the catalog's write lock when the job shows AStatus (while it
    // works on AFile, if given), and lets it go at the next status.
    void LockCatalogAt(const QString& AStatus, const QString& AFile = {}) {
        // Every status first drops the previous lock. current keeps the latest Loading status, so
        // with AFile set only the matching step locks: with Updating catalog and IMG_locked.dng,
        // only the update that follows Loading "IMG_locked.dng" meets the lock.
        Sink->OnStatus = [this, AStatus, AFile,
                          loading = QStringLiteral("Loading \"%1\" ...").arg(AFile),
                          current = QString()](const QString& AShown) mutable {
            Holder.reset();
            if (AShown.startsWith(QStringLiteral("Loading ")))
                current = AShown;
            if (AShown != AStatus || (!AFile.isEmpty() && current != loading))
                return;
            // The lock is taken inside the callback, so it is already held when the job goes on
            // from this status.
            Holder = std::make_unique<TSQLiteDatabase>(Catalog, EOpenMode::omReadWrite);
            Holder->ExecSQL(QStringLiteral("BEGIN EXCLUSIVE"));
        };
    }

    // A fresh recorder for the next run.
    void NewSink() {
        // The job holds a reference to the sink, so the job is destroyed before the sink is
        // replaced.
        Job.reset();
        Sink.emplace();
    }

    // An empty catalog, folder and trash, for the next case of a table.
    void StartOver() {
        NewCatalog(true);
        NewSink();
        // Hidden files go too, so names from an earlier case cannot count as taken in the next
        // one.
        for (const QString& name : QDir(Photos).entryList(QDir::Files | QDir::Hidden))
            QFile::remove(Photo(name));
        QDir(Home.Trash()).removeRecursively();
    }

    // A folder whose exiftool is Debian's, or a script of ours.
    QString ExifToolFolder(const QByteArray& AScript = {}) {
        // Replaced on every call: either a symlink to /usr/bin/exiftool, or a script that only its
        // owner can read, write and run.
        const QString program = ExifToolDir.File(QStringLiteral("exiftool"));
        QFile::remove(program);
        if (AScript.isEmpty()) {
            QFile::link(QStringLiteral("/usr/bin/exiftool"), program);
        } else {
            WriteBytes(program, AScript);
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        return ExifToolDir.Path();
    }

    // Built before and destroyed after every other member, so the whole test runs with the
    // redirected HOME and current folder.
    TTestHome Home;
    TTempDir Dir;
    TTempDir NoExifTool;
    TTempDir ExifToolDir;
    QString Catalog = Dir.File(QStringLiteral("My Catalog.lrcat"));
    QString Backup = Catalog + QStringLiteral(".bak");
    // Made when the fixture is built, because the catalog's root and folder records point at it.
    QString Photos = [this] {
        const QString path = Dir.File(QStringLiteral("photos/2019"));
        QDir().mkpath(path);
        return path;
    }();
    std::unique_ptr<TCatalogBuilder> Builder;
    int FolderId = 0;
    // Engaged from the start; NewSink replaces it between runs.
    std::optional<TRecordingSink> Sink{std::in_place};
    std::unique_ptr<TConverterThread> Job;
    // The connection that holds the lock for LockCatalogAt; null while no lock is held.
    std::unique_ptr<TSQLiteDatabase> Holder;
};

} // namespace

// Orientation 6 and rating 3, with ratings 0 and 3 accepted and quality 90.
TEST_F(ConverterJob, ConvertsARatedRawFileAndPointsItsRecordAtTheJpeg) {
    const int id = AddDng(QStringLiteral("IMG_0001.dng"), 3, DngOptions(6));
    const qint64 dngSize = QFileInfo(Photo(QStringLiteral("IMG_0001.dng"))).size();
    const auto& job = Run([](TConverterThread& AJob) {
        AJob.SetRatings(QStringLiteral("0,3"));
        AJob.SetQuality(90);
    });

    // The empty line separates the catalog read from the first file; the backup comes after the
    // JPEG is saved and its EXIF copied, right before the record changes.
    EXPECT_EQ(Sink->Log(), QStringList({"Reading catalog ...", "", "Loading \"IMG_0001.dng\" ...",
                                        "Saving IMG_0001.jpg ...", "Copying EXIF ...",
                                        "Creating catalog backup ...", "Updating catalog ..."}));
    EXPECT_EQ(Sink->ProgressMax(), 1);
    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_EQ(job.Position(), 1);
    EXPECT_FALSE(job.Failed());
    EXPECT_EQ(Record(id), QStringLiteral("IMG_0001|jpg|IMG_0001.jpg|img_0001.jpg|jpg"));
    EXPECT_EQ(FilesBelow(Photos), QStringList({"IMG_0001.jpg"}));
    EXPECT_EQ(FilesBelow(Home.Trash()), QStringList({"IMG_0001.dng"}));

    const QString jpeg = Photo(QStringLiteral("IMG_0001.jpg"));
    EXPECT_EQ(FirstQuantValue(ReadBytes(jpeg)), 3); // quality 90
    const TExivRead read(jpeg);
    EXPECT_EQ(read.Image().pixelWidth(), 400); // the orientation is in the pixels
    EXPECT_EQ(read.Image().pixelHeight(), 600);
    EXPECT_EQ(read.Exif("Exif.Image.Make"), "Vantrel");
    EXPECT_EQ(read.Exif("Exif.Image.Orientation"), std::string());

    // With the default action the DNG goes to the trash, so SizeAfter is the JPEG alone.
    const TJobTotals totals = job.Totals();
    EXPECT_EQ(totals.Kind, EJobKind::jkConvert);
    EXPECT_EQ(totals.SizeBefore, dngSize);
    EXPECT_EQ(totals.SizeAfter, QFileInfo(jpeg).size());
    // The backup holds the catalog as it was before the change.
    const TSQLiteDatabase backup(Backup, EOpenMode::omReadOnly);
    EXPECT_EQ(
        backup.GetTable(QStringLiteral("SELECT extension FROM AgLibraryFile")).FieldAsString(0, 0),
        QStringLiteral("dng"));
}

// Five records are skipped, each with its own log text and with its bytes unchanged; F and G are
// converted.
TEST_F(ConverterJob, FiltersSkipFilesWithTheirTextsAndLeaveThemAsTheyAre) {
    AddRecord(QStringLiteral("A.JPG"));
    AddRecord(QStringLiteral("B.xyz"));
    AddRecord(QStringLiteral("C.png"));
    AddTiff(QStringLiteral("D.tif"));
    AddDng(QStringLiteral("E.dng"), 2);
    AddDng(QStringLiteral("F.Dng"), 3); // the lists are read without regard to case
    AddDng(QStringLiteral("G.dng"), 0);
    for (const char* name : {"A.JPG", "B.xyz", "C.png"})
        WriteBytes(Photo(QLatin1String(name)), QByteArray(1000, 'x'));
    qint64 skippedBytes = 0;
    QByteArray digests;
    for (const char* name : {"A.JPG", "B.xyz", "C.png", "D.tif", "E.dng"}) {
        skippedBytes += QFileInfo(Photo(QLatin1String(name))).size();
        digests += FileDigest(Photo(QLatin1String(name)));
    }
    const qint64 convertedBytes = QFileInfo(Photo(QStringLiteral("F.Dng"))).size() +
                                  QFileInfo(Photo(QStringLiteral("G.dng"))).size();
    const auto& job = Run([](TConverterThread& AJob) {
        AJob.SetRatings(QStringLiteral("0,3"));
        AJob.SetIncludeTiff(false);
        // B.xyz is in neither list, which gives no decoder available; C.png is a WIC extension but
        // not a supported format, which gives file type not supported.
        AJob.SetWicExtensions(QStringLiteral(".dng,.tif,.tiff,.png"));
        AJob.SetSupportedFormats(QStringLiteral("DNG,TIF,TIFF"));
        // With orKeep every original stays, so SizeAfter is the size of all originals plus both
        // JPEGs.
        AJob.SetOriginalAction(EOriginalAction::orKeep);
        AJob.SetBackupCatalog(false);
    });

    const QStringList log = Sink->Log();
    for (const char* text :
         {"Skipping \"A.JPG\", no conversion needed",
          "Unable to load \"B.xyz\", no decoder available",
          "Unable to load \"C.png\", file type not supported",
          "Skipping \"D.tif\", TIFF option disabled", "Skipping \"E.dng\", rating is 2"})
        EXPECT_TRUE(log.contains(QString::fromLatin1(text))) << text;
    EXPECT_EQ(job.SkipCount(), 5);
    EXPECT_EQ(job.SuccessCount(), 2);
    // Position counts all seven records, the skipped ones included.
    EXPECT_EQ(job.Position(), 7);
    QByteArray after;
    for (const char* name : {"A.JPG", "B.xyz", "C.png", "D.tif", "E.dng"})
        after += FileDigest(Photo(QLatin1String(name)));
    EXPECT_EQ(after, digests);
    EXPECT_EQ(job.SizeBefore(), skippedBytes + convertedBytes);
    EXPECT_EQ(job.SizeAfter(), skippedBytes + convertedBytes +
                                   QFileInfo(Photo(QStringLiteral("F.jpg"))).size() +
                                   QFileInfo(Photo(QStringLiteral("G.jpg"))).size());
    EXPECT_FALSE(QFile::exists(Backup));
    EXPECT_FALSE(Sink->Statuses().contains(QStringLiteral("Creating catalog backup ...")));
}

// The JPEG never takes the name of a file on disk, nor of a record of the catalog.
TEST_F(ConverterJob, TakenJpegNamesLeadToTheRawNameOrToAFailure) {
    // A name counts as taken when the catalog has a record of it or a file of it exists. IMG_2 to
    // IMG_4 fall back to the _raw name, and IMG_5 and IMG_6 have both names taken and fail.
    const struct {
        const char* Base;
        bool JpegInCatalog, JpegOnDisk, RawInCatalog, RawOnDisk;
        const char* Target; // "" : nothing written
    } cases[] = {
        {"IMG_1", false, false, false, false, "IMG_1"},
        {"IMG_2", true, true, false, false, "IMG_2_raw"},
        {"IMG_3", false, true, false, false, "IMG_3_raw"},
        {"IMG_4", true, false, false, false, "IMG_4_raw"},
        {"IMG_5", false, true, false, true, ""},
        {"IMG_6", true, false, true, false, ""},
    };
    std::vector<int> ids;
    for (const auto& c : cases) {
        const QString base = QString::fromLatin1(c.Base);
        ids.push_back(AddDng(base + QStringLiteral(".dng")));
        // Catalog records are added with .JPG in capitals and still take the name, whereas files
        // on disk need the exact case, hence the renames below.
        if (c.JpegInCatalog)
            AddRecord(base + QStringLiteral(".JPG"));
        if (c.RawInCatalog)
            AddRecord(base + QStringLiteral("_raw.jpg"));
        if (c.JpegOnDisk)
            WriteBytes(Photo(base + QStringLiteral(".JPG")), "the user's JPEG");
        if (c.RawOnDisk)
            WriteBytes(Photo(base + QStringLiteral("_raw.jpg")), "the user's other JPEG");
    }
    // On a case-sensitive disk "IMG_3.JPG" and "IMG_3.jpg" are two names: make the case match.
    QFile::rename(Photo(QStringLiteral("IMG_3.JPG")), Photo(QStringLiteral("IMG_3.jpg")));
    QFile::rename(Photo(QStringLiteral("IMG_5.JPG")), Photo(QStringLiteral("IMG_5.jpg")));
    const auto& job =
        Run([](TConverterThread& AJob) { AJob.SetOriginalAction(EOriginalAction::orKeep); });

    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.Base);
        const QString base = QString::fromLatin1(c.Base);
        const QString target = QString::fromLatin1(c.Target);
        if (target.isEmpty()) {
            EXPECT_TRUE(Sink->Log().contains(
                QStringLiteral("Save Error: The names \"%1.jpg\" and \"%1_raw.jpg\" are both taken "
                               "beside \"%1.dng\"; nothing written")
                    .arg(base)));
            // Fields 0 and 1 are baseName and extension, which stay the DNG's.
            EXPECT_EQ(Record(ids[i]).section(u'|', 0, 1), base + QStringLiteral("|dng"));
        } else {
            EXPECT_EQ(Record(ids[i]).section(u'|', 0, 1), target + QStringLiteral("|jpg"));
            EXPECT_EQ(ReadBytes(Photo(target + QStringLiteral(".jpg"))).left(2),
                      QByteArray("\xFF\xD8"));
        }
    }
    EXPECT_EQ(ReadBytes(Photo(QStringLiteral("IMG_2.JPG"))), QByteArray("the user's JPEG"));
    EXPECT_EQ(ReadBytes(Photo(QStringLiteral("IMG_3.jpg"))), QByteArray("the user's JPEG"));
    EXPECT_EQ(ReadBytes(Photo(QStringLiteral("IMG_5.jpg"))), QByteArray("the user's JPEG"));
    EXPECT_EQ(ReadBytes(Photo(QStringLiteral("IMG_5_raw.jpg"))),
              QByteArray("the user's other JPEG"));
    // The four skips are the catalog's JPEG records: IMG_2.JPG, IMG_4.JPG, IMG_6.JPG and
    // IMG_6_raw.jpg.
    EXPECT_EQ(job.SuccessCount(), 4);
    EXPECT_EQ(job.ErrorCount(), 2);
    EXPECT_EQ(job.SkipCount(), 4); // the catalog's JPEG records
}

// Recycle moves the DNG to the test's trash with identical bytes, delete removes it, and keep
// leaves it and adds its size to SizeAfter.
TEST_F(ConverterJob, TheOriginalIsRecycledDeletedOrKept) {
    const struct {
        EOriginalAction Action;
        bool InFolder, InTrash;
    } cases[] = {{EOriginalAction::orRecycleBin, false, true},
                 {EOriginalAction::orDelete, false, false},
                 {EOriginalAction::orKeep, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Action));
        StartOver();
        AddDng(QStringLiteral("IMG_0001.dng"));
        const QByteArray digest = FileDigest(Photo(QStringLiteral("IMG_0001.dng")));
        const qint64 size = QFileInfo(Photo(QStringLiteral("IMG_0001.dng"))).size();
        const auto& job = Run([&c](TConverterThread& AJob) { AJob.SetOriginalAction(c.Action); });

        EXPECT_EQ(job.SuccessCount(), 1);
        EXPECT_FALSE(job.Failed());
        EXPECT_EQ(QFile::exists(Photo(QStringLiteral("IMG_0001.dng"))), c.InFolder);
        EXPECT_EQ(FilesBelow(Home.Trash()),
                  c.InTrash ? QStringList({"IMG_0001.dng"}) : QStringList());
        if (c.InTrash) {
            EXPECT_EQ(FileDigest(Home.Trash() + QStringLiteral("/IMG_0001.dng")), digest);
        }
        const qint64 jpeg = QFileInfo(Photo(QStringLiteral("IMG_0001.jpg"))).size();
        EXPECT_GT(jpeg, 0);
        EXPECT_EQ(job.SizeBefore(), size);
        EXPECT_EQ(job.SizeAfter(), jpeg + (c.InFolder ? size : 0));
    }
    // Across all three actions, nothing landed in the redirected current folder.
    EXPECT_EQ(FilesBelow(Home.Cwd()), QStringList());
}

TEST_F(ConverterJob, ARecycleThatFailsKeepsTheOriginalAndTheConversion) {
    const int id = AddDng(QStringLiteral("IMG_0001.dng"));
    const qint64 size = QFileInfo(Photo(QStringLiteral("IMG_0001.dng"))).size();
    // XDG_DATA_HOME now points under /proc, where no trash can be made.
    Home.BreakTrash();
    const auto& job = Run();

    ASSERT_FALSE(Sink->Log().isEmpty());
    EXPECT_TRUE(Sink->Log().last().startsWith(
        QStringLiteral("Recycle Error: Cannot move \"%1\" to the trash: ")
            .arg(Photo(QStringLiteral("IMG_0001.dng")))));
    // The conversion counts as a success and the failed recycle as an error, so this one file
    // raises both counts while its record already points at the JPEG.
    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_EQ(job.ErrorCount(), 1);
    EXPECT_EQ(job.Position(), 1);
    EXPECT_EQ(Record(id).section(u'|', 1, 1), QStringLiteral("jpg"));
    EXPECT_EQ(FilesBelow(Photos), QStringList({"IMG_0001.dng", "IMG_0001.jpg"}));
    EXPECT_EQ(FilesBelow(Home.Cwd()), QStringList());
    EXPECT_EQ(job.SizeAfter(), size + QFileInfo(Photo(QStringLiteral("IMG_0001.jpg"))).size());
}

// Each failure is logged and counted, and the original stays where it was with its record.
TEST_F(ConverterJob, AFailedStepLeavesTheOriginalAndItsRecord) {
    // A NEF with only metadata, a missing file, a name leaving its folder, and a file whose update
    // meets a lock each fail at their own step; IMG_fine succeeds.
    const int cut = AddRecord(QStringLiteral("IMG_cut.nef"));
    CopyFile(RawSamples + QStringLiteral("metadata-only/exiftool_Nikon.nef"),
             Photo(QStringLiteral("IMG_cut.nef")));
    const int missing = AddRecord(QStringLiteral("IMG_missing.dng"));
    const int escaping = AddRecord(QStringLiteral("../IMG_escape.dng"));
    // The escaping file exists one level up, so a job that followed the name would find it.
    WriteDng(Dir.File(QStringLiteral("photos/IMG_escape.dng")));
    const int locked = AddDng(QStringLiteral("IMG_locked.dng"));
    const int fine = AddDng(QStringLiteral("IMG_fine.dng"));
    const QByteArray cutDigest = FileDigest(Photo(QStringLiteral("IMG_cut.nef")));
    // The lock is taken only at IMG_locked's update and released at the next status, so IMG_fine,
    // added after it, is updated normally.
    LockCatalogAt(QStringLiteral("Updating catalog ..."), QStringLiteral("IMG_locked.dng"));
    const auto& job =
        Run([](TConverterThread& AJob) { AJob.SetOriginalAction(EOriginalAction::orDelete); });

    const QStringList log = Sink->Log();
    // Gives the log line right after ALine, or an empty string when ALine is not in the log.
    const auto lineAfter = [&log](const QString& ALine) {
        const qsizetype at = log.indexOf(ALine);
        return at < 0 ? QString() : log.value(at + 1);
    };
    EXPECT_TRUE(lineAfter(QStringLiteral("Loading \"IMG_cut.nef\" ..."))
                    .startsWith(QStringLiteral("Load Error: ")));
    EXPECT_TRUE(lineAfter(QStringLiteral("Loading \"IMG_missing.dng\" ..."))
                    .startsWith(QStringLiteral("Load Error: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Load Error: The catalog's name \"../IMG_escape.dng\" "
                                            "of file %1 is not a plain file name; nothing written")
                                 .arg(escaping)));
    EXPECT_TRUE(lineAfter(QStringLiteral("Updating catalog ..."))
                    .startsWith(QStringLiteral("Update Error: Error executing SQL statement [5: "
                                               "database is locked]")));
    // cut, missing, escaping and locked are the four errors, and Position reaches 5 because every
    // record is visited.
    EXPECT_EQ(job.ErrorCount(), 4);
    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_EQ(job.Position(), 5);

    EXPECT_EQ(FileDigest(Photo(QStringLiteral("IMG_cut.nef"))), cutDigest);
    EXPECT_TRUE(QFile::exists(Dir.File(QStringLiteral("photos/IMG_escape.dng"))));
    EXPECT_FALSE(QFile::exists(Dir.File(QStringLiteral("photos/IMG_escape.jpg"))));
    EXPECT_EQ(Record(cut).section(u'|', 1, 1), QStringLiteral("nef"));
    EXPECT_EQ(Record(missing).section(u'|', 1, 1), QStringLiteral("dng"));
    EXPECT_EQ(Record(locked).section(u'|', 1, 1), QStringLiteral("dng"));
    EXPECT_EQ(Record(fine).section(u'|', 1, 1), QStringLiteral("jpg"));
    // The JPEG whose record could not be updated stays beside its original.
    EXPECT_EQ(FilesBelow(Photos),
              QStringList({"IMG_cut.nef", "IMG_fine.jpg", "IMG_locked.dng", "IMG_locked.jpg"}));
    // With orDelete only the fine DNG is removed; every failed original, and the JPEG whose record
    // stayed unchanged, still count toward SizeAfter.
    EXPECT_EQ(job.SizeAfter(),
              QFileInfo(Photo(QStringLiteral("IMG_cut.nef"))).size() +
                  QFileInfo(Dir.File(QStringLiteral("photos/IMG_escape.dng"))).size() +
                  QFileInfo(Photo(QStringLiteral("IMG_locked.dng"))).size() +
                  QFileInfo(Photo(QStringLiteral("IMG_locked.jpg"))).size() +
                  QFileInfo(Photo(QStringLiteral("IMG_fine.jpg"))).size());
}

// The backup is taken once, before the first change, through the log of a WAL catalog.
TEST_F(ConverterJob, TheBackupIsTakenOnceWithWhatTheLogHolds) {
    std::vector<int> ids;
    for (int i = 1; i <= 3; ++i)
        ids.push_back(AddDng(QStringLiteral("IMG_%1.dng").arg(i)));
    // Closes without a checkpoint, so the three rows sit only in the -wal, which the backup must
    // include.
    Builder->CloseKeepingWal();
    ASSERT_GT(QFileInfo(Catalog + QStringLiteral("-wal")).size(), 0);
    // Read before the run; the backup must carry this modification time.
    const TFileTimes catalogTimes = ReadFileCreationTime(Catalog);
    const auto& job = Run();

    EXPECT_EQ(job.SuccessCount(), 3);
    EXPECT_EQ(Sink->Statuses().count(QStringLiteral("Creating catalog backup ...")), 1);
    // The single backup line must come before the first catalog update.
    const qsizetype backupAt = Sink->Log().indexOf(QStringLiteral("Creating catalog backup ..."));
    EXPECT_LT(backupAt, Sink->Log().indexOf(QStringLiteral("Updating catalog ...")));
    {
        const TSQLiteDatabase backup(Backup, EOpenMode::omReadOnly);
        const TSQLiteTable rows = backup.GetTable(
            QStringLiteral("SELECT extension FROM AgLibraryFile ORDER BY id_local"));
        ASSERT_EQ(rows.RowCount(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rows.FieldAsString(i, 0), QStringLiteral("dng"));
    }
    const TFileTimes backupTimes = ReadFileCreationTime(Backup);
    EXPECT_EQ(backupTimes.Modification.tv_sec, catalogTimes.Modification.tv_sec);
    EXPECT_EQ(backupTimes.Modification.tv_nsec, catalogTimes.Modification.tv_nsec);
    for (const int id : ids)
        EXPECT_EQ(Record(id).section(u'|', 1, 1), QStringLiteral("jpg"));

    // A backup from an earlier run is left as it is.
    NewCatalog(true);
    // A fresh catalog with an earlier file at the backup path: the run still converts, and the
    // file keeps its bytes.
    AddDng(QStringLiteral("IMG_4.dng"));
    WriteBytes(Backup, "an earlier backup");
    NewSink();
    Run();
    EXPECT_EQ(ReadBytes(Backup), QByteArray("an earlier backup"));
    EXPECT_EQ(Job->SuccessCount(), 1);
}

TEST_F(ConverterJob, ABackupThatFailsStopsTheRunBeforeTheCatalogChanges) {
    NewCatalog(false); // a reader is shut out by a writer only without the log
    const int first = AddDng(QStringLiteral("IMG_1.dng"));
    const int second = AddDng(QStringLiteral("IMG_2.dng"));
    // The exclusive lock is taken as the backup status shows, so the backup's read fails while the
    // catalog is still unchanged.
    LockCatalogAt(QStringLiteral("Creating catalog backup ..."));
    const auto& job = Run();

    ASSERT_FALSE(Sink->Log().isEmpty());
    EXPECT_EQ(
        Sink->Log().last(),
        QStringLiteral("Backup Error: Cannot create the catalog backup \"%1\": database is "
                       "locked (the run stops: the catalog is not changed without its backup)")
            .arg(Backup));
    EXPECT_EQ(job.ErrorCount(), 1);
    EXPECT_EQ(job.SuccessCount(), 0);
    // IMG_2 is never loaded, because the run stops at the backup for the first file.
    EXPECT_FALSE(Sink->Log().contains(QStringLiteral("Loading \"IMG_2.dng\" ...")));
    EXPECT_EQ(Record(first).section(u'|', 1, 1), QStringLiteral("dng"));
    EXPECT_EQ(Record(second).section(u'|', 1, 1), QStringLiteral("dng"));
    EXPECT_TRUE(QFile::exists(Photo(QStringLiteral("IMG_1.dng"))));
    EXPECT_FALSE(QFile::exists(Backup));
}

// ExifTool runs for real: the EXIF arrives, the orientation does not, and a TIFF's XMP loses its
// paint-based corrections.
TEST_F(ConverterJob, ExifToolCopiesTheMetadata) {
    // Orientation 8 and the develop XMP go into the DNG; the TIFF gets the same XMP plus Make and
    // Orientation through Exiv2.
    AddDng(QStringLiteral("IMG_dng.dng"), 0, DngOptions(8, DevelopXmp));
    AddTiff(QStringLiteral("IMG_tif.tif"));
    {
        TExivRead tiff(Photo(QStringLiteral("IMG_tif.tif")));
        tiff.Image().exifData()["Exif.Image.Make"] = std::string("Vantrel");
        tiff.Image().exifData()["Exif.Image.Orientation"] = uint16_t(1);
        tiff.Image().setXmpPacket(DevelopXmp.toStdString());
        // With this flag, writeMetadata writes the packet as given instead of rebuilding it from
        // xmpData.
        tiff.Image().writeXmpFromPacket(true);
        tiff.Image().writeMetadata();
    }
    const auto& job = Run([this](TConverterThread& AJob) {
        AJob.SetExifToolFolder(ExifToolFolder());
        AJob.SetOriginalAction(EOriginalAction::orKeep);
    });
    EXPECT_EQ(job.SuccessCount(), 2) << Sink->Log().join(u'\n').toStdString();
    EXPECT_FALSE(job.Failed());
    for (const char* name : {"IMG_dng.jpg", "IMG_tif.jpg"}) {
        SCOPED_TRACE(name);
        const TExivRead read(Photo(QLatin1String(name)));
        EXPECT_EQ(read.Exif("Exif.Image.Make"), "Vantrel");
        EXPECT_EQ(read.Exif("Exif.Image.Orientation"), std::string());
        EXPECT_EQ(read.Xmp("Xmp.xmp.Rating"), "4");
        EXPECT_EQ(read.HasXmpKeyStarting("Xmp.crs.PaintBasedCorrections"),
                  std::string(name) == "IMG_dng.jpg");
    }
}

// The real camera files, through ExifTool and through Exiv2: what the camera recorded arrives.
TEST_F(ConverterJob, RealCameraFilesKeepTheirExifOnBothPaths) {
    const struct {
        const char* File;
        const char* Make;
        const char* Model;
        const char* Taken;
    } samples[] = {
        {"canon_eos_d30.crw", "Canon", "Canon EOS D30", "2018:01:01 13:03:32"},
        {"nikon_d500_linearraw_600x400.dng", "NIKON CORPORATION", "NIKON D500",
         "2026:07:20 22:20:59"},
    };
    // Each sample runs once with the real exiftool and once with an empty folder, where Exiv2
    // copies; StartOver clears the catalog, the folder and the trash between the two passes.
    for (const bool exifTool : {true, false}) {
        SCOPED_TRACE(exifTool ? "ExifTool" : "Exiv2");
        StartOver();
        for (const auto& sample : samples) {
            CopyFile(RawSamples + QStringLiteral("decodable/") + QLatin1String(sample.File),
                     Photo(QLatin1String(sample.File)));
            AddRecord(QLatin1String(sample.File));
        }
        const QString folder = exifTool ? ExifToolFolder() : NoExifTool.Path();
        const auto& job = Run([&folder](TConverterThread& AJob) {
            AJob.SetExifToolFolder(folder);
            AJob.SetOriginalAction(EOriginalAction::orKeep);
        });
        EXPECT_EQ(job.SuccessCount(), 2) << Sink->Log().join(u'\n').toStdString();
        EXPECT_FALSE(job.Failed());
        for (const auto& sample : samples) {
            SCOPED_TRACE(sample.File);
            // completeBaseName drops only the last extension, so nikon_d500_linearraw_600x400.dng
            // is read back as nikon_d500_linearraw_600x400.jpg.
            const TExivRead read(
                Photo(QFileInfo(QLatin1String(sample.File)).completeBaseName() + ".jpg"));
            EXPECT_EQ(read.Exif("Exif.Image.Make"), sample.Make);
            EXPECT_EQ(read.Exif("Exif.Image.Model"), sample.Model);
            EXPECT_EQ(read.Exif("Exif.Photo.DateTimeOriginal"), sample.Taken);
            EXPECT_EQ(read.Exif("Exif.Image.Orientation"), std::string());
        }
    }
}

TEST_F(ConverterJob, WhatExifToolReportsDecidesTheFile) {
    // Each case writes a shell script as exiftool. A warning on stderr is logged with an ExifTool
    // - prefix and the file is still converted. An error is logged together with the lines that
    // follow it and fails the file. A script that cannot start, or kills itself with SIGTERM, also
    // fails the file. Exit status 3 with no output converts silently.
    const struct {
        const char* Script;
        const char* Logged; // "" : nothing
        bool Converted;
    } cases[] = {
        {"#!/bin/sh\necho 'Warning: [minor] careful' >&2\n", "ExifTool - Warning: [minor] careful",
         true},
        {"#!/bin/sh\necho 'Warning: [Minor] Ignore minor errors to decode' >&2\n",
         "ExifTool - Warning: [Minor] Ignore minor errors to decode", true},
        {"#!/bin/sh\necho 'Error: boom' >&2\necho 'second line' >&2\n",
         "ExifTool - Error: boom\nsecond line", false},
        {"#!/nonexistent/interpreter\n", "EXIF Error: running ExifTool failed", false},
        {"#!/bin/sh\nexit 3\n", "", true},
        {"#!/bin/sh\nkill -TERM $$\n",
         "EXIF Error: ExifTool was stopped before it finished; \"IMG_0001.dng\" is left as it was",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Script);
        StartOver();
        const int id = AddDng(QStringLiteral("IMG_0001.dng"));
        const QString folder = ExifToolFolder(QByteArray(c.Script));
        const auto& job =
            Run([&folder](TConverterThread& AJob) { AJob.SetExifToolFolder(folder); });
        const QString logged = QString::fromLatin1(c.Logged);
        // When nothing is expected in the log, the run must end on the catalog update as its last
        // line.
        if (!logged.isEmpty())
            EXPECT_TRUE(Sink->Log().contains(logged)) << Sink->Log().join(u'\n').toStdString();
        else
            EXPECT_EQ(Sink->Log().last(), QStringLiteral("Updating catalog ..."));
        EXPECT_EQ(job.SuccessCount(), c.Converted ? 1 : 0);
        EXPECT_EQ(job.ErrorCount(), c.Converted ? 0 : 1);
        // A converted file's original goes to the trash by the default action; a failed one keeps
        // its DNG and its record.
        EXPECT_EQ(QFile::exists(Photo(QStringLiteral("IMG_0001.dng"))), !c.Converted);
        EXPECT_EQ(Record(id).section(u'|', 1, 1),
                  c.Converted ? QStringLiteral("jpg") : QStringLiteral("dng"));
    }
}

// Cancel is noticed after a file's load (nothing written) and before each file.
TEST_F(ConverterJob, CancelStopsAfterTheLoadOrAfterTheFileUnderWay) {
    // With four files, cancelling at IMG_2's load converts only IMG_1, and cancelling at its save
    // converts two; IMG_3 is never loaded in either case.
    const struct {
        const char* CancelAt;
        int Converted;
    } cases[] = {{"Loading \"IMG_2.dng\" ...", 1}, {"Saving IMG_2.jpg ...", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.CancelAt);
        StartOver();
        for (int i = 1; i <= 4; ++i)
            AddDng(QStringLiteral("IMG_%1.dng").arg(i));
        Sink->OnStatus = [this, &c](const QString& AStatus) {
            // Called from the sink's status callback while the job is still working.
            if (AStatus == QLatin1String(c.CancelAt))
                Job->Cancel();
        };
        const auto& job =
            Run([](TConverterThread& AJob) { AJob.SetOriginalAction(EOriginalAction::orKeep); });
        EXPECT_TRUE(job.Totals().Cancelled);
        EXPECT_EQ(job.SuccessCount(), c.Converted);
        EXPECT_EQ(job.Position(), c.Converted);
        QStringList expected = {"IMG_1.dng", "IMG_1.jpg", "IMG_2.dng"};
        if (c.Converted == 2)
            expected << QStringLiteral("IMG_2.jpg");
        expected << QStringLiteral("IMG_3.dng") << QStringLiteral("IMG_4.dng");
        expected.sort();
        EXPECT_EQ(FilesBelow(Photos), expected);
        EXPECT_FALSE(Sink->Log().contains(QStringLiteral("Loading \"IMG_3.dng\" ...")));
        // CheckCatalog must report no problem after the cancelled run.
        EXPECT_EQ(CheckCatalog(Catalog), QString()); // closed again
    }
}

// A cancel while ExifTool copies the EXIF (the window lets it finish) stops that file too.
TEST_F(ConverterJob, CancelWhileExifToolRunsKeepsTheOriginal) {
    const int id = AddDng(QStringLiteral("IMG_1.dng"));
    Sink->OnStatus = [this](const QString& AStatus) {
        if (AStatus == QStringLiteral("Copying EXIF ..."))
            Job->Cancel();
    };
    // The real exiftool runs, and the cancel lands at the EXIF copy.
    const auto& job =
        Run([this](TConverterThread& AJob) { AJob.SetExifToolFolder(ExifToolFolder()); });
    EXPECT_TRUE(Sink->Log().contains(QStringLiteral(
        "EXIF Error: cancelled while ExifTool was running; \"IMG_1.dng\" is left as it was")));
    EXPECT_EQ(job.SuccessCount(), 0);
    EXPECT_TRUE(QFile::exists(Photo(QStringLiteral("IMG_1.dng"))));
    EXPECT_EQ(Record(id).section(u'|', 1, 1), QStringLiteral("dng"));
}

TEST_F(ConverterJob, AnInvalidOriginalActionStopsBeforeAnythingIsTouched) {
    const int id = AddDng(QStringLiteral("IMG_0001.dng"));
    // A value cast into EOriginalAction that the job refuses with a failure reason and a single
    // log line, before any backup is made or any file or record changes.
    const auto& job = Run(
        [](TConverterThread& AJob) { AJob.SetOriginalAction(static_cast<EOriginalAction>(7)); });
    EXPECT_EQ(job.FailureReason(), QStringLiteral("OriginalAction is invalid!"));
    EXPECT_EQ(Sink->Log(), QStringList({"Error: OriginalAction is invalid!"}));
    EXPECT_EQ(FilesBelow(Photos), QStringList({"IMG_0001.dng"}));
    EXPECT_EQ(Record(id).section(u'|', 1, 1), QStringLiteral("dng"));
    EXPECT_FALSE(QFile::exists(Backup));
}

// A record whose folder, or whose folder's root, is missing has a bare name that would be read
// against the current folder: a file of that name there is never converted, counted or removed.
// Nor is one under a Windows root, which is never looked for there (its root is not found).
TEST_F(ConverterJob, ARecordWithoutAFolderTouchesNoFileOfTheCurrentFolder) {
    // Parent root 9999 has no record, so this folder has no root.
    const int noRoot = Builder->AddFolder(9999, QStringLiteral("sub/"));
    // The root C:/Photos/ yields the full name C:/Photos/IMG_0003.dng, which on this system is
    // relative to the current folder.
    const int windowsRoot =
        Builder->AddFolder(Builder->AddRootFolder(QStringLiteral("C:/Photos/")), QString());
    // Folder 8888 has no record at all; the second and third cases use the folders made above.
    const struct {
        int Folder;
        const char* BaseName;
        const char* FullName; // as the catalog gives it, relative to the current folder
        const char* Log;
    } cases[] = {
        {8888, "IMG_0001", "IMG_0001.dng",
         "Load Error: \"IMG_0001.dng\" has no folder in the catalog; nothing done"},
        {noRoot, "IMG_0002", "sub/IMG_0002.dng",
         "Load Error: \"sub/IMG_0002.dng\" has no folder in the catalog; nothing done"},
        {windowsRoot, "IMG_0003", "C:/Photos/IMG_0003.dng",
         "Skipping \"IMG_0003.dng\", root folder not found"},
    };
    std::vector<int> ids;
    QByteArray digests;
    for (const auto& c : cases) {
        // Each name is written as a real file under the redirected current folder, so a job that
        // read the bare name there would find it.
        const QString inCwd = Home.Cwd() + u'/' + QLatin1String(c.FullName);
        QDir().mkpath(QFileInfo(inCwd).absolutePath());
        WriteDng(inCwd);
        digests += FileDigest(inCwd);
        ids.push_back(Builder->AddFile(c.Folder, QLatin1String(c.BaseName), QStringLiteral("dng")));
        Builder->AddImage(ids.back());
    }
    const QStringList cwdBefore = FilesBelow(Home.Cwd());
    const auto& job =
        Run([](TConverterThread& AJob) { AJob.SetOriginalAction(EOriginalAction::orDelete); });

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].FullName);
        EXPECT_TRUE(Sink->Log().contains(QLatin1String(cases[i].Log)))
            << Sink->Log().join(u'\n').toStdString();
        EXPECT_EQ(Record(ids[i]), QStringLiteral("%1|dng|%1.dng|%2.dng|dng")
                                      .arg(QLatin1String(cases[i].BaseName),
                                           QString::fromLatin1(cases[i].BaseName).toLower()));
    }
    QByteArray after;
    for (const auto& c : cases)
        after += FileDigest(Home.Cwd() + u'/' + QLatin1String(c.FullName));
    EXPECT_EQ(after, digests);
    EXPECT_EQ(FilesBelow(Home.Cwd()), cwdBefore);
    EXPECT_EQ(FilesBelow(Home.Trash()), QStringList());
    // Two load errors and one skip, with Failed set; nothing is counted for size and no backup is
    // made, because no record changes.
    EXPECT_EQ(job.ErrorCount(), 2);
    EXPECT_EQ(job.SkipCount(), 1);
    EXPECT_EQ(job.SuccessCount(), 0);
    EXPECT_TRUE(job.Failed());
    EXPECT_EQ(job.SizeBefore(), 0);
    EXPECT_EQ(job.SizeAfter(), 0);
    EXPECT_FALSE(QFile::exists(Backup));
}

// A file recorded twice (through two folder records of the same path): every record of it ends
// at the one JPEG, none at the removed original. Names that differ in letter case are two files.
TEST_F(ConverterJob, EveryRecordOfAConvertedFilePointsAtItsJpeg) {
    const struct {
        EOriginalAction Action;
        bool SameCase;
    } cases[] = {{EOriginalAction::orDelete, true},
                 {EOriginalAction::orRecycleBin, true},
                 {EOriginalAction::orKeep, true},
                 {EOriginalAction::orDelete, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.Action) << " same case " << c.SameCase);
        StartOver();
        // Root photos/2019/ with an empty folder path, and root photos/20 with folder 19/, both
        // name the fixture's own folder.
        const int samePath = Builder->AddFolder(Builder->AddRootFolder(Photos + u'/'), QString());
        const int samePathAgain = Builder->AddFolder(
            Builder->AddRootFolder(Dir.File(QStringLiteral("photos/20"))), QStringLiteral("19/"));
        // The first record is passed over for its rating; the second is converted.
        const QString other =
            c.SameCase ? QStringLiteral("IMG_0001.dng") : QStringLiteral("img_0001.dng");
        // Rating 5 is outside the accepted 0, so the first record is skipped for its rating, yet
        // in the same-case cases it still ends at the JPEG.
        const int first = AddDng(other, 5, {}, samePath);
        const int second = AddDng(QStringLiteral("IMG_0001.dng"), 0);
        const int third = AddRecord(QStringLiteral("IMG_0001.dng"), 0, samePathAgain);
        const auto& job = Run([&c](TConverterThread& AJob) {
            AJob.SetRatings(QStringLiteral("0"));
            AJob.SetOriginalAction(c.Action);
        });

        EXPECT_EQ(job.ErrorCount(), 0) << Sink->Log().join(u'\n').toStdString();
        EXPECT_FALSE(job.Failed());
        EXPECT_EQ(job.SuccessCount(), 1);
        EXPECT_EQ(Record(second), QStringLiteral("IMG_0001|jpg|IMG_0001.jpg|img_0001.jpg|jpg"));
        EXPECT_EQ(Record(third), Record(second));
        if (c.SameCase) {
            EXPECT_EQ(Record(first), Record(second));
            // The two skips are the first record, for its rating, and the third, which by its turn
            // already names the JPEG and is logged once as needing no conversion.
            EXPECT_EQ(job.SkipCount(), 2);
            EXPECT_EQ(Sink->Log().count(
                          QStringLiteral("Skipping \"IMG_0001.jpg\", no conversion needed")),
                      1);
            EXPECT_EQ(FilesBelow(Photos), c.Action == EOriginalAction::orKeep
                                              ? QStringList({"IMG_0001.dng", "IMG_0001.jpg"})
                                              : QStringList({"IMG_0001.jpg"}));
        } else {
            // In lower case, img_0001.dng is another file on a case-sensitive disk, and its record
            // stays as it was.
            EXPECT_EQ(Record(first), QStringLiteral("img_0001|dng|img_0001.dng|img_0001.dng|dng"));
            EXPECT_EQ(FilesBelow(Photos), QStringList({"IMG_0001.jpg", "img_0001.dng"}));
        }
    }
}

// The JPEG is on the disk, with its EXIF, before the catalog points at it, whatever becomes of
// the original: its pages are written out by the time the record changes.
TEST_F(ConverterJob, TheJpegIsOnTheDiskBeforeTheRecordChanges) {
    const struct {
        EOriginalAction Action;
        bool ExifTool;
    } cases[] = {{EOriginalAction::orKeep, false},
                 {EOriginalAction::orKeep, true},
                 {EOriginalAction::orRecycleBin, false},
                 {EOriginalAction::orDelete, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.Action) << " ExifTool " << c.ExifTool);
        StartOver();
        AddDng(QStringLiteral("IMG_0001.dng"));
        std::optional<TPageCacheState> atUpdate;
        QString unreadable;
        // The JPEG's page cache is sampled when the update status shows; no dirty and no writeback
        // pages mean its data had reached the disk by then.
        Sink->OnStatus = [&](const QString& AStatus) {
            if (AStatus == QStringLiteral("Updating catalog ..."))
                atUpdate = PageCacheState(Photo(QStringLiteral("IMG_0001.jpg")), unreadable);
        };
        const QString folder = c.ExifTool ? ExifToolFolder() : NoExifTool.Path();
        const auto& job = Run([&c, &folder](TConverterThread& AJob) {
            AJob.SetOriginalAction(c.Action);
            AJob.SetExifToolFolder(folder);
            AJob.SetBackupCatalog(false);
        });
        // Skips where the kernel cannot answer cachestat, with its reason in the message.
        if (!unreadable.isEmpty())
            GTEST_SKIP() << "cannot see the page cache here: " << unreadable.toStdString();
        EXPECT_EQ(job.SuccessCount(), 1) << Sink->Log().join(u'\n').toStdString();
        ASSERT_TRUE(atUpdate.has_value());
        EXPECT_GT(atUpdate->Cached, 0u);
        EXPECT_EQ(atUpdate->Dirty, 0u);
        EXPECT_EQ(atUpdate->Writeback, 0u);
        const TExivRead read(Photo(QStringLiteral("IMG_0001.jpg")));
        EXPECT_EQ(read.Exif("Exif.Image.Make"), "Vantrel");
    }
}

// A killed run's temporaries go at the next run that works in their folder, with a log line;
// a user's files of similar names stay.
TEST_F(ConverterJob, AKilledRunsTemporariesAreRemovedByTheNextRun) {
    AddDng(QStringLiteral("IMG_0001.dng"));
    // Leftovers take the form .vantrel-, lower-case hex, then .tmp beside a photo or .bak.tmp
    // beside the catalog; the backup's -journal goes with it.
    const QString staleJpeg = Photo(QStringLiteral(".vantrel-0123456789abcdef.tmp"));
    const QString staleBackup = Dir.File(QStringLiteral(".vantrel-1a2b.bak.tmp"));
    WriteBytes(staleJpeg, "half a JPEG");
    WriteBytes(staleBackup, "half a catalog");
    WriteBytes(staleBackup + QStringLiteral("-journal"), "its journal");
    // MakeOld ages the files, so they count as leftovers of a killed run rather than temporaries
    // still in use.
    MakeOld(staleJpeg);
    MakeOld(staleBackup);
    // Near misses that must stay: a name that is not hex, a .jpg after .tmp, no leading dot,
    // upper-case hex, and a suffix after .bak.tmp.
    const QStringList userFiles = {Photo(QStringLiteral(".vantrel-notes.tmp")),
                                   Photo(QStringLiteral(".vantrel-0123.tmp.jpg")),
                                   Photo(QStringLiteral("vantrel-0123.tmp")),
                                   Dir.File(QStringLiteral(".vantrel-1A2B.bak.tmp")),
                                   Dir.File(QStringLiteral(".vantrel-1a2b.bak.tmp-old"))};
    for (const QString& file : userFiles) {
        WriteBytes(file, "the user's");
        MakeOld(file);
    }
    const auto& job =
        Run([](TConverterThread& AJob) { AJob.SetOriginalAction(EOriginalAction::orKeep); });

    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_FALSE(job.Failed());
    const QStringList log = Sink->Log();
    for (const QString& removed :
         {staleJpeg, staleBackup, staleBackup + QStringLiteral("-journal")}) {
        SCOPED_TRACE(removed.toStdString());
        EXPECT_FALSE(QFileInfo::exists(removed));
        EXPECT_EQ(log.count(QStringLiteral("Removed leftover temporary file \"%1\"").arg(removed)),
                  1)
            << log.join(u'\n').toStdString();
    }
    // Each folder once: before the file's JPEG is saved, and beside the catalog at the start.
    EXPECT_LT(
        log.indexOf(QStringLiteral("Removed leftover temporary file \"%1\"").arg(staleBackup)),
        log.indexOf(QStringLiteral("Reading catalog ...")));
    EXPECT_LT(log.indexOf(QStringLiteral("Removed leftover temporary file \"%1\"").arg(staleJpeg)),
              log.indexOf(QStringLiteral("Saving IMG_0001.jpg ...")));
    for (const QString& file : userFiles)
        EXPECT_EQ(ReadBytes(file), QByteArray("the user's")) << file.toStdString();
    // The run still makes its own backup after the stale ones are gone.
    EXPECT_TRUE(QFile::exists(Backup));
}
