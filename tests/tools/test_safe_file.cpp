/*
 * Tests the file-writing helpers of U_SafeFile. RemoveStaleTempFiles removes the program's own
 * leftovers but spares look-alikes, fresh files, locked files, links and folders.
 * WriteNewFileAtomically must withstand a cleaner running at the same time. ReplaceFileContents
 * must keep the file's mode, owner, links and symlink, and leave the old content on a full disk.
 * CopyNewFileAtomically copies a head plus a range and refuses a source that changed. Entries is
 * the shared check that nothing unexpected is left in a folder.
 */
#include "tools/U_Errors.h"
#include "tools/U_SafeFile.h"

#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// Hidden and system entries are included so that dot-prefixed temporaries, links and folders all
// appear. Sorting by name allows comparison with a sorted list.
QStringList Entries(const QString& AFolder) {
    return QDir(AFolder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// The -journal and -wal names in stale sit beside their .bak.tmp database, so they go with it.
// Each kept name stays for the reason noted beside it.
TEST(RemoveStaleTempFiles, RemovesOnlyOwnLeftoversThatNoWriterHolds) {
    const TTempDir dir;
    const QStringList stale = {".vantrel-0123456789abcdef.tmp", ".vantrel-1a2b.bak.tmp",
                               ".vantrel-1a2b.bak.tmp-journal", ".vantrel-1a2b.bak.tmp-wal"};
    const QStringList kept = {
        "photo.jpg",
        ".vantrel-notes.tmp",                    // a user's file that only looks alike
        ".vantrel-0123456789ABCDEF.tmp",         // not a name the program makes
        ".vantrel-0123456789abcdef0.tmp",        // too long
        ".vantrel-0123456789abcdef.copy",        // a complete copy of an in-place write
        ".vantrel-0123456789abcdef.tmp.jpg",     // not exactly the pattern
        ".vantrel-00000000000000cc.tmp-journal", // a journal without its database
        ".vantrel-00000000000000aa.tmp",         // held by a running writer
    };
    // Every file is aged first. Only fresh, written afterwards, stays young enough to be spared.
    for (const QString& name : stale + kept) {
        WriteBytes(dir.File(name), name.toUtf8());
        MakeOld(dir.File(name));
    }
    // Written just now: its writer may not hold the lock yet.
    const QString fresh = QStringLiteral(".vantrel-00000000000000ee.tmp");
    WriteBytes(dir.File(fresh), "new");
    // Not regular files: a link to the user's photo and a folder.
    ASSERT_TRUE(QFile::link(dir.File("photo.jpg"), dir.File(".vantrel-00000000000000bb.tmp")));
    ASSERT_TRUE(QDir(dir.Path()).mkdir(".vantrel-00000000000000dd.tmp"));

    // An exclusive flock stands in for a running writer. It is released by the close right after
    // the first call.
    const int held = ::open(QFile::encodeName(dir.File(".vantrel-00000000000000aa.tmp")), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    const QStringList removed = RemoveStaleTempFiles(dir.Path());
    ::close(held);
    // The count and the contains checks together show that exactly the stale names were removed.
    EXPECT_EQ(QStringList(removed).size(), stale.size());
    for (const QString& name : stale)
        EXPECT_TRUE(removed.contains(name)) << name.toStdString();
    QStringList left =
        kept + QStringList{".vantrel-00000000000000bb.tmp", ".vantrel-00000000000000dd.tmp", fresh};
    left.sort();
    // After the first pass, exactly the kept names, the link, the folder and the fresh file
    // remain.
    EXPECT_EQ(Entries(dir.Path()), left);
    EXPECT_EQ(ReadBytes(dir.File("photo.jpg")), QByteArray("photo.jpg"));

    // Once its writer is gone, the held one is a leftover as well.
    EXPECT_EQ(RemoveStaleTempFiles(dir.Path()), QStringList({".vantrel-00000000000000aa.tmp"}));
    // A missing folder yields an empty list, not an exception.
    EXPECT_EQ(RemoveStaleTempFiles(dir.File("missing")), QStringList());
}

// A second thread runs cleaning passes back to back while 100 new files are written. No write may
// fail, and no temporary may be left behind.
TEST(RemoveStaleTempFiles, NeverTakesTheTemporaryFileOfARunningWrite) {
    const TTempDir dir;
    std::atomic<bool> done = false;
    std::thread cleaner([&] {
        while (!done)
            RemoveStaleTempFiles(dir.Path()); // may take a file before its writer locks it
    });
    int failed = 0;
    for (int i = 0; i < 100; ++i) {
        try {
            WriteNewFileAtomically(dir.File(QStringLiteral("IMG_%1.xmp").arg(i)),
                                   QByteArray(1 << 20, 'x'));
        } catch (const EError&) {
            ++failed;
        }
    }
    // The cleaner is stopped and joined before the checks, so no pass runs while the folder is
    // inspected.
    done = true;
    cleaner.join();
    EXPECT_EQ(failed, 0);
    const QStringList entries = Entries(dir.Path());
    EXPECT_EQ(entries.size(), 100);
    // filter matches substrings, so any leftover name containing the prefix fails the check.
    EXPECT_EQ(entries.filter(QStringLiteral(".vantrel-")), QStringList());
}

namespace {

// The four relations between the name passed in and the real file: the same name, a file of
// another owner, a symlink to it, and a second hard link.
enum class EShape { shPlain, shOtherOwner, shSymlink, shHardLink };

struct TReplaceCase {
    const char* Name;
    EShape Shape;
};

class ReplaceFileContentsShapes : public testing::TestWithParam<TReplaceCase> {};

// lstat examines a symlink itself rather than its target. If the call fails, the zero-filled
// struct is returned.
struct stat Stat(const QString& APath) {
    struct stat result {};
    ::lstat(QFile::encodeName(APath).constData(), &result);
    return result;
}

} // namespace

// The first new content is shorter than the old one and the second is longer, so both shrinking
// and growing are tested. The mode is set to 0640 so that any change of mode shows.
TEST_P(ReplaceFileContentsShapes, TheNamedFileGetsTheContentAndKeepsWhoItIs) {
    const TTempDir dir;
    const QString real = dir.File("photos/IMG_1.jpg");
    ASSERT_TRUE(QDir(dir.Path()).mkdir("photos"));
    WriteBytes(real, "the old photo, longer than the new one");
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    QString named = real;
    switch (GetParam().Shape) {
    case EShape::shPlain:
        break;
    case EShape::shOtherOwner:
        // Changing ownership needs privileges. Without them the assert stops this case.
        ASSERT_EQ(::chown(QFile::encodeName(real).constData(), 65534, 65534), 0);
        break;
    case EShape::shSymlink:
        named = dir.File("link.jpg");
        // The relative target resolves from dir, so the link points at photos/IMG_1.jpg.
        ASSERT_TRUE(QFile::link("photos/IMG_1.jpg", named));
        break;
    case EShape::shHardLink:
        named = dir.File("second.jpg");
        // The second name shares the inode, which gives the real file a link count of 2.
        ASSERT_EQ(::link(QFile::encodeName(real).constData(), QFile::encodeName(named).constData()),
                  0);
        break;
    }
    // Taken from real rather than named, so in the symlink case the target is compared.
    const struct stat before = Stat(real);

    ReplaceFileContents(named, "new");
    EXPECT_EQ(ReadBytes(named), QByteArray("new"));
    EXPECT_EQ(ReadBytes(real), QByteArray("new"));
    const struct stat after = Stat(real);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // An unchanged link count shows that the hard link still joins both names.
    EXPECT_EQ(after.st_nlink, before.st_nlink);
    EXPECT_EQ(QFileInfo(named).isSymLink(), GetParam().Shape == EShape::shSymlink);
    // lstat on a symlink gives the link's own inode, so only that shape differs from the real
    // file.
    EXPECT_EQ(after.st_ino == Stat(named).st_ino, GetParam().Shape != EShape::shSymlink);

    ReplaceFileContents(named, "a new photo, longer than the old one was");
    EXPECT_EQ(ReadBytes(real), QByteArray("a new photo, longer than the old one was"));
    EXPECT_EQ(Entries(dir.File("photos")), QStringList({"IMG_1.jpg"})) << "no temporary left";
}

// The last argument turns each case's Name into the test's name.
INSTANTIATE_TEST_SUITE_P(Shapes, ReplaceFileContentsShapes,
                         testing::Values(TReplaceCase{"Plain", EShape::shPlain},
                                         TReplaceCase{"OtherOwner", EShape::shOtherOwner},
                                         TReplaceCase{"Symlink", EShape::shSymlink},
                                         TReplaceCase{"HardLink", EShape::shHardLink}),
                         [](const testing::TestParamInfo<TReplaceCase>& AInfo) {
                             return AInfo.param.Name;
                         });

// Both calls must throw, and must return rather than wait on the FIFO. Entries then shows that no
// temporary was left.
TEST(ReplaceFileContents, RefusesWhatIsNoRegularFileWithoutWaiting) {
    const TTempDir dir;
    const QString fifo = dir.File("pipe.jpg");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    EXPECT_THROW(ReplaceFileContents(fifo, "x"), EError);
    EXPECT_THROW(ReplaceFileContents(dir.File("missing.jpg"), "x"), EError);
    EXPECT_EQ(Entries(dir.Path()), QStringList({"pipe.jpg"}));
}

// A small file system of its own that a test can fill; unmounted again with the object.
class TSmallFileSystem {
public:
    // Mounts a 256 KiB tmpfs over APath, with error output discarded. FMounted records whether the
    // mount command succeeded.
    explicit TSmallFileSystem(const QString& APath) : FPath(QFile::encodeName(APath)) {
        FMounted = ::system(("mount -t tmpfs -o size=256k vantrel-test '" + FPath + "' 2>/dev/null")
                                .constData()) == 0;
    }
    // Unmounts only what this object mounted.
    ~TSmallFileSystem() {
        if (FMounted)
            ::system(("umount '" + FPath + "'").constData());
    }
    bool Mounted() const { return FMounted; }

private:
    QByteArray FPath;
    bool FMounted = false;
};

TEST(ReplaceFileContents, AFullDiskLeavesTheOldFileAsItWas) {
    const TTempDir dir;
    // Declared after dir, so it is destroyed first and the unmount happens before the folder is
    // removed.
    const TSmallFileSystem small(dir.Path());
    if (!small.Mounted())
        GTEST_SKIP() << "cannot mount a small file system here (needs root)";
    const QByteArray old(64 * 1024, 'o');
    const QString photo = dir.File("IMG_1.jpg");
    const QString linked = dir.File("IMG_2.jpg");
    WriteBytes(photo, old);
    // linked also gets a second name, so both a singly and a doubly linked file are tried. The
    // hard link takes no extra space.
    WriteBytes(linked, old);
    ASSERT_EQ(::link(QFile::encodeName(linked).constData(),
                     QFile::encodeName(dir.File("IMG_2 link.jpg")).constData()),
              0);
    // What is left is too little for a complete new copy.
    QFile filler(dir.File("filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    // Stops at the first size above 96 KiB: 25 chunks, 102,400 bytes. It stops earlier if a write
    // comes up short or the flush fails. With 64 + 64 + 100 KiB used, at most about 28 KiB of the
    // 256 remain, less than the 100 KiB needed.
    while (filler.write(QByteArray(4096, 'f')) == 4096 && filler.flush()) {
        if (filler.size() > 96 * 1024)
            break;
    }
    filler.close();
    const QByteArray bigger(100 * 1024, 'n');
    for (const QString& name : {photo, linked}) {
        EXPECT_THROW(ReplaceFileContents(name, bigger), EError) << name.toStdString();
        EXPECT_EQ(ReadBytes(name), old) << name.toStdString();
    }
    // Each failed replacement leaves no temporary behind.
    EXPECT_EQ(Entries(dir.Path()),
              QStringList({"IMG_1.jpg", "IMG_2 link.jpg", "IMG_2.jpg", "filler"}));
}

// The copy by the kernel gives the head and exactly the range, on one file system and between
// two (where the kernel refuses and a buffer carries the bytes).
TEST(CopyNewFileAtomically, WritesTheHeadAndTheRangeOfTheSource) {
    const TTempDir dir;
    const TTempDir otherDir;
    const TSmallFileSystem other(otherDir.Path());
    // 150,000 bytes whose value follows the offset, so a copy starting at the wrong offset shows
    // different bytes.
    QByteArray source(150 * 1000, Qt::Uninitialized);
    for (qsizetype i = 0; i < source.size(); ++i)
        source[i] = char(i * 7 % 251);
    const struct {
        const char* Name;
        QString Source;
    } cases[] = {{"same file system", dir.File("preview.lrprev")},
                 {"another file system", otherDir.File("preview.lrprev")}};
    bool skipped = false;
    for (const auto& c : cases) {
        // The second case is skipped when the mount failed. The first still runs, and the skip is
        // reported at the end.
        if (c.Source.startsWith(otherDir.Path()) && !other.Mounted()) {
            skipped = true;
            continue;
        }
        WriteBytes(c.Source, source);
        const TReadFile file(c.Source);
        const QString dest = dir.File(QStringLiteral("%1.jpg").arg(c.Name));
        // Expected result: the 4-byte head followed by 100,000 bytes from offset 1234, 100,004
        // bytes in all.
        CopyNewFileAtomically(dest, "HEAD", file, 1234, 100 * 1000);
        EXPECT_EQ(ReadBytes(dest), "HEAD" + source.mid(1234, 100 * 1000)) << c.Name;
        // A second copy onto the existing name must throw, and the check after it shows the
        // earlier file untouched.
        EXPECT_THROW(CopyNewFileAtomically(dest, "", file, 0, 10), EError) << c.Name;
        EXPECT_EQ(ReadBytes(dest), "HEAD" + source.mid(1234, 100 * 1000)) << c.Name;
    }
    if (skipped)
        GTEST_SKIP() << "cannot mount a second file system here (needs root): the copy between "
                        "two was not tried";
}

// Bytes copied from a file that changed after it was read are not the bytes that were
// checked: nothing is written, not even under a temporary name.
TEST(CopyNewFileAtomically, ASourceChangedSinceItWasOpenedLeavesNothing) {
    const TTempDir dir;
    const QByteArray source(64 * 1024, 's');
    const struct {
        const char* Name;
        std::function<void(const QString&)> Change;
    } cases[] = {
        {"rewritten in place",
         [](const QString& A) {
             WriteBytes(A, QByteArray(64 * 1024, 't'));
         }},
        {"cut short",
         [](const QString& A) {
             WriteBytes(A, QByteArray(1000, 's'));
         }},
        {"grown",
         [](const QString& A) {
             WriteBytes(A, QByteArray(65 * 1024, 's'));
         }},
    };
    for (const auto& c : cases) {
        const QString preview = dir.File("preview.lrprev");
        WriteBytes(preview, source);
        // Opened before the change, so the file object refers to the state it had when opened.
        const TReadFile file(preview);
        // Timestamps have the clock's coarse steps: a change must come after the next one.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.Change(preview);
        // The 60 KiB range lies inside the original 64 KiB. In the cut-short case it reaches past
        // the new end.
        EXPECT_THROW(CopyNewFileAtomically(dir.File("out.jpg"), "HEAD", file, 0, 60 * 1024),
                     EFileChanged)
            << c.Name;
        EXPECT_EQ(Entries(dir.Path()), QStringList({"preview.lrprev"})) << c.Name;
    }
}
