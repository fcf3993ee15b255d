/*
 * Tests the edits that a loaded TLightroomCatalog writes back to its SQLite file: renaming a
 * file's base name and extension, changing only the extension, setting a rating, and running SQL
 * directly. The fixture builds a new catalog with root /photos/ and folder 2019/, adds the files a
 * test needs, then opens it. Helpers read the edited rows back through separate read-only
 * connections, so the checks see what is in the file rather than the model. Further tests cover
 * failed statements leaving the model as it was, items with no catalog, FindFile after renames,
 * and the same edits on a copy of a sample catalog.
 */
#include "catalog/U_LightroomCatalog.h"

#include "fixtures/CatalogBuilder.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"
#include "tools/U_Text.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// A sample catalog in the samples folder set at build time; the last test edits a copy, never this
// file.
const QString SampleCatalog =
    QStringLiteral(VANTREL_SAMPLES_DIR "/lightroom5-catalog/test_catalog_1.lrcat");

// The name columns of one AgLibraryFile row, read through a connection of their own.
struct TNameColumns {
    // The five columns an edit must keep in step: base name, extension, the joined file name, its
    // lower-cased form, and the lower-cased extension.
    QString BaseName, Extension, IdxFilename, LcIdxFilename, LcExtension;
    bool operator==(const TNameColumns&) const = default;
};

// Prints the five columns joined with "|", so a failed comparison shows all of them.
std::ostream& operator<<(std::ostream& AOut, const TNameColumns& A) {
    return AOut << (QStringList{A.BaseName, A.Extension, A.IdxFilename, A.LcIdxFilename,
                                A.LcExtension}
                        .join(u'|')
                        .toStdString());
}

// Uses its own read-only connection, so it sees only what the edit committed; exactly one row must
// match the id.
TNameColumns NameColumns(const QString& ACatalog, int AIdLocal) {
    const TSQLiteDatabase db(ACatalog, EOpenMode::omReadOnly);
    const TSQLiteTable row = db.GetTable(
        QStringLiteral("SELECT baseName, extension, idx_filename, lc_idx_filename, "
                       "lc_idx_filenameExtension FROM AgLibraryFile WHERE id_local = ?1"),
        {qint64(AIdLocal)});
    EXPECT_EQ(row.RowCount(), 1);
    return {row.FieldAsString(0, 0), row.FieldAsString(0, 1), row.FieldAsString(0, 2),
            row.FieldAsString(0, 3), row.FieldAsString(0, 4)};
}

// One rating per image row of the file, as text and in id order, so a file with two image rows
// yields two entries.
QStringList Ratings(const QString& ACatalog, int ARootFile) {
    const TSQLiteDatabase db(ACatalog, EOpenMode::omReadOnly);
    const TSQLiteTable rows = db.GetTable(
        QStringLiteral("SELECT rating FROM Adobe_images WHERE rootFile = ?1 ORDER BY id_local"),
        {qint64(ARootFile)});
    QStringList ratings;
    for (int i = 0; i < rows.RowCount(); ++i)
        ratings << rows.FieldAsString(i, 0);
    return ratings;
}

// A linear search by id_local; an unknown id throws, which ends the test instead of handing back a
// bad reference.
TLrFileItem& ItemById(const TLightroomCatalog& ACatalog, int AIdLocal) {
    for (int i = 0; i < ACatalog.Files().Count(); ++i)
        if (ACatalog.Files().Item(i).IdLocal() == AIdLocal)
            return ACatalog.Files().Item(i);
    throw std::runtime_error("no such file");
}

// Returns the message of the ESQLiteException that AAction throws; when nothing is thrown it
// records a failure and returns an empty string. Exceptions of other types pass through.
template <typename TAction> QString ErrorOf(TAction&& AAction) {
    try {
        AAction();
    } catch (const ESQLiteException& e) {
        return e.Message();
    }
    ADD_FAILURE() << "no error was raised";
    return {};
}

// A catalog whose folder /photos/2019/ holds the files the tests add.
class CatalogEdits : public testing::Test {
protected:
    int AddFile(const QString& ABaseName, const QString& AExtension) {
        return Builder.AddFile(Folder, ABaseName, AExtension);
    }
    // Closes the builder's connection first, so the catalog opens the file without another
    // connection holding it.
    TLightroomCatalog& Open() {
        Builder.Close();
        Catalog = std::make_unique<TLightroomCatalog>(Path);
        return *Catalog;
    }

    TTempDir Dir;
    QString Path = Dir.File(QStringLiteral("c.lrcat"));
    TCatalogBuilder Builder{Path};
    // Members are set up in the order they are declared: Dir, then Path inside it, then the
    // builder on Path, then the folder; moving one above the member it uses would read it before
    // it is built.
    int Folder = Builder.AddFolder(Builder.AddRootFolder(QStringLiteral("/photos/")),
                                   QStringLiteral("2019/"));
    std::unique_ptr<TLightroomCatalog> Catalog;
};

} // namespace

TEST_F(CatalogEdits, UpdateWritesTheNameColumnsWithTheirTextAsItIs) {
    // The expected lower-cased names fold only A-Z ("CAFÉ" becomes "cafÉ"). An empty new extension
    // keeps the old one, and quotes, column names and SQL text are stored as typed.
    const struct {
        const char* Base;
        const char* Extension;
        const char* NewBase; // "" keeps the base name
        const char* NewExtension;
        TNameColumns Expected;
    } cases[] = {
        {"IMG_0001", "CR2", "", "jpg", {"IMG_0001", "jpg", "IMG_0001.jpg", "img_0001.jpg", "jpg"}},
        {"IMG_0002",
         "CR2",
         "IMG_0002_raw",
         "jpg",
         {"IMG_0002_raw", "jpg", "IMG_0002_raw.jpg", "img_0002_raw.jpg", "jpg"}},
        {"Café", "NEF", "", "JPG", {"Café", "JPG", "Café.JPG", "café.jpg", "jpg"}},
        {"CAFÉ", "NEF", "", "jpg", {"CAFÉ", "jpg", "CAFÉ.jpg", "cafÉ.jpg", "jpg"}},
        {"IMG_0003", "DNG", "", "", {"IMG_0003", "DNG", "IMG_0003.DNG", "img_0003.dng", "dng"}},
        {"a",
         "CR2",
         "it's \"me\"",
         "jpg",
         {"it's \"me\"", "jpg", "it's \"me\".jpg", "it's \"me\".jpg", "jpg"}},
        {"b",
         "CR2",
         "baseName",
         "extension",
         {"baseName", "extension", "baseName.extension", "basename.extension", "extension"}},
        {"c",
         "CR2",
         "x'; DROP TABLE AgLibraryFile; --",
         "jpg",
         {"x'; DROP TABLE AgLibraryFile; --", "jpg", "x'; DROP TABLE AgLibraryFile; --.jpg",
          "x'; drop table aglibraryfile; --.jpg", "jpg"}},
    };
    std::vector<int> ids;
    for (const auto& c : cases)
        ids.push_back(AddFile(QString::fromUtf8(c.Base), QString::fromUtf8(c.Extension)));
    TLightroomCatalog& catalog = Open();
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.Base);
        TLrFileItem& item = ItemById(catalog, ids[i]);
        // Edits one item at a time and, after each edit, checks the file, the item's getters and
        // the lookup by the new full name.
        item.Update(QString::fromUtf8(c.NewBase), QString::fromUtf8(c.NewExtension));
        EXPECT_EQ(NameColumns(Path, ids[i]), c.Expected);
        EXPECT_EQ(item.BaseName(), c.Expected.BaseName);
        EXPECT_EQ(item.Extension(), c.Expected.Extension);
        // Native separators, matching what GetFullName returns on the platform.
        const QString fullName =
            QDir::toNativeSeparators(QStringLiteral("/photos/2019/") + c.Expected.IdxFilename);
        EXPECT_EQ(item.GetFullName(), fullName);
        EXPECT_EQ(catalog.Files().FindFile(fullName), &item);
    }
    // Reloaded, the catalog has the new names.
    Catalog.reset();
    const TLightroomCatalog again(Path);
    EXPECT_EQ(again.Files().Count(), int(std::size(cases)));
    EXPECT_EQ(ItemById(again, ids[1]).GetFullName(),
              QDir::toNativeSeparators(QStringLiteral("/photos/2019/IMG_0002_raw.jpg")));
}

TEST_F(CatalogEdits, SetExtensionKeepsTheBaseNameColumn) {
    const int id = AddFile(QStringLiteral("IMG_0001"), QStringLiteral("CR2"));
    TLightroomCatalog& catalog = Open();
    // Changed behind the model's back: the setter must not write the column.
    TSQLiteDatabase(Path, EOpenMode::omReadWrite)
        .ExecSQL(QStringLiteral("UPDATE AgLibraryFile SET baseName = 'other'"));
    TLrFileItem& item = ItemById(catalog, id);
    item.SetExtension(QStringLiteral("DNG"));
    // baseName keeps the outside value "other", but idx_filename is rebuilt from the item's own
    // base name, IMG_0001.
    EXPECT_EQ(NameColumns(Path, id),
              (TNameColumns{"other", "DNG", "IMG_0001.DNG", "img_0001.dng", "dng"}));
    EXPECT_EQ(item.Extension(), QStringLiteral("DNG"));
    EXPECT_EQ(item.BaseName(), QStringLiteral("IMG_0001"));
}

TEST_F(CatalogEdits, SetRatingWritesEveryImageRowOfTheFileAndIgnoresValuesOutOfRange) {
    const int file = AddFile(QStringLiteral("IMG_0001"), QStringLiteral("CR2"));
    const int other = AddFile(QStringLiteral("IMG_0002"), QStringLiteral("CR2"));
    Builder.AddImage(file, 2);
    Builder.AddImage(file, 3); // a second image row of the same file
    Builder.AddImage(other, 1);
    TLightroomCatalog& catalog = Open();
    TLrFileItem& item = ItemById(catalog, file);
    ASSERT_EQ(item.Rating(), 2);

    // 6 and -1 are out of range and leave the item and both rows at the earlier 5; 0 is accepted
    // and written.
    const struct {
        int Value;
        int Rating;          // the item's afterwards
        const char* Written; // both rows' column afterwards
    } cases[] = {{5, 5, "5,5"}, {6, 5, "5,5"}, {-1, 5, "5,5"}, {0, 0, "0,0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Value);
        item.SetRating(c.Value);
        EXPECT_EQ(item.Rating(), c.Rating);
        EXPECT_EQ(Ratings(Path, file).join(u','), QString::fromLatin1(c.Written));
    }
    // The other file's image row keeps its rating.
    EXPECT_EQ(Ratings(Path, other), QStringList{QStringLiteral("1")});

    // Out of range, no statement runs at all: a locked catalog raises nothing.
    TSQLiteDatabase holder(Path, EOpenMode::omReadWrite);
    // A second connection takes an exclusive lock. 7 and -2 return without an error, because no
    // statement is tried, while 4 reaches the database and fails.
    holder.ExecSQL(QStringLiteral("BEGIN EXCLUSIVE"));
    item.SetRating(7);
    item.SetRating(-2);
    EXPECT_FALSE(ErrorOf([&] { item.SetRating(4); }).isEmpty());
    // The failed 4 leaves the item at its last value, 0.
    EXPECT_EQ(item.Rating(), 0);
}

TEST_F(CatalogEdits, AFailedStatementLeavesTheItemAsItWas) {
    const int id = AddFile(QStringLiteral("IMG_0001"), QStringLiteral("CR2"));
    // Its lower-cased name, img_0001.jpg, is the one the first file would get on turning into JPG
    // in the same folder.
    AddFile(QStringLiteral("img_0001"), QStringLiteral("jpg"));
    Builder.AddImage(id, 3);
    TLightroomCatalog& catalog = Open();
    TLrFileItem& item = ItemById(catalog, id);
    const QString fullName = item.GetFullName();
    ASSERT_EQ(catalog.Files().FindFile(fullName), &item);

    // Lightroom's unique index on the lower-cased name within a folder.
    const QString clash = ErrorOf([&] { item.Update({}, QStringLiteral("JPG")); });
    EXPECT_TRUE(clash.startsWith(QStringLiteral("Error executing SQL statement [19: constraint "
                                                "failed]: \"UPDATE AgLibraryFile SET")))
        << clash.toStdString();
    EXPECT_TRUE(clash.endsWith(QStringLiteral("UNIQUE constraint failed: "
                                              "AgLibraryFile.lc_idx_filename, "
                                              "AgLibraryFile.folder")))
        << clash.toStdString();

    // Another program holds the catalog locked: each edit fails at once.
    TSQLiteDatabase holder(Path, EOpenMode::omReadWrite);
    holder.ExecSQL(QStringLiteral("BEGIN EXCLUSIVE"));
    // All three kinds of edit in turn; each must fail with SQLite's code 5.
    const std::function<void()> edits[] = {
        [&] { item.Update(QStringLiteral("IMG_0001_raw"), QStringLiteral("jpg")); },
        [&] { item.SetExtension(QStringLiteral("DNG")); },
        [&] { item.SetRating(5); },
    };
    for (const auto& edit : edits)
        EXPECT_TRUE(ErrorOf(edit).startsWith(
            QStringLiteral("Error executing SQL statement [5: database is locked]")));
    // The lock is released before the checks, which read through a new connection.
    holder.ExecSQL(QStringLiteral("ROLLBACK"));

    // Neither the failed rename nor the edits refused by the lock changed the model, the lookup or
    // the row.
    EXPECT_EQ(item.BaseName(), QStringLiteral("IMG_0001"));
    EXPECT_EQ(item.Extension(), QStringLiteral("CR2"));
    EXPECT_EQ(item.Rating(), 3);
    EXPECT_EQ(item.GetFullName(), fullName);
    EXPECT_EQ(catalog.Files().FindFile(fullName), &item);
    EXPECT_EQ(NameColumns(Path, id),
              (TNameColumns{"IMG_0001", "CR2", "IMG_0001.CR2", "img_0001.cr2", "cr2"}));
}

// Three failures at different steps: an unknown table, a text with only a comment and so no
// statement, and a row the table refuses; each message quotes the SQL. Then a statement with the
// bound parameter ?1 must write its value.
TEST_F(CatalogEdits, ExecSQLReportsTheWrappersStepTexts) {
    TLightroomCatalog& catalog = Open();
    const struct {
        const char* SQL;
        const char* Start;
    } cases[] = {
        {"UPDATE NoSuchTable SET a = 1", "Error executing SQL [1: SQL logic error]"},
        {"  -- nothing", "Could not prepare SQL statement"},
        {"INSERT INTO AgLibraryFile (id_local, id_global) VALUES (1, NULL)",
         "Error executing SQL statement [19: constraint failed]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.SQL);
        const QString error = ErrorOf([&] { catalog.ExecSQL(QString::fromLatin1(c.SQL)); });
        EXPECT_TRUE(error.startsWith(QString::fromLatin1(c.Start))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.SQL))) << error.toStdString();
    }
    catalog.ExecSQL(QStringLiteral("UPDATE AgLibraryFolder SET pathFromRoot = ?1"),
                    {QStringLiteral("2020/")});
    EXPECT_EQ(TSQLiteDatabase(Path, EOpenMode::omReadOnly)
                  .GetTable(QStringLiteral("SELECT pathFromRoot FROM AgLibraryFolder"))
                  .FieldAsString(0, 0),
              QStringLiteral("2020/"));
}

TEST_F(CatalogEdits, AnItemWithoutACatalogIgnoresEdits) {
    // Both items have no catalog, one made alone and one added to a collection without a catalog;
    // every edit must leave them unchanged.
    TLrFileItem loose(nullptr, 1, {}, QStringLiteral("A"), QStringLiteral("NEF"), {}, Folder);
    TLrFileCollection unbound(nullptr);
    TLrFileItem& listed = unbound.Add(2, {}, QStringLiteral("B"), QStringLiteral("NEF"), {}, 0);
    for (TLrFileItem* item : {&loose, &listed}) {
        const QString base = item->BaseName();
        item->Update(QStringLiteral("X"), QStringLiteral("jpg"));
        item->SetExtension(QStringLiteral("jpg"));
        item->SetRating(3);
        EXPECT_EQ(item->BaseName(), base);
        EXPECT_EQ(item->Extension(), QStringLiteral("NEF"));
        EXPECT_EQ(item->Rating(), 0);
    }
}

// Renames keep FindFile answering as a scan in load order would, duplicates included.
TEST_F(CatalogEdits, FindFileFollowsRenames) {
    const int first = AddFile(QStringLiteral("A"), QStringLiteral("CR2"));
    // A second root, /photos/2019/, with an empty folder path gives this file the same full name
    // as first.
    const int second = Builder.AddFile(
        Builder.AddFolder(Builder.AddRootFolder(QStringLiteral("/photos/2019/")), QString()),
        QStringLiteral("A"), QStringLiteral("CR2")); // the same full name
    const int third = AddFile(QStringLiteral("B"), QStringLiteral("CR2"));
    const int fourth = AddFile(QStringLiteral("C"), QStringLiteral("CR2"));
    TLightroomCatalog& catalog = Open();
    const TLrFileCollection& files = catalog.Files();
    const QString a = QDir::toNativeSeparators(QStringLiteral("/photos/2019/A.CR2"));
    // With two items of the same full name, FindFile returns the one loaded first.
    ASSERT_EQ(files.FindFile(a)->IdLocal(), first);

    // Renaming first leaves second as the only A.CR2. Then third becomes D, fourth takes third's
    // old name B, and second also becomes A.jpg.
    ItemById(catalog, first).Update({}, QStringLiteral("jpg"));
    EXPECT_EQ(files.FindFile(a)->IdLocal(), second);
    ItemById(catalog, third).Update(QStringLiteral("D"), {});
    ItemById(catalog, fourth).Update(QStringLiteral("B"), {});   // the name third had
    ItemById(catalog, second).Update({}, QStringLiteral("jpg")); // the other folder item

    // For every item, FindFile must return the earliest item in load order whose full name
    // matches, compared with ASCII case folding.
    for (int i = 0; i < files.Count(); ++i) {
        const QString name = files.Item(i).GetFullName();
        int firstEqual = 0;
        while (!SameTextAscii(files.Item(firstEqual).GetFullName(), name))
            ++firstEqual;
        EXPECT_EQ(files.FindFile(name), &files.Item(firstEqual)) << name.toStdString();
    }
    const auto idOf = [&files](const char* AName) {
        const TLrFileItem* item =
            files.FindFile(QDir::toNativeSeparators(QStringLiteral("/photos/2019/") + AName));
        return item ? item->IdLocal() : 0;
    };
    // After the renames no item is A.CR2 or C.CR2. A.jpg resolves to first, which loads before
    // second; B.CR2 to fourth; and D.CR2 to third.
    EXPECT_EQ(idOf("A.CR2"), 0);
    EXPECT_EQ(idOf("A.jpg"), first);
    EXPECT_EQ(idOf("B.CR2"), fourth);
    EXPECT_EQ(idOf("C.CR2"), 0);
    EXPECT_EQ(idOf("D.CR2"), third);
}

TEST(CatalogEditsOfRealCatalog, ALightroom5CatalogTakesTheEditsAndReadsThemBack) {
    const TTempDir dir;
    const QString path = dir.File(QStringLiteral("catalog.lrcat"));
    // Edits go to a copy, and the first block's catalog is destroyed before the read-only reopen.
    CopyFile(SampleCatalog, path);
    const QString folder =
        QStringLiteral("/Users/maxmouchet/Pictures/2013/12-01 (MO) Pre-party Phoelix/");
    {
        const TLightroomCatalog catalog(path);
        ASSERT_TRUE(catalog.LoadCompleted());
        ItemById(catalog, 23).Update({}, QStringLiteral("jpg"));
        ItemById(catalog, 41).Update(QStringLiteral("_MAX7674_raw"), QStringLiteral("jpg"));
        ItemById(catalog, 41).SetRating(4);
        ItemById(catalog, 64).SetExtension(QStringLiteral("JPEG"));
    }
    const TLightroomCatalog again(path, EOpenMode::omReadOnly);
    EXPECT_EQ(ItemById(again, 23).GetFullName(),
              QDir::toNativeSeparators(folder + QStringLiteral("_MAX7667.jpg")));
    EXPECT_EQ(ItemById(again, 41).GetFullName(),
              QDir::toNativeSeparators(folder + QStringLiteral("_MAX7674_raw.jpg")));
    EXPECT_EQ(ItemById(again, 41).Rating(), 4);
    // Item 23 reads back with rating 0 after its rename.
    EXPECT_EQ(ItemById(again, 23).Rating(), 0);
    EXPECT_EQ(NameColumns(path, 41),
              (TNameColumns{"_MAX7674_raw", "jpg", "_MAX7674_raw.jpg", "_max7674_raw.jpg", "jpg"}));
    EXPECT_EQ(NameColumns(path, 64),
              (TNameColumns{"_MAX3047", "JPEG", "_MAX3047.JPEG", "_max3047.jpeg", "jpeg"}));
    // Item 79 is checked as it reads back, with lower-case name and extension columns.
    EXPECT_EQ(NameColumns(path, 79),
              (TNameColumns{"_MAX3065", "jpg", "_MAX3065.jpg", "_max3065.jpg", "jpg"}));
    // After the edits, the file still passes SQLite's integrity check.
    EXPECT_EQ(
        again.Database().GetTable(QStringLiteral("PRAGMA integrity_check")).FieldAsString(0, 0),
        QStringLiteral("ok"));
}
