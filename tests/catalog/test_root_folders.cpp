/*
 * Tests how catalog root folders are turned into folders on disk. ParseRootMapping reads OLD=NEW
 * text into a TRootMapping whose sides both end in "/", and MappedRootFolder picks the longest
 * mapping that matches a root. LocateRootFolder tries a mapping first, then the stored absolute
 * path, then the path relative to the catalog's folder, and reports which one won. The RootFolders
 * fixture builds a temporary tree and moves the process's current folder into it. The last test
 * runs a built catalog through TRootFolders and checks each file's path on disk and its root.
 */
#include "catalog/U_RootFolders.h"

#include "catalog/U_LightroomCatalog.h"
#include "fixtures/CatalogBuilder.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"
#include "tools/U_Errors.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// The good cases show how the text is converted: backslashes become "/", a missing final "/" is
// added, and only the first "=" splits, so "C:/a=b=c" gives From "C:/a/" and To "b=c/". A refused
// text must throw EError with the exact message, which quotes the text as given.
TEST(RootMapping, ReadsOldEqualsNewAndRefusesAnythingElse) {
    const struct {
        const char* Text;
        const char* From;
        const char* To;
    } good[] = {
        {"C:\\Users\\ana=/media/nas", "C:/Users/ana/", "/media/nas/"},
        {"/Users/ana/Pictures/=/media/nas/Pictures/", "/Users/ana/Pictures/",
         "/media/nas/Pictures/"},
        {"C:/a=b=c", "C:/a/", "b=c/"},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.Text);
        const TRootMapping mapping = ParseRootMapping(QString::fromUtf8(c.Text));
        EXPECT_EQ(mapping.From, QString::fromUtf8(c.From));
        EXPECT_EQ(mapping.To, QString::fromUtf8(c.To));
    }
    // These are refused for the following reasons: "C:/Users/ana" has no "=", "=/media/nas" and
    // "/Users/ana=" each have an empty side, "=" has two, and "" has nothing at all.
    for (const char* text : {"C:/Users/ana", "=/media/nas", "/Users/ana=", "=", ""}) {
        SCOPED_TRACE(text);
        try {
            ParseRootMapping(QString::fromUtf8(text));
            // This line is reached only when no exception was thrown, so an accepted text fails
            // the case instead of passing silently.
            ADD_FAILURE() << "accepted";
        } catch (const EError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("--map-root takes OLD=NEW, the folder as the "
                                                  "catalog has it and the folder where it is now, "
                                                  "not \"%1\".")
                                       .arg(QString::fromUtf8(text)));
        }
    }
}

// Matching is by whole folder: "C:/Users/anastasia/" does not match "C:/Users/ana/", because From
// ends in "/". Drive-letter and "//" roots ignore case, so "c:/users/ANA/Documents/" maps to
// "/m/ana/Documents/" and "//nas/Photos/" matches "//NAS/photos". A root that starts with a single
// "/" must match case exactly. The part of the root after From is appended to To.
TEST(RootMapping, MatchesWholeFoldersFoldingOnlyWindowsRoots) {
    const std::vector<TRootMapping> mappings = {
        ParseRootMapping(QStringLiteral("C:/Users/ana=/m/ana")),
        ParseRootMapping(QStringLiteral("C:/Users/ana/Pictures=/m/pics")),
        ParseRootMapping(QStringLiteral("/Users/ana/=/n/")),
        ParseRootMapping(QStringLiteral("//NAS/photos=/p")),
    };
    const struct {
        const char* Root;
        const char* Folder; // "": no mapping
    } cases[] = {
        {"C:/Users/ana/Pictures/2013/", "/m/pics/2013/"}, // the longest match wins
        {"c:/users/ANA/Documents/", "/m/ana/Documents/"},
        {"C:/Users/ana/", "/m/ana/"},
        {"C:/Users/anastasia/", ""},
        {"D:/Users/ana/", ""},
        {"/Users/ana/Pictures/", "/n/Pictures/"},
        {"/users/ana/Pictures/", ""}, // not a Windows root: case counts
        {"//nas/Photos/2020/", "/p/2020/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Root);
        // For example, "C:/Users/ana/Pictures/2013/" matches both the first and the second
        // mapping. The second is longer, so its To "/m/pics/" gets the tail "2013/".
        EXPECT_EQ(MappedRootFolder(QString::fromUtf8(c.Root), mappings),
                  QString::fromUtf8(c.Folder));
    }
}

// A tree with a catalog in catalogs/Ana/, its photos moved to catalogs/Pictures/, a copy of
// them on a "NAS" and a folder in the current folder that a stored Windows path would name.
class RootFolders : public testing::Test {
protected:
    // catalogs/file is a plain file, so a relative path that leads to it can be shown not to count
    // as a folder. cwd/C:/Photos exists so that a stored "C:/Photos/" would be found if it were
    // read relative to the current folder. The old current folder is saved so that the destructor
    // can put it back for later tests in the same process.
    RootFolders() {
        for (const char* folder : {"catalogs/Ana", "catalogs/Pictures/2013", "nas/Pictures/2013",
                                   "here/Photos", "cwd/C:/Photos"})
            QDir().mkpath(Dir.File(QLatin1String(folder)));
        WriteBytes(Dir.File(QStringLiteral("catalogs/file")), "x");
        OldCwd = QDir::currentPath();
        QDir::setCurrent(Dir.File(QStringLiteral("cwd")));
    }
    ~RootFolders() override { QDir::setCurrent(OldCwd); }

    // Gives the absolute path with a final "/", which is the form the expected folders are written
    // in.
    QString Folder(const char* AName) const { return Dir.File(QLatin1String(AName)) + u'/'; }

    TTempDir Dir;
    QString OldCwd;
    // Members are initialised in declaration order, so Dir must stay declared before the members
    // built from it.
    QString CatalogFolder = Dir.File(QStringLiteral("catalogs/Ana"));
};

// In toNas, three roots point at nas. The "C:/Elsewhere/" mapping points at a folder that is never
// created, to show that such a mapping is passed over in favour of the relative path. An empty
// Relative means the root has no relative path.
TEST_F(RootFolders, AMappingWinsThenTheStoredPathThenThePathFromTheCatalog) {
    const std::vector<TRootMapping> toNas = {{QStringLiteral("C:/Users/ana/"), Folder("nas")},
                                             {QStringLiteral("/Users/ana/"), Folder("nas")},
                                             {Folder("here"), Folder("nas")},
                                             {QStringLiteral("C:/Elsewhere/"), Folder("nowhere")}};
    const struct {
        QString Absolute;
        QString Relative;
        std::vector<TRootMapping> Mappings;
        QString Folder;
        ERootPlace Place;
    } cases[] = {
        {Folder("here"), {}, {}, Folder("here"), ERootPlace::rpAbsolutePath},
        {Folder("here"), {}, toNas, Folder("nas"), ERootPlace::rpMapped},
        // Joined to its folders as stored: a root without its final "/" is a name's start.
        {Dir.File(QStringLiteral("here/Pho")),
         {},
         {},
         Dir.File(QStringLiteral("here/Pho")),
         ERootPlace::rpAbsolutePath},
        {QStringLiteral("/Users/ana/Pictures"),
         {},
         {},
         QStringLiteral("/Users/ana/Pictures"),
         ERootPlace::rpNotFound},
        {QStringLiteral("C:/Users/ana/Pictures/"),
         QStringLiteral("../Pictures/"),
         {},
         Folder("catalogs/Pictures"),
         ERootPlace::rpRelativePath},
        {QStringLiteral("C:/Users/ana/Pictures/"), QStringLiteral("../Pictures/"), toNas,
         Folder("nas/Pictures"), ERootPlace::rpMapped},
        {QStringLiteral("/Users/ana/Pictures/2013/"),
         QStringLiteral("../Pictures/2013/"),
         {},
         Folder("catalogs/Pictures/2013"),
         ERootPlace::rpRelativePath},
        // A mapping to a missing folder leaves the other ways.
        {QStringLiteral("C:/Elsewhere/"), QStringLiteral("../Pictures"), toNas,
         Folder("catalogs/Pictures"), ERootPlace::rpRelativePath},
        // Found nowhere: the stored path stays.
        {QStringLiteral("/Users/ana/Pictures/"),
         {},
         {},
         QStringLiteral("/Users/ana/Pictures/"),
         ERootPlace::rpNotFound},
        {QStringLiteral("/Users/ana/Pictures/"),
         QStringLiteral("../Missing/"),
         {},
         QStringLiteral("/Users/ana/Pictures/"),
         ERootPlace::rpNotFound},
        {QStringLiteral("/Users/ana/Pictures/"),
         QStringLiteral("../file"),
         {},
         QStringLiteral("/Users/ana/Pictures/"),
         ERootPlace::rpNotFound},
        // Neither a stored Windows path nor an absolute "relative" path is read here.
        {QStringLiteral("C:/Photos/"),
         {},
         {},
         QStringLiteral("C:/Photos/"),
         ERootPlace::rpNotFound},
        {QStringLiteral("/Users/ana/Pictures/"),
         Folder("here"),
         {},
         QStringLiteral("/Users/ana/Pictures/"),
         ERootPlace::rpNotFound},
    };
    // Each case shows the returned Folder keeping the stored form: no "/" is added to "here/Pho".
    // A root found nowhere comes back as its stored absolute path, with rpNotFound.
    for (const auto& c : cases) {
        SCOPED_TRACE((c.Absolute + QStringLiteral(" | ") + c.Relative).toStdString());
        const TRootLocation location =
            LocateRootFolder(c.Absolute, c.Relative, CatalogFolder, c.Mappings);
        EXPECT_EQ(location.Folder, c.Folder);
        // The enum class is compared as int, so a failure shows the values as numbers.
        EXPECT_EQ(int(location.Place), int(c.Place));
    }
}

// Through a catalog: the files of a moved root are read where they are, while their records
// keep the names the catalog stores.
TEST_F(RootFolders, FilesOfAMovedRootAreOnTheDiskWhereTheRootWasFound) {
    // The catalog has three roots. windows has the relative path ../Pictures/, which from
    // catalogs/Ana leads to catalogs/Pictures. mac has a NULL relative path but is mapped onto
    // nas. missing has "../../Old/", which leads out of the tree, and its stored path does not
    // exist either.
    const QString catalogFile = CatalogFolder + QStringLiteral("/Ana.lrcat");
    int windows = 0, mac = 0, missing = 0;
    {
        TCatalogBuilder builder(catalogFile);
        windows = builder.AddRootFolder(QStringLiteral("C:/Users/ana/Pictures/"));
        builder.SetRelativePathFromCatalog(windows, QStringLiteral("../Pictures/"));
        mac = builder.AddRootFolder(QStringLiteral("/Users/ana/Pictures/"));
        // An empty QVariant is stored as SQL NULL, not as empty text.
        builder.SetRelativePathFromCatalog(mac, QVariant());
        missing = builder.AddRootFolder(QStringLiteral("/Volumes/Old/"));
        builder.SetRelativePathFromCatalog(missing, QStringLiteral("../../Old/"));
        builder.AddFile(builder.AddFolder(windows, QStringLiteral("2013/")),
                        QStringLiteral("IMG_1"), QStringLiteral("CR2"));
        builder.AddFile(builder.AddFolder(mac, QStringLiteral("2013/")), QStringLiteral("IMG_2"),
                        QStringLiteral("nef"));
        // A folder with an empty path holds its files directly in the root, so their full names
        // are the root plus name.ext.
        const int old = builder.AddFolder(missing, QString());
        builder.AddFile(old, QStringLiteral("IMG_3"), QStringLiteral("dng"));
        builder.AddFile(old, QStringLiteral("IMG_4"), QStringLiteral("dng"));
        // Folder id 9999 was never added, so this file has no root: its full name is just
        // "IMG_5.dng", PathOnDisk gives an empty QString, and RootOf gives nullptr.
        builder.AddFile(9999, QStringLiteral("IMG_5"), QStringLiteral("dng"));
    }
    const TLightroomCatalog catalog(catalogFile, EOpenMode::omReadOnly);
    // ParseRootMapping adds the final "/" to both sides, so "/Users/ana/Pictures/" becomes nas +
    // "/Pictures/".
    const TRootFolders roots(catalog, {ParseRootMapping(QStringLiteral("/Users/ana=") +
                                                        Dir.File(QStringLiteral("nas")))});
    // Roots() is checked in the order the roots were added. FileCount counts only the files whose
    // folder lies in that root, so missing has 2 and IMG_5 counts nowhere.
    ASSERT_EQ(roots.Roots().size(), 3u);
    const struct {
        int Id;
        ERootPlace Place;
        int Files;
    } expectedRoots[] = {{windows, ERootPlace::rpRelativePath, 1},
                         {mac, ERootPlace::rpMapped, 1},
                         {missing, ERootPlace::rpNotFound, 2}};
    for (size_t i = 0; i < std::size(expectedRoots); ++i) {
        EXPECT_EQ(roots.Roots()[i].Item->Id(), expectedRoots[i].Id);
        EXPECT_EQ(int(roots.Roots()[i].Location.Place), int(expectedRoots[i].Place));
        EXPECT_EQ(roots.Roots()[i].FileCount, expectedRoots[i].Files);
    }

    const struct {
        const char* FullName;
        QString OnDisk;
        int Root; // index in Roots(), -1: none
    } files[] = {
        {"C:/Users/ana/Pictures/2013/IMG_1.CR2",
         Dir.File(QStringLiteral("catalogs/Pictures/2013/IMG_1.CR2")), 0},
        {"/Users/ana/Pictures/2013/IMG_2.nef",
         Dir.File(QStringLiteral("nas/Pictures/2013/IMG_2.nef")), 1},
        {"/Volumes/Old/IMG_3.dng", QStringLiteral("/Volumes/Old/IMG_3.dng"), 2},
        {"/Volumes/Old/IMG_4.dng", QStringLiteral("/Volumes/Old/IMG_4.dng"), 2},
        {"IMG_5.dng", QString(), -1},
    };
    // Files() lists the files in the order they were added, which is the order of the files array.
    ASSERT_EQ(catalog.Files().Count(), int(std::size(files)));
    for (int i = 0; i < catalog.Files().Count(); ++i) {
        const TLrFileItem& file = catalog.Files().Item(i);
        SCOPED_TRACE(files[i].FullName);
        EXPECT_EQ(file.GetFullName(), QString::fromUtf8(files[i].FullName));
        // PathOnDisk swaps the stored root for the located folder. When the place is rpNotFound,
        // the stored path stays, so IMG_3 keeps "/Volumes/Old/".
        EXPECT_EQ(roots.PathOnDisk(file), files[i].OnDisk);
        // RootOf returns a pointer into Roots(), so the check compares addresses of the same
        // element.
        EXPECT_EQ(roots.RootOf(file),
                  files[i].Root < 0 ? nullptr : &roots.Roots()[size_t(files[i].Root)]);
    }
    // Finding the root on disk changes nothing in the catalog, which still returns the stored
    // Windows path.
    EXPECT_EQ(catalog.GetRootFolder(windows), QStringLiteral("C:/Users/ana/Pictures/"));
}

} // namespace
