#include "tools/U_Errors.h"
#include "tools/U_SafeFile.h"

#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

QStringList Entries(const QString& AFolder) {
    return QDir(AFolder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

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
    for (const QString& name : stale + kept)
        WriteBytes(dir.File(name), name.toUtf8());
    // Not regular files: a link to the user's photo and a folder.
    ASSERT_TRUE(QFile::link(dir.File("photo.jpg"), dir.File(".vantrel-00000000000000bb.tmp")));
    ASSERT_TRUE(QDir(dir.Path()).mkdir(".vantrel-00000000000000dd.tmp"));

    const int held = ::open(QFile::encodeName(dir.File(".vantrel-00000000000000aa.tmp")), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    const QStringList removed = RemoveStaleTempFiles(dir.Path());
    ::close(held);
    EXPECT_EQ(QStringList(removed).size(), stale.size());
    for (const QString& name : stale)
        EXPECT_TRUE(removed.contains(name)) << name.toStdString();
    QStringList left =
        kept + QStringList{".vantrel-00000000000000bb.tmp", ".vantrel-00000000000000dd.tmp"};
    left.sort();
    EXPECT_EQ(Entries(dir.Path()), left);
    EXPECT_EQ(ReadBytes(dir.File("photo.jpg")), QByteArray("photo.jpg"));

    // Once its writer is gone, the held one is a leftover as well.
    EXPECT_EQ(RemoveStaleTempFiles(dir.Path()), QStringList({".vantrel-00000000000000aa.tmp"}));
    EXPECT_EQ(RemoveStaleTempFiles(dir.File("missing")), QStringList());
}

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
    done = true;
    cleaner.join();
    EXPECT_EQ(failed, 0);
    const QStringList entries = Entries(dir.Path());
    EXPECT_EQ(entries.size(), 100);
    EXPECT_EQ(entries.filter(QStringLiteral(".vantrel-")), QStringList());
}
