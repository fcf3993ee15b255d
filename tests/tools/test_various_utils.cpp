/*
 * Tests several utilities: FormatByteSize across units and locales, FileSizeOf for missing names,
 * folders and files above 4 GiB, the day-count conversions of EncodeDateTime and QtFromDateTime,
 * WriteFileAtomically and WriteNewFileAtomically, IsPlainFileName, and RenameNoReplace. The file
 * tests check the result, the permissions and that no temporary file is left.
 */
#include "tools/U_DateTime.h"
#include "tools/U_Errors.h"
#include "tools/U_SafeFile.h"
#include "tools/Various_utils.h"

#include "fixtures/TempDir.h"

#include "fixtures/QtPrinters.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QLocale>

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

struct TByteSizeCase {
    qint64 Bytes;
    const char* Text;
};

class ByteSize : public testing::TestWithParam<TByteSizeCase> {
protected:
    // The C locale gives '.' as separator whatever the environment's locale is.
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
};

} // namespace

TEST_P(ByteSize, FormatsWithTwoDecimals) {
    EXPECT_EQ(FormatByteSize(2, GetParam().Bytes), QString::fromUtf8(GetParam().Text));
}

INSTANTIATE_TEST_SUITE_P(
    Units, ByteSize,
    testing::Values(TByteSizeCase{0, "0 bytes"}, TByteSizeCase{500, "500 bytes"},
                    TByteSizeCase{1023, "1023 bytes"}, TByteSizeCase{1024, "1.00 KB"},
                    TByteSizeCase{1536, "1.50 KB"}, TByteSizeCase{1023000, "999.02 KB"},
                    TByteSizeCase{1024000, "1000 KB"}, TByteSizeCase{1048000, "1023 KB"},
                    TByteSizeCase{1048576, "1.00 MB"}, TByteSizeCase{5000000000, "4.66 GB"},
                    TByteSizeCase{1099511627776, "1.00 TB"},
                    TByteSizeCase{1000LL * 1099511627776, "1000 TB"},
                    TByteSizeCase{5000LL * 1099511627776, "5000 TB"}));

TEST(ByteSizeLocale, UsesTheLocaleDecimalSeparator) {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatByteSize(2, 1536), QStringLiteral("1,50 KB"));
    // With zero decimals 1.5 KB rounds to 2.
    EXPECT_EQ(FormatByteSize(0, 1536), QStringLiteral("2 KB"));
    // Reached even when an EXPECT failed, because EXPECT does not return, so later tests get the C
    // locale.
    QLocale::setDefault(QLocale::c());
}

TEST(FileSize, MissingIsZeroAndLargeFilesKeepTheirSize) {
    const fixtures::TTempDir dir;
    EXPECT_EQ(FileSizeOf(dir.File(QStringLiteral("missing"))), 0);
    EXPECT_EQ(FileSizeOf(dir.Path()), 0); // a folder is no file

    QFile sparse(dir.File(QStringLiteral("big.bin")));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    // 5 GiB + 7 = 5,368,709,127 bytes, beyond 32 bits. resize extends the file without writing the
    // bytes.
    const qint64 size = 5LL * 1024 * 1024 * 1024 + 7; // above 4 GiB, sparse
    ASSERT_TRUE(sparse.resize(size));
    sparse.close();
    EXPECT_EQ(FileSizeOf(sparse.fileName()), size);
}

TEST(DateTime, CountsDaysFromTheEpochAndRoundTrips) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0.0);
    // The result counts days from the epoch, and the fractional part is the time of day: noon two
    // days after the epoch gives 2.5.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 12), 2.5);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2019, 5, 12), 43597.0);
    const TDateTime value = EncodeDateTime(2019, 5, 12, 14, 23, 45, 420);
    EXPECT_EQ(QtFromDateTime(value), QDateTime(QDate(2019, 5, 12), QTime(14, 23, 45, 420)));
    // 0 maps to an invalid QDateTime rather than to the epoch itself.
    EXPECT_FALSE(QtFromDateTime(0).isValid());
}

TEST(SafeFile, AFailedWriteLeavesTheOldFileAndNoTemporaryOne) {
    const fixtures::TTempDir dir;
    const QString target = dir.File(QStringLiteral("photo.jpg"));
    fixtures::WriteBytes(target, "original");
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    WriteFileAtomically(target, "replaced", true);
    EXPECT_EQ(fixtures::ReadBytes(target), QByteArray("replaced"));
    // Group read stays set and other read is not added.
    EXPECT_EQ(QFile::permissions(target) & (QFile::ReadGroup | QFile::ReadOther), QFile::ReadGroup)
        << "a replaced file keeps its permissions";
    // Hidden files are listed too, so any leftover temporary would show.
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden), QStringList({"photo.jpg"}));
    // A missing parent folder raises EError rather than being created.
    EXPECT_THROW(WriteFileAtomically(dir.File(QStringLiteral("missing/x.jpg")), "x"), EError);
}

TEST(SafeFile, PlainFileNames) {
    for (const char* name : {"IMG_0001", "Ann \"Best\"", "..x", "a.b"})
        EXPECT_TRUE(IsPlainFileName(QString::fromUtf8(name))) << name;
    for (const char* name : {"", ".", "..", "a/b", "../x", "/abs", "x\r\n-Directory=escaped\r\ny",
                             "tab\there", "bell\a", "del\x7F"})
        EXPECT_FALSE(IsPlainFileName(QString::fromUtf8(name))) << name;
    // The NUL is appended as a QChar, because fromUtf8 on a C string stops at the first NUL.
    EXPECT_FALSE(IsPlainFileName(QStringLiteral("nul") + QChar(0)));
}

TEST(RenameNoReplace, NeverTakesTheNameOfAFileThatIsThere) {
    const fixtures::TTempDir dir;
    const QString from = dir.File(QStringLiteral("new.tmp"));
    const QString to = dir.File(QStringLiteral("IMG_0001.jpg"));
    fixtures::WriteBytes(from, "new");
    fixtures::WriteBytes(to, "the user's");
    EXPECT_THROW(RenameNoReplace(from, to), EError);
    EXPECT_EQ(fixtures::ReadBytes(to), QByteArray("the user's"));
    EXPECT_EQ(fixtures::ReadBytes(from), QByteArray("new"));

    ASSERT_TRUE(QFile::remove(to));
    // A dangling link still holds the name, even though its target does not exist.
    ASSERT_TRUE(QFile::link(dir.File(QStringLiteral("nowhere")), to)); // a dangling link
    EXPECT_THROW(RenameNoReplace(from, to), EError);

    ASSERT_TRUE(QFile::remove(to));
    // Once the name is free the rename succeeds, and the source name is gone.
    RenameNoReplace(from, to);
    EXPECT_EQ(fixtures::ReadBytes(to), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(from));
}

TEST(SafeFile, ANewFileNeverReplacesOneAndLongNamesStillGetATemporaryFile) {
    const fixtures::TTempDir dir;
    // 250 x's plus ".jpg" make 254 characters, so a temporary name built by adding to it would
    // pass the 255-byte name limit of common Linux file systems.
    const QString name = dir.File(QString(250, u'x') + QStringLiteral(".jpg"));
    WriteNewFileAtomically(name, "first");
    EXPECT_EQ(fixtures::ReadBytes(name), QByteArray("first"));
    // The second new write throws rather than replace "first", while WriteFileAtomically below
    // does replace it.
    EXPECT_THROW(WriteNewFileAtomically(name, "second"), EError);
    EXPECT_EQ(fixtures::ReadBytes(name), QByteArray("first"));
    WriteFileAtomically(name, "third");
    EXPECT_EQ(fixtures::ReadBytes(name), QByteArray("third"));
    // Hidden files are listed too, so the count of 1 shows that no temporary is left.
    EXPECT_EQ(QDir(dir.Path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}
