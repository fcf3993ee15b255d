/*
 * Runs vantrel-cli's ratings-to-sidecar and set-rating commands as child processes.
 * ratings-to-sidecar scans a folder and writes a .xmp sidecar for each image that carries a
 * rating; set-rating writes a rating into a JPEG's XMP and EXIF. The files written are read back
 * with Exiv2 through Exiv2Values and with ExifTool through ExifToolValues, or compared byte for
 * byte, so the results have to be readable by both tools. Exit codes follow the same pattern as
 * the other commands: 2 for arguments and start checks, 1 for failures, 130 for a cancel. A
 * parameterised suite that needs root checks that owner, group, mode and link count of the rated
 * photo stay as they were.
 */
#include "fixtures/CliRunner.h"
#include "fixtures/ExifToolFolders.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RawLikeFiles.h"
#include "fixtures/TempDir.h"
#include "xmp/U_JpegSegments.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantrel::fixtures;

namespace {

// Values as Exiv2 reads them, empty for a key that is not there.
QStringList Exiv2Values(const QString& AFile) {
    // Exiv2 throws an exception when the file cannot be opened or parsed, so a test fails loudly
    // rather than getting empty values.
    auto image = Exiv2::ImageFactory::open(AFile.toStdString());
    image->readMetadata();
    QStringList values;
    // The order is fixed: EXIF Rating, EXIF RatingPercent, XMP Rating, then MicrosoftPhoto Rating.
    // XmpRatingOf depends on the XMP rating being at index 2.
    for (const char* key : {"Exif.Image.Rating", "Exif.Image.RatingPercent"}) {
        const auto it = image->exifData().findKey(Exiv2::ExifKey(key));
        values << (it == image->exifData().end() ? QString()
                                                 : QString::fromStdString(it->toString()));
    }
    for (const char* key : {"Xmp.xmp.Rating", "Xmp.MicrosoftPhoto.Rating"}) {
        const auto it = image->xmpData().findKey(Exiv2::XmpKey(key));
        values << (it == image->xmpData().end() ? QString()
                                                : QString::fromStdString(it->toString()));
    }
    return values;
}

// The elapsed time is never fixed, so the line is matched by its shape alone.
bool IsFinishedLine(const QString& ALine) {
    return QRegularExpression(QStringLiteral("^Finished in [ \\d]\\d:\\d\\d:\\d\\d$"))
        .match(ALine)
        .hasMatch();
}

// Each test gets its own Images folder; NoExifTool serves as an ExifTool folder with nothing in
// it, and ExifToolDir holds the real one.
class CliRatings : public testing::Test {
protected:
    // The folder must exist before Image() writes into it.
    void SetUp() override { QDir().mkpath(Images); }

    void Image(const QString& AName, const QByteArray& ABytes) const {
        WriteBytes(Images + u'/' + AName, ABytes);
    }

    QStringList Sidecars() const {
        return QDir(Images).entryList({QStringLiteral("*.xmp")}, QDir::Files, QDir::Name);
    }

    // Points to the folder that LinkRealExifTool prepares inside ExifToolDir.
    QString ExifToolFolder() const { return LinkRealExifTool(ExifToolDir.Path()); }

    TTempDir Dir;
    TTempDir NoExifTool;
    TTempDir ExifToolDir;
    QString Images = Dir.File(QStringLiteral("images"));
};

// nullopt gives a file without a rating, which the log shows as "[-2]" followed by "no rating
// found, skipped".
QByteArray RawWithRating(std::optional<int> ARating) {
    return MakeTiffLike(InXpacket(RatingPacket(ARating)), 8192, 3000, true);
}

} // namespace

// The bad calls are: ratings-to-sidecar with no folder, with two folders, with an unknown format,
// with an unknown option, and with --custom lacking its value; set-rating with no rating, with 6
// or -2 (outside -1 to 5), with a rating that is not a number, with --ms-rating 101, with an extra
// argument, and with a PNG.
TEST(CliRatingsArguments, HelpAndBadArguments) {
    const TCliResult sidecarHelp = RunCli({"ratings-to-sidecar", "--help"});
    EXPECT_EQ(sidecarHelp.ExitCode, 0);
    EXPECT_TRUE(sidecarHelp.Out.join(u'\n').contains("--formats"));
    const TCliResult ratingHelp = RunCli({"set-rating", "--help"});
    EXPECT_EQ(ratingHelp.ExitCode, 0);
    EXPECT_TRUE(ratingHelp.Out.join(u'\n').contains("--ms-rating"));

    const QList<QStringList> bad = {
        {"ratings-to-sidecar"},
        {"ratings-to-sidecar", "a", "b"},
        {"ratings-to-sidecar", "a", "--formats", "raw,gif"},
        {"ratings-to-sidecar", "a", "--bogus"},
        {"ratings-to-sidecar", "a", "--custom"},
        {"set-rating", "photo.jpg"},
        {"set-rating", "photo.jpg", "6"},
        {"set-rating", "photo.jpg", "-2"},
        {"set-rating", "photo.jpg", "three"},
        {"set-rating", "photo.jpg", "3", "--ms-rating", "101"},
        {"set-rating", "photo.jpg", "3", "extra"},
        {"set-rating", "photo.png", "3"},
    };
    for (const QStringList& arguments : bad) {
        const TCliResult result = RunCli(arguments);
        EXPECT_EQ(result.ExitCode, 2) << arguments.join(u' ').toStdString();
        EXPECT_TRUE(result.Err.startsWith("Error: ")) << result.Err.toStdString();
        // Usage errors print nothing on stdout.
        EXPECT_EQ(result.Out, QStringList({""}));
    }
}

// The texts are checked verbatim, including the CRLF line break inside the custom-extensions
// message.
TEST_F(CliRatings, StartChecksStopWithThePagesTexts) {
    Image("IMG_1.CR2", RawWithRating(3));
    const struct {
        QStringList Arguments;
        QString Text;
    } cases[] = {
        {{""}, "Please select a folder with images."},
        {{Dir.File("missing")}, "Selected folder does not exist."},
        {{Images, "--formats", ""}, "Please select at least one file format."},
        {{Images, "--custom", ""},
         "Please enter custom file extensions separated by comma.\r\nExample: .cr2, .jpg, .tiff"},
    };
    for (const auto& c : cases) {
        const TCliResult result = RunCli(QStringList{"ratings-to-sidecar"} + c.Arguments);
        EXPECT_EQ(result.ExitCode, 2);
        EXPECT_EQ(result.Err, "Warning: " + c.Text + "\n");
        EXPECT_EQ(result.Out, QStringList({""}));
    }
    // None of the rejected calls wrote a sidecar.
    EXPECT_EQ(Sidecars(), QStringList());
}

TEST_F(CliRatings, PrintsTheLogAndTheSummary) {
    Image("IMG_1.CR2", RawWithRating(3));
    Image("IMG_2.CR2", RawWithRating(std::nullopt));
    Image("IMG_3.JPG", MakeJpegWithSegments({{0xE1, XmpSegmentPayload(RatingPacket(4))}}));
    Image("notes.txt", "3 stars");
    // The format names are matched without regard to case and echoed in capitals. notes.txt
    // matches neither format, so it gets no log line at all.
    const TCliResult result = RunCli({"ratings-to-sidecar", "images", "--formats", "raw,JPEG",
                                      "--exiftool-dir", NoExifTool.Path()},
                                     {.WorkDir = Dir.Path()});
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    EXPECT_EQ(result.Err, QString());
    // 9 log lines, the Finished line and two trailing empty entries.
    ASSERT_EQ(result.Out.size(), 12);
    EXPECT_EQ(
        result.Out.mid(0, 9),
        QStringList({"Folder: " + Images, "Formats: RAW, JPEG", "Extract full XMP: False",
                     "Enumerating files ...", "Extracting rating for \"IMG_1.CR2\" ... [3]",
                     "Extracting rating for \"IMG_2.CR2\" ... [-2]", "  no rating found, skipped",
                     "Extracting rating for \"IMG_3.JPG\" ... [4]",
                     "2 sidecar files created, 1 skipped"}));
    EXPECT_TRUE(IsFinishedLine(result.Out[9])) << result.Out[9].toStdString();
    EXPECT_EQ(result.Out.mid(10), QStringList({"", ""}));
    EXPECT_EQ(Sidecars(), QStringList({"IMG_1.xmp", "IMG_3.xmp"}));

    // Again: every image has its sidecar now, which is no failure.
    const TCliResult again = RunCli({"ratings-to-sidecar", Images, "--formats", "raw,jpeg"});
    EXPECT_EQ(again.ExitCode, 0);
    EXPECT_TRUE(again.Out.contains("0 sidecar files created, 3 skipped"));
}

TEST_F(CliRatings, CustomExtensionsAndWholePackets) {
    const QByteArray packet = RatingPacket(2, true);
    Image("a.png", MakeTiffLike(InXpacket(packet), 4096));
    Image("b.CR2", RawWithRating(5));
    const TCliResult result = RunCli(
        {"ratings-to-sidecar", Images, "--formats", "", "--custom", ".png, .heic", "--full-xmp"});
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Out.mid(1, 4),
              QStringList({"Formats: ", "Extract full XMP: True", "Enumerating files ...",
                           "Extracting rating for \"a.png\" ... [2]"}));
    // --full-xmp writes the embedded packet unchanged as the sidecar, not a new packet holding
    // only the rating.
    EXPECT_EQ(ReadBytes(Images + "/a.xmp"), packet);
    EXPECT_EQ(Sidecars(), QStringList({"a.xmp"}));
}

TEST_F(CliRatings, FailuresExitWithOneAndMappingErrorsGoToStderr) {
    Image("IMG_0.CR2", QByteArray());
    Image("IMG_1.CR2", RawWithRating(3));
    // A folder named IMG_1.xmp blocks that sidecar from being written, which makes the second
    // failure.
    QDir().mkdir(Images + "/IMG_1.xmp");
    const TCliResult result = RunCli({"ratings-to-sidecar", Images});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_TRUE(result.Out.contains("0 sidecar files created, 2 failed"));
    // Only the mapping error of the empty file reaches stderr, in full; the blocked sidecar adds
    // nothing to stderr.
    EXPECT_EQ(result.Err, "Error: Failed to create file mapping object: \"" + Images +
                              "/IMG_0.CR2\": File is empty\n");
}

TEST_F(CliRatings, ExifToolRunWritesNoCountsLine) {
    Image("IMG_1.dng", MakeTiffLike(InXpacket(RatingPacket(4)), 8192));
    const TCliResult result =
        RunCli({"ratings-to-sidecar", Images, "--exiftool", "--exiftool-dir", ExifToolFolder()});
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    EXPECT_EQ(result.Out.mid(0, 2), QStringList({"Using ExifTool", "Folder: " + Images}));
    EXPECT_TRUE(result.Out.contains("Extracting sidecars ..."));
    EXPECT_TRUE(result.Out.filter("sidecar files created").isEmpty());
    EXPECT_TRUE(IsFinishedLine(result.Out.value(result.Out.size() - 3)));
    EXPECT_EQ(ExifToolValues(Images + "/IMG_1.xmp", {"-XMP-xmp:Rating"}), QStringList({"4"}));

    // Asked for but missing: the native pass runs and is counted.
    QFile::remove(Images + "/IMG_1.xmp");
    const TCliResult native =
        RunCli({"ratings-to-sidecar", Images, "--exiftool", "--exiftool-dir", NoExifTool.Path()});
    EXPECT_EQ(native.ExitCode, 0);
    EXPECT_FALSE(native.Out.contains("Using ExifTool"));
    EXPECT_TRUE(native.Out.contains("1 sidecar files created"));
}

TEST_F(CliRatings, CtrlCEndsExifTool) {
    Image("IMG_1.CR2", RawWithRating(3));
    // Ctrl+C in a terminal reaches ExifTool too; a kill from elsewhere only vantrel-cli.
    for (const bool wholeGroup : {true, false}) {
        // Cleared each iteration so WaitForFile sees this run's ExifTool start, not the previous
        // one's.
        const QString marker = Dir.File("exiftool-started");
        QFile::remove(marker);
        const QString tool = WriteStalledExifTool(Dir.File("tool"), marker);
        const auto cli =
            StartCli({"ratings-to-sidecar", Images, "--exiftool", "--exiftool-dir", tool},
                     {.OwnProcessGroup = true});
        ASSERT_TRUE(WaitForFile(marker));
        Interrupt(*cli, wholeGroup);
        const TCliResult result = FinishCli(*cli);
        EXPECT_EQ(result.ExitCode, 130) << wholeGroup;
        EXPECT_TRUE(result.Out.contains("Cancelled"));
    }
}

// The steps run in order on the same photo, each starting from what the step before left behind.
TEST_F(CliRatings, SetRatingWritesXmpAndExifThatOtherToolsRead) {
    const QString photo = Images + "/photo.jpg";
    WriteBytes(photo, MakeJpeg(96, 64));
    // ExifTool reads these tag names and Exiv2Values reads its own keys, so each step is checked
    // by two independent readers.
    const QStringList tags = {"-EXIF:Rating", "-EXIF:RatingPercent", "-XMP-xmp:Rating",
                              "-XMP-microsoft:RatingPercent"};
    const struct {
        QStringList Arguments;
        QString Exif;
        QStringList ExifTool;
        QStringList Exiv2;
    } steps[] = {
        {{"4"}, "written into a new EXIF segment", {"4", "75", "4", "75"}, {"4", "75", "4", "75"}},
        {{"2", "--ms-rating", "30"}, "updated", {"2", "30", "2", "30"}, {"2", "30", "2", "30"}},
        {{"5", "--no-exif"},
         "not written (--no-exif)",
         {"2", "30", "5", "99"},
         {"2", "30", "5", "99"}},
        {{"-1"}, "updated", {"255", "255", "-1", "-"}, {"255", "255", "-1", ""}},
    };
    for (const auto& step : steps) {
        const TCliResult result =
            RunCli(QStringList{"set-rating", "images/photo.jpg"} + step.Arguments,
                   {.WorkDir = Dir.Path()});
        ASSERT_EQ(result.ExitCode, 0) << result.Err.toStdString();
        // The Microsoft value is --ms-rating when it is given, else looked up by rating + 1:
        // rating 4 gives index 5, which is 75; rating 5 gives 99; rating -1 gives index 0, which
        // is -1.
        const int ms =
            step.Arguments.size() == 3
                ? step.Arguments[2].toInt()
                : QList<int>{-1, 0, 1, 25, 50, 75, 99}.value(step.Arguments[0].toInt() + 1);
        EXPECT_EQ(result.Out, QStringList({"File: " + photo, "XMP rating: " + step.Arguments[0],
                                           "Microsoft Photo rating: " + QString::number(ms),
                                           "EXIF rating tags: " + step.Exif, ""}));
        EXPECT_EQ(ExifToolValues(photo, tags), step.ExifTool) << step.Arguments[0].toStdString();
        EXPECT_EQ(Exiv2Values(photo), step.Exiv2) << step.Arguments[0].toStdString();
    }
    // No sidecar or temporary file is left beside the photo.
    EXPECT_EQ(QDir(Images).entryList(QDir::Files | QDir::Hidden), QStringList({"photo.jpg"}));
}

// A JPEG without an XMP packet takes the sidecar's packet, so the title "Harbour" ends up in the
// photo next to the new rating, while the sidecar file itself stays as it was.
TEST_F(CliRatings, SetRatingTakesTheSidecarIntoAJpegWithoutPacket) {
    const QString photo = Images + "/photo.jpg";
    WriteBytes(photo, MakeJpeg(64, 48));
    const QByteArray sidecar =
        RatingPacket(1, false,
                     "   <dc:title xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><rdf:Alt>"
                     "<rdf:li xml:lang=\"x-default\">Harbour</rdf:li></rdf:Alt></dc:title>\n");
    WriteBytes(Images + "/photo.xmp", sidecar);
    ASSERT_EQ(RunCli({"set-rating", photo, "3"}).ExitCode, 0);
    EXPECT_EQ(ExifToolValues(photo, {"-XMP-xmp:Rating", "-XMP-dc:Title"}),
              QStringList({"3", "Harbour"}));
    EXPECT_EQ(ReadBytes(Images + "/photo.xmp"), sidecar);
}

TEST_F(CliRatings, SetRatingFailuresLeaveThePhotoAsItWas) {
    const QString broken = Images + "/broken.jpg";
    // Cutting 5 bytes off the packet makes it unreadable as XMP.
    WriteBytes(broken,
               MakeJpegWithSegments({{0xE1, XmpSegmentPayload(RatingPacket(2).chopped(5))}}));
    const QString longTag = Images + "/long.jpg";
    WriteBytes(longTag,
               MakeJpegWithSegments({{0xE1, MakeExifPayload(false, {{0x4746, 4, 1, 1}})}}));
    const struct {
        QString File;
        QString Err;
    } cases[] = {
        {broken, "Error: The XMP packet of \"" + broken + "\" cannot be read; nothing written.\n"},
        {longTag, "Error: Error updating EXIF. (\"" + longTag + "\" is unchanged)\n"},
        {Images + "/missing.jpg",
         "Error: Cannot open \"" + Images + "/missing.jpg\": No such file or directory\n"},
    };
    for (const auto& c : cases) {
        // A missing file gives an empty "before", and the byte comparison is skipped for it.
        const QByteArray before = QFile::exists(c.File) ? ReadBytes(c.File) : QByteArray();
        const TCliResult result = RunCli({"set-rating", c.File, "4"});
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_EQ(result.Err, c.Err);
        EXPECT_EQ(result.Out, QStringList({""}));
        if (!before.isEmpty()) {
            EXPECT_EQ(ReadBytes(c.File), before);
        }
    }

    const QString photo = Images + "/photo.jpg";
    WriteBytes(photo, MakeJpeg(64, 48));
    // Locking the folder makes writing the photo fail after its checks have passed. The
    // expectations above still count if the test is then skipped.
    const TLockedFolder lock(Images);
    if (!lock.Locked())
        GTEST_SKIP() << "this file system cannot lock a folder";
    const TCliResult result = RunCli({"set-rating", photo, "4"});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_TRUE(result.Err.startsWith("Error: Cannot write \"" + photo + "\": "))
        << result.Err.toStdString();
    // The photo still holds exactly the bytes it was written with.
    EXPECT_EQ(ReadBytes(photo), MakeJpeg(64, 48));
}

namespace {

// Runs vantrel-cli as the user nobody, who has no rights of its own besides "others".
TCliResult RunCliAsNobody(const QStringList& AArguments) {
    // setpriv runs the CLI as uid and gid 65534 with its supplementary groups cleared, so only the
    // "others" permission bits apply to it, plus the group bits of files whose group is 65534.
    QProcess process;
    process.start(QStringLiteral("setpriv"),
                  QStringList{"--reuid=65534", "--regid=65534", "--clear-groups",
                              QStringLiteral(VANTREL_BIN_DIR "/vantrel-cli")} +
                      AArguments);
    return FinishCli(process);
}

struct stat StatOf(const QString& APath) {
    // Zero-initialised, so every field has a defined value after the call.
    struct stat result {};
    ::stat(QFile::encodeName(APath).constData(), &result);
    return result;
}

int XmpRatingOf(const QString& AFile) {
    const QStringList values = Exiv2Values(AFile);
    // -2 stands for "no XMP rating", the same value the CLI logs for an image without one.
    return values[2].isEmpty() ? -2 : values[2].toInt();
}

enum class EPhotoShape { psReadOnlyOwn, psOthersInSharedFolder, psSymlink, psHardLink };

struct TPhotoCase {
    const char* Name;
    EPhotoShape Shape;
};

// Reuses CliRatings' folders and adds a TPhotoCase parameter for each shape of photo.
class CliSetRatingPhotos : public CliRatings, public testing::WithParamInterface<TPhotoCase> {};

} // namespace

// The rating goes into the file the user named, or nowhere; it stays the same file.
TEST_P(CliSetRatingPhotos, TheNamedPhotoKeepsWhoItIs) {
    // chown to another user and setpriv both need root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to another user";
    // nobody reaches the folder; the photo's folder is shared.
    ASSERT_EQ(::chmod(QFile::encodeName(Dir.Path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(Images).constData(), 0777), 0);
    const QString photo = Images + "/photo.jpg";
    const QByteArray before = MakeJpeg(64, 48);
    WriteBytes(photo, before);
    const QByteArray path = QFile::encodeName(photo);
    QString named = photo;
    bool asNobody = true;
    switch (GetParam().Shape) {
    // nobody owns the photo but may not write it. The folder being writable does not allow the
    // photo to be replaced, so the run must fail and the photo must stay read-only.
    case EPhotoShape::psReadOnlyOwn:
        ASSERT_EQ(::chown(path.constData(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(path.constData(), 0444), 0);
        break;
    case EPhotoShape::psOthersInSharedFolder:
        // root's photo that the group nogroup may write.
        ASSERT_EQ(::chown(path.constData(), 0, 65534), 0);
        ASSERT_EQ(::chmod(path.constData(), 0664), 0);
        break;
    case EPhotoShape::psSymlink:
        // The symlink lies outside Images, so listing Images can only ever find photo.jpg; the
        // rating has to reach the target while the link stays a link.
        named = Dir.File("link.jpg");
        ASSERT_TRUE(QFile::link(photo, named));
        asNobody = false;
        break;
    case EPhotoShape::psHardLink:
        named = Dir.File("second.jpg");
        // After this call the link count is 2; it must still be 2 afterwards, so a new file
        // written under one of the names would fail the test.
        ASSERT_EQ(::link(path.constData(), QFile::encodeName(named).constData()), 0);
        asNobody = false;
        break;
    }
    const struct stat old = StatOf(photo);
    const QStringList arguments = {"set-rating", named, "4"};
    const TCliResult result = asNobody ? RunCliAsNobody(arguments) : RunCli(arguments);
    const struct stat now = StatOf(photo);
    EXPECT_EQ(now.st_uid, old.st_uid);
    EXPECT_EQ(now.st_gid, old.st_gid);
    EXPECT_EQ(now.st_mode, old.st_mode);
    EXPECT_EQ(now.st_nlink, old.st_nlink);
    // No temporaries were left behind and no new file took the photo's name.
    EXPECT_EQ(QDir(Images).entryList(QDir::Files | QDir::Hidden), QStringList({"photo.jpg"}));
    if (GetParam().Shape == EPhotoShape::psReadOnlyOwn) {
        EXPECT_EQ(result.ExitCode, 1);
        EXPECT_EQ(result.Err, "Error: Cannot write \"" + photo + "\": Permission denied (\"" +
                                  photo + "\" is unchanged)\n");
        EXPECT_EQ(ReadBytes(photo), before);
        return;
    }
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    EXPECT_EQ(result.Out.value(1), "XMP rating: 4");
    EXPECT_EQ(XmpRatingOf(photo), 4);
    // Both names still reach the same content, through the symlink or the shared inode.
    EXPECT_EQ(ReadBytes(named), ReadBytes(photo));
    EXPECT_EQ(QFileInfo(named).isSymLink(), GetParam().Shape == EPhotoShape::psSymlink);
}

// The parameter's Name becomes the test's name suffix, for example
// Shapes/CliSetRatingPhotos.TheNamedPhotoKeepsWhoItIs/Symlink.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CliSetRatingPhotos,
    testing::Values(TPhotoCase{"ReadOnlyOwn", EPhotoShape::psReadOnlyOwn},
                    TPhotoCase{"OthersInSharedFolder", EPhotoShape::psOthersInSharedFolder},
                    TPhotoCase{"Symlink", EPhotoShape::psSymlink},
                    TPhotoCase{"HardLink", EPhotoShape::psHardLink}),
    [](const testing::TestParamInfo<TPhotoCase>& AInfo) { return AInfo.param.Name; });

// A bare rdf:RDF root, as one camera tool writes it, gets an x:xmpmeta root around it and
// the rating in its usual place.
TEST_F(CliRatings, SetRatingGivesABareRdfPacketItsXmpmetaRoot) {
    const QString photo = Images + "/rdf-root.jpg";
    const QByteArray packet =
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"1\"/></rdf:RDF>";
    WriteBytes(photo, MakeJpegWithSegments({{0xE1, XmpSegmentPayload(packet)}}));
    const TCliResult result = RunCli({"set-rating", photo, "5"});
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    EXPECT_EQ(result.Out.value(1), "XMP rating: 5");
    EXPECT_EQ(XmpRatingOf(photo), 5);
    // The wrapper has to sit directly around the original rdf:RDF element.
    EXPECT_TRUE(vantrel::GetJpgXmpPacket(ReadBytes(photo))
                    .contains("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf="));
}

// The Microsoft namespace without its slash, holding the rating as an attribute: the rating
// is written there, and the packet stays one that Exiv2 reads.
TEST_F(CliRatings, SetRatingKeepsAPacketWithTheMicrosoftUriWithoutSlashReadable) {
    const QString photo = Images + "/ms-noslash-attr.jpg";
    const QByteArray packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
        "xmlns:MicrosoftPhoto=\"http://ns.microsoft.com/photo/1.0\" xmp:Rating=\"3\" "
        "MicrosoftPhoto:Rating=\"50\"/></rdf:RDF></x:xmpmeta>";
    WriteBytes(photo, MakeJpegWithSegments({{0xE1, XmpSegmentPayload(packet)}}));
    const TCliResult result = RunCli({"set-rating", photo, "5"});
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    // Rating 5 maps to 99 in the Microsoft scale.
    EXPECT_EQ(result.Out.value(2), "Microsoft Photo rating: 99");
    EXPECT_EQ(XmpRatingOf(photo), 5);
    // The prefix is declared only once in the packet, so the writer did not add a second
    // declaration of it.
    EXPECT_EQ(vantrel::GetJpgXmpPacket(ReadBytes(photo)).count("xmlns:MicrosoftPhoto="), 1);
}

TEST_F(CliRatings, SetRatingRemovesLeftoversOfAKilledRun) {
    const QString photo = Images + "/photo.jpg";
    WriteBytes(photo, MakeJpeg(64, 48));
    Image(".vantrel-0123456789abcdef.tmp", "half a photo");
    // The old .tmp file matches the leftover pattern; the old .copy file has the same prefix but a
    // different suffix and is expected to stay.
    Image(".vantrel-0123456789abcdef.copy", "the only complete copy");
    MakeOld(Images + "/.vantrel-0123456789abcdef.tmp");
    MakeOld(Images + "/.vantrel-0123456789abcdef.copy");
    const TCliResult result = RunCli({"set-rating", photo, "3"});
    EXPECT_EQ(result.ExitCode, 0) << result.Err.toStdString();
    // The removal is logged by file name before the "File:" line, so the cleanup runs before the
    // rating is written.
    EXPECT_EQ(result.Out.mid(0, 2),
              QStringList({"Removed leftover temporary file \".vantrel-0123456789abcdef.tmp\"",
                           "File: " + photo}));
    EXPECT_EQ(QDir(Images).entryList(QDir::Files | QDir::Hidden),
              QStringList({".vantrel-0123456789abcdef.copy", "photo.jpg"}));
}
