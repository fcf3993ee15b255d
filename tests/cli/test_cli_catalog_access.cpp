/*
 * Runs vantrel-cli as a separate process on a small catalog built in a temporary folder. It checks
 * how the convert and extract-previews commands treat catalogs that cannot be written, that have a
 * lock file beside them, that another process holds, or that keep rows only in WAL files. Convert
 * must refuse with exit code 2 and a warning naming the cause before writing anything, while
 * extraction only reads and exits 0. FolderState snapshots taken before each run are compared
 * afterwards to show that no file in the catalog folder was added or changed. Tests that need
 * chown, setpriv, bind mounts or an sqlite3 shell skip themselves when the system refuses.
 */
#include "fixtures/CatalogBuilder.h"
#include "fixtures/CliRunner.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/PreviewCacheBuilder.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/SQLiteHolder.h"
#include "fixtures/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

using namespace vantrel::fixtures;

namespace {

// The user and group id under which the CLI runs when permission bits must apply.
const char* const Nobody = "65534";

// Waits up to 60 seconds. A tool that cannot start, times out or crashes gives -1, so callers take
// 0 alone as success.
int RunTool(const QString& AProgram, const QStringList& AArguments) {
    QProcess process;
    process.start(AProgram, AArguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

// vantrel-cli run by the user nobody, whom permission bits stop (root they do not).
TCliResult RunCliAsNobody(const QStringList& AArguments) {
    // setpriv sets the real and effective user and group ids and drops the supplementary groups,
    // so no group can grant access. "--" ends setpriv's own options, so AArguments reach the CLI
    // unchanged.
    QProcess process;
    process.setProgram(QStringLiteral("setpriv"));
    process.setArguments(QStringList{QStringLiteral("--reuid=%1").arg(QLatin1String(Nobody)),
                                     QStringLiteral("--regid=%1").arg(QLatin1String(Nobody)),
                                     QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                     QStringLiteral(VANTREL_BIN_DIR "/vantrel-cli")} +
                         AArguments);
    process.start();
    return FinishCli(process);
}

// A catalog "Main.lrcat" in its own folder with one DNG rated 0 beside it in photos/ and
// its preview in the cache; everything in the test's folder belongs to nobody.
class CliCatalogAccess : public testing::Test {
protected:
    // The file's folder has an empty path, so IMG_0001.dng lies directly in the root Photos + "/".
    // The preview is keyed by the file's global id. Close writes the catalog out before any test
    // runs.
    CliCatalogAccess() {
        QDir().mkpath(Photos);
        WriteDng(Photos + QStringLiteral("/IMG_0001.dng"));
        TCatalogBuilder builder(Catalog);
        const int folder = builder.AddFolder(builder.AddRootFolder(Photos + u'/'), QString());
        const int file = builder.AddFile(folder, QStringLiteral("IMG_0001"), QStringLiteral("dng"));
        builder.AddImage(file);
        TPreviewCacheBuilder(Catalog).AddPreview(builder.IdGlobalOf(file), {MakeJpeg(64, 48)});
        builder.Close();
    }

    // Opens the test folder to other users, gives every file below it to nobody, and then runs
    // true as nobody to check that the switch works at all. It stops at the first step that fails,
    // and false makes the test skip.
    bool GiveToNobody() const {
        return ::chmod(QFile::encodeName(Dir.Path()).constData(), 0755) == 0 &&
               RunTool(QStringLiteral("chown"),
                       {QStringLiteral("-R"), QStringLiteral("%1:%1").arg(QLatin1String(Nobody)),
                        Dir.Path()}) == 0 &&
               RunTool(QStringLiteral("setpriv"),
                       {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                        QStringLiteral("--clear-groups"), QStringLiteral("--"),
                        QStringLiteral("true")}) == 0;
    }

    // --ratings 0 picks the fixture's one image, which is rated 0, and --originals keep leaves the
    // DNG in place. --exiftool-dir points at NoExifTool's folder, in which the test puts nothing.
    QStringList ConvertArguments(const QString& ACatalog) const {
        return {QStringLiteral("convert"),        ACatalog,
                QStringLiteral("--ratings"),      QStringLiteral("0"),
                QStringLiteral("--originals"),    QStringLiteral("keep"),
                QStringLiteral("--exiftool-dir"), NoExifTool.Path()};
    }

    QStringList ExtractArguments(const QString& ACatalog) const {
        return {QStringLiteral("extract-previews"),
                ACatalog,
                Out,
                QStringLiteral("--no-metadata"),
                QStringLiteral("--exiftool-dir"),
                NoExifTool.Path()};
    }

    // Folder, Photos, Catalog and Out are built from Dir, so Dir must stay declared before them.
    TTempDir Dir;
    TTempDir NoExifTool;
    QString Folder = Dir.File(QStringLiteral("catalog"));
    QString Photos = Folder + QStringLiteral("/photos");
    QString Catalog = Folder + QStringLiteral("/Main.lrcat");
    QString Out = Dir.File(QStringLiteral("out"));
};

// A bind mount of a folder that is read-only, removed again at the end.
class TReadOnlyMount {
public:
    // The bind mount and the read-only remount are two separate calls. ReadOnly is true only if
    // both succeed, and the destructor unmounts whenever the first one succeeded, even if the
    // remount failed.
    TReadOnlyMount(const QString& AFolder, const QString& AMountPoint) : FMountPoint(AMountPoint) {
        QDir().mkpath(AMountPoint);
        FMounted =
            RunTool(QStringLiteral("mount"), {QStringLiteral("--bind"), AFolder, AMountPoint}) == 0;
        FReadOnly = FMounted && RunTool(QStringLiteral("mount"),
                                        {QStringLiteral("-o"), QStringLiteral("remount,bind,ro"),
                                         AMountPoint}) == 0;
    }
    ~TReadOnlyMount() {
        if (FMounted)
            RunTool(QStringLiteral("umount"), {FMountPoint});
    }
    bool ReadOnly() const { return FReadOnly; }

private:
    QString FMountPoint;
    bool FMounted = false;
    bool FReadOnly = false;
};

} // namespace

// SQLite opens a catalog it cannot write for reading without a word; Convert must find out
// before it writes the first JPEG. Extract Previews only reads and goes on.
TEST_F(CliCatalogAccess, ConvertRefusesACatalogItsUserCannotWriteAndExtractionReadsIt) {
    // A read-only catalog file and a read-only folder with a writable file are two different
    // refusals, and each has its own message. The second names the folder.
    const struct {
        const char* Name;
        mode_t CatalogMode;
        mode_t FolderMode;
        QString Text;
    } cases[] = {
        {"catalog 0444", 0444, 0755,
         QStringLiteral("Warning: Cannot open file \"%1\". The catalog cannot be written: "
                        "Permission denied.\n")
             .arg(Catalog)},
        {"folder 0555", 0644, 0555,
         QStringLiteral("Warning: Cannot open file \"%1\". The catalog cannot be written: its "
                        "folder \"%2\" cannot be written (Permission denied).\n")
             .arg(Catalog, Folder)},
    };
    if (!GiveToNobody())
        GTEST_SKIP() << "cannot hand the test's files to nobody and run as nobody";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Both modes are set on every pass, so the second case puts the catalog back to 0644
        // before locking the folder.
        ASSERT_EQ(::chmod(QFile::encodeName(Catalog).constData(), c.CatalogMode), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(Folder).constData(), c.FolderMode), 0);
        const QMap<QString, QByteArray> before = FolderState(Folder);

        const TCliResult convert = RunCliAsNobody(ConvertArguments(Catalog));
        EXPECT_EQ(convert.ExitCode, 2);
        EXPECT_EQ(convert.Err, c.Text);
        // Standard output came back as one empty line, so convert printed nothing.
        EXPECT_EQ(convert.Out, QStringList({""}));
        EXPECT_TRUE(FolderState(Folder) == before) << "nothing is written";

        const TCliResult extract = RunCliAsNobody(ExtractArguments(Catalog));
        EXPECT_EQ(extract.ExitCode, 0) << extract.Err.toStdString();
        EXPECT_TRUE(extract.Out.contains(QStringLiteral("1 images extracted")))
            << extract.Out.join(u'\n').toStdString();
        EXPECT_TRUE(FolderState(Folder) == before) << "reading writes nothing";
        // Out lies outside Folder, so removing the JPEG does not touch the snapshot. The next case
        // then extracts into an empty folder again.
        QFile::remove(Out + QStringLiteral("/IMG_0001.jpg"));
    }
    ::chmod(QFile::encodeName(Folder).constData(), 0755);
}

// Runs as the current user, with the read-only mount as the only obstacle. The snapshot is of the
// source Folder, whose files the mount shows.
TEST_F(CliCatalogAccess, ConvertRefusesACatalogOnAReadOnlyMountAndExtractionReadsIt) {
    const QString mountPoint = Dir.File(QStringLiteral("read-only"));
    const TReadOnlyMount mount(Folder, mountPoint);
    if (!mount.ReadOnly())
        GTEST_SKIP() << "a read-only bind mount is not permitted here";
    const QString catalog = mountPoint + QStringLiteral("/Main.lrcat");
    const QMap<QString, QByteArray> before = FolderState(Folder);

    const TCliResult convert = RunCli(ConvertArguments(catalog));
    EXPECT_EQ(convert.ExitCode, 2);
    EXPECT_EQ(convert.Err, QStringLiteral("Warning: Cannot open file \"%1\". The catalog cannot "
                                          "be written: Read-only file system.\n")
                               .arg(catalog));
    EXPECT_EQ(convert.Out, QStringList({""}));
    EXPECT_TRUE(FolderState(Folder) == before) << "no JPEG beside the photo either";

    const TCliResult extract = RunCli(ExtractArguments(catalog));
    EXPECT_EQ(extract.ExitCode, 0) << extract.Err.toStdString();
    EXPECT_TRUE(extract.Out.contains(QStringLiteral("1 images extracted")))
        << extract.Out.join(u'\n').toStdString();
}

namespace {

// What Lightroom on Windows leaves beside an open catalog: its program and its process id.
const QByteArray WindowsLockFile =
    "C:\\Program Files\\Adobe\\Adobe Lightroom Classic\\Lightroom.exe\r\n12345";
// How the CLI quotes the lock file's two lines, the program path and the process id, inside its
// messages.
const QString WindowsLockFileSays = QStringLiteral(
    "it names \"C:\\Program Files\\Adobe\\Adobe Lightroom Classic\\Lightroom.exe\" and process "
    "12345");

} // namespace

// A catalog copied while Lightroom had it open: extraction only reads and goes on with a
// warning; Convert stops and says how to go on, and goes on when told so.
TEST_F(CliCatalogAccess, ACopiedLockFileWarnsExtractionAndStopsConvertUnlessIgnored) {
    // Nothing holds the catalog, so the lock file only warns extraction, on its first output line.
    // Convert refuses until --ignore-lock-file is given; it then writes the JPEG beside the photo
    // and leaves the lock file's bytes as they were.
    const QString lockFile = Catalog + QStringLiteral(".lock");
    WriteBytes(lockFile, WindowsLockFile);
    const QMap<QString, QByteArray> before = FolderState(Folder);
    const QString warning =
        QStringLiteral("Warning: Lightroom's lock file \"%1\" lies beside the catalog (%2), but "
                       "no program on this computer has the catalog open; going on as with a "
                       "copied catalog.")
            .arg(lockFile, WindowsLockFileSays);

    const TCliResult extract = RunCli(ExtractArguments(Catalog));
    EXPECT_EQ(extract.ExitCode, 0) << extract.Err.toStdString();
    EXPECT_EQ(extract.Out.value(0), warning);
    EXPECT_TRUE(extract.Out.contains(QStringLiteral("1 images extracted")))
        << extract.Out.join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(Out + QStringLiteral("/IMG_0001.jpg")));
    EXPECT_TRUE(FolderState(Folder) == before) << "reading writes nothing";

    const TCliResult convert = RunCli(ConvertArguments(Catalog));
    EXPECT_EQ(convert.ExitCode, 2);
    EXPECT_EQ(convert.Err,
              QStringLiteral("Warning: Cannot open file \"%1\". The catalog is in use by Lightroom "
                             "(its lock file \"%2\" exists; %3). If Lightroom is not running (a "
                             "catalog copied while Lightroom had it open brings its lock file "
                             "along), delete the lock file or run again with --ignore-lock-file.\n")
                  .arg(Catalog, lockFile, WindowsLockFileSays));
    EXPECT_EQ(convert.Out, QStringList({""}));
    EXPECT_TRUE(FolderState(Folder) == before) << "nothing is converted";

    const TCliResult ignored =
        RunCli(ConvertArguments(Catalog) << QStringLiteral("--ignore-lock-file"));
    EXPECT_EQ(ignored.ExitCode, 0) << ignored.Err.toStdString();
    EXPECT_EQ(ignored.Out.value(0), warning);
    EXPECT_TRUE(ignored.Out.contains(QStringLiteral("1 images converted")))
        << ignored.Out.join(u'\n').toStdString();
    EXPECT_TRUE(QFileInfo::exists(Photos + QStringLiteral("/IMG_0001.jpg")));
    // FolderState maps names to the same digests that FileDigest returns, so the lock file is
    // compared byte for byte with the snapshot.
    EXPECT_EQ(FileDigest(lockFile), before.value(QStringLiteral("Main.lrcat.lock")))
        << "the lock file is Lightroom's: it stays";
}

// With Lightroom running here, its lock file is backed by its lock on the catalog: both jobs
// stop, whatever the user says.
TEST_F(CliCatalogAccess, ALockFileOfACatalogAnotherProcessHoldsStopsBothJobs) {
    // The sqlite3 shell keeps the catalog open in exclusive locking mode; the SELECT makes it take
    // the lock. Both commands then stop with exit code 2 and a shorter message without the lock
    // file's contents, --ignore-lock-file notwithstanding. Extraction does not even create Out.
    WriteBytes(Catalog + QStringLiteral(".lock"), WindowsLockFile);
    const TSQLiteHolder lightroom(
        Catalog, "PRAGMA locking_mode=EXCLUSIVE; SELECT count(*) FROM AgLibraryFile;");
    if (!lightroom.Holding())
        GTEST_SKIP() << "the sqlite3 shell (" << TSQLiteHolder::Shell
                     << ") cannot hold the catalog open here";
    const QMap<QString, QByteArray> before = FolderState(Folder);
    const QString text = QStringLiteral("Warning: Cannot open file \"%1\". The catalog is in use "
                                        "by Lightroom (its lock file \"%1.lock\" exists).\n")
                             .arg(Catalog);

    const TCliResult extract = RunCli(ExtractArguments(Catalog));
    EXPECT_EQ(extract.ExitCode, 2);
    EXPECT_EQ(extract.Err, text);
    EXPECT_FALSE(QFileInfo::exists(Out));

    const TCliResult convert =
        RunCli(ConvertArguments(Catalog) << QStringLiteral("--ignore-lock-file"));
    EXPECT_EQ(convert.ExitCode, 2);
    EXPECT_EQ(convert.Err, text);
    EXPECT_TRUE(FolderState(Folder) == before);
}

// Lightroom runs its catalogs in WAL mode; while it runs (or after it was killed) committed
// rows are only in the -wal. Reading leaves no file behind and changes no byte of the -wal
// or the -shm, and still finds those rows.
TEST(CliExtractPreviewsWal, LeavesTheCatalogFolderAsItFoundItAndReadsTheWal) {
    // The TRUNCATE checkpoint empties the -wal before the rows go in. With keepWal false, Close
    // leaves neither a -wal nor a -shm; with true, both stay and hold the rows. Extraction must
    // find both previews either way.
    for (const bool keepWal : {false, true}) {
        SCOPED_TRACE(keepWal ? "rows in the -wal" : "closed cleanly");
        const TTempDir dir;
        const TTempDir noExifTool;
        const QString folder = dir.File(QStringLiteral("catalog"));
        QDir().mkpath(folder);
        const QString catalog = folder + QStringLiteral("/Main.lrcat");
        {
            TCatalogBuilder builder(catalog, {.Wal = true});
            builder.Exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            const int root = builder.AddFolder(builder.AddRootFolder(QStringLiteral("/p/")), {});
            TPreviewCacheBuilder cache(catalog);
            for (const char* name : {"IMG_0001", "IMG_0002"})
                cache.AddPreview(builder.IdGlobalOf(builder.AddFile(root, QLatin1String(name),
                                                                    QStringLiteral("CR2"))),
                                 {MakeJpeg(32, 24)});
            if (keepWal)
                builder.CloseKeepingWal();
            else
                builder.Close();
        }
        const QMap<QString, QByteArray> before = FolderState(folder);
        ASSERT_EQ(before.contains(QStringLiteral("Main.lrcat-wal")), keepWal);
        ASSERT_EQ(before.contains(QStringLiteral("Main.lrcat-shm")), keepWal);

        const TCliResult result = RunCli(
            {QStringLiteral("extract-previews"), catalog, dir.File(QStringLiteral("out")),
             QStringLiteral("--no-metadata"), QStringLiteral("--exiftool-dir"), noExifTool.Path()});
        EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
        EXPECT_TRUE(result.Out.contains(QStringLiteral("2 images extracted")))
            << result.Out.join(u'\n').toStdString();
        // The same names as the snapshot, in all subfolders too, so not even an empty journal may
        // appear.
        EXPECT_EQ(FilesBelow(folder), before.keys());
        EXPECT_TRUE(FolderState(folder) == before) << "the bytes of the -wal and -shm stay";
    }
}

namespace {

// Leaves the rows of ATable only in the -wal of a database made in rollback mode: takes
// them out, switches to WAL and puts them back with checkpoints off, then closes without
// folding the -wal into the database.
void MoveRowsIntoWal(const QString& ADatabase, const QString& ATable) {
    // The TEMP table keeps the rows while DELETE, still in rollback mode, removes them from the
    // main file. After the switch to WAL, with automatic checkpoints off, the INSERT goes only
    // into the -wal. QString::arg replaces every %1, and sqlite3_exec runs all five statements in
    // turn. NO_CKPT_ON_CLOSE keeps sqlite3_close from folding the -wal in and deleting it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(ADatabase.toUtf8().constData(), &db), SQLITE_OK);
    const QByteArray sql = QStringLiteral("CREATE TEMP TABLE Kept AS SELECT * FROM %1;"
                                          "DELETE FROM %1;"
                                          "PRAGMA journal_mode=WAL;"
                                          "PRAGMA wal_autocheckpoint=0;"
                                          "INSERT INTO %1 SELECT * FROM Kept;")
                               .arg(ATable)
                               .toUtf8();
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(db);
}

} // namespace

// Lightroom Classic runs every catalog in WAL mode, and a disc or a folder mounted read-only
// may hold rows only in the -wal. Extraction reads it all and adds nothing beside it.
TEST(CliExtractPreviewsReadOnly, ReadsAWalCatalogAndItsCacheOnAReadOnlyMount) {
    // wal_autocheckpoint=0 keeps every row of the catalog in the -wal until Close. This run leaves
    // out --no-metadata, so the helper database is read as well.
    for (const bool keepWal : {false, true}) {
        SCOPED_TRACE(keepWal ? "rows in the -wal" : "closed cleanly");
        const TTempDir dir;
        const TTempDir noExifTool;
        const QString folder = dir.File(QStringLiteral("catalog"));
        QDir().mkpath(folder);
        const QString catalog = folder + QStringLiteral("/Main.lrcat");
        {
            TCatalogBuilder builder(catalog, {.Wal = true});
            builder.Exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"));
            const int root = builder.AddFolder(builder.AddRootFolder(QStringLiteral("/p/")), {});
            TPreviewCacheBuilder cache(catalog);
            for (const char* name : {"IMG_0001", "IMG_0002"})
                cache.AddPreview(builder.IdGlobalOf(builder.AddFile(root, QLatin1String(name),
                                                                    QStringLiteral("CR2"))),
                                 {MakeJpeg(32, 24)});
            if (keepWal)
                builder.CloseKeepingWal();
            else
                builder.Close();
        }
        // The helper row for IMG_0002.CR2 is what produces the "found: EXIF" line checked below.
        THelperDatabaseBuilder(catalog).Add(
            {QStringLiteral("IMG_0002.CR2"), QStringLiteral("Canon"), QStringLiteral("EOS R5")});
        const QString cacheDb = folder + QStringLiteral("/Main Previews.lrdata/previews.db");
        const QString helperDb = folder + QStringLiteral("/Main Helper.lrdata/metadatahelper.db");
        if (keepWal) { // the previews' digests and the helper's rows too are only in a -wal
            MoveRowsIntoWal(cacheDb, QStringLiteral("ImageCacheEntry"));
            MoveRowsIntoWal(helperDb, QStringLiteral("AgImagesMetadata"));
        }
        // Checks the setup: the catalog, the preview cache and the helper database each have a
        // -wal with bytes exactly when keepWal is true.
        for (const QString& database : {catalog, cacheDb, helperDb})
            ASSERT_EQ(QFileInfo(database + QStringLiteral("-wal")).size() > 0, keepWal)
                << database.toStdString();
        const QMap<QString, QByteArray> before = FolderState(folder);
        ASSERT_EQ(before.contains(QStringLiteral("Main.lrcat-wal")), keepWal);

        const QString mountPoint = dir.File(QStringLiteral("read-only"));
        // The mount point lies under dir, outside folder, so mounting leaves the snapshot alone.
        // GTEST_SKIP ends the whole test at the first case.
        const TReadOnlyMount mount(folder, mountPoint);
        if (!mount.ReadOnly())
            GTEST_SKIP() << "a read-only bind mount is not permitted here";
        const TCliResult result = RunCli(
            {QStringLiteral("extract-previews"), mountPoint + QStringLiteral("/Main.lrcat"),
             dir.File(QStringLiteral("out")), QStringLiteral("--exiftool-dir"), noExifTool.Path()});
        EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
        EXPECT_TRUE(result.Out.contains(QStringLiteral("2 images extracted")))
            << result.Out.join(u'\n').toStdString();
        EXPECT_TRUE(result.Out.contains(QStringLiteral("  Searching Metadata ... found: EXIF")))
            << "the helper database's row";
        // Exactly the two JPEGs are written, and nothing else in the output folder.
        EXPECT_EQ(FilesBelow(dir.File(QStringLiteral("out"))),
                  QStringList({QStringLiteral("IMG_0001.jpg"), QStringLiteral("IMG_0002.jpg")}));
        EXPECT_TRUE(FolderState(folder) == before) << "nothing new beside the catalog";
    }
}
