// LibRaw's input over an opened file, as LibRaw's parsers use it.
#include "convert/U_RawInput.h"

#include "fixtures/TempDir.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <cstdio>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

TRawInput InputOf(const TTempDir& ADir, const QByteArray& ABytes) {
    const QString path = ADir.File(QStringLiteral("input.raw"));
    WriteBytes(path, ABytes);
    return TRawInput(TReadFile(path));
}

} // namespace

// Whole items only; across the read window; what is asked for at the end is counted, a read
// that runs past the end from inside the file is not.
TEST(RawInput, ReadsItemsAcrossItsWindowAndCountsWhatIsWantedAtTheEnd) {
    const TTempDir dir;
    QByteArray bytes(600 * 1024 + 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 % 251);
    TRawInput input = InputOf(dir, bytes);
    EXPECT_EQ(input.size(), bytes.size());

    QByteArray got(bytes.size(), Qt::Uninitialized);
    EXPECT_EQ(input.read(got.data(), 1, 10), 10);
    EXPECT_EQ(input.seek(256 * 1024 - 4, SEEK_SET), 0); // spans the window's end
    EXPECT_EQ(input.read(got.data(), 4, 3), 3);
    EXPECT_EQ(got.left(12), bytes.mid(256 * 1024 - 4, 12));
    EXPECT_EQ(input.seek(0, SEEK_SET), 0);
    EXPECT_EQ(input.read(got.data(), 1, size_t(bytes.size())), bytes.size()); // one big block
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(input.BytesWantedAtEnd(), 0);

    EXPECT_EQ(input.seek(-5, SEEK_END), 0);
    EXPECT_EQ(input.read(got.data(), 2, 4), 2); // 5 bytes: two whole items, read-ahead
    EXPECT_EQ(input.BytesWantedAtEnd(), 0);
    EXPECT_EQ(input.eof(), 1);
    EXPECT_EQ(input.read(got.data(), 4, 2), 0);
    EXPECT_EQ(input.get_char(), -1);
    EXPECT_EQ(input.BytesWantedAtEnd(), 9);
}

TEST(RawInput, SeeksLikeAFileAndRefusesAPlaceBeforeTheStart) {
    const TTempDir dir;
    TRawInput input = InputOf(dir, "0123456789");
    EXPECT_EQ(input.seek(4, SEEK_SET), 0);
    EXPECT_EQ(input.seek(2, SEEK_CUR), 0);
    EXPECT_EQ(input.get_char(), '6');
    EXPECT_EQ(input.seek(-11, SEEK_END), -1);
    EXPECT_EQ(input.tell(), 7);
    EXPECT_EQ(input.seek(-10, SEEK_END), 0);
    EXPECT_EQ(input.get_char(), '0');
    EXPECT_EQ(input.seek(20, SEEK_SET), 0); // past the end: allowed, nothing there
    EXPECT_EQ(input.tell(), 20);
    EXPECT_EQ(input.get_char(), -1);
}

TEST(RawInput, ReadsLinesAndNumbers) {
    const TTempDir dir;
    TRawInput input = InputOf(dir, "first line\nsecond\n  42 -7\t1.5e1 x\nlast");
    char line[8];
    EXPECT_STREQ(input.gets(line, sizeof line), "first l"); // cut at the buffer's size
    EXPECT_STREQ(input.gets(line, sizeof line), "ine");
    EXPECT_STREQ(input.gets(line, sizeof line), "second");
    int number = 0;
    EXPECT_EQ(input.scanf_one("%d", &number), 1);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(input.scanf_one("%d", &number), 1);
    EXPECT_EQ(number, -7);
    float value = 0;
    EXPECT_EQ(input.scanf_one("%f", &value), 1);
    EXPECT_FLOAT_EQ(value, 15.0f);
    EXPECT_EQ(input.scanf_one("%d", &number), EOF); // "x" is no number, and stays to be read
    EXPECT_STREQ(input.gets(line, sizeof line), "x");
    EXPECT_STREQ(input.gets(line, sizeof line), "last");
    EXPECT_EQ(input.gets(line, sizeof line), nullptr);
}
