/*
 * Checks BackupCatalog, which writes a copy of an open SQLite catalog to a new path, and
 * RemoveStaleTempFiles, which clears leftover temporaries in a folder. The fixture builds a WAL
 * catalog whose 25 file rows exist only in its -wal log, sets its mode to 0640 and sets its access
 * and modification times. A backup must therefore carry the logged rows, the mode and the
 * modification time. The tests also cover a file or link already at the backup path, failure
 * messages that name the backup, a locked catalog, and a cleaner that runs the whole time and must
 * not remove a backup's temporary while it is being written.
 */
#include "catalog/U_CatalogBackup.h"

#include "catalog/U_SQLite.h"
#include "fixtures/CatalogBuilder.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"
#include "tools/U_FileTimes.h"
#include "tools/U_SafeFile.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/stat.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// Opens the catalog read-only and counts AgLibraryFile rows; throws ESQLiteException when the file
// has no such table.
qint64 FileRows(const QString& ACatalog) {
    const TSQLiteDatabase db(ACatalog, EOpenMode::omReadOnly);
    return db.GetTable(QStringLiteral("SELECT count(*) FROM AgLibraryFile")).FieldAsInteger(0, 0);
}

// A failing stat fails the test through EXPECT_EQ and returns the zeroed struct.
struct stat StatOf(const QString& APath) {
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(APath).constData(), &status), 0);
    return status;
}

// A WAL catalog whose log holds committed rows no checkpoint has moved into the file yet,
// as when Lightroom is still running or was killed.
class CatalogBackup : public testing::Test {
protected:
    void SetUp() override {
        TCatalogBuilder builder(Catalog, {.Wal = true});
        const int folder = builder.AddFolder(builder.AddRootFolder(QStringLiteral("/photos/")),
                                             QStringLiteral("a/"));
        for (int i = 0; i < 25; ++i)
            builder.AddFile(folder, QStringLiteral("IMG_%1").arg(i), QStringLiteral("CR2"));
        // The builder closes without a checkpoint, so the 25 rows stay in the -wal file; the
        // assertion below checks that the log is not empty.
        builder.CloseKeepingWal();
        ASSERT_GT(QFileInfo(Catalog + QStringLiteral("-wal")).size(), 0);
        ::chmod(QFile::encodeName(Catalog).constData(), 0640);
        // Access time 1500000000 s and 111 ns, modification time 1400000000 s and 222 ns. The
        // distinct nanoseconds let the test tell copied times from fresh ones.
        TFileTimes times;
        times.Valid = true;
        times.Access = {1500000000, 111};
        times.Modification = {1400000000, 222};
        ASSERT_TRUE(WriteFileCreationTime(Catalog, times));
    }

    // Lists the backup, any name that starts with it, and every dot file in the folder, so a
    // leftover hidden temporary would show up.
    QStringList BackupFolderEntries() const {
        return QDir(Dir.Path())
            .entryList({QStringLiteral("c.lrcat.bak*"), QStringLiteral(".*")},
                       QDir::Files | QDir::Hidden | QDir::System);
    }

    TTempDir Dir;
    QString Catalog = Dir.File(QStringLiteral("c.lrcat"));
    QString Backup = Catalog + QStringLiteral(".bak");
};

} // namespace

TEST_F(CatalogBackup, HoldsTheRowsStillInTheLogAndTheCatalogsTimes) {
    // What a plain copy of the catalog file would hold.
    const QString plainCopy = Dir.File(QStringLiteral("plain/c.lrcat"));
    QDir().mkpath(Dir.File(QStringLiteral("plain")));
    CopyFile(Catalog, plainCopy);
    // Even the table is only in the log, so querying the plain copy throws instead of returning 0.
    EXPECT_THROW(FileRows(plainCopy), ESQLiteException); // not even the table is there

    TFileTimes catalogTimes;
    {
        const TSQLiteDatabase catalog(Catalog, EOpenMode::omReadWrite);
        EXPECT_TRUE(BackupCatalog(catalog, Backup));
        catalogTimes = ReadFileCreationTime(Catalog); // reading the catalog moved its access time
    }
    // The backup's modification time must be the fixture's 1400000000 s and 222 ns, and its access
    // time the catalog's as read after the backup.
    const struct stat backup = StatOf(Backup);
    EXPECT_EQ(backup.st_mtim.tv_sec, 1400000000);
    EXPECT_EQ(backup.st_mtim.tv_nsec, 222);
    EXPECT_EQ(backup.st_atim.tv_sec, catalogTimes.Access.tv_sec);
    EXPECT_EQ(backup.st_atim.tv_nsec, catalogTimes.Access.tv_nsec);
    // Masked with 0777, so only the permission bits are compared with the fixture's 0640.
    EXPECT_EQ(backup.st_mode & 0777, 0640u);
    EXPECT_EQ(BackupFolderEntries(), QStringList({"c.lrcat.bak"})); // no temporary file left
    EXPECT_EQ(FileRows(Backup), 25);
}

TEST_F(CatalogBackup, AFileOfThatNameIsLeftAlone) {
    const TSQLiteDatabase catalog(Catalog, EOpenMode::omReadOnly);
    // An existing regular file at the backup path makes BackupCatalog return false and leaves the
    // file's bytes unchanged.
    WriteBytes(Backup, "an older backup");
    EXPECT_FALSE(BackupCatalog(catalog, Backup));
    EXPECT_EQ(ReadBytes(Backup), QByteArray("an older backup"));

    // Nor is anything written through a link of that name.
    QFile::remove(Backup);
    const QString elsewhere = Dir.File(QStringLiteral("elsewhere"));
    // A dangling symlink: the backup must not follow it or create its target.
    ASSERT_TRUE(QFile::link(elsewhere, Backup));
    EXPECT_FALSE(BackupCatalog(catalog, Backup));
    EXPECT_FALSE(QFile::exists(elsewhere));
    EXPECT_EQ(BackupFolderEntries(), QStringList({"c.lrcat.bak"}));
}

TEST_F(CatalogBackup, AFailureNamesTheBackupAndLeavesNothingBehind) {
    const TSQLiteDatabase catalog(Catalog, EOpenMode::omReadOnly);
    // The parent folder is missing, so creating the backup fails with the system's error text.
    const QString unreachable = Dir.File(QStringLiteral("no-such-folder/c.lrcat.bak"));
    try {
        BackupCatalog(catalog, unreachable);
        ADD_FAILURE() << "no error was raised";
    } catch (const EError& e) {
        EXPECT_EQ(
            e.Message(),
            QStringLiteral("Cannot create the catalog backup \"%1\": No such file or directory")
                .arg(unreachable));
    }

    // Another program holds a (rollback-journal) catalog locked: no half-made backup stays.
    const QString locked = Dir.File(QStringLiteral("locked.lrcat"));
    TCatalogBuilder(locked).AddRootFolder(QStringLiteral("/photos/"));
    TSQLiteDatabase holder(locked, EOpenMode::omReadWrite);
    // BEGIN EXCLUSIVE plus an uncommitted delete holds the rollback-journal lock, so the second
    // connection's backup read fails with database is locked.
    holder.ExecSQL(QStringLiteral("BEGIN EXCLUSIVE"));
    holder.ExecSQL(QStringLiteral("DELETE FROM AgLibraryRootFolder"));
    const TSQLiteDatabase other(locked, EOpenMode::omReadWrite);
    const QString lockedBackup = locked + QStringLiteral(".bak");
    try {
        BackupCatalog(other, lockedBackup);
        ADD_FAILURE() << "no error was raised";
    } catch (const EError& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("Cannot create the catalog backup \"%1\": database is locked")
                      .arg(lockedBackup));
    }
    // The pattern *.bak* with Hidden catches both the backup and any dot-named temporary of it.
    EXPECT_EQ(QDir(Dir.Path()).entryList({QStringLiteral("*.bak*")}, QDir::Files | QDir::Hidden),
              QStringList());
}

// Another run cleaning the folder the whole time never takes a backup's live temporary for a
// killed run's leftover.
TEST_F(CatalogBackup, ACleanerRunningMeanwhileLeavesTheLiveTemporaryAlone) {
    const TSQLiteDatabase catalog(Catalog, EOpenMode::omReadOnly);
    std::atomic<bool> done = false;
    QStringList removed;
    // Calls RemoveStaleTempFiles in a tight loop until done and collects every path it reports as
    // removed.
    std::thread cleaner([this, &done, &removed] {
        while (!done)
            removed += RemoveStaleTempFiles(Dir.Path());
    });
    QStringList failures;
    for (int i = 0; i < 20; ++i) {
        const QString backup = Backup + QString::number(i);
        try {
            EXPECT_TRUE(BackupCatalog(catalog, backup));
            EXPECT_EQ(FileRows(backup), 25);
        } catch (const EError& e) {
            failures << e.Message();
        }
    }
    // Set before join so that the loop ends; it is atomic because the cleaner thread reads it.
    done = true;
    cleaner.join();
    EXPECT_EQ(failures, QStringList());
    EXPECT_EQ(removed, QStringList());
}
