#include "tools/U_DateTime.h"
#include "tools/Various_utils.h"

#include "fixtures/TempDir.h"

#include "fixtures/QtPrinters.h"
#include <QFile>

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
    EXPECT_EQ(FormatByteSize(0, 1536), QStringLiteral("2 KB"));
    QLocale::setDefault(QLocale::c());
}

TEST(FileSize, MissingIsZeroAndLargeFilesKeepTheirSize) {
    const fixtures::TTempDir dir;
    EXPECT_EQ(FileSizeOf(dir.File(QStringLiteral("missing"))), 0);
    EXPECT_EQ(FileSizeOf(dir.Path()), 0); // a folder is no file

    QFile sparse(dir.File(QStringLiteral("big.bin")));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    const qint64 size = 5LL * 1024 * 1024 * 1024 + 7; // above 4 GiB, sparse
    ASSERT_TRUE(sparse.resize(size));
    sparse.close();
    EXPECT_EQ(FileSizeOf(sparse.fileName()), size);
}

TEST(DateTime, CountsDaysFromTheEpochAndRoundTrips) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30), 0.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(1900, 1, 1, 12), 2.5);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2019, 5, 12), 43597.0);
    const TDateTime value = EncodeDateTime(2019, 5, 12, 14, 23, 45, 420);
    EXPECT_EQ(QtFromDateTime(value), QDateTime(QDate(2019, 5, 12), QTime(14, 23, 45, 420)));
    EXPECT_FALSE(QtFromDateTime(0).isValid());
}
