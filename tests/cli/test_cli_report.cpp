// --report FILE.csv and --quiet, for every job command, run as a user would.

#include "fixtures/CatalogBuilder.h"
#include "fixtures/CliRunner.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/ExifToolFolders.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RawLikeFiles.h"
#include "fixtures/SampleCatalog.h"
#include "fixtures/TempDir.h"
#include "xmp/U_JpegSegments.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

using TRows = QList<QStringList>;

// Reads a CSV file as RFC 4180 has it: CRLF between records, fields with a comma, a quote or a
// line break in double quotes, inner quotes doubled. A malformed file fails the test.
TRows ReadCsv(const QString& AFile) {
    const QString text = QString::fromUtf8(ReadBytes(AFile));
    TRows rows;
    QStringList row;
    QString field;
    bool quoted = false;
    // A small state machine: field collects characters, row collects finished fields, and rows
    // collects records ended by CRLF. Outside quotes, a comma ends a field.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote stands for one quote and the second character is
            // skipped. For example, "a""b" reads as a"b.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field += u'"';
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == u'"') {
            // A quote may open quoting only at the start of a field. The test is marked failed,
            // but parsing goes on.
            EXPECT_TRUE(field.isEmpty()) << "a quote inside an unquoted field";
            quoted = true;
        } else if (c == u',') {
            row << field;
            field.clear();
        } else if (c == u'\r') {
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == u'\n') << "a CR without LF";
            row << field;
            rows << row;
            row.clear();
            field.clear();
            ++i;
        } else {
            // A bare LF outside quotes fails the test but is still kept in the field.
            EXPECT_NE(c, u'\n') << "a LF without CR";
            field += c;
        }
    }
    // The file must not end inside quotes, and its last record must end with CRLF. An empty file
    // gives no rows and passes.
    EXPECT_FALSE(quoted);
    EXPECT_TRUE(row.isEmpty() && field.isEmpty()) << "the last record has no line end";
    return rows;
}

// The first record of every report.
const QStringList Header = {"outcome", "source", "written", "reason"};

// A raw-like file whose embedded XMP packet carries ARating, or no rating at all for std::nullopt.
QByteArray RawWithRating(std::optional<int> ARating) {
    return MakeTiffLike(InXpacket(RatingPacket(ARating)), 8192, 3000, true);
}

bool IsFinishedLine(const QString& ALine) {
    // The pattern is anchored and the hours are padded to two characters, so it matches "Finished
    // in  0:00:01" and "Finished in 12:34:56".
    return QRegularExpression(QStringLiteral("^Finished in [ \\d]\\d:\\d\\d:\\d\\d$"))
        .match(ALine)
        .hasMatch();
}

// Each test gets its own temporary folder holding the images folder and the report path.
// NoExifTool is a second temporary folder that the tests write nothing into and pass as
// --exiftool-dir.
class CliReport : public testing::Test {
protected:
    // Images is only a path until this call creates the folder.
    void SetUp() override { QDir().mkpath(Images); }

    void Image(const QString& AName, const QByteArray& ABytes) const {
        WriteBytes(Images + u'/' + AName, ABytes);
    }

    // Dir must be declared before Images and Report, because members initialize in declaration
    // order and those two are built from Dir.
    TTempDir Dir;
    TTempDir NoExifTool;
    QString Images = Dir.File(QStringLiteral("images"));
    QString Report = Dir.File(QStringLiteral("report.csv"));
};

} // namespace

TEST_F(CliReport, RatingsToSidecarWritesARowPerImage) {
    // A comma and quotes in the name force the CSV field to be quoted, with its quotes doubled.
    const QString odd = QStringLiteral("Ann, \"the\" boat.CR2");
    Image(odd, RawWithRating(3));
    // A line break in the name makes a quoted field that spans two lines.
    const QString broken = QStringLiteral("line\nbreak.CR2");
    Image(broken, RawWithRating(1));
    Image("IMG_2.CR2", RawWithRating(std::nullopt));
    Image("IMG_3.CR2", RawWithRating(4));
    // An existing IMG_3.CR2.xmp blocks the full-named sidecar, so IMG_3 is skipped.
    Image("IMG_3.CR2.xmp", "mine");
    // An empty file cannot be mapped, which yields the one failed row.
    Image("IMG_4.CR2", QByteArray());
    const TCliResult result =
        RunCli({"ratings-to-sidecar", Images, "--sidecar-name", "full", "--report", "report.csv"},
               {.WorkDir = Dir.Path()});
    // One failed image makes the run end with 1. Later runs with only skips end with 0.
    EXPECT_EQ(result.ExitCode, 1);
    const TRows rows = ReadCsv(Report);
    // The rows follow the names as bytes: "Ann", then "IMG_", then lowercase "line" last. A
    // skipped or failed row leaves the written column empty.
    EXPECT_EQ(rows,
              TRows({Header,
                     {"written", Images + u'/' + odd, Images + u'/' + odd + ".xmp", ""},
                     {"skipped", Images + "/IMG_2.CR2", "", "no rating found, skipped"},
                     {"skipped", Images + "/IMG_3.CR2", "",
                      "Sidecar \"IMG_3.CR2.xmp\" already exists, skipped"},
                     {"failed", Images + "/IMG_4.CR2", "",
                      "Failed to create file mapping object: \"" + Images +
                          "/IMG_4.CR2\": File is empty"},
                     {"written", Images + u'/' + broken, Images + u'/' + broken + ".xmp", ""}}));
    // The name with a comma and quotes is quoted, its quotes doubled.
    EXPECT_TRUE(ReadBytes(Report).contains(
        ("written,\"" + Images + "/Ann, \"\"the\"\" boat.CR2\",").toUtf8()));
    // The header is written unquoted and ends with CRLF.
    EXPECT_TRUE(ReadBytes(Report).startsWith("outcome,source,written,reason\r\n"));
    // The sidecar carries the rating read from the raw.
    EXPECT_EQ(ReadBytes(Images + u'/' + odd + ".xmp").contains("<xmp:Rating>3</xmp:Rating>"), true);
}

TEST_F(CliReport, SidecarNameTakesBaseOrFull) {
    Image("IMG_1.CR2", RawWithRating(3));
    // An unknown --sidecar-name value is a usage error with exit code 2, and no sidecar gets
    // written.
    const TCliResult bad = RunCli({"ratings-to-sidecar", Images, "--sidecar-name", "long"});
    EXPECT_EQ(bad.ExitCode, 2);
    EXPECT_EQ(bad.Err, "Error: --sidecar-name takes base or full, not \"long\".\nTry "
                       "'vantrel-cli ratings-to-sidecar --help'.\n");
    EXPECT_EQ(QDir(Images).entryList(QDir::Files), QStringList({"IMG_1.CR2"}));

    // "full" appends .xmp to the whole name, and "base" replaces the extension, as the folder
    // listing below shows.
    EXPECT_EQ(RunCli({"ratings-to-sidecar", Images, "--sidecar-name", "full"}).ExitCode, 0);
    EXPECT_EQ(RunCli({"ratings-to-sidecar", Images, "--sidecar-name", "base"}).ExitCode, 0);
    EXPECT_EQ(QDir(Images).entryList(QDir::Files, QDir::Name),
              QStringList({"IMG_1.CR2", "IMG_1.CR2.xmp", "IMG_1.xmp"}));
    // "Already exists" looks at the chosen name only.
    const TCliResult again = RunCli({"ratings-to-sidecar", Images, "--sidecar-name", "full"});
    EXPECT_TRUE(again.Out.contains("Sidecar \"IMG_1.CR2.xmp\" already exists, skipped"));
}

TEST_F(CliReport, AReportThatCannotBeCreatedStopsBeforeTheJob) {
    Image("IMG_1.CR2", RawWithRating(3));
    // The parent folder does not exist, so the report cannot be opened, and the job must not start
    // at all.
    const QString missing = Dir.File("no such folder/report.csv");
    const TCliResult ratings = RunCli({"ratings-to-sidecar", Images, "--report", missing});
    EXPECT_EQ(ratings.ExitCode, 2);
    EXPECT_TRUE(ratings.Err.startsWith("Error: Cannot create the report \"" + missing +
                                       "\": No such file or directory\n"))
        << ratings.Err.toStdString();
    EXPECT_EQ(ratings.Out, QStringList({""}));
    EXPECT_EQ(QDir(Images).entryList(QDir::Files), QStringList({"IMG_1.CR2"}));

    // A file that is no report is not replaced by one; an earlier report is.
    const QString photo = Images + "/IMG_1.CR2";
    const QByteArray before = ReadBytes(photo);
    // Points --report at the photo itself.
    const TCliResult typo = RunCli({"ratings-to-sidecar", Images, "--report", photo});
    EXPECT_EQ(typo.ExitCode, 2);
    EXPECT_TRUE(typo.Err.startsWith("Error: Cannot create the report \"" + photo +
                                    "\": the file exists and is no report; it is left as it is\n"))
        << typo.Err.toStdString();
    EXPECT_EQ(ReadBytes(photo), before);
    EXPECT_EQ(QDir(Images).entryList(QDir::Files), QStringList({"IMG_1.CR2"}));
    // Running twice shows that a file which is already a report gets replaced. Row 1 of the second
    // run is "skipped" because the first run had already written the sidecar.
    ASSERT_EQ(RunCli({"ratings-to-sidecar", Images, "--report", Report}).ExitCode, 0);
    ASSERT_EQ(RunCli({"ratings-to-sidecar", Images, "--report", Report}).ExitCode, 0);
    EXPECT_EQ(ReadCsv(Report).value(1).value(0), "skipped");

    const QString catalog = MakeSampleCatalog(Dir.File("catalog"));
    const QString out = Dir.File("out");
    // A folder as the report path is refused too, before extract-previews creates its output
    // folder.
    const TCliResult previews = RunCli({"extract-previews", catalog, out, "--report", Images});
    EXPECT_EQ(previews.ExitCode, 2);
    EXPECT_TRUE(previews.Err.startsWith("Error: Cannot create the report \"" + Images + "\""))
        << previews.Err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
}

TEST_F(CliReport, QuietWritesOnlyErrorsAndTheSummary) {
    Image("IMG_1.CR2", RawWithRating(3));
    Image("IMG_2.CR2", RawWithRating(std::nullopt));
    Image("IMG_3.CR2", RawWithRating(2));
    // A folder sitting at the path of IMG_3's sidecar under the default naming makes saving it
    // fail.
    QDir().mkdir(Images + "/IMG_3.xmp");
    const TCliResult result = RunCli({"ratings-to-sidecar", Images, "--quiet"});
    EXPECT_EQ(result.ExitCode, 1);
    // Quiet output is the summary, the finished line and two empty entries.
    ASSERT_EQ(result.Out.size(), 4) << result.Out.join(u'\n').toStdString();
    // The counts come from IMG_1 written, IMG_3 failed and IMG_2 skipped for having no rating.
    EXPECT_EQ(result.Out[0], "1 sidecar files created, 1 failed, 1 skipped");
    EXPECT_TRUE(IsFinishedLine(result.Out[1]));
    EXPECT_EQ(result.Out.mid(2), QStringList({"", ""}));
    EXPECT_TRUE(result.Err.startsWith("Error: \"" + Images + "/IMG_3.CR2\": Error saving XMP: "))
        << result.Err.toStdString();
    // Only the one failure is reported on standard error.
    EXPECT_EQ(result.Err.count(u'\n'), 1);

    const QString photo = Images + "/photo.jpg";
    WriteBytes(photo, MakeJpeg(64, 48));
    // With --quiet, a set-rating run that succeeds prints nothing at all.
    const TCliResult rating = RunCli({"set-rating", photo, "4", "--quiet"});
    EXPECT_EQ(rating.ExitCode, 0);
    EXPECT_EQ(rating.Out, QStringList({""}));
    EXPECT_EQ(rating.Err, QString());
    // ExifTool confirms that the rating really reached the file.
    EXPECT_EQ(ExifToolValues(photo, {"-XMP-xmp:Rating"}), QStringList({"4"}));

    const QString catalog = MakeSampleCatalog(Dir.File("catalog"));
    const TCliResult previews = RunCli({"extract-previews", catalog, Dir.File("out"), "--quiet",
                                        "--exiftool-dir", NoExifTool.Path()});
    EXPECT_EQ(previews.ExitCode, 0);
    ASSERT_EQ(previews.Out.size(), 4) << previews.Out.join(u'\n').toStdString();
    EXPECT_EQ(previews.Out[0], "6 images extracted");
    EXPECT_EQ(previews.Err, QString());

    // A stop before the first image is told once, as without --quiet.
    const QString db = Dir.File("catalog/Sample Catalog Previews.lrdata/previews.db");
    // Without previews.db the job stops before its first image.
    ASSERT_TRUE(QFile::remove(db));
    const TCliResult stopped = RunCli({"extract-previews", catalog, Dir.File("out2"), "--quiet"});
    EXPECT_EQ(stopped.ExitCode, 1);
    EXPECT_EQ(stopped.Err, "Error: File not found \"" + db + "\"\n");
    ASSERT_EQ(stopped.Out.size(), 4) << stopped.Out.join(u'\n').toStdString();
    EXPECT_EQ(stopped.Out[0], "0 images extracted");
}

TEST_F(CliReport, ExtractPreviewsWritesARowPerPreview) {
    const QString catalog = MakeSampleCatalog(Dir.File("catalog"));
    const QString out = Dir.File("out");
    const TCliResult result = RunCli({"extract-previews", catalog, out, "--report", Report,
                                      "--exiftool-dir", NoExifTool.Path()});
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    TRows rows = ReadCsv(Report);
    // The header plus one row for each of the six previews in the sample catalog.
    ASSERT_EQ(rows.size(), 7);
    EXPECT_EQ(rows[0], Header);
    QStringList written;
    for (const QStringList& row : rows.mid(1)) {
        ASSERT_EQ(row.size(), 4);
        EXPECT_EQ(row[0], "extracted");
        EXPECT_TRUE(row[1].endsWith(".CR2") || row[1].endsWith(".NEF") || row[1].endsWith(".DNG") ||
                    row[1].endsWith(".JPG"))
            << row[1].toStdString();
        EXPECT_TRUE(QFileInfo(row[2]).isFile()) << row[2].toStdString();
        EXPECT_EQ(row[3], "");
        written << row[2];
    }
    // The sorted written paths must equal the files in the output folder, so every file has a row
    // and every row has a file.
    written.sort();
    QStringList files;
    for (const QString& name : QDir(out).entryList(QDir::Files, QDir::Name))
        files << out + u'/' + name;
    EXPECT_EQ(written, files);

    const TRows first = rows;
    const TCliResult again =
        RunCli({"extract-previews", catalog, out, "--report", Report, "--no-metadata"});
    EXPECT_EQ(again.ExitCode, 0);
    rows = ReadCsv(Report);
    ASSERT_EQ(rows.size(), 7); // the report of the last run only
    for (qsizetype i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i], QStringList({"skipped", first[i][1], "",
                                        "File \"" + first[i][2] + "\" already exists, skipping"}));
}

// The rows reach the file as the job goes: a run killed while ExifTool writes the metadata
// leaves the rows of every preview it had extracted.
TEST_F(CliReport, AKilledRunLeavesItsRowsSoFar) {
    const QString catalog = MakeSampleCatalog(Dir.File("catalog"));
    const QString marker = Dir.File("exiftool-started");
    // The test waits for the marker file, which it takes as the sign that ExifTool has started.
    const QString tool = WriteStalledExifTool(Dir.File("tool"), marker);
    const auto cli = StartCli(
        {"extract-previews", catalog, Dir.File("out"), "--report", Report, "--exiftool-dir", tool},
        {.OwnProcessGroup = true});
    ASSERT_TRUE(WaitForFile(marker));
    ::kill(-pid_t(cli->processId()), SIGKILL);
    const TCliResult result = FinishCli(*cli);
    EXPECT_EQ(result.ExitCode, -1);
    const TRows rows = ReadCsv(Report);
    // All six rows are present, so they were written out before the metadata stage began.
    ASSERT_EQ(rows.size(), 7);
    for (const QStringList& row : rows.mid(1))
        EXPECT_EQ(row[0], "extracted");
}

TEST_F(CliReport, ConvertWritesARowPerFile) {
    const QString photos = Dir.File("photos");
    QDir().mkpath(photos);
    const QString catalog = Dir.File("Cat.lrcat");
    {
        TCatalogBuilder builder(catalog);
        // The root folder path ends with a slash, and the folder below it has an empty relative
        // path, so files sit directly in photos.
        const int folder = builder.AddFolder(builder.AddRootFolder(photos + u'/'), QString());
        WriteDng(photos + "/IMG_0001.dng");
        builder.AddImage(builder.AddFile(folder, "IMG_0001", "dng"), 1);
        WriteDng(photos + "/Ann, \"the\" boat.dng");
        builder.AddImage(builder.AddFile(folder, "Ann, \"the\" boat", "dng"), 0);
        // Listed in the catalog but never written to disk, so converting it fails.
        builder.AddImage(builder.AddFile(folder, "IMG_0003", "dng"), 1); // not on disk
        builder.Close();
    }
    TTempDir home;
    const TCliResult result =
        RunCli({"convert", catalog, "--ratings", "1", "--originals", "keep", "--no-backup",
                "--report", Report, "--exiftool-dir", NoExifTool.Path()},
               {.Environment = {{"HOME", home.Path()}, {"XDG_DATA_HOME", QString()}}});
    // The missing IMG_0003 makes the exit code 1.
    EXPECT_EQ(result.ExitCode, 1) << result.Err.toStdString();
    const TRows rows = ReadCsv(Report);
    ASSERT_EQ(rows.size(), 4) << result.Out.join(u'\n').toStdString();
    EXPECT_EQ(rows[0], Header);
    EXPECT_EQ(rows[1],
              QStringList({"converted", photos + "/IMG_0001.dng", photos + "/IMG_0001.jpg", ""}));
    EXPECT_TRUE(QFileInfo(photos + "/IMG_0001.jpg").isFile());
    // The reason quotes the name as plain text, since ReadCsv has already undone the doubled
    // quotes.
    EXPECT_EQ(rows[2], QStringList({"skipped", photos + "/Ann, \"the\" boat.dng", "",
                                    "Skipping \"Ann, \"the\" boat.dng\", rating is 0"}));
    ASSERT_EQ(rows[3].size(), 4);
    EXPECT_EQ(rows[3][0], "failed");
    EXPECT_EQ(rows[3][1], photos + "/IMG_0003.dng");
    EXPECT_EQ(rows[3][2], "");
    // The failure reason must also appear in standard output, either as one whole line or across
    // joined lines.
    EXPECT_TRUE(result.Out.contains(rows[3][3]) || result.Out.join(u'\n').contains(rows[3][3]))
        << rows[3][3].toStdString();
    EXPECT_FALSE(rows[3][3].isEmpty());
}
