/*
 * Runs vantrel-cli's extract-previews command as a child process and checks its exit code, stdout
 * lines, stderr text and the files it leaves in the destination. The CliExtractPreviews fixture
 * builds a sample catalog, with its preview cache, inside a temporary folder, and gives each test
 * a destination path that does not exist yet. The exit codes checked are: 0 for a finished run, 2
 * when an argument or start check rejects the call, 1 for a stop or for failures during the run,
 * and 130 for a cancel. Most runs pass the NoExifTool folder as --exiftool-dir, and these tests
 * never put an exiftool into it.
 */
#include "fixtures/CliRunner.h"
#include "fixtures/ExifToolFolders.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/SampleCatalog.h"
#include "fixtures/TempDir.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>

using namespace vantrel::fixtures;

namespace {

// Fresh per test: the catalog and the destination both live under Dir, so nothing outlives the
// test.
class CliExtractPreviews : public testing::Test {
protected:
    TTempDir Dir;
    // Members are initialised in declaration order, so Dir already exists when MakeSampleCatalog
    // writes into it; moving Catalog above Dir would break this.
    QString Catalog = MakeSampleCatalog(Dir.File(QStringLiteral("catalog")));
    // Only a path; no test creates it beforehand, so QFile::exists(Out) shows whether a run wrote
    // anything at all.
    QString Out = Dir.File(QStringLiteral("out"));
    TTempDir NoExifTool;
};

} // namespace

// Needs no catalog, so it uses plain TEST and skips the fixture's setup.
TEST(Cli, HelpVersionAndBadArguments) {
    const TCliResult version = RunCli({QStringLiteral("--version")});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_TRUE(version.Out.value(0).startsWith(QStringLiteral("vantrel-cli ")));

    const TCliResult help = RunCli({QStringLiteral("extract-previews"), QStringLiteral("--help")});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.join(u'\n').contains(QStringLiteral("--exiftool-dir")));

    // Each list is rejected for a different reason: no command, an unknown command, a missing
    // destination, an unknown option, and --exiftool-dir without its value.
    const QList<QStringList> bad = {
        {},
        {QStringLiteral("no-such-command")},
        {QStringLiteral("extract-previews"), QStringLiteral("only-one")},
        {QStringLiteral("extract-previews"), QStringLiteral("a"), QStringLiteral("b"),
         QStringLiteral("--bogus")},
        {QStringLiteral("extract-previews"), QStringLiteral("a"), QStringLiteral("b"),
         QStringLiteral("--exiftool-dir")},
    };
    for (const QStringList& arguments : bad) {
        const TCliResult result = RunCli(arguments);
        // Exit code 2 marks a usage error; the failing argument list is streamed so a broken case
        // can be told apart.
        EXPECT_EQ(result.ExitCode, 2) << arguments.join(u' ').toStdString();
        EXPECT_FALSE(result.Err.isEmpty());
    }
}

// The relative destination "out/%CATALOG%" is resolved against WorkDir, and %CATALOG% becomes the
// catalog's name, which gives the "out/Sample Catalog" of the next line.
TEST_F(CliExtractPreviews, PrintsTheLogAndTheSummary) {
    const TCliResult result =
        RunCli({QStringLiteral("extract-previews"), Catalog, QStringLiteral("out/%CATALOG%"),
                QStringLiteral("--exiftool-dir"), NoExifTool.Path()},
               {.WorkDir = Dir.Path()});
    const QString dest = Dir.File(QStringLiteral("out/Sample Catalog"));
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    EXPECT_EQ(result.Err, QString());
    // 15 log lines, the Finished line, then two empty entries at the end of stdout.
    ASSERT_EQ(result.Out.size(), 18);
    // Each image gets its own "Extracting" line followed by its metadata search. IMG_0001.CR2
    // appears twice, once as the "(Black & White)" copy. The second IMG_0002.NEF comes from
    // another folder, so in this flat destination it is written as "IMG_0002 (2).jpg".
    EXPECT_EQ(
        result.Out.mid(0, 15),
        QStringList(
            {"Destination: " + dest, "Reading catalog ...",
             "Extracting preview for \"IMG_0001.CR2\" ...", "  Searching Metadata ... found: XMP",
             "Extracting preview for \"IMG_0001.CR2 (Black & White)\" ...",
             "  Searching Metadata ... found: XMP", "Extracting preview for \"IMG_0002.NEF\" ...",
             "  Searching Metadata ... found: XMP", "Extracting preview for \"IMG_0003.DNG\" ...",
             "  Searching Metadata ... found: EXIF", "Extracting preview for \"IMG_0004.JPG\" ...",
             "  Searching Metadata ... not found",
             "Extracting preview for \"IMG_0002.NEF\" as \"IMG_0002 (2).jpg\" ...",
             "  Searching Metadata ... found: XMP", "6 images extracted"}));
    // Elapsed time as hh:mm:ss, with the first hour digit allowed to be a space, so the exact time
    // never matters.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Finished in [ \\d]\\d:\\d\\d:\\d\\d$"))
                    .match(result.Out[15])
                    .hasMatch());
    EXPECT_EQ(result.Out.mid(16), QStringList({"", ""}));
    // QDir sorts by name by default. "IMG_0001 (Black & White).jpg" comes before "IMG_0001.jpg"
    // because a space sorts before a dot.
    EXPECT_EQ(QDir(dest).entryList(QDir::Files),
              QStringList({"IMG_0001 (Black & White).jpg", "IMG_0001.jpg", "IMG_0002 (2).jpg",
                           "IMG_0002.jpg", "IMG_0003.jpg", "IMG_0004.jpg"}));

    // Run again: every image is skipped, which is no failure.
    const TCliResult again =
        RunCli({QStringLiteral("extract-previews"), Catalog, dest, QStringLiteral("--no-metadata"),
                QStringLiteral("--exiftool-dir"), NoExifTool.Path()});
    // Existing files are skipped rather than overwritten. Six skips with nothing extracted still
    // count as success, so the exit code stays 0.
    EXPECT_EQ(again.ExitCode, 0);
    EXPECT_TRUE(again.Out.contains(QStringLiteral("0 images extracted, 6 skipped")));
}

// With --keep-folders each image goes under its catalog folder path. The two IMG_0002 files land
// in different folders, so neither needs the "(2)" suffix.
TEST_F(CliExtractPreviews, KeepFoldersWritesTheCatalogsFolderTree) {
    const TCliResult result = RunCli(
        {QStringLiteral("extract-previews"), Catalog, Out, QStringLiteral("--keep-folders"),
         QStringLiteral("--no-metadata"), QStringLiteral("--exiftool-dir"), NoExifTool.Path()});
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    EXPECT_TRUE(result.Out.contains(QStringLiteral("6 images extracted")));
    EXPECT_EQ(QDir(Out + QStringLiteral("/Pictures/2024/Trip")).entryList(QDir::Files),
              QStringList({"IMG_0001 (Black & White).jpg", "IMG_0001.jpg", "IMG_0002.jpg",
                           "IMG_0003.jpg", "IMG_0004.jpg"}));
    EXPECT_EQ(QDir(Out + QStringLiteral("/Card/DCIM/100NIKON")).entryList(QDir::Files),
              QStringList({"IMG_0002.jpg"}));
    // Only the two top folders are created at the root; no stray files or temporaries sit beside
    // them.
    EXPECT_EQ(QDir(Out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"Card", "Pictures"}));
}

// Each case fails a check that runs before any work starts: an empty catalog argument, a catalog
// that does not exist, and an empty destination.
TEST_F(CliExtractPreviews, StartChecksStopWithTheirTextsAndWriteNothing) {
    const struct {
        QString CatalogArg;
        QString DestArg;
        QString Text;
    } cases[] = {
        {QString(), Out, QStringLiteral("Warning: Please select a catalog.\n")},
        {Dir.File(QStringLiteral("missing.lrcat")), Out,
         QStringLiteral("Warning: Catalog file not found!\n")},
        {Catalog, QString(), QStringLiteral("Warning: Please select a destination folder.\n")},
    };
    for (const auto& c : cases) {
        // An empty QString is passed as an empty argv entry, not left out, so the argument count
        // stays valid and only the value check can reject it.
        const TCliResult result =
            RunCli({QStringLiteral("extract-previews"), c.CatalogArg, c.DestArg});
        EXPECT_EQ(result.ExitCode, 2);
        EXPECT_EQ(result.Err, c.Text);
        // Nothing reaches stdout: the warning goes to stderr alone.
        EXPECT_EQ(result.Out, QStringList({""}));
        EXPECT_FALSE(QFile::exists(Out));
    }
}

// Holds an exclusive SQLite transaction on the catalog while the CLI runs, which is how a second
// program keeps the file locked.
TEST_F(CliExtractPreviews, RefusesACatalogAnotherProgramHoldsLocked) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Catalog.toUtf8().constData(), &db), SQLITE_OK);
    // BEGIN EXCLUSIVE takes the write lock straight away, so the CLI's own connection gets
    // "database is locked" when it opens the catalog.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const TCliResult result = RunCli({QStringLiteral("extract-previews"), Catalog, Out});
    // Released only after RunCli returns, so the lock covers the whole run; the rollback leaves
    // the catalog as the fixture wrote it.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Err, QStringLiteral("Warning: Cannot open file \"%1\". The catalog is in use "
                                         "by another program (database is locked).\n")
                              .arg(Catalog));
    EXPECT_FALSE(QFile::exists(Out));
}

// Removing previews.db from the preview cache folder makes the run stop after its start checks
// have passed. That is exit 1, not 2, and the summary line is still printed.
TEST_F(CliExtractPreviews, AStopBeforeTheLoopExitsWithOne) {
    QFile::remove(Dir.File(QStringLiteral("catalog/Sample Catalog Previews.lrdata/previews.db")));
    const TCliResult result = RunCli({QStringLiteral("extract-previews"), Catalog, Out});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_TRUE(result.Err.startsWith(QStringLiteral("Error: File not found \"")));
    EXPECT_TRUE(result.Out.contains(QStringLiteral("0 images extracted")));
}

TEST_F(CliExtractPreviews, CtrlCCancelsTheJobAndEndsExifTool) {
    // Ctrl+C in a terminal reaches ExifTool too; a kill from elsewhere only vantrel-cli.
    for (const bool wholeGroup : {true, false}) {
        const QString marker = Dir.File(QStringLiteral("exiftool-started"));
        // Both the marker and the destination are cleared between iterations; otherwise the second
        // run would skip every preview and might never start ExifTool.
        QFile::remove(marker);
        QDir(Out).removeRecursively();
        const QString tool = WriteStalledExifTool(Dir.File(QStringLiteral("tool")), marker);
        // OwnProcessGroup puts the CLI in a group of its own, so a group-wide interrupt cannot
        // reach the test runner.
        const std::unique_ptr<QProcess> cli(StartCli({QStringLiteral("extract-previews"), Catalog,
                                                      Out, QStringLiteral("--exiftool-dir"), tool},
                                                     {.OwnProcessGroup = true}));
        // Interrupting before the marker appears would cancel an earlier phase and not test
        // ExifTool's end.
        ASSERT_TRUE(WaitForFile(marker));
        Interrupt(*cli, wholeGroup);
        const TCliResult result = FinishCli(*cli);
        // 130 is 128 plus SIGINT's number 2, the usual shell code for a run ended by Ctrl+C.
        EXPECT_EQ(result.ExitCode, 130) << wholeGroup;
        EXPECT_TRUE(result.Out.contains(QStringLiteral("Writing metadata ...")));
        EXPECT_TRUE(result.Out.contains(QStringLiteral("Cancelled")));
        // A cancelled run does not print the finished run's count line.
        EXPECT_FALSE(result.Out.contains(QStringLiteral("4 images extracted")));
    }
}

// The script exists and is executable, but its interpreter line names a shell that does not exist,
// so starting it fails in both batch and single-run mode.
TEST_F(CliExtractPreviews, MetadataExifToolDidNotWriteEndTheRunWithAWarning) {
    // An exiftool that cannot be started, in a batch and in single runs.
    const QString tool = Dir.File(QStringLiteral("tool"));
    QDir().mkpath(tool);
    WriteBytes(tool + QStringLiteral("/exiftool"), "#!/no/such/shell\n");
    QFile::setPermissions(tool + QStringLiteral("/exiftool"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const bool batch : {true, false}) {
        // Each mode writes to its own destination; a shared one would make the second pass skip
        // every preview.
        QStringList arguments = {QStringLiteral("extract-previews"), Catalog,
                                 Out + (batch ? QStringLiteral("1") : QStringLiteral("2")),
                                 QStringLiteral("--exiftool-dir"), tool};
        if (!batch)
            arguments << QStringLiteral("--no-batch");
        const TCliResult result = RunCli(arguments);
        // Exit 1 even though the previews were written: missing metadata counts as a failure.
        EXPECT_EQ(result.ExitCode, 1) << batch;
        EXPECT_EQ(result.Err, QStringLiteral("Warning: 4 images did not get their metadata\n"));
        // The counts keep their meaning; the warning closes the log as well.
        EXPECT_TRUE(result.Out.contains(batch ? QStringLiteral("6 images extracted")
                                              : QStringLiteral("2 images extracted")))
            << batch;
        ASSERT_GE(result.Out.size(), 3);
        // The warning is repeated as the last log line, just before the two trailing empty
        // entries, and right after the Finished line.
        EXPECT_EQ(result.Out.mid(result.Out.size() - 3),
                  QStringList({"Warning: 4 images did not get their metadata", "", ""}));
        EXPECT_TRUE(result.Out[result.Out.size() - 4].startsWith(QStringLiteral("Finished in")));
    }
}

// A killed run's temporaries in the destination (a preview or its metadata rewrite on the way)
// go at the next run, with a log line; a new one may be a running writer's and stays.
TEST_F(CliExtractPreviews, AKilledRunsTemporariesAreRemovedByTheNextRun) {
    // Three files in the destination: stale matches the .vantrel-<16 hex>.tmp pattern and is old;
    // fresh matches the pattern but is new, so it may belong to a writer that is still running;
    // users is old but does not match the pattern.
    QDir().mkpath(Out);
    const QString stale = Out + QStringLiteral("/.vantrel-0123456789abcdef.tmp");
    const QString fresh = Out + QStringLiteral("/.vantrel-fedcba9876543210.tmp");
    const QString users = Out + QStringLiteral("/.vantrel-notes.tmp");
    for (const QString& file : {stale, fresh, users})
        WriteBytes(file, "half a JPEG");
    MakeOld(stale);
    MakeOld(users);
    const TCliResult result = RunCli({QStringLiteral("extract-previews"), Catalog, Out,
                                      QStringLiteral("--exiftool-dir"), NoExifTool.Path()});
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    // Exactly one removal line, and it names the stale file; neither of the others is logged.
    EXPECT_EQ(result.Out.count(QStringLiteral("Removed leftover temporary file \"%1\"").arg(stale)),
              1)
        << result.Out.join(u'\n').toStdString();
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(fresh));
    EXPECT_TRUE(QFile::exists(users));
}
