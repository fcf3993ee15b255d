/*
 * Runs the convert subcommand of vantrel-cli as a child process against catalogs built on the fly.
 * It then checks the printed lines, exit codes, files on disk and the catalog's extension column.
 * The CliConvert fixture writes a DNG and a TIFF into photos/, records them in a catalog and
 * closes the builder before any run. Start prepends the subcommand and sets the working folder and
 * HOME; Run waits for the result; Extension reads a record back through its own read-only
 * connection. The tests cover a full conversion and its rerun, switches and defaults, usage errors
 * and start checks, a broken file, stops during ExifTool, a record without a folder and moved root
 * folders.
 */
#include "catalog/U_SQLite.h"
#include "fixtures/CatalogBuilder.h"
#include "fixtures/CliRunner.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/ExifToolFolders.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"
#include "jobs/U_JobSummary.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// A catalog "My Catalog.lrcat" whose folder photos/ holds a DNG rated 1 and a TIFF unrated;
// the command runs with a HOME of its own (for its trash) in a folder of its own.
class CliConvert : public testing::Test {
protected:
    // Builds the shared scene before each test. Both folders exist before anything is written, and
    // the root is registered with a trailing slash so the folder with an empty path is photos/
    // itself. The DNG gets rating 1; the TIFF gets no rating argument, which the defaults test
    // shows is treated as unrated.
    CliConvert() {
        QDir().mkpath(Photos);
        QDir().mkpath(Cwd);
        const int folder = Builder.AddFolder(Builder.AddRootFolder(Photos + u'/'), QString());
        WriteDng(Photos + QStringLiteral("/IMG_0001.dng"));
        Dng = Builder.AddFile(folder, QStringLiteral("IMG_0001"), QStringLiteral("dng"));
        Builder.AddImage(Dng, 1);
        TTiffFrame frame;
        frame.Width = 300;
        frame.Height = 200;
        WriteRgbTiff(Photos + QStringLiteral("/IMG_0002.tif"), {frame});
        Tiff = Builder.AddFile(folder, QStringLiteral("IMG_0002"), QStringLiteral("tif"));
        Builder.AddImage(Tiff);
        // Closing here puts every row in the catalog before any command opens it.
        Builder.Close();
    }

    // The command runs in a folder of its own with a HOME of its own (for its trash).
    std::unique_ptr<QProcess> Start(QStringList AArguments) {
        // The subcommand name always goes first, so an empty argument list still runs "convert"
        // alone, which the usage test expects to fail.
        AArguments.prepend(QStringLiteral("convert"));
        // An empty XDG_DATA_HOME makes the trash fall back to HOME/.local/share, which the tests
        // inspect. The own process group lets Interrupt signal the command alone or together with
        // its children.
        return StartCli(AArguments, {.WorkDir = Cwd,
                                     .Environment = {{QStringLiteral("HOME"), Home.Path()},
                                                     {QStringLiteral("XDG_DATA_HOME"), QString()}},
                                     .OwnProcessGroup = true});
    }

    // Blocks until the command ends, then collects its exit code and output.
    TCliResult Run(const QStringList& AArguments) { return FinishCli(*Start(AArguments)); }

    QString Extension(int AId) const {
        // A fresh read-only connection per call, so each check reads the catalog as the command
        // last left it; the result is row 0, column 0 of the query.
        const TSQLiteDatabase db(Catalog, EOpenMode::omReadOnly);
        return db
            .GetTable(QStringLiteral("SELECT extension FROM AgLibraryFile WHERE id_local = ?1"),
                      {qint64(AId)})
            .FieldAsString(0, 0);
    }

    // Hidden entries are listed too, so any hidden leftover beside the photos breaks the
    // exact-list comparisons.
    QStringList PhotoFiles() const { return QDir(Photos).entryList(QDir::Files | QDir::Hidden); }

    // Dir holds the catalog, photos/ and cwd/; Home is the command's HOME; NoExifTool is passed as
    // --exiftool-dir wherever a test expects the EXIF step to pass, and nothing is written into it
    // here.
    TTempDir Dir;
    TTempDir Home;
    TTempDir NoExifTool;
    // Members initialise in declaration order, so Dir must come before these paths and before
    // Builder, which all use it.
    QString Photos = Dir.File(QStringLiteral("photos"));
    QString Cwd = Dir.File(QStringLiteral("cwd"));
    QString Catalog = Dir.File(QStringLiteral("My Catalog.lrcat"));
    // Constructed before the constructor body runs, so the body can add rows straight away.
    TCatalogBuilder Builder{Catalog, {.Wal = true}};
    int Dng = 0;
    int Tiff = 0;
};

} // namespace

TEST_F(CliConvert, ConvertsTheChosenRatingsAndPrintsTheSummaryWithTheSpaceLine) {
    // Sizes of both originals are taken before the run so SpaceLine can be given the before and
    // after totals.
    const qint64 before = QFileInfo(Photos + QStringLiteral("/IMG_0001.dng")).size() +
                          QFileInfo(Photos + QStringLiteral("/IMG_0002.tif")).size();
    // Ratings 0,1 select both the unrated TIFF and the DNG rated 1.
    const TCliResult result = Run({Catalog, QStringLiteral("--ratings"), QStringLiteral("0,1"),
                                   QStringLiteral("--quality"), QStringLiteral("85"),
                                   QStringLiteral("--exiftool-dir"), NoExifTool.Path()});
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    EXPECT_EQ(result.Err, QString());

    const qint64 after = QFileInfo(Photos + QStringLiteral("/IMG_0001.jpg")).size() +
                         QFileInfo(Photos + QStringLiteral("/IMG_0002.jpg")).size();
    // The count is asserted first so the mid and index reads below stay in range.
    ASSERT_EQ(result.Out.size(), 19) << result.Out.join(u'\n').toStdString();
    EXPECT_EQ(
        result.Out.mid(0, 19),
        QStringList({"Reading catalog ...", "", "Loading \"IMG_0001.dng\" ...",
                     "Saving IMG_0001.jpg ...", "Copying EXIF ...", "Creating catalog backup ...",
                     "Updating catalog ...", "", "Loading \"IMG_0002.tif\" ...",
                     "Saving IMG_0002.jpg ...", "Copying EXIF ...", "Updating catalog ...", "",
                     "2 images converted", SpaceLine(before, after), "", result.Out[16], "", ""}));
    EXPECT_TRUE(result.Out[14].startsWith(QStringLiteral("Space saved: ")));
    // The hour field is right-aligned to two places, e.g. " 0:00:03" or "12:34:56" both match.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Finished in [ \\d]\\d:\\d\\d:\\d\\d$"))
                    .match(result.Out[16])
                    .hasMatch());
    EXPECT_EQ(PhotoFiles(), QStringList({"IMG_0001.jpg", "IMG_0002.jpg"}));
    // With no --originals given, both originals move to the trash under the private HOME with
    // their names unchanged.
    EXPECT_EQ(QDir(Home.File(QStringLiteral(".local/share/Trash/files"))).entryList(QDir::Files),
              QStringList({"IMG_0001.dng", "IMG_0002.tif"}));
    EXPECT_EQ(Extension(Dng), QStringLiteral("jpg"));
    EXPECT_EQ(Extension(Tiff), QStringLiteral("jpg"));
    // The backup sits beside the catalog, with .bak appended to its full name.
    EXPECT_TRUE(QFile::exists(Catalog + QStringLiteral(".bak")));
    // Quality 85: libjpeg scales the standard table's first value 16 to 5.
    const QByteArray jpeg = ReadBytes(Photos + QStringLiteral("/IMG_0001.jpg"));
    // Finds the first quantization-table marker. After its two bytes come two length bytes and one
    // precision/table-id byte, so the table's first value is at offset 5.
    const qsizetype table = jpeg.indexOf("\xFF\xDB");
    ASSERT_GE(table, 0);
    EXPECT_EQ(quint8(jpeg[table + 5]), 5);
    // The command leaves nothing behind in its working folder.
    EXPECT_EQ(QDir(Cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());

    // Nothing is left to convert.
    const TCliResult again = Run({Catalog, QStringLiteral("--ratings"), QStringLiteral("0,1"),
                                  QStringLiteral("--originals"), QStringLiteral("keep")});
    // Both records now have the jpg extension, so neither is converted again. With nothing
    // converted, no space line is printed.
    EXPECT_EQ(again.ExitCode, 0);
    EXPECT_TRUE(again.Out.contains(QStringLiteral("0 images converted, 2 skipped")));
    EXPECT_FALSE(again.Out.join(u'\n').contains(QStringLiteral("Space ")));
}

TEST_F(CliConvert, TheDefaultsConvertUnratedFilesAndTheSwitchesTurnStepsOff) {
    // --no-tiff turns the TIFF into a skip, and --no-exif and --no-backup drop their steps. Delete
    // removes the DNG without the trash, so no Trash folder appears under HOME.
    const TCliResult result =
        Run({Catalog, QStringLiteral("--no-exif"), QStringLiteral("--no-tiff"),
             QStringLiteral("--no-backup"), QStringLiteral("--originals"), QStringLiteral("delete"),
             QStringLiteral("--ratings"), QStringLiteral("0,1")});
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    EXPECT_TRUE(
        result.Out.contains(QStringLiteral("Skipping \"IMG_0002.tif\", TIFF option disabled")));
    EXPECT_FALSE(result.Out.contains(QStringLiteral("Copying EXIF ...")));
    EXPECT_FALSE(result.Out.contains(QStringLiteral("Creating catalog backup ...")));
    EXPECT_TRUE(result.Out.contains(QStringLiteral("1 images converted, 1 skipped")));
    // Only the DNG was replaced by its JPEG; the TIFF stays as it was.
    EXPECT_EQ(PhotoFiles(), QStringList({"IMG_0001.jpg", "IMG_0002.tif"}));
    EXPECT_FALSE(QFile::exists(Catalog + QStringLiteral(".bak")));
    EXPECT_FALSE(QDir(Home.File(QStringLiteral(".local/share/Trash"))).exists());

    // By default only unrated files are converted, and originals go to the trash.
    const TCliResult defaults = Run({Catalog, QStringLiteral("--exiftool-dir"), NoExifTool.Path()});
    EXPECT_EQ(defaults.ExitCode, 0) << defaults.Err.toStdString();
    EXPECT_TRUE(defaults.Out.contains(QStringLiteral("1 images converted, 1 skipped")));
    // Only the TIFF is in the trash, which confirms the first run's delete never used it.
    EXPECT_EQ(QDir(Home.File(QStringLiteral(".local/share/Trash/files"))).entryList(QDir::Files),
              QStringList({"IMG_0002.tif"}));
}

// Every case must fail before touching anything, which the catalog digest, the photo list and the
// missing backup confirm at the end.
TEST_F(CliConvert, BadArgumentsAndFailedStartChecksWriteNothing) {
    const QByteArray catalogDigest = FileDigest(Catalog);
    // Each entry is a usage error. They cover a missing catalog, an extra positional, an unknown
    // option, quality 0, 101 or 9x, and rating 6. They also cover a wrong separator, an empty item
    // or a space in the ratings, an unknown originals mode, an option without its value, and
    // --map-root values lacking '=', OLD or NEW, including a bad one after a good one.
    const QList<QStringList> usage = {
        {},
        {Catalog, QStringLiteral("extra")},
        {Catalog, QStringLiteral("--bogus")},
        {Catalog, QStringLiteral("--quality"), QStringLiteral("0")},
        {Catalog, QStringLiteral("--quality"), QStringLiteral("101")},
        {Catalog, QStringLiteral("--quality"), QStringLiteral("9x")},
        {Catalog, QStringLiteral("--ratings"), QStringLiteral("6")},
        {Catalog, QStringLiteral("--ratings"), QStringLiteral("0;1")},
        {Catalog, QStringLiteral("--ratings"), QStringLiteral("1,,2")},
        {Catalog, QStringLiteral("--ratings"), QStringLiteral("0, 1")},
        {Catalog, QStringLiteral("--originals"), QStringLiteral("trash")},
        {Catalog, QStringLiteral("--exiftool-dir")},
        {Catalog, QStringLiteral("--map-root"), QStringLiteral("C:/Users/ana")},
        {Catalog, QStringLiteral("--map-root"), QStringLiteral("=/media/nas")},
        {Catalog, QStringLiteral("--map-root"), QStringLiteral("C:/Users/ana=")},
        {Catalog, QStringLiteral("--map-root"), QStringLiteral("/a=/b"),
         QStringLiteral("--map-root"), QStringLiteral("/c")},
    };
    for (const QStringList& arguments : usage) {
        // Labels any failure with the arguments of its case.
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const TCliResult result = Run(arguments);
        EXPECT_EQ(result.ExitCode, 2);
        EXPECT_TRUE(result.Err.startsWith(QStringLiteral("Error: "))) << result.Err.toStdString();
        EXPECT_TRUE(result.Err.endsWith(QStringLiteral("Try 'vantrel-cli convert --help'.\n")));
        // The expected list of one empty string stands for nothing printed on standard output.
        EXPECT_EQ(result.Out, QStringList({""}));
        // value(1) is empty for the shorter lists, so only cases whose first option is --map-root
        // must name the OLD=NEW form.
        if (arguments.value(1) == u"--map-root") {
            EXPECT_TRUE(result.Err.contains(QStringLiteral("--map-root takes OLD=NEW")))
                << result.Err.toStdString();
        }
    }

    // A byte copy of the catalog with an empty .lock file beside it, which the command must report
    // as in use.
    const QString locked = Dir.File(QStringLiteral("locked.lrcat"));
    WriteBytes(locked, ReadBytes(Catalog));
    WriteBytes(locked + QStringLiteral(".lock"), "");
    // These arguments pass parsing but fail the start checks. Each writes one exact warning to
    // standard error and exits 2. An empty catalog argument differs from no argument, and an empty
    // --ratings value leaves no rating selected.
    const struct {
        QStringList Arguments;
        QString Text;
    } checks[] = {
        {{QString()}, QStringLiteral("Warning: Please select a catalog.\n")},
        {{Dir.File(QStringLiteral("missing.lrcat"))},
         QStringLiteral("Warning: Catalog file not found!\n")},
        {{locked},
         QStringLiteral("Warning: Cannot open file \"%1\". The catalog is in use by Lightroom (its "
                        "lock file \"%1.lock\" exists; it is empty). If Lightroom is not running "
                        "(a catalog copied while Lightroom had it open brings its lock file "
                        "along), delete the lock file or run again with --ignore-lock-file.\n")
             .arg(locked)},
        {{Catalog, QStringLiteral("--ratings"), QString()},
         QStringLiteral("Warning: Select at least one rating to convert.\n")},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.Text.toStdString());
        const TCliResult result = Run(c.Arguments);
        EXPECT_EQ(result.ExitCode, 2);
        EXPECT_EQ(result.Err, c.Text);
        EXPECT_EQ(result.Out, QStringList({""}));
    }
    // Neither the start checks nor the locked copy changed a byte of the catalog.
    EXPECT_EQ(FileDigest(Catalog), catalogDigest);
    EXPECT_EQ(PhotoFiles(), QStringList({"IMG_0001.dng", "IMG_0002.tif"}));
    EXPECT_FALSE(QFile::exists(Catalog + QStringLiteral(".bak")));

    // --help alone, without a catalog, succeeds and names every option these tests use.
    const TCliResult help = Run({QStringLiteral("--help")});
    EXPECT_EQ(help.ExitCode, 0);
    for (const char* option : {"--quality", "--ratings", "--originals", "--no-exif", "--no-tiff",
                               "--no-backup", "--map-root", "--exiftool-dir"})
        EXPECT_TRUE(help.Out.join(u'\n').contains(QLatin1String(option))) << option;
}

TEST_F(CliConvert, AFailedFileExitsWithOne) {
    // A few bytes keep the DNG's record but make the file unloadable. --ratings 1 then selects
    // only the DNG, so the unrated TIFF is the skip.
    WriteBytes(Photos + QStringLiteral("/IMG_0001.dng"), "cut off");
    const TCliResult result = Run({Catalog, QStringLiteral("--ratings"), QStringLiteral("1"),
                                   QStringLiteral("--exiftool-dir"), NoExifTool.Path()});
    // Exit code 1 marks a run in which a file failed.
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_TRUE(result.Out.contains(QStringLiteral("0 images converted, 1 failed, 1 skipped")));
    const qsizetype loading = result.Out.indexOf(QStringLiteral("Loading \"IMG_0001.dng\" ..."));
    ASSERT_GE(loading, 0);
    // The error line follows its Loading line directly.
    EXPECT_TRUE(result.Out.value(loading + 1).startsWith(QStringLiteral("Load Error: ")));
    // A failed load leaves both the file's bytes and its catalog extension untouched.
    EXPECT_EQ(ReadBytes(Photos + QStringLiteral("/IMG_0001.dng")), QByteArray("cut off"));
    EXPECT_EQ(Extension(Dng), QStringLiteral("dng"));
}

// Ctrl+C also ends ExifTool, whose copy then cannot be trusted: the file stays as it was.
TEST_F(CliConvert, CtrlCDuringExifToolKeepsTheOriginalAndItsRecord) {
    // Ctrl+C in a terminal interrupts ExifTool too, which may end before the console looks;
    // a kill from elsewhere reaches vantrel-cli alone, which then ends ExifTool itself.
    for (const bool wholeGroup : {true, false}) {
        // The marker is removed each round, so WaitForFile only sees the one the current tool
        // writes when it starts.
        const QString marker = Dir.File(QStringLiteral("exiftool-started"));
        QFile::remove(marker);
        const QString tool = WriteStalledExifTool(Dir.File(QStringLiteral("tool")), marker);
        const std::unique_ptr<QProcess> cli =
            Start({Catalog, QStringLiteral("--ratings"), QStringLiteral("0,1"),
                   QStringLiteral("--exiftool-dir"), tool});
        // Waiting for the marker makes the signal arrive while ExifTool is running, not before it
        // starts.
        ASSERT_TRUE(WaitForFile(marker));
        // wholeGroup true signals the command's whole process group, like Ctrl+C in a terminal;
        // false signals the command alone.
        Interrupt(*cli, wholeGroup);
        const TCliResult result = FinishCli(*cli);

        // 130 is 128 plus SIGINT's number, the shell convention for a run ended by Ctrl+C.
        EXPECT_EQ(result.ExitCode, 130) << wholeGroup;
        EXPECT_TRUE(result.Out.contains(QStringLiteral("Cancelled")));
        bool stopped = false;
        for (const QString& line : result.Out)
            stopped = stopped || line.startsWith(QStringLiteral(
                                     "EXIF Error: ExifTool was stopped before it finished; \""));
        EXPECT_TRUE(stopped) << result.Out.join(u'\n').toStdString();
        // Both records keep their extensions and the DNG stays in place. No JPEG of the TIFF
        // exists, so no later file was converted.
        EXPECT_EQ(Extension(Dng), QStringLiteral("dng"));
        EXPECT_EQ(Extension(Tiff), QStringLiteral("tif"));
        EXPECT_TRUE(QFile::exists(Photos + QStringLiteral("/IMG_0001.dng")));
        EXPECT_FALSE(QFile::exists(Photos + QStringLiteral("/IMG_0002.jpg")))
            << result.Out.join(u'\n').toStdString();
    }
}

// An ExifTool ended by a signal that was not this program's (the system, another program)
// ends the run too: no further file is touched.
TEST_F(CliConvert, AnExifToolEndedFromOutsideEndsTheRun) {
    const QString tool = Dir.File(QStringLiteral("killed"));
    QDir().mkpath(tool);
    // $$ is the shell's own process id, so the script kills itself with SIGKILL, a signal the
    // command never sent.
    WriteBytes(tool + QStringLiteral("/exiftool"), "#!/bin/sh\nkill -KILL $$\n");
    // Owner execute permission lets the command run the script directly.
    QFile::setPermissions(tool + QStringLiteral("/exiftool"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const TCliResult result = Run({Catalog, QStringLiteral("--ratings"), QStringLiteral("0,1"),
                                   QStringLiteral("--exiftool-dir"), tool});

    // Exit code 1 rather than 130: nothing interrupted the command itself, but a file failed.
    EXPECT_EQ(result.ExitCode, 1);
    // Exactly one EXIF error: after the killed ExifTool the run ends instead of going on to the
    // TIFF.
    EXPECT_EQ(result.Out.filter(QStringLiteral("EXIF Error: ExifTool was stopped")).size(), 1)
        << result.Out.join(u'\n').toStdString();
    EXPECT_EQ(Extension(Dng), QStringLiteral("dng"));
    EXPECT_EQ(Extension(Tiff), QStringLiteral("tif"));
    EXPECT_FALSE(QFile::exists(Photos + QStringLiteral("/IMG_0002.jpg")));
}

// A record without a folder names a file of the folder the command runs in: that file stays.
TEST_F(CliConvert, ARecordWithoutAFolderLeavesTheFileOfTheCurrentFolderAlone) {
    // The new record points at folder id 9999, which the test never adds, so the command cannot
    // place the file.
    const int orphan = 100;
    {
        // The scope closes the write connection before the command runs.
        TSQLiteDatabase db(Catalog, EOpenMode::omReadWrite);
        db.ExecSQL(QStringLiteral("INSERT INTO AgLibraryFile (id_local, id_global, baseName, "
                                  "extension, folder) VALUES (?1, 'orphan', 'IMG_0003', 'dng', "
                                  "9999)"),
                   {qint64(orphan)});
    }
    // A DNG with the orphan's name in the command's working folder, where a path built without a
    // folder would resolve.
    const QString inCwd = Cwd + QStringLiteral("/IMG_0003.dng");
    WriteDng(inCwd);
    const QByteArray digest = FileDigest(inCwd);
    const TCliResult result = Run({Catalog, QStringLiteral("--ratings"), QStringLiteral("0,1"),
                                   QStringLiteral("--originals"), QStringLiteral("delete"),
                                   QStringLiteral("--exiftool-dir"), NoExifTool.Path()});

    // The orphan alone counts as failed, so the exit code is 1 while the other two files still
    // convert.
    EXPECT_EQ(result.ExitCode, 1) << result.Out.join(u'\n').toStdString();
    EXPECT_TRUE(result.Out.contains(
        QStringLiteral("Load Error: \"IMG_0003.dng\" has no folder in the catalog; nothing done")));
    EXPECT_TRUE(result.Out.contains(QStringLiteral("2 images converted, 1 failed")));
    // Even with --originals delete, the same-named file in the working folder keeps its bytes, and
    // its record keeps dng.
    EXPECT_EQ(FileDigest(inCwd), digest);
    EXPECT_EQ(QDir(Cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"IMG_0003.dng"}));
    EXPECT_EQ(Extension(orphan), QStringLiteral("dng"));
    EXPECT_EQ(Extension(Dng), QStringLiteral("jpg"));
}

// A catalog brought from Windows and a Mac: the Windows root's photos sit beside the catalog, the
// Mac root's are found through --map-root (NEW read against the current folder), and a root
// found nowhere has its file skipped, which is no failure.
TEST_F(CliConvert, MovedRootsAreFoundBesideTheCatalogOrThroughMapRoot) {
    // The layout looks moved: the catalog sits in moved/Lightroom, and photos sit in
    // moved/Pictures/2013 and moved/nas/Trip.
    const QString moved = Dir.File(QStringLiteral("moved"));
    for (const char* folder : {"Lightroom", "Pictures/2013", "nas/Trip"})
        QDir().mkpath(moved + u'/' + QLatin1String(folder));
    const QString catalog = moved + QStringLiteral("/Lightroom/Ana.lrcat");
    int a = 0, b = 0, c = 0;
    {
        TCatalogBuilder builder(catalog);
        const int windows = builder.AddRootFolder(QStringLiteral("C:/Users/ana/Pictures/"));
        // The relative path ../Pictures/ from the catalog's folder moved/Lightroom gives
        // moved/Pictures/, where A.dng is.
        builder.SetRelativePathFromCatalog(windows, QStringLiteral("../Pictures/"));
        const int mac = builder.AddRootFolder(QStringLiteral("/Users/ana/Pictures/"));
        // The Mac root's relative path is NULL, so the first run cannot find it and only
        // --map-root does.
        builder.SetRelativePathFromCatalog(mac, QVariant());
        // This root gets no relative path set here, and C.dng is never written, so its file is
        // skipped on both runs.
        const int old = builder.AddRootFolder(QStringLiteral("D:/Old/"));
        WriteDng(moved + QStringLiteral("/Pictures/2013/A.dng"));
        a = builder.AddFile(builder.AddFolder(windows, QStringLiteral("2013/")),
                            QStringLiteral("A"), QStringLiteral("dng"));
        WriteDng(moved + QStringLiteral("/nas/Trip/B.dng"));
        b = builder.AddFile(builder.AddFolder(mac, QStringLiteral("Trip/")), QStringLiteral("B"),
                            QStringLiteral("dng"));
        c = builder.AddFile(builder.AddFolder(old, QString()), QStringLiteral("C"),
                            QStringLiteral("dng"));
        // No rating is passed, so all three are unrated and the default selection takes each of
        // them.
        for (const int id : {a, b, c})
            builder.AddImage(id);
    }
    // Same as Extension, but against this test's catalog.
    const auto extension = [&catalog](int AId) {
        const TSQLiteDatabase db(catalog, EOpenMode::omReadOnly);
        return db
            .GetTable(QStringLiteral("SELECT extension FROM AgLibraryFile WHERE id_local = ?1"),
                      {qint64(AId)})
            .FieldAsString(0, 0);
    };
    // Lists each root's absolute and relative path, with NULL spelled out, so any rewrite of a
    // root row shows in the comparison.
    const auto rootRows = [&catalog] {
        const TSQLiteDatabase db(catalog, EOpenMode::omReadOnly);
        const TSQLiteTable roots =
            db.GetTable(QStringLiteral("SELECT absolutePath, ifnull(relativePathFromCatalog, "
                                       "'NULL') FROM AgLibraryRootFolder"));
        QStringList rows;
        for (int row = 0; row < roots.RowCount(); ++row)
            rows << roots.FieldAsString(row, 0) + u'|' + roots.FieldAsString(row, 1);
        return rows;
    };
    const QStringList roots = rootRows();
    // No --ratings, so the default unrated set applies. keep leaves originals beside their JPEGs,
    // so neither run needs the trash.
    const QStringList common = {catalog, QStringLiteral("--originals"), QStringLiteral("keep"),
                                QStringLiteral("--exiftool-dir"), NoExifTool.Path()};

    const TCliResult first = Run(common);
    EXPECT_EQ(first.ExitCode, 0) << first.Out.join(u'\n').toStdString();
    for (const QString& line :
         {QStringLiteral("Root folder \"C:/Users/ana/Pictures/\" found at \"%1/Pictures/\"")
              .arg(moved),
          QStringLiteral("Root folder \"/Users/ana/Pictures/\" not found; its 1 file is skipped"),
          QStringLiteral(
              "To convert them, tell where the folder is now: vantrel-cli convert \"%1\" "
              "--map-root \"/Users/ana/Pictures/=NEW FOLDER\"")
              .arg(catalog),
          QStringLiteral("Root folder \"D:/Old/\" not found; its 1 file is skipped"),
          QStringLiteral("Skipping \"B.dng\", root folder not found"),
          QStringLiteral("Skipping \"C.dng\", root folder not found"),
          QStringLiteral("1 images converted, 2 skipped")})
        EXPECT_TRUE(first.Out.contains(line)) << line.toStdString() << "\n"
                                              << first.Out.join(u'\n').toStdString();
    // keep leaves A.dng beside its new A.jpg.
    EXPECT_EQ(FilesBelow(moved + QStringLiteral("/Pictures")),
              QStringList({"2013/A.dng", "2013/A.jpg"}));
    EXPECT_EQ(extension(a), QStringLiteral("jpg"));
    EXPECT_EQ(extension(b), QStringLiteral("dng"));

    // NEW is read against the working folder Dir/cwd, so ../moved/nas names Dir/moved/nas. OLD
    // lacks the root's trailing slash yet still matches /Users/ana/Pictures/.
    const TCliResult second =
        Run(common + QStringList({QStringLiteral("--map-root"),
                                  QStringLiteral("/Users/ana/Pictures=../moved/nas")}));
    EXPECT_EQ(second.ExitCode, 0) << second.Out.join(u'\n').toStdString();
    EXPECT_TRUE(second.Out.contains(
        QStringLiteral("Root folder \"/Users/ana/Pictures/\" found at \"%1/nas/\"").arg(moved)))
        << second.Out.join(u'\n').toStdString();
    // A is already jpg and C's root is still missing, so these two are the skips.
    EXPECT_TRUE(second.Out.contains(QStringLiteral("1 images converted, 2 skipped")));
    EXPECT_EQ(FilesBelow(moved + QStringLiteral("/nas")),
              QStringList({"Trip/B.dng", "Trip/B.jpg"}));
    EXPECT_EQ(extension(b), QStringLiteral("jpg"));
    EXPECT_EQ(extension(c), QStringLiteral("dng"));
    // --map-root only affects this run; the catalog's root rows stay exactly as before.
    EXPECT_EQ(rootRows(), roots);
    // Reading NEW relative to the working folder puts no file into that folder.
    EXPECT_EQ(QDir(Cwd).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}
