#include "previews/U_PreviewReader.h"

#include "fixtures/JpegMaker.h"
#include "fixtures/PreviewCacheBuilder.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"
#include "tools/U_FileMap.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

QByteArray Section(qsizetype ASize, char AFill) {
    return QByteArray(ASize, AFill);
}

} // namespace

TEST(FindPattern, FindsEveryOccurrenceWithoutOverlap) {
    EXPECT_EQ(FindPattern("aaaaa", "aa"), TOffsetArray({0, 2}));
    EXPECT_EQ(FindPattern("xxab", "ab"), TOffsetArray({2})); // at the very end
    EXPECT_EQ(FindPattern("xxa", "ab"), TOffsetArray());     // does not fit before the end
    EXPECT_EQ(FindPattern("", "ab"), TOffsetArray());
    const QByteArray file = LrprevBytes({Section(5, 'a'), Section(0, 'b'), Section(7, 'c')});
    EXPECT_EQ(FindPattern(file, QByteArrayView(PreviewSectionSignature, 12)),
              TOffsetArray({0, 37, 69}));
}

TEST(LargestPreviewSection, PicksTheEarliestOfTheLargestThatFit) {
    const QByteArray file = LrprevBytes(
        {Section(200, 'h'), Section(10000, 'a'), Section(40000, 'b'), Section(40000, 'c')});
    const auto best =
        LargestPreviewSection(file, FindPattern(file, QByteArrayView(PreviewSectionSignature, 12)));
    ASSERT_TRUE(best);
    EXPECT_EQ(best->DataLength, 40000);
    EXPECT_EQ(file.at(best->DataOffset), 'b');
    EXPECT_EQ(best->DataOffset, 32 + 200 + 32 + 10000 + 32);
}

TEST(LargestPreviewSection, PassesOverSectionsThatCannotBeRight) {
    // A length claiming more than the whole file, a length field cut by the end of the file,
    // and a header whose fixed bytes differ.
    QByteArray file = LrprevBytes({Section(100, 'a')});
    file += LrprevSectionHeader(1u << 30) + Section(50, 'z');
    QByteArray otherHeader = LrprevSectionHeader(5000);
    otherHeader[5] = 0x28;
    file += otherHeader + Section(5000, 'q');
    file += QByteArray(PreviewSectionSignature, 12) + QByteArray(2, '\0');
    const TOffsetArray signatures = FindPattern(file, QByteArrayView(PreviewSectionSignature, 12));
    EXPECT_EQ(signatures.size(), 3u);
    const auto best = LargestPreviewSection(file, signatures);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->DataLength, 100);

    const QByteArray empty = LrprevBytes({QByteArray(), QByteArray()});
    EXPECT_FALSE(LargestPreviewSection(
        empty, FindPattern(empty, QByteArrayView(PreviewSectionSignature, 12))));
}

class ExtractLargestPreviewFile : public testing::Test {
protected:
    QString Write(const QByteArray& ABytes) {
        const QString path = Dir.File(QStringLiteral("preview.lrprev"));
        WriteBytes(path, ABytes);
        return path;
    }
    TTempDir Dir;
    QString Dest = Dir.File(QStringLiteral("IMG_0001.jpg"));
};

TEST_F(ExtractLargestPreviewFile, CopiesExactlyTheSectionData) {
    QByteArray largest = MakeFiller(40000, 7);
    const QString preview = Write(LrprevBytes({Section(300, 'h'), largest, Section(9000, 'm')}));
    ASSERT_TRUE(ExtractLargestPreview(preview, Dest));
    EXPECT_EQ(ReadBytes(Dest), largest);
    EXPECT_EQ(QDir(Dir.Path()).entryList(QDir::Files | QDir::Hidden).size(), 2)
        << "no temporary file stays behind";
}

TEST_F(ExtractLargestPreviewFile, FileWithoutSectionsGivesFalseAndNoFile) {
    QByteArray bytes = LrprevBytes({Section(100, 'a')});
    bytes[5] = 0x10; // header length other than 32: no signature
    EXPECT_FALSE(ExtractLargestPreview(Write(bytes), Dest));
    EXPECT_FALSE(QFile::exists(Dest));
}

TEST_F(ExtractLargestPreviewFile, MappingFailuresNameTheStepAndTheFile) {
    const QString empty = Write(QByteArray());
    try {
        ExtractLargestPreview(empty, Dest);
        FAIL() << "an empty file cannot be mapped";
    } catch (const EMappingError& e) {
        EXPECT_TRUE(e.Message().startsWith(
            QStringLiteral("Failed to create file mapping object: \"") + empty));
    }
    EXPECT_THROW(ExtractLargestPreview(Dir.File(QStringLiteral("missing.lrprev")), Dest),
                 EMappingError);
    EXPECT_FALSE(QFile::exists(Dest));
}

TEST_F(ExtractLargestPreviewFile, CutOffDataFailsWithoutTouchingTheDestination) {
    QByteArray bytes = LrprevBytes({Section(100, 'a'), Section(5000, 'b')});
    bytes.chop(50); // the largest section still fits the file size but runs past its end
    const QString preview = Write(bytes);
    EXPECT_THROW(ExtractLargestPreview(preview, Dest), EError);
    EXPECT_FALSE(QFile::exists(Dest));

    const QString onlyEmpty = Write(LrprevBytes({QByteArray()}));
    EXPECT_THROW(ExtractLargestPreview(onlyEmpty, Dest), EError);
    EXPECT_FALSE(QFile::exists(Dest));
}
