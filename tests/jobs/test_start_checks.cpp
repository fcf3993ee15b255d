#include "jobs/U_StartChecks.h"

#include "fixtures/CatalogBuilder.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"

#include <QDir>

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
