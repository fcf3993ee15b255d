/*
 * Tests for reading a preview cache. ReadJpegLevel walks JPEG markers to find a stream's size, its
 * end and whether it is complete. JudgePreviewCandidate picks the complete JPEG with the most
 * pixels, either from one level file or from the sections of a preview file, and reports why
 * nothing was taken. FindPreviewFiles lists an image's separate level files only when its .lrprev
 * is absent, and CopyPreview writes the best level, returning a warning or throwing EError. The
 * PreviewCacheFolder fixture writes level files for one fixed uuid through AddSeparateLevels.
 */
#include "previews/U_PreviewCache.h"

#include "fixtures/CatalogBuilder.h"
#include "fixtures/JpegMaker.h"
#include "fixtures/PreviewCacheBuilder.h"
#include "fixtures/PreviewLevelFiles.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// Every fixture file is named from this uuid and its digest from TPreviewCacheBuilder::DigestOf;
// changing its first character yields an image with no files.
const QString Uuid = QStringLiteral("5E0A3C2B-1D4F-4A6B-9C8D-7E6F5A4B3C2D");

// A Lua header like the one that opens a real preview file.
QByteArray LuaHeader() {
    // Not a JPEG. It serves as the first section of a preview file and as a level that must be
    // rejected.
    return "pyramid = { colorProfile = \"AdobeRGB\", formatVersion = 3, levels = { } }";
}

// An EXIF segment that carries a thumbnail JPEG of its own: its end marker lies inside the
// segment, before the frame header of the image.
QByteArray JpegWithThumbnail(int AWidth, int AHeight) {
    // A mid-grey main image with an APP1 (0xE1) Exif segment whose payload holds a complete 16 x
    // 12 JPEG, end marker included. A walker that stopped at the first FF D9 would end inside that
    // segment.
    const QByteArray thumbnail = MakeJpeg(16, 12, 50, 9);
    const std::vector<unsigned char> rgb(size_t(AWidth) * AHeight * 3, 128);
    return EncodeRgbJpeg(rgb.data(), AWidth, AHeight, 80, false,
                         {{0xE1, QByteArray("Exif\0\0", 6) + thumbnail}});
}

} // namespace

// Length counts bytes up to and including the end marker, so trailing bytes are left out. A cut
// stream keeps the size from its frame header when that header was read, with Complete false and
// Length 0. Input without a JPEG start gives nullopt.
TEST(ReadJpegLevel, WalksTheMarkersOfRealStreams) {
    const QByteArray baseline = MakeLevelJpeg(96, 64, 1);
    const QByteArray progressive = MakeLevelJpeg(80, 56, 2, true);
    const QByteArray restarts = MakeLevelJpeg(72, 48, 3, false, 1);
    const QByteArray thumbnail = JpegWithThumbnail(40, 24);
    const struct {
        const char* Name;
        QByteArray Bytes;
        std::optional<TJpegLevel> Expected;
    } cases[] = {
        {"baseline", baseline, TJpegLevel{96, 64, true, baseline.size()}},
        {"progressive", progressive, TJpegLevel{80, 56, true, progressive.size()}},
        {"restart markers", restarts, TJpegLevel{72, 48, true, restarts.size()}},
        {"thumbnail in EXIF", thumbnail, TJpegLevel{40, 24, true, thumbnail.size()}},
        {"bytes after the end", baseline + QByteArray(300, '\0'),
         TJpegLevel{96, 64, true, baseline.size()}},
        {"last byte cut", baseline.chopped(1), TJpegLevel{96, 64, false, 0}},
        {"cut in the scan", baseline.left(baseline.size() / 2), TJpegLevel{96, 64, false, 0}},
        {"progressive cut", progressive.chopped(200), TJpegLevel{80, 56, false, 0}},
        {"cut after the thumbnail", thumbnail.left(thumbnail.indexOf("\xFF\xD9") + 2),
         TJpegLevel{0, 0, false, 0}},
        {"cut before the frame", baseline.left(20), TJpegLevel{0, 0, false, 0}},
        {"end marker before any scan", QByteArray("\xFF\xD8\xFF\xD9", 4),
         TJpegLevel{0, 0, false, 0}},
        {"not a JPEG", LuaHeader(), std::nullopt},
        {"section of an .lrprev", LrprevBytes({baseline}), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<TJpegLevel> level = ReadJpegLevel(c.Bytes);
        // ASSERT, so a case whose presence differs never reaches the dereferences below.
        ASSERT_EQ(level.has_value(), c.Expected.has_value()) << c.Name;
        if (!level)
            continue;
        EXPECT_EQ(level->Width, c.Expected->Width) << c.Name;
        EXPECT_EQ(level->Height, c.Expected->Height) << c.Name;
        EXPECT_EQ(level->Complete, c.Expected->Complete) << c.Name;
        EXPECT_EQ(level->Length, c.Expected->Length) << c.Name;
    }
}

TEST(JudgePreviewCandidate, TakesTheCompleteJpegOfTheMostPixels) {
    const QByteArray small = MakeLevelJpeg(40, 30, 1);
    const QByteArray large = MakeLevelJpeg(120, 80, 2);
    // More bytes than the large one, fewer pixels.
    const QByteArray padded = small + QByteArray(large.size() * 2, '\0');
    const qint64 header = PreviewSectionHeaderSize;
    const struct {
        const char* Name;
        QByteArray Bytes;
        bool Sections;
        int Width; // 0: nothing taken
        qint64 Offset;
        qint64 Length;
        int CutOffWidth; // 0: none
        QString Reason;
    } cases[] = {
        {"level", large, false, 120, 0, large.size(), 0, {}},
        {"level cut off", large.chopped(10), false, 0, 0, 0, 120, "is cut off"},
        {"level that is no JPEG", LuaHeader(), false, 0, 0, 0, 0, "is not a JPEG"},
        {"level in sections", LrprevBytes({large}), false, 0, 0, 0, 0, "is not a JPEG"},
        {"sections",
         LrprevBytes({LuaHeader(), padded, large}),
         true,
         120,
         3 * header + LuaHeader().size() + padded.size(),
         large.size(),
         0,
         {}},
        {"sections, the largest cut off",
         LrprevBytes({LuaHeader(), small, large}).chopped(5),
         true,
         40,
         2 * header + LuaHeader().size(),
         small.size(),
         0,
         {}},
        {"sections without a JPEG", LrprevBytes({LuaHeader()}), true, 0, 0, 0, 0, "is not a JPEG"},
        {"no sections", large, true, 0, 0, 0, 0, "holds no preview sections"},
    };
    for (const auto& c : cases) {
        const TCandidateJudgement judged = JudgePreviewCandidate(c.Bytes, c.Sections);
        EXPECT_EQ(judged.Best ? judged.Best->Width : 0, c.Width) << c.Name;
        EXPECT_EQ(judged.CutOff ? judged.CutOff->Width : 0, c.CutOffWidth) << c.Name;
        if (judged.Best) {
            EXPECT_EQ(judged.Offset, c.Offset) << c.Name;
            EXPECT_EQ(judged.Length, c.Length) << c.Name;
        } else {
            EXPECT_EQ(judged.Reason, c.Reason) << c.Name;
        }
    }
}

class PreviewCacheFolder : public testing::Test {
protected:
    QString Add(const QList<TLevelFile>& AFiles) { return AddSeparateLevels(Cache, Uuid, AFiles); }
    TPreviewFiles Find() const {
        return FindPreviewFiles(Cache.Folder(), Uuid, TPreviewCacheBuilder::DigestOf(Uuid));
    }
    // Each candidate is written as the part of its file name after the last '-', then " S" when it
    // is read as sections, then its NameNumber, for example "<digest>_2048 2048".
    static QStringList Names(const TPreviewFiles& AFiles) {
        QStringList names;
        for (const TPreviewCandidate& candidate : AFiles.Levels)
            names << QFileInfo(candidate.Path).fileName().section(u'-', -1) +
                         (candidate.Sections ? QStringLiteral(" S") : QString()) +
                         QStringLiteral(" %1").arg(candidate.NameNumber);
        return names;
    }
    TTempDir Dir;
    QString Catalog = Dir.File(QStringLiteral("Cat.lrcat"));
    TPreviewCacheBuilder Cache{Catalog};
    QString Dest = Dir.File(QStringLiteral("IMG_0001.jpg"));
};

TEST_F(PreviewCacheFolder, FindsTheLevelsOfTheImageOnlyWhenItHasNoLrprev) {
    const QString digest = TPreviewCacheBuilder::DigestOf(Uuid);
    // Only _2048, _640, _12345 and .LRFPREV are levels. The .tmp and .bak names, the bare "_" and
    // the name with no suffix at all must be skipped.
    const QString base = Add({{"_2048", "a"},
                              {"_640", "b"},
                              {"_12345", "c"},
                              {".LRFPREV", "d"},
                              {"_2048.tmp", "e"},
                              {".lrprev.bak", "f"},
                              {"_", "g"},
                              {"", "h"}});
    const QString folder = QFileInfo(base).absolutePath();
    // Another image's level and a folder named like a level.
    WriteBytes(folder + u'/' + Uuid + QStringLiteral("-0123456789abcdef0123456789abcdef_2048"),
               "x");
    // A folder with a level's name must not be listed as a level.
    QDir().mkpath(base + QStringLiteral("_4096"));
    // The same name in other case, as a copy from a system that ignores case may have it.
    WriteBytes(folder + u'/' + Uuid.toLower() + u'-' + digest.toUpper() + QStringLiteral("_1024"),
               "y");

    TPreviewFiles files = Find();
    EXPECT_EQ(files.Lrprev, base + QStringLiteral(".lrprev"));
    EXPECT_FALSE(files.LrprevFound);
    EXPECT_FALSE(files.Missing());
    // In name order: "." before "_", the upper-case uuid before the lower-case one.
    EXPECT_EQ(Names(files), QStringList({digest + QStringLiteral(".LRFPREV S -1"),
                                         digest + QStringLiteral("_12345 12345"),
                                         digest + QStringLiteral("_2048 2048"),
                                         digest + QStringLiteral("_640 640"),
                                         digest.toUpper() + QStringLiteral("_1024 1024")}));

    // Once the .lrprev exists, it alone is used and no separate levels are listed.
    WriteBytes(base + QStringLiteral(".lrprev"), LrprevBytes({"z"}));
    files = Find();
    EXPECT_TRUE(files.LrprevFound);
    EXPECT_TRUE(files.Levels.empty());

    EXPECT_TRUE(
        FindPreviewFiles(Cache.Folder(), QStringLiteral("F") + Uuid.mid(1), digest).Missing());
}

// Each case is one image's cache folder in the layout without .lrprev.
TEST_F(PreviewCacheFolder, CopiesTheLargestCompleteLevel) {
    const QByteArray tiny = MakeLevelJpeg(32, 20, 1);
    const QByteArray small = MakeLevelJpeg(64, 40, 2);
    const QByteArray large = MakeLevelJpeg(160, 100, 3, true);
    const QByteArray sameSize = MakeLevelJpeg(160, 100, 4);
    const struct {
        const char* Name;
        QList<TLevelFile> Files;
        QByteArray Expected = {}; // empty: an error
        QString WarningFile = {}; // the file the warning names; empty: no warning
        QString Error = {};       // the error's text after the common name
    } cases[] = {
        {"three levels and the smallest in sections",
         {{"_160", large}, {"_64", small}, {".lrfprev", LrprevBytes({LuaHeader(), tiny})}},
         large},
        {"a number of other length", {{"_64", small}, {"_16000", large}}, large},
        {"pixels count, not the name",
         {{"_4096", small + QByteArray(100000, '\0')}, {"_1024", large}},
         large},
        {"the name breaks a tie", {{"_1024", sameSize}, {"_2048", large}}, large},
        {"the largest cut off", {{"_160", large.chopped(100)}, {"_64", small}}, small, "_160"},
        {"the largest no JPEG", {{"_160", LuaHeader()}, {"_64", small}}, small},
        {"an empty level", {{"_160", {}}, {"_64", small}}, small},
        {"only the upper-case .LRFPREV", {{".LRFPREV", LrprevBytes({LuaHeader(), tiny})}}, tiny},
        {"nothing complete",
         {{"_160", large.left(1000)}, {"_64", "garbage"}, {".lrfprev", LrprevBytes({"lua"})}},
         {},
         {},
         QStringLiteral("\": \"%1.lrfprev\" is not a JPEG, \"%1_160\" is cut off, \"%1_64\" "
                        "is not a JPEG")},
    };
    for (const auto& c : cases) {
        // Each case gets its own temp folder, so no case sees another's level files.
        const TTempDir dir;
        TPreviewCacheBuilder cache(dir.File(QStringLiteral("Cat.lrcat")));
        const QString base = AddSeparateLevels(cache, Uuid, c.Files);
        const QString dest = dir.File(QStringLiteral("IMG.jpg"));
        const TPreviewFiles files =
            FindPreviewFiles(cache.Folder(), Uuid, TPreviewCacheBuilder::DigestOf(Uuid));
        if (c.Expected.isEmpty()) {
            try {
                CopyPreview(files, dest);
                ADD_FAILURE() << "no error: " << c.Name;
            } catch (const EError& e) {
                const QString name = QFileInfo(base).fileName();
                EXPECT_EQ(e.Message(), QStringLiteral("No complete preview JPEG for \"") + base +
                                           c.Error.arg(name))
                    << c.Name;
            }
            EXPECT_FALSE(QFile::exists(dest)) << c.Name;
            continue;
        }
        const TPreviewCopy copy = CopyPreview(files, dest);
        EXPECT_TRUE(copy.Written) << c.Name;
        EXPECT_EQ(ReadBytes(dest), c.Expected) << c.Name;
        if (c.WarningFile.isEmpty())
            EXPECT_EQ(copy.Warning, QString()) << c.Name;
        else
            EXPECT_EQ(copy.Warning,
                      QStringLiteral("Warning: Preview \"%1\" is cut off; a smaller level "
                                     "(64 x 40) was taken")
                          .arg(base + c.WarningFile))
                << c.Name;
    }
}
