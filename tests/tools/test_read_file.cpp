/*
 * Tests TReadFile and ReadWholeFile: reading regular files directly and through symlinks, refusing
 * anything else with EOpenError, and raising EFileChanged when the file changes between opening
 * and reading. SetOpenedForReadingHook makes the change happen at exactly that point, right after
 * the open.
 */
#include "tools/U_ReadFile.h"

#include "fixtures/NonRegularFiles.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"

#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::fixtures;

TEST(ReadFile, ReadsARegularFileAndFollowsSymlinks) {
    const TTempDir dir;
    WriteBytes(dir.File("a.nef"), "0123456789");
    // The relative link target resolves against the link's own folder, which is dir.
    ASSERT_EQ(::symlink("a.nef", QFile::encodeName(dir.File("link.nef")).constData()), 0);
    for (const QString& name : {dir.File("a.nef"), dir.File("link.nef")}) {
        const TReadFile file(name);
        EXPECT_EQ(file.Size(), 10);
        char part[4] = {};
        // Offset 8 in a 10-byte file asking for 4 bytes gives 2. Only the first 2 bytes of part
        // are then compared.
        EXPECT_EQ(file.ReadAt(8, part, 4), 2); // fewer only at the end
        EXPECT_EQ(QByteArray(part, 2), "89");
        EXPECT_EQ(ReadWholeFile(name), "0123456789");
    }
}

TEST(ReadFile, RefusesAnythingButARegularFileWithoutBlocking) {
    // The watchdog covers the whole loop, because an open that waited on a special file would
    // otherwise hang the test.
    const TWatchdog watchdog("opening names that are not regular files");
    for (const auto& c : NonRegularFileCases) {
        const TTempDir dir;
        const QString name = dir.File("odd.nef");
        // Kinds that cannot be created in this environment are reported and skipped, not failed.
        if (!MakeNonRegularFile(c.Kind, name)) {
            std::printf("not tested: cannot make a %s here\n", c.Name);
            continue;
        }
        try {
            ReadWholeFile(name);
            ADD_FAILURE() << "no error for a " << c.Name;
        } catch (const EOpenError& e) {
            // NotRegular tells this refusal apart from an ordinary open failure, where it is false
            // (see the missing file below).
            EXPECT_TRUE(e.NotRegular()) << c.Name;
            EXPECT_EQ(e.Message(), QStringLiteral("\"%1\" is not a regular file").arg(name));
            EXPECT_TRUE(e.Reason().startsWith(QLatin1String("Not a regular file ("))) << c.Name;
        }
    }
    const TTempDir dir;
    // A folder is refused as well.
    EXPECT_THROW(TReadFile(dir.Path()), EOpenError); // a folder
    try {
        TReadFile(dir.File("missing.nef"));
        ADD_FAILURE() << "no error for a missing file";
    } catch (const EOpenError& e) {
        EXPECT_FALSE(e.NotRegular());
        EXPECT_EQ(e.Message(), QStringLiteral("Cannot open \"%1\": No such file or directory")
                                   .arg(dir.File("missing.nef")));
    }
}

// The file is changed right after it was opened, before a byte of it was read.
TEST(ReadFile, AFileChangedWhileItIsReadIsAnError) {
    // Each change alters the 2000-byte file's size or its modification time: 3 bytes, 0 bytes,
    // 4096 bytes, or the same size with a new time.
    const struct {
        const char* Name;
        void (*Change)(const QByteArray&);
    } cases[] = {
        {"cut short",
         [](const QByteArray& A) {
             ASSERT_EQ(::truncate(A.constData(), 3), 0);
         }},
        {"emptied",
         [](const QByteArray& A) {
             ASSERT_EQ(::truncate(A.constData(), 0), 0);
         }},
        {"grown",
         [](const QByteArray& A) {
             ASSERT_EQ(::truncate(A.constData(), 4096), 0);
         }},
        {"rewritten in place",
         [](const QByteArray& A) {
             // UTIME_OMIT leaves the access time as it is. Only the modification time moves, to
             // 1000 seconds, while the size stays 2000.
             const timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
             ASSERT_EQ(::utimensat(AT_FDCWD, A.constData(), times, 0), 0);
         }},
    };
    for (const auto& c : cases) {
        const TTempDir dir;
        const QString name = dir.File("a.nef");
        WriteBytes(name, QByteArray(2000, 'x'));
        // The hook fires only for this case's file. It is cleared after each case so that later
        // reads do not run the change again.
        SetOpenedForReadingHook([&](const QString& AOpened) {
            if (AOpened == name)
                c.Change(QFile::encodeName(name));
        });
        try {
            ReadWholeFile(name);
            ADD_FAILURE() << "no error for a file " << c.Name;
        } catch (const EFileChanged& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("\"%1\" changed while it was read").arg(name))
                << c.Name;
        }
        SetOpenedForReadingHook({});
    }
}
