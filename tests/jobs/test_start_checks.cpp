/*
 * Tests the checks that run before a job starts. Each check returns an empty string when the input
 * is fine and the message to show otherwise. Most of the file covers CheckCatalog on catalogs made
 * by fixtures. The cases cover a missing or non-catalog file, a SQLite lock held by another
 * connection, Lightroom's .lock file, read versus write access and the options to ignore that lock
 * file. They also check that no test leaves the catalog's files changed. Other SQLite connections
 * or a sqlite3 shell process take the locks, and each releases its lock when its case ends. The
 * last tests cover the folder, format, rating and destination checks and the %catalog% expansion.
 */
#include "jobs/U_StartChecks.h"

#include "fixtures/CatalogBuilder.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/SQLiteHolder.h"
#include "fixtures/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace vantrel;
using namespace vantrel::fixtures;

TEST(CheckCatalog, NamesWhatIsWrong) {
    const TTempDir dir;
    const QString catalog = dir.File(QStringLiteral("Main.lrcat"));
    // Creates an empty catalog file and closes it at once, so the later checks have a valid
    // catalog to accept.
    TCatalogBuilder(catalog).Close();
    EXPECT_EQ(CheckCatalog(QString()), QStringLiteral("Please select a catalog."));
    EXPECT_EQ(CheckCatalog(dir.File(QStringLiteral("missing.lrcat"))),
              QStringLiteral("Catalog file not found!"));
    // A folder is reported like a missing file, so the path must name a regular file.
    EXPECT_EQ(CheckCatalog(dir.Path()), QStringLiteral("Catalog file not found!"));
    EXPECT_EQ(CheckCatalog(catalog), QString());

    // An empty lock file beside the catalog makes this call refuse, and the message says the lock
    // file is empty.
    WriteBytes(catalog + QStringLiteral(".lock"), "");
    EXPECT_EQ(CheckCatalog(catalog),
              QStringLiteral("Cannot open file \"%1\". The catalog is in use by Lightroom (its "
                             "lock file \"%1.lock\" exists; it is empty). If Lightroom is not "
                             "running (a catalog copied while Lightroom had it open brings its "
                             "lock file along), delete the lock file and start again.")
                  .arg(catalog));
}

TEST(CheckCatalog, RefusesACatalogAnotherConnectionHoldsAndLeavesAFreeOneAlone) {
    const TTempDir dir;
    const QString catalog = dir.File(QStringLiteral("Main.lrcat"));
    {
        // The builder option makes the catalog a WAL database.
        TCatalogBuilder builder(catalog, {.Wal = true});
        builder.AddRootFolder(QStringLiteral("/p/"));
        // Closing while keeping the WAL leaves rows in the -wal, so a check that checkpointed
        // would change both digests compared below.
        builder.CloseKeepingWal();
    }
    const QByteArray before = FileDigest(catalog);
    const QByteArray walBefore = FileDigest(catalog + QStringLiteral("-wal"));
    EXPECT_EQ(CheckCatalog(catalog), QString());
    EXPECT_EQ(FileDigest(catalog), before) << "the check must not checkpoint the catalog";
    EXPECT_EQ(FileDigest(catalog + QStringLiteral("-wal")), walBefore);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(catalog.toUtf8().constData(), &other), SQLITE_OK);
    // A second connection takes an exclusive lock; with no .lock file present, the refusal blames
    // another program.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(CheckCatalog(catalog),
              QStringLiteral("Cannot open file \"%1\". The catalog is in use by another program "
                             "(database is locked).")
                  .arg(catalog));
    // Releases the lock so the later check in this test opens the folder without it.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    // 4096 'x' bytes are not a SQLite file; only the start of the message is pinned here.
    WriteBytes(dir.File(QStringLiteral("text.lrcat")), QByteArray(4096, 'x'));
    EXPECT_TRUE(CheckCatalog(dir.File(QStringLiteral("text.lrcat")))
                    .startsWith(QStringLiteral("Cannot open file \"")));
}

namespace {

// Each case in the next test is checked for both kinds of access.
const ECatalogAccess BothAccesses[] = {ECatalogAccess::caRead, ECatalogAccess::caWrite};

} // namespace

// Only a lock is "in use"; anything else that is no Lightroom catalog says what it is.
TEST(CheckCatalog, SaysWhatAFileIsThatIsNoCatalog) {
    const TTempDir dir;
    const QString good = dir.File(QStringLiteral("Good.lrcat"));
    TCatalogBuilder(good).Close();
    const QString random = dir.File(QStringLiteral("random.lrcat"));
    WriteBytes(random, MakeFiller(8192, 7));
    const QString jpeg = dir.File(QStringLiteral("photo.lrcat"));
    WriteBytes(jpeg, MakeJpeg(64, 48));
    const QString empty = dir.File(QStringLiteral("empty.lrcat"));
    // SQLite opens a zero-length file as an empty database, so this one fails for its missing
    // AgLibraryFile table, not as "not a database".
    WriteBytes(empty, {});
    const QString other = dir.File(QStringLiteral("other.lrcat"));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(other.toUtf8().constData(), &db), SQLITE_OK);
        // A real SQLite database that has no AgLibraryFile table.
        sqlite3_exec(db, "CREATE TABLE photos (name TEXT)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const QString locked = dir.File(QStringLiteral("locked.lrcat"));
    TCatalogBuilder(locked).Close();

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(locked.toUtf8().constData(), &holder), SQLITE_OK);
    // This lock stays held through both access loops and has no .lock file beside it, so both read
    // and write report "database is locked".
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    const QString notADatabase = QStringLiteral(
        "Cannot open file \"%1\". The file is not a Lightroom catalog: file is not a database.");
    const QString noFilesTable =
        QStringLiteral("Cannot open file \"%1\". The file is not a "
                       "Lightroom catalog: it has no table AgLibraryFile.");
    const struct {
        QString Catalog;
        QString Text;
    } cases[] = {
        {good, QString()},
        {random, notADatabase.arg(random)},
        {jpeg, notADatabase.arg(jpeg)},
        {empty, noFilesTable.arg(empty)},
        {other, noFilesTable.arg(other)},
        {locked, QStringLiteral("Cannot open file \"%1\". The catalog is in use by another "
                                "program (database is locked).")
                     .arg(locked)},
    };
    // A snapshot of the folder's files; comparing it afterwards shows the checks made, removed and
    // changed none of them.
    const QMap<QString, QByteArray> before = FolderState(dir.Path());
    for (const ECatalogAccess access : BothAccesses)
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Catalog.toStdString());
            SCOPED_TRACE(access == ECatalogAccess::caRead ? "read" : "write");
            // Every case expects the same text for read and write, since none of them has a lock
            // file.
            EXPECT_EQ(CheckCatalog(c.Catalog, access), c.Text);
        }
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_TRUE(FolderState(dir.Path()) == before) << "a check changes nothing";
}

// Extract Previews' check leaves a WAL catalog's folder as it was; Convert's check leaves a
// cleanly closed one without the -wal and -shm its connection made.
TEST(CheckCatalog, LeavesTheFilesOfAWalCatalogAsItFoundThem) {
    const struct {
        ECatalogAccess Access;
        bool KeepWal;
    } cases[] = {{ECatalogAccess::caRead, false},
                 {ECatalogAccess::caRead, true},
                 {ECatalogAccess::caWrite, false},
                 {ECatalogAccess::caWrite, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.Access == ECatalogAccess::caRead ? "read" : "write")
                                        << (c.KeepWal ? ", rows in the -wal" : ", closed cleanly"));
        const TTempDir dir;
        const QString catalog = dir.File(QStringLiteral("Main.lrcat"));
        {
            TCatalogBuilder builder(catalog, {.Wal = true});
            builder.AddRootFolder(QStringLiteral("/p/"));
            if (c.KeepWal)
                builder.CloseKeepingWal();
            else
                builder.Close();
        }
        QMap<QString, QByteArray> before = FolderState(dir.Path());
        // A kept WAL leaves three files (the catalog, its -wal and its -shm); a clean close leaves
        // only the catalog.
        ASSERT_EQ(before.size(), c.KeepWal ? 3 : 1);
        EXPECT_EQ(CheckCatalog(catalog, c.Access), QString());
        QMap<QString, QByteArray> after = FolderState(dir.Path());
        EXPECT_EQ(after.keys(), before.keys());
        if (c.Access == ECatalogAccess::caWrite) // SQLite's own index of the -wal may change
            for (QMap<QString, QByteArray>* state : {&before, &after})
                state->remove(QStringLiteral("Main.lrcat-shm"));
        // Compares the names and contents of every file in the folder, with the -shm left out for
        // write access.
        EXPECT_TRUE(after == before) << "the bytes of the catalog and its -wal stay";
    }
}

namespace {

// What Lightroom on Windows leaves beside an open catalog: its program and its process id.
const QByteArray WindowsLockFile =
    "C:\\Program Files\\Adobe\\Adobe Lightroom Classic\\Lightroom.exe\r\n12345";
// What the lock-file text for WindowsLockFile says: the program path in quotes and the process
// number.
const QString WindowsLockFileSays = QStringLiteral(
    "it names \"C:\\Program Files\\Adobe\\Adobe Lightroom Classic\\Lightroom.exe\" and process "
    "12345");

// The refusal when a process really holds the catalog; unlike the copied-lock-file refusal, it
// gives no advice to delete the lock file.
QString InUseByLightroom(const QString& ACatalog) {
    return QStringLiteral("Cannot open file \"%1\". The catalog is in use by Lightroom (its lock "
                          "file \"%1.lock\" exists).")
        .arg(ACatalog);
}

// A Lightroom Classic catalog (WAL) with rows only in its -wal.
QString WalCatalog(const TTempDir& ADir) {
    const QString catalog = ADir.File(QStringLiteral("Main.lrcat"));
    TCatalogBuilder builder(catalog, {.Wal = true});
    builder.AddRootFolder(QStringLiteral("/p/"));
    // Ends with the rows in the -wal and the -wal kept beside the catalog.
    builder.CloseKeepingWal();
    return catalog;
}

} // namespace

// A catalog copied while Lightroom had it open brings the lock file along, and no process
// here holds the catalog: reading goes on with a warning, Convert stops unless told to go on.
TEST(CheckCatalog, ACopiedLockFileWarnsAReaderAndStopsConvertUnlessIgnored) {
    const TTempDir dir;
    const QString catalog = WalCatalog(dir);
    WriteBytes(catalog + QStringLiteral(".lock"), WindowsLockFile);
    const QMap<QString, QByteArray> before = FolderState(dir.Path());
    // The two-argument arg() fills %1 and %2 and leaves %3, which each later refusal.arg() call
    // fills with the advice for that case.
    const QString refusal =
        QStringLiteral("Cannot open file \"%1\". The catalog is in use by Lightroom (its lock "
                       "file \"%1.lock\" exists; %2). If Lightroom is not running (a catalog "
                       "copied while Lightroom had it open brings its lock file along), %3.")
            .arg(catalog, WindowsLockFileSays);

    // Reading passes over a lone lock file and only LockFileWarning reports it.
    EXPECT_EQ(CheckCatalog(catalog, ECatalogAccess::caRead), QString());
    EXPECT_EQ(LockFileWarning(catalog),
              QStringLiteral("Warning: Lightroom's lock file \"%1.lock\" lies beside the catalog "
                             "(%2), but no program on this computer has the catalog open; going "
                             "on as with a copied catalog.")
                  .arg(catalog, WindowsLockFileSays));
    EXPECT_EQ(CheckCatalog(catalog, ECatalogAccess::caWrite),
              refusal.arg(QStringLiteral("delete the lock file and start again")));
    // HowToIgnore adds the given way around the lock file to the advice.
    EXPECT_EQ(CheckCatalog(catalog, ECatalogAccess::caWrite,
                           {.HowToIgnore = QStringLiteral("run again with --ignore-lock-file")}),
              refusal.arg(QStringLiteral("delete the lock file or run again with "
                                         "--ignore-lock-file")));
    // With Ignore set, the write check passes despite the lock file.
    EXPECT_EQ(CheckCatalog(catalog, ECatalogAccess::caWrite, {.Ignore = true}), QString());
    QMap<QString, QByteArray> after = FolderState(dir.Path());
    after.remove(QStringLiteral("Main.lrcat-shm")); // Convert's check: SQLite's own -wal index
    QMap<QString, QByteArray> expected = before;
    expected.remove(QStringLiteral("Main.lrcat-shm"));
    EXPECT_TRUE(after == expected) << "the lock file and the catalog stay as they were";

    QFile::remove(catalog + QStringLiteral(".lock"));
    // Once the lock file is gone, there is nothing to warn about.
    EXPECT_EQ(LockFileWarning(catalog), QString());
}

// Two lines name a program and a process, and blank lines count as empty. Other line counts are
// quoted one by one, and control characters are shown as \x escapes. A byte that is not valid
// UTF-8, such as 0xFC, is read as in code page 1252 and comes out as ü. A UTF-8 byte order mark is
// dropped.
TEST(CheckCatalog, SaysWhatALockFileHolds) {
    const struct {
        const char* Name;
        QByteArray Bytes;
        QString Says;
    } cases[] = {
        {"Windows", WindowsLockFile, WindowsLockFileSays},
        {"macOS",
         "/Applications/Adobe Lightroom Classic/Adobe Lightroom Classic.app/Contents/MacOS/Adobe "
         "Lightroom Classic\n4711\n",
         QStringLiteral("it names \"/Applications/Adobe Lightroom Classic/Adobe Lightroom "
                        "Classic.app/Contents/MacOS/Adobe Lightroom Classic\" and process 4711")},
        {"empty", "", QStringLiteral("it is empty")},
        {"blank lines", " \r\n\r\n", QStringLiteral("it is empty")},
        {"one line", "Lightroom", QStringLiteral("it holds \"Lightroom\"")},
        {"three lines", "a\nb\nc", QStringLiteral("it holds \"a\", \"b\", \"c\"")},
        {"a control character", "Light\x01room\r\n12",
         QStringLiteral("it names \"Light\\x01room\" and process 12")},
        {"code page 1252", "C:\\Users\\J\xFCrgen\\Lightroom.exe\r\n7",
         QStringLiteral("it names \"C:\\Users\\J\u00FCrgen\\Lightroom.exe\" and process 7")},
        {"UTF-8 with a BOM", "\xEF\xBB\xBF/Users/j\xC3\xBCrgen/LR\n7",
         QStringLiteral("it names \"/Users/j\u00FCrgen/LR\" and process 7")},
    };
    const TTempDir dir;
    const QString catalog = dir.File(QStringLiteral("Main.lrcat"));
    TCatalogBuilder(catalog).Close();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(catalog + QStringLiteral(".lock"), c.Bytes);
        EXPECT_EQ(CheckCatalog(catalog, ECatalogAccess::caRead), QString());
        // Only the part in parentheses just before ", but" is compared, so the rest of the warning
        // is free to change.
        EXPECT_TRUE(LockFileWarning(catalog).contains(u'(' + c.Says + QStringLiteral("), but")))
            << LockFileWarning(catalog).toStdString();
    }
}

// Lightroom running on this computer holds its catalog's SQLite lock besides its lock file:
// then every job stops, as before, and ignoring the lock file does not help.
TEST(CheckCatalog, ALockFileOfACatalogAnotherProcessHoldsStopsEveryJob) {
    const struct {
        const char* Name;
        QByteArray SQL;
    } cases[] = {
        {"a connection in WAL mode", "SELECT count(*) FROM AgLibraryFile;"},
        {"Lightroom's exclusive lock",
         "PRAGMA locking_mode=EXCLUSIVE; SELECT count(*) FROM AgLibraryFile;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TTempDir dir;
        const QString catalog = WalCatalog(dir);
        WriteBytes(catalog + QStringLiteral(".lock"), WindowsLockFile);
        // Keeps the catalog open from a sqlite3 shell process running the given SQL; where no
        // shell can do so, the test is skipped.
        const TSQLiteHolder holder(catalog, c.SQL);
        if (!holder.Holding())
            GTEST_SKIP() << "the sqlite3 shell (" << TSQLiteHolder::Shell
                         << ") cannot hold the catalog open here";
        EXPECT_EQ(CheckCatalog(catalog, ECatalogAccess::caRead), InUseByLightroom(catalog));
        EXPECT_EQ(CheckCatalog(catalog, ECatalogAccess::caWrite), InUseByLightroom(catalog));
        // A real SQLite holder beats Ignore: the lock file is only ignored when nobody holds the
        // catalog.
        EXPECT_EQ(CheckCatalog(catalog, ECatalogAccess::caWrite, {.Ignore = true}),
                  InUseByLightroom(catalog));
    }
}

// Lightroom Classic's catalogs are WAL databases of a gigabyte and more, whose tables are in
// the main file and whose latest rows are in the -wal: checking one for Extract Previews looks
// at the main file and copies nothing (from a slow disc, each copy would take minutes). A
// catalog whose tables are all still in its -wal is read whole.
TEST(CheckCatalog, ChecksAWalCatalogForReadingWithoutCopyingIt) {
    const TTempDir dir;
    const QString catalog = dir.File(QStringLiteral("Main.lrcat"));
    {
        TCatalogBuilder builder(catalog, {.Wal = true});
        // Checkpointing before adding rows puts the tables into the main file, so only the new
        // rows are left in the -wal.
        builder.Exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        builder.AddRootFolder(QStringLiteral("/p/"));
        builder.CloseKeepingWal();
    }
    const QString fresh = dir.File(QStringLiteral("Fresh.lrcat"));
    {
        TCatalogBuilder builder(fresh, {.Wal = true});
        // Never checkpointed, so this catalog's tables exist only in its -wal.
        builder.CloseKeepingWal();
    }
    for (const QString& c : {catalog, fresh})
        ASSERT_GT(QFileInfo(c + QStringLiteral("-wal")).size(), 0);

    // Saves TMPDIR, and whether it was set at all, so it can be restored exactly.
    const QByteArray savedTemp = qgetenv("TMPDIR");
    const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
    // Without a folder for a private copy (a file stands where it would be made), only a check
    // that copies nothing can pass.
    const QString noFolder = dir.File(QStringLiteral("a file"));
    WriteBytes(noFolder, "not a folder");
    // TMPDIR now names a file, so no temporary copy can be made under it.
    qputenv("TMPDIR", QFile::encodeName(noFolder));
    const QString checked = CheckCatalog(catalog, ECatalogAccess::caRead);
    const QString freshWithoutCopy = CheckCatalog(fresh, ECatalogAccess::caRead);
    // Restored before the expectations, so the final check of the fresh catalog runs with the real
    // temporary folder.
    if (hadTemp)
        qputenv("TMPDIR", savedTemp);
    else
        qunsetenv("TMPDIR");

    EXPECT_EQ(checked, QString());
    EXPECT_NE(freshWithoutCopy, QString()) << "its tables are only in its -wal";
    // With a usable temporary folder, the fresh catalog is read whole and passes.
    EXPECT_EQ(CheckCatalog(fresh, ECatalogAccess::caRead), QString());
}

TEST(StartChecks, RatingsPageAndConvertPage) {
    const TTempDir dir;
    EXPECT_EQ(CheckImageFolder(QString()), QStringLiteral("Please select a folder with images."));
    EXPECT_EQ(CheckImageFolder(dir.File(QStringLiteral("none"))),
              QStringLiteral("Selected folder does not exist."));
    EXPECT_EQ(CheckImageFolder(dir.Path()), QString());

    // With no format flag set and no custom text, no format is selected.
    EXPECT_EQ(CheckSourceFormats(false, false, false, false, QString()),
              QStringLiteral("Please select at least one file format."));
    // With only the fourth flag set, custom extensions must be given; the message has a CRLF line
    // break and an example.
    EXPECT_EQ(CheckSourceFormats(false, false, false, true, QString()),
              QStringLiteral("Please enter custom file extensions separated by comma.\r\n"
                             "Example: .cr2, .jpg, .tiff"));
    EXPECT_EQ(CheckSourceFormats(false, false, false, true, QStringLiteral(".png")), QString());
    EXPECT_EQ(CheckSourceFormats(true, false, false, false, QString()), QString());

    // A list of blanks counts as no rating selected.
    EXPECT_EQ(CheckRatingsSelected(QStringLiteral("  ")),
              QStringLiteral("Select at least one rating to convert."));
    EXPECT_EQ(CheckRatingsSelected(QStringLiteral("0,3")), QString());
}

TEST(StartChecks, DestinationAndItsCatalogName) {
    EXPECT_EQ(CheckDestination(QString()), QStringLiteral("Please select a destination folder."));
    EXPECT_EQ(CheckDestination(QStringLiteral("/out")), QString());
    const QString catalog = QStringLiteral("/photos/Family.lrcat");
    // The %catalog% token is matched in any case and becomes the catalog's file name without
    // .lrcat.
    EXPECT_EQ(ExpandDestination(QStringLiteral("/previews/%catalog%"), catalog),
              QStringLiteral("/previews/Family"));
    EXPECT_EQ(ExpandDestination(QStringLiteral("%CATALOG%/out"), catalog),
              QStringLiteral("Family/out"));
    // Only the final suffix is removed, and every occurrence of the token is replaced.
    EXPECT_EQ(ExpandDestination(QStringLiteral("/a/%Catalog%-%catalog%"),
                                QStringLiteral("/p/My.Catalog.lrcat")),
              QStringLiteral("/a/My.Catalog-My.Catalog"));
}
