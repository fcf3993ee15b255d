/*
 * Checks that converting a catalog brought from other machines finds each root folder through its
 * stored path relative to the catalog or through a root mapping, converts photos where they are,
 * and skips the files of a root it cannot find. The fixture builds the temp folder tree, the
 * catalog and the DNG files once per test. Run drives one converter thread to completion. Each
 * test then reads the sink's log, the job's counters, the files on disk and the catalog rows.
 */
#include "convert/U_ConverterThread.h"

#include "catalog/U_SQLite.h"
#include "fixtures/CatalogBuilder.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RecordingSink.h"
#include "fixtures/TempDir.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// A catalog made on Windows and on a Mac, brought here with its photos: Lightroom/Ana.lrcat,
// the Windows root's photos beside it in Pictures/ (found through relativePathFromCatalog),
// the Mac root's photos on a "NAS" (found only through a mapping), and a backup volume's root
// found nowhere.
class MovedCatalog : public testing::Test {
protected:
    MovedCatalog() {
        // Only the Windows and Mac roots get folders; nothing is made for the backup root, so it
        // cannot be found.
        for (const char* folder : {"Lightroom", "Pictures/2013", "nas/Pictures/Trip"})
            QDir().mkpath(Dir.File(QLatin1String(folder)));
        TCatalogBuilder builder(Catalog, {.Wal = true});
        const int windows = builder.AddRootFolder(QStringLiteral("C:/Users/ana/Pictures/"));
        builder.SetRelativePathFromCatalog(windows, QStringLiteral("../Pictures/"));
        const int mac = builder.AddRootFolder(QStringLiteral("/Users/ana/Pictures/"));
        // A null relative path, not an empty one, so this root can be found only through a
        // mapping.
        builder.SetRelativePathFromCatalog(mac, QVariant());
        const int backup = builder.AddRootFolder(QStringLiteral("/Volumes/Backup/Photos/"));
        // Two levels up from Lightroom leaves the temp folder, so this path reaches nothing the
        // test creates.
        builder.SetRelativePathFromCatalog(backup, QStringLiteral("../../Backup/Photos/"));
        // The same folder again, through a root above it.
        const int user = builder.AddRootFolder(QStringLiteral("C:/Users/ana/"));
        // From Lightroom, "../" is the temp folder itself, so this root plus "Pictures/2013/"
        // reaches the same A.dng as the Windows root.
        builder.SetRelativePathFromCatalog(user, QStringLiteral("../"));

        const int year = builder.AddFolder(windows, QStringLiteral("2013/"));
        WriteDng(Dir.File(QStringLiteral("Pictures/2013/A.dng")));
        A = AddFile(builder, year, "A", "dng");
        // With an A.jpg record already in the folder, the converted A.dng has to take the name
        // A_raw.jpg.
        AJpeg = AddFile(builder, year, "A", "jpg"); // in the catalog only: the JPEG is A_raw
        WriteDng(Dir.File(QStringLiteral("nas/Pictures/Trip/B.dng")));
        B = AddFile(builder, builder.AddFolder(mac, QStringLiteral("Trip/")), "B", "dng");
        // An empty path from root makes this folder the backup root itself; C and D have no files
        // on disk.
        const int old = builder.AddFolder(backup, QString());
        C = AddFile(builder, old, "C", "dng");
        D = AddFile(builder, old, "D", "jpg");
        ASecond =
            AddFile(builder, builder.AddFolder(user, QStringLiteral("Pictures/2013/")), "A", "dng");
        builder.Close();
        // Taken after Close, so it holds the committed rows that the run must leave unchanged.
        RootRows = Rows(QStringLiteral("SELECT * FROM AgLibraryRootFolder ORDER BY id_local"));
    }

    static int AddFile(TCatalogBuilder& ABuilder, int AFolder, const char* ABase,
                       const char* AExtension) {
        const int id = ABuilder.AddFile(AFolder, QLatin1String(ABase), QLatin1String(AExtension));
        ABuilder.AddImage(id, 0);
        return id;
    }

    TConverterThread& Run(const std::vector<TRootMapping>& AMappings) {
        // A fresh thread for each call, writing its log to the fixture's single Sink.
        Job = std::make_unique<TConverterThread>(Sink);
        Job->SetCatalogFile(Catalog);
        // An empty temp folder, so no ExifTool is found there.
        Job->SetExifToolFolder(NoExifTool.Path());
        Job->SetOriginalAction(EOriginalAction::orDelete);
        Job->SetRootMappings(AMappings);
        Job->start();
        // Waits at most 120 seconds; a timeout fails the test but still returns the job.
        EXPECT_TRUE(Job->wait(QDeadlineTimer(120000)));
        return *Job;
    }

    // Every row of a query, its columns joined by "|".
    QStringList Rows(const QString& AQuery) const {
        const TSQLiteDatabase db(Catalog, EOpenMode::omReadOnly);
        const TSQLiteTable table = db.GetTable(AQuery);
        QStringList rows;
        for (int row = 0; row < table.RowCount(); ++row) {
            QStringList columns;
            for (int column = 0; column < table.Columns().size(); ++column)
                columns << (table.FieldIsNull(row, column) ? QStringLiteral("NULL")
                                                           : table.FieldAsString(row, column));
            rows << columns.join(u'|');
        }
        return rows;
    }
    QString Name(int AId) const {
        // value(0) yields an empty string when no record has this id.
        return Rows(QStringLiteral("SELECT baseName || '.' || extension FROM AgLibraryFile "
                                   "WHERE id_local = %1")
                        .arg(AId))
            .value(0);
    }

    TTempDir Dir;
    TTempDir NoExifTool;
    // Declared after Dir, so Dir is already built when this path is formed from it.
    QString Catalog = Dir.File(QStringLiteral("Lightroom/Ana.lrcat"));
    QStringList RootRows;
    int A = 0, AJpeg = 0, B = 0, C = 0, D = 0, ASecond = 0;
    TRecordingSink Sink;
    // Declared after Sink, so the job is destroyed before the sink it writes to.
    std::unique_ptr<TConverterThread> Job;
};

TEST_F(MovedCatalog, PhotosAreConvertedWhereTheyAreAndAMissingRootIsSkippedOnce) {
    // Mapping "/Users/ana/" to nas/ turns the Mac root "/Users/ana/Pictures/" into nas/Pictures/.
    const auto& job = Run({{QStringLiteral("/Users/ana/"), Dir.File(QStringLiteral("nas/"))}});

    const QStringList log = Sink.Log();
    ASSERT_GE(log.size(), 6) << log.join(u'\n').toStdString();
    // The opening lines follow the roots in id order; the missing root gets one summary line and a
    // hint naming the catalog.
    EXPECT_EQ(
        log.mid(0, 6),
        QStringList(
            {"Reading catalog ...",
             QStringLiteral("Root folder \"C:/Users/ana/Pictures/\" found at \"%1\"")
                 .arg(Dir.File(QStringLiteral("Pictures/"))),
             QStringLiteral("Root folder \"/Users/ana/Pictures/\" found at \"%1\"")
                 .arg(Dir.File(QStringLiteral("nas/Pictures/"))),
             "Root folder \"/Volumes/Backup/Photos/\" not found; its 2 files are skipped",
             QStringLiteral("To convert them, tell where the folder is now: vantrel-cli convert "
                            "\"%1\" --map-root \"/Volumes/Backup/Photos/=NEW FOLDER\"")
                 .arg(Catalog),
             QStringLiteral("Root folder \"C:/Users/ana/\" found at \"%1\"")
                 .arg(Dir.Path() + u'/')}))
        << log.join(u'\n').toStdString();
    // Each file of the missing root still gets its own skip line.
    for (const char* name : {"C.dng", "D.jpg"})
        EXPECT_TRUE(log.contains(
            QStringLiteral("Skipping \"%1\", root folder not found").arg(QLatin1String(name))))
            << name;
    EXPECT_FALSE(log.join(u'\n').contains(QStringLiteral("Error")))
        << log.join(u'\n').toStdString();
    // Of the six file records, two are converted and the other four are skipped, with no errors.
    EXPECT_EQ(job.SuccessCount(), 2);
    EXPECT_EQ(job.SkipCount(), 4); // C and D, and the JPEG records of A
    EXPECT_EQ(job.ErrorCount(), 0);
    EXPECT_FALSE(job.Failed());

    // The JPEGs are where the photos are; the records keep their folders, the roots their rows.
    EXPECT_EQ(FilesBelow(Dir.File(QStringLiteral("Pictures"))), QStringList({"2013/A_raw.jpg"}));
    EXPECT_EQ(FilesBelow(Dir.File(QStringLiteral("nas"))), QStringList({"Pictures/Trip/B.jpg"}));
    EXPECT_EQ(Name(A), QStringLiteral("A_raw.jpg"));
    // The record reached through the user root names the same file, so it is renamed along with
    // A's.
    EXPECT_EQ(Name(ASecond), QStringLiteral("A_raw.jpg"));
    EXPECT_EQ(Name(AJpeg), QStringLiteral("A.jpg"));
    EXPECT_EQ(Name(B), QStringLiteral("B.jpg"));
    EXPECT_EQ(Name(C), QStringLiteral("C.dng"));
    EXPECT_EQ(Name(D), QStringLiteral("D.jpg"));
    EXPECT_EQ(Rows(QStringLiteral("SELECT * FROM AgLibraryRootFolder ORDER BY id_local")),
              RootRows);
    // Root ids 1 to 4 follow the order the roots were added, and every folder keeps its root and
    // path.
    EXPECT_EQ(Rows(QStringLiteral("SELECT rootFolder, pathFromRoot FROM AgLibraryFolder ORDER BY "
                                  "id_local")),
              QStringList({"1|2013/", "2|Trip/", "3|", "4|Pictures/2013/"}));
}

// Without the mapping the Mac root is found nowhere: its file is skipped, not a load error.
TEST_F(MovedCatalog, WithoutAMappingTheMacRootIsSkipped) {
    const auto& job = Run({});

    const QStringList log = Sink.Log();
    // Only B lies under the Mac root, hence "1 file".
    EXPECT_TRUE(
        log.contains(QStringLiteral("Root folder \"/Users/ana/Pictures/\" not found; its 1 file "
                                    "is skipped")))
        << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Skipping \"B.dng\", root folder not found")));
    EXPECT_EQ(log.filter(QStringLiteral("Load Error")), QStringList());
    // Only A is converted; the other five of the six records are skipped.
    EXPECT_EQ(job.SuccessCount(), 1);
    EXPECT_EQ(job.SkipCount(), 5);
    EXPECT_FALSE(job.Failed());
    // B.dng stays as it was, and its record keeps the DNG name.
    EXPECT_EQ(FilesBelow(Dir.File(QStringLiteral("nas"))), QStringList({"Pictures/Trip/B.dng"}));
    EXPECT_EQ(Name(B), QStringLiteral("B.dng"));
}

} // namespace
