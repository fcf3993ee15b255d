/*
 * Checks which folder changes TFolderWatcher reports by counting how often its callback runs.
 * ChangesDuring builds a watcher over a prepared temporary folder, runs one action and destroys
 * the watcher before it reads the count. The table test separates what counts from what does not.
 * Name changes directly in the folder count. Changes to contents, times, permissions, subfolders
 * and files inside subfolders do not. The other tests check that callbacks run on a thread other
 * than the test's, that a path which is missing or is a plain file throws EError, and that an
 * exiftool rewrite in place is reported.
 */
#include "fixtures/TempDir.h"
#include "tools/U_Errors.h"
#include "tools/U_ExifTool.h"
#include "tools/U_FolderWatcher.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace std::chrono_literals;

namespace vantrel {
namespace {

using fixtures::TTempDir;
using fixtures::WriteBytes;

// How many changes the watcher reports for what AAction does to the folder. Changes queued
// before the watcher is destroyed are all delivered, so the count is complete afterwards.
int ChangesDuring(const QString& AFolder, const std::function<void()>& AAction) {
    // Atomic because the callback runs on another thread than this one.
    std::atomic<int> count{0};
    {
        // The callback holds count by reference. Declaring count outside this block keeps it alive
        // past the watcher and past any callback that can still run.
        const TFolderWatcher watcher(AFolder, [&count] { ++count; });
        AAction();
    }
    return count;
}

// One table row: a label for SCOPED_TRACE, an action on the prepared folder, and the number of
// reports expected.
struct TWatchCase {
    const char* Name;
    std::function<void(const QDir&)> Action;
    int Changes;
};

// A rename inside the folder gives 2 reports (the old name goes, the new one comes). A move in
// from sub gives 1, because only the arrival is in the watched folder.
TEST(FolderWatcher, CountsFileNameChangesOnly) {
    const TWatchCase cases[] = {
        {"create", [](const QDir& d) { WriteBytes(d.filePath("new.jpg"), "data"); }, 1},
        {"delete", [](const QDir& d) { ASSERT_TRUE(QFile::remove(d.filePath("old.jpg"))); }, 1},
        {"rename in the folder",
         [](const QDir& d) { ASSERT_TRUE(QFile::rename(d.filePath("old.jpg"), d.filePath("b"))); },
         2},
        {"move in from a subfolder",
         [](const QDir& d) {
             // The name leaving sub is not reported. Only moved.jpg appearing in the watched
             // folder counts.
             ASSERT_TRUE(QFile::rename(d.filePath("sub/inner.jpg"), d.filePath("moved.jpg")));
         },
         1},
        {"create then delete",
         [](const QDir& d) {
             // An empty write still creates the name, so the creation and the removal each give
             // one report and are not merged.
             WriteBytes(d.filePath("t.tmp"), "");
             ASSERT_TRUE(QFile::remove(d.filePath("t.tmp")));
         },
         2},
        {"modify contents and times",
         [](const QDir& d) {
             // Every step here keeps the name old.jpg, so the expected 0 shows that appending,
             // rewriting, new times and new permissions are ignored.
             QFile file(d.filePath("old.jpg"));
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("more");
             file.close();
             WriteBytes(d.filePath("old.jpg"), "rewritten");
             // Reopened because setFileTime works on an open file.
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5)),
                                          QFileDevice::FileModificationTime));
             ASSERT_TRUE(file.setPermissions(QFile::ReadOwner));
         },
         0},
        {"files of a subfolder",
         [](const QDir& d) {
             // The watch does not reach into sub: creating, renaming and removing files there
             // gives 0.
             WriteBytes(d.filePath("sub/x.jpg"), "x");
             ASSERT_TRUE(QFile::rename(d.filePath("sub/x.jpg"), d.filePath("sub/y.jpg")));
             ASSERT_TRUE(QFile::remove(d.filePath("sub/inner.jpg")));
         },
         0},
        {"subfolders made and removed",
         [](const QDir& d) {
             // A folder entry made and removed directly in the watched folder also gives 0, so
             // only files are counted.
             ASSERT_TRUE(d.mkdir("folder"));
             ASSERT_TRUE(QDir(d.filePath("folder")).removeRecursively());
         },
         0},
    };
    // An ASSERT inside an Action returns only from that lambda. The case still reaches its EXPECT,
    // and SCOPED_TRACE names it.
    for (const TWatchCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh folder for each case keeps one case's leftovers out of the next one's count.
        TTempDir dir;
        const QDir folder(dir.Path());
        WriteBytes(dir.File("old.jpg"), "old");
        ASSERT_TRUE(folder.mkdir("sub"));
        WriteBytes(dir.File("sub/inner.jpg"), "inner");
        // The setup files are written before ChangesDuring creates the watcher, so they are not
        // counted.
        EXPECT_EQ(ChangesDuring(dir.Path(), [&] { c.Action(folder); }), c.Changes);
    }
}

// The report arrives asynchronously. The loop polls every 10 ms and gives up after 30 s, then
// checks for exactly one report of the creation.
TEST(FolderWatcher, ReportsWhileRunningOnAThreadOfItsOwn) {
    TTempDir dir;
    std::atomic<int> count{0};
    std::atomic<bool> onOtherThread{false};
    const auto testThread = std::this_thread::get_id();
    const TFolderWatcher watcher(dir.Path(), [&] {
        // Overwritten on each call, so it records the thread of the last report.
        onOtherThread = std::this_thread::get_id() != testThread;
        ++count;
    });
    WriteBytes(dir.File("a.jpg"), "a");
    const QDeadlineTimer deadline(30s);
    while (count == 0 && !deadline.hasExpired())
        QThread::msleep(10);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(onOtherThread);
}

// The constructor must throw for a missing name and for a regular file alike. The message quotes
// the path, and a reason must follow the colon.
TEST(FolderWatcher, FolderThatCannotBeWatchedThrows) {
    TTempDir dir;
    WriteBytes(dir.File("file.txt"), "");
    const QString paths[] = {dir.File("missing"), dir.File("file.txt")};
    for (const QString& path : paths) {
        try {
            const TFolderWatcher watcher(path, [] {});
            // Reached only when the constructor returned without throwing.
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const EError& error) {
            const QString prefix = QStringLiteral("Cannot watch folder \"%1\": ").arg(path);
            EXPECT_TRUE(error.Message().startsWith(prefix)) << error.what();
            EXPECT_GT(error.Message().size(), prefix.size()) << "no reason given";
        }
    }
}

TEST(FolderWatcher, ExifToolRewritingAFileInPlaceIsThreeChanges) {
    TTempDir dir;
    // The macro is a string literal joined to the rest at compile time.
    const QString sample =
        QStringLiteral(VANTREL_SAMPLES_DIR "/raw/metadata-only/exiftool_ExifTool.jpg");
    fixtures::CopyFile(sample, dir.File("a.jpg"));
    fixtures::CopyFile(sample, dir.File("b.jpg"));
    TCommandResult result;
    const int changes = ChangesDuring(dir.Path(), [&] {
        result = RunCommand({"exiftool", "-overwrite_original", "-Artist=Vantrel",
                             dir.File("a.jpg"), dir.File("b.jpg")},
                            dir.Path(), {});
    });
    // Asserting the run first means a missing or failing exiftool shows up here, not as a wrong
    // count.
    ASSERT_TRUE(result.Started);
    ASSERT_TRUE(result.Errors.isEmpty()) << JoinLines(result.Errors).toStdString();
    // Two files rewritten, each expected to give three reports.
    EXPECT_EQ(changes, 2 * 3);
}

} // namespace
} // namespace vantrel
