#include "jobs/U_StartChecks.h"

#include "fixtures/CatalogBuilder.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"

#include <QDir>
#include <QMap>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace vantrel;
using namespace vantrel::fixtures;

TEST(CheckCatalog, NamesWhatIsWrong) {
    const TTempDir dir;
    const QString catalog = dir.File(QStringLiteral("Main.lrcat"));
    TCatalogBuilder(catalog).Close();
    EXPECT_EQ(CheckCatalog(QString()), QStringLiteral("Please select a catalog."));
    EXPECT_EQ(CheckCatalog(dir.File(QStringLiteral("missing.lrcat"))),
              QStringLiteral("Catalog file not found!"));
    EXPECT_EQ(CheckCatalog(dir.Path()), QStringLiteral("Catalog file not found!"));
    EXPECT_EQ(CheckCatalog(catalog), QString());

    WriteBytes(catalog + QStringLiteral(".lock"), "");
    EXPECT_EQ(CheckCatalog(catalog),
              QStringLiteral("Cannot open file \"%1\". The catalog is in use by Lightroom (its "
                             "lock file \"%1.lock\" exists).")
                  .arg(catalog));
}

TEST(CheckCatalog, RefusesACatalogAnotherConnectionHoldsAndLeavesAFreeOneAlone) {
    const TTempDir dir;
    const QString catalog = dir.File(QStringLiteral("Main.lrcat"));
    {
        TCatalogBuilder builder(catalog, {.Wal = true});
        builder.AddRootFolder(QStringLiteral("/p/"));
        builder.CloseKeepingWal();
    }
    const QByteArray before = FileDigest(catalog);
    const QByteArray walBefore = FileDigest(catalog + QStringLiteral("-wal"));
    EXPECT_EQ(CheckCatalog(catalog), QString());
    EXPECT_EQ(FileDigest(catalog), before) << "the check must not checkpoint the catalog";
    EXPECT_EQ(FileDigest(catalog + QStringLiteral("-wal")), walBefore);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(catalog.toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(CheckCatalog(catalog),
              QStringLiteral("Cannot open file \"%1\". The catalog is in use by another program "
                             "(database is locked).")
                  .arg(catalog));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    WriteBytes(dir.File(QStringLiteral("text.lrcat")), QByteArray(4096, 'x'));
    EXPECT_TRUE(CheckCatalog(dir.File(QStringLiteral("text.lrcat")))
                    .startsWith(QStringLiteral("Cannot open file \"")));
}

namespace {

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
    WriteBytes(empty, {});
    const QString other = dir.File(QStringLiteral("other.lrcat"));
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(other.toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE photos (name TEXT)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    const QString locked = dir.File(QStringLiteral("locked.lrcat"));
    TCatalogBuilder(locked).Close();
    const QString lightroom = dir.File(QStringLiteral("open in Lightroom.lrcat"));
    TCatalogBuilder(lightroom).Close();
    WriteBytes(lightroom + QStringLiteral(".lock"), "");

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(locked.toUtf8().constData(), &holder), SQLITE_OK);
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
        {lightroom, QStringLiteral("Cannot open file \"%1\". The catalog is in use by Lightroom "
                                   "(its lock file \"%1.lock\" exists).")
                        .arg(lightroom)},
    };
    const QMap<QString, QByteArray> before = FolderState(dir.Path());
    for (const ECatalogAccess access : BothAccesses)
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Catalog.toStdString());
            SCOPED_TRACE(access == ECatalogAccess::caRead ? "read" : "write");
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
        ASSERT_EQ(before.size(), c.KeepWal ? 3 : 1);
        EXPECT_EQ(CheckCatalog(catalog, c.Access), QString());
        QMap<QString, QByteArray> after = FolderState(dir.Path());
        EXPECT_EQ(after.keys(), before.keys());
        if (c.Access == ECatalogAccess::caWrite) // SQLite's own index of the -wal may change
            for (QMap<QString, QByteArray>* state : {&before, &after})
                state->remove(QStringLiteral("Main.lrcat-shm"));
        EXPECT_TRUE(after == before) << "the bytes of the catalog and its -wal stay";
    }
}

TEST(StartChecks, RatingsPageAndConvertPage) {
    const TTempDir dir;
    EXPECT_EQ(CheckImageFolder(QString()), QStringLiteral("Please select a folder with images."));
    EXPECT_EQ(CheckImageFolder(dir.File(QStringLiteral("none"))),
              QStringLiteral("Selected folder does not exist."));
    EXPECT_EQ(CheckImageFolder(dir.Path()), QString());

    EXPECT_EQ(CheckSourceFormats(false, false, false, false, QString()),
              QStringLiteral("Please select at least one file format."));
    EXPECT_EQ(CheckSourceFormats(false, false, false, true, QString()),
              QStringLiteral("Please enter custom file extensions separated by comma.\r\n"
                             "Example: .cr2, .jpg, .tiff"));
    EXPECT_EQ(CheckSourceFormats(false, false, false, true, QStringLiteral(".png")), QString());
    EXPECT_EQ(CheckSourceFormats(true, false, false, false, QString()), QString());

    EXPECT_EQ(CheckRatingsSelected(QStringLiteral("  ")),
              QStringLiteral("Select at least one rating to convert."));
    EXPECT_EQ(CheckRatingsSelected(QStringLiteral("0,3")), QString());
}

TEST(StartChecks, DestinationAndItsCatalogName) {
    EXPECT_EQ(CheckDestination(QString()), QStringLiteral("Please select a destination folder."));
    EXPECT_EQ(CheckDestination(QStringLiteral("/out")), QString());
    const QString catalog = QStringLiteral("/photos/Family.lrcat");
    EXPECT_EQ(ExpandDestination(QStringLiteral("/previews/%catalog%"), catalog),
              QStringLiteral("/previews/Family"));
    EXPECT_EQ(ExpandDestination(QStringLiteral("%CATALOG%/out"), catalog),
              QStringLiteral("Family/out"));
    EXPECT_EQ(ExpandDestination(QStringLiteral("/a/%Catalog%-%catalog%"),
                                QStringLiteral("/p/My.Catalog.lrcat")),
              QStringLiteral("/a/My.Catalog-My.Catalog"));
}
