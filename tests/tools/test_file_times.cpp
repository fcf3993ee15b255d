/*
 * Tests that ReadFileCreationTime takes a file's access and modification times, to the nanosecond,
 * and that WriteFileCreationTime sets them on the same or another file without touching its
 * contents. TFileTimes carries the two times and a Valid flag, so a time read from a missing file
 * is marked invalid and writing it changes nothing.
 */
#include "tools/U_FileTimes.h"

#include "fixtures/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// A failed stat fails the test but still returns the zeroed struct, so the comparison that follows
// fails instead of reading garbage.
struct stat StatOf(const QString& APath) {
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(APath).constData(), &status), 0);
    return status;
}

// Both seconds and nanoseconds must match; a tv_nsec lost on either side makes the times unequal.
bool operator==(const timespec& A, const timespec& B) {
    return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

} // namespace

// Linux cannot set a creation time: the access and modification times are carried over, to
// the nanosecond, as `cp -p` does.
TEST(FileTimes, CarryAccessAndModificationTimesFromFileToFile) {
    const TTempDir dir;
    const QString from = dir.File(QStringLiteral("catalog.lrcat"));
    const QString to = dir.File(QStringLiteral("catalog.lrcat.bak"));
    WriteBytes(from, "catalog");
    WriteBytes(to, "backup");
    TFileTimes set;
    set.Valid = true;
    set.Access = {1262304000, 123456789};       // 2010-01-01
    set.Modification = {1356998400, 987654321}; // 2013-01-01
    // Setting known times on the source first gives the read below exact values to compare
    // against.
    ASSERT_TRUE(WriteFileCreationTime(from, set));
    EXPECT_TRUE(StatOf(from).st_mtim == set.Modification);

    const TFileTimes read = ReadFileCreationTime(from);
    ASSERT_TRUE(read.Valid);
    EXPECT_TRUE(read.Access == set.Access);
    EXPECT_TRUE(read.Modification == set.Modification);
    // Times read from one file go onto another; its contents stay "backup".
    ASSERT_TRUE(WriteFileCreationTime(to, read));
    EXPECT_TRUE(StatOf(to).st_atim == set.Access);
    EXPECT_TRUE(StatOf(to).st_mtim == set.Modification);
    EXPECT_EQ(ReadBytes(to), QByteArray("backup"));

    // Through a link, the times of the file it points at.
    const QString link = dir.File(QStringLiteral("link"));
    // QFile::link makes a symbolic link here, and the read follows it.
    ASSERT_TRUE(QFile::link(from, link));
    EXPECT_TRUE(ReadFileCreationTime(link).Modification == set.Modification);
}

TEST(FileTimes, NothingIsReadFromOrWrittenToAMissingFile) {
    const TTempDir dir;
    const QString missing = dir.File(QStringLiteral("missing"));
    EXPECT_FALSE(ReadFileCreationTime(missing).Valid);
    // An empty path is just as invalid as a missing file.
    EXPECT_FALSE(ReadFileCreationTime(QString()).Valid);

    const QString file = dir.File(QStringLiteral("file"));
    WriteBytes(file, "x");
    const struct stat before = StatOf(file);
    // Writing invalid times is a success that leaves the file as it was.
    EXPECT_TRUE(WriteFileCreationTime(file, ReadFileCreationTime(missing))); // nothing to set
    EXPECT_TRUE(StatOf(file).st_mtim == before.st_mtim);

    TFileTimes times;
    times.Valid = true;
    // Valid times still fail on a missing file, and the write does not create it.
    EXPECT_FALSE(WriteFileCreationTime(missing, times));
    EXPECT_FALSE(QFile::exists(missing));
}
