// Extract Previews through the CLI over the preview caches users meet besides the one with a
// whole .lrprev per image: separate level files, damaged .lrprev files.

#include "fixtures/CatalogBuilder.h"
#include "fixtures/CliRunner.h"
#include "fixtures/PreviewCacheBuilder.h"
#include "fixtures/PreviewLevelFiles.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace vantrel::fixtures;

namespace {

// Each test writes its own catalog and preview cache, then runs Extract; the catalog's images
// exist only in the catalog, so previews are the only source of pixels.
class CliPreviewLayouts : public testing::Test {
protected:
    // A catalog of images IMG_1, IMG_2, ... (CR2 files in one folder); returns their ids.
    QStringList MakeCatalog(int ACount) {
        TCatalogBuilder builder(Catalog);
        // "/photos/" never has to exist on disk, because extraction reads only the preview cache.
        const int folder = builder.AddFolder(builder.AddRootFolder("/photos/"), {});
        QStringList ids;
        for (int i = 1; i <= ACount; ++i) {
            const int file = builder.AddFile(folder, QStringLiteral("IMG_%1").arg(i), "CR2");
            builder.AddImage(file, 3.0, {}, "2019-05-12T14:23:45");
            // The global id is the key under which the cache builder files each image's preview.
            ids << builder.IdGlobalOf(file);
        }
        builder.Close();
        return ids;
    }
    // --no-metadata keeps each output file byte-for-byte the chosen preview level.
    TCliResult Extract() const {
        return RunCli({QStringLiteral("extract-previews"), Catalog, Out,
                       QStringLiteral("--no-metadata"), QStringLiteral("--exiftool-dir"),
                       NoExifTool.Path()});
    }
    // Used as the first section of every preview file; it holds no JPEG of its own.
    QByteArray Header() const { return "pyramid = { colorProfile = \"sRGB\" }"; }

    TTempDir Dir;
    TTempDir NoExifTool;
    QString Catalog = Dir.File(QStringLiteral("Cat.lrcat"));
    QString Out = Dir.File(QStringLiteral("out"));
};

} // namespace

TEST_F(CliPreviewLayouts, TakesTheLargestLevelWhereThereIsNoLrprev) {
    const QStringList ids = MakeCatalog(4);
    TPreviewCacheBuilder cache(Catalog);
    const QByteArray old = MakeLevelJpeg(120, 80, 1);
    const QByteArray large = MakeLevelJpeg(200, 150, 2, true);
    const QByteArray small = MakeLevelJpeg(100, 75, 3);
    cache.AddPreview(ids[0], {Header(), old});
    AddSeparateLevels(cache, ids[1],
                      {{"_200", large},
                       {"_100", small},
                       {".LRFPREV", LrprevBytes({Header(), MakeLevelJpeg(40, 30, 4)})}});
    const QString broken = AddSeparateLevels(
        cache, ids[2], {{"_200", large.left(large.size() / 3)}, {".lrfprev", Header()}});
    // The entry points at a preview path where no file is written.
    cache.AddEntry(ids[3], TPreviewCacheBuilder::DigestOf(ids[3])); // no preview at all

    const TCliResult result = Extract();
    // Two failures give exit 1 even though two images were extracted.
    EXPECT_EQ(result.ExitCode, 1) << result.Err.toStdString();
    ASSERT_GE(result.Out.size(), 8);
    // The third image's error names both reasons it has no complete JPEG; the fourth image only
    // reports the missing preview path.
    EXPECT_EQ(
        result.Out.mid(0, 8),
        QStringList(
            {"Destination: " + Out, "Reading catalog ...",
             "Extracting preview for \"IMG_1.CR2\" ...", "Extracting preview for \"IMG_2.CR2\" ...",
             "Extracting preview for \"IMG_3.CR2\" ...",
             QStringLiteral("Extract Error: No complete preview JPEG for \"%1\": "
                            "\"%2.lrfprev\" holds no preview sections, \"%2_200\" is "
                            "cut off")
                 .arg(broken, QFileInfo(broken).fileName()),
             QStringLiteral("Error: Preview \"%1\" not found").arg(cache.PreviewPath(ids[3])),
             "2 images extracted, 2 failed"}))
        << result.Out.join(u'\n').toStdString();
    // Hidden files are listed too, so a leftover temporary would show up here.
    EXPECT_EQ(QDir(Out).entryList(QDir::Files | QDir::Hidden),
              QStringList({"IMG_1.jpg", "IMG_2.jpg"}));
    EXPECT_EQ(ReadBytes(QDir(Out).filePath("IMG_1.jpg")), old);
    // The 200 x 150 level was taken over both the smaller level file and the .LRFPREV's level, and
    // its bytes are copied unchanged.
    EXPECT_EQ(ReadBytes(QDir(Out).filePath("IMG_2.jpg")), large);
}

// Two damaged .lrprev files: the first still holds whole smaller levels, the second holds only the
// one level that gets cut.
TEST_F(CliPreviewLayouts, ADamagedLrprevGivesItsLargestWholeLevelWithAWarning) {
    const QStringList ids = MakeCatalog(2);
    TPreviewCacheBuilder cache(Catalog);
    const QByteArray medium = MakeLevelJpeg(96, 64, 1);
    const QString damaged = cache.AddPreview(
        ids[0], {Header(), MakeLevelJpeg(48, 32, 2), medium, MakeLevelJpeg(400, 300, 3)});
    // Cutting 1000 bytes from the end damages the last, 400 x 300 level, which leaves 96 x 64 as
    // the largest whole level.
    QFile::resize(damaged, QFileInfo(damaged).size() - 1000);
    const QString unusable = cache.AddPreview(ids[1], {Header(), MakeLevelJpeg(400, 300, 4)});
    QFile::resize(unusable, QFileInfo(unusable).size() - 1000);

    const TCliResult result = Extract();
    // The warned image counts as extracted; only the second image fails, which makes the exit code
    // 1.
    EXPECT_EQ(result.ExitCode, 1);
    ASSERT_GE(result.Out.size(), 7);
    EXPECT_EQ(result.Out.mid(2, 3),
              QStringList({"Extracting preview for \"IMG_1.CR2\" ...",
                           QStringLiteral("Warning: Preview \"%1\" is cut off; a smaller level "
                                          "(96 x 64) was taken")
                               .arg(damaged),
                           "Extracting preview for \"IMG_2.CR2\" ..."}))
        << result.Out.join(u'\n').toStdString();
    // Without a whole JPEG, the cut-off file is the error it was.
    EXPECT_TRUE(result.Out[5].startsWith(
        QStringLiteral("Extract Error: Preview data in \"%1\" is cut off: ").arg(unusable)))
        << result.Out[5].toStdString();
    // The warning does not turn into a failure in the counts.
    EXPECT_EQ(result.Out[6], QStringLiteral("1 images extracted, 1 failed"));
    EXPECT_EQ(QDir(Out).entryList(QDir::Files | QDir::Hidden), QStringList({"IMG_1.jpg"}));
    // The file is exactly the medium level, not a part of the cut one.
    EXPECT_EQ(ReadBytes(QDir(Out).filePath("IMG_1.jpg")), medium);
}
