/*
 * Tests RecycleFile against a trash whose location the tests control. The fixture points HOME at
 * an empty folder, unsets XDG_DATA_HOME and switches to a current folder of its own, then puts all
 * three back in TearDown. The tests check that a missing trash is created with private folders,
 * that an info file is written, that a second file of the same name is kept apart, that
 * XDG_DATA_HOME is honoured, and that a failed move leaves the file where it was with a "Cannot
 * move" message. The current folder is checked empty each time, so nothing is allowed to land
 * there.
 */
#include "tools/U_Trash.h"

#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"
#include "tools/U_Errors.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// Masking with 07777 keeps only the permission bits. A failed stat gives -1, which never equals
// 0700.
int ModeOf(const QString& APath) {
    struct stat status {};
    return ::stat(QFile::encodeName(APath).constData(), &status) == 0 ? int(status.st_mode & 07777)
                                                                      : -1;
}

// Returns the EError message. If nothing was thrown, it records a failure and returns an empty
// string.
QString ErrorOf(const QString& AFileName) {
    try {
        RecycleFile(AFileName);
    } catch (const EError& e) {
        return e.Message();
    }
    ADD_FAILURE() << "no error was raised";
    return {};
}

// A fresh HOME without .local/share, no XDG_DATA_HOME, and a current folder of its own; the
// process's environment and folder are restored afterwards.
class Trash : public testing::Test {
protected:
    void SetUp() override {
        FOldHome = qgetenv("HOME");
        // Whether the variable was set is saved apart from its value, so that TearDown can restore
        // "unset" rather than set it to empty.
        FHadXdg = qEnvironmentVariableIsSet("XDG_DATA_HOME");
        FOldXdg = qgetenv("XDG_DATA_HOME");
        FOldCwd = QDir::currentPath();
        qputenv("HOME", Home.Path().toUtf8());
        qunsetenv("XDG_DATA_HOME");
        ASSERT_TRUE(QDir::setCurrent(Cwd.Path()));
    }
    void TearDown() override {
        QDir::setCurrent(FOldCwd);
        qputenv("HOME", FOldHome);
        if (FHadXdg)
            qputenv("XDG_DATA_HOME", FOldXdg);
        else
            qunsetenv("XDG_DATA_HOME");
    }

    // Files are made in Data, separate from Home and Cwd, so the trash and current-folder checks
    // see only what RecycleFile placed there.
    QString AddFile(const QString& AName, const QByteArray& ABytes) {
        const QString path = Data.File(AName);
        WriteBytes(path, ABytes);
        return path;
    }

    // gtest builds a new fixture for each test, so each test gets three fresh folders.
    TTempDir Home;
    TTempDir Cwd;
    TTempDir Data;

private:
    QByteArray FOldHome;
    QByteArray FOldXdg;
    bool FHadXdg = false;
    QString FOldCwd;
};

} // namespace

TEST_F(Trash, AFreshHomeGetsItsTrashAndTheFileLandsThere) {
    const QString original = AddFile(QStringLiteral("IMG_0001.CR2"), "raw bytes");
    const QString trash = Home.File(QStringLiteral(".local/share/Trash"));

    const QString inTrash = RecycleFile(original);

    EXPECT_EQ(inTrash, trash + QStringLiteral("/files/IMG_0001.CR2"));
    EXPECT_EQ(ReadBytes(inTrash), QByteArray("raw bytes"));
    EXPECT_FALSE(QFileInfo::exists(original));
    // The info file carries the trashed name plus .trashinfo and records the original path.
    const QByteArray info = ReadBytes(trash + QStringLiteral("/info/IMG_0001.CR2.trashinfo"));
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=")) << info.toStdString();
    EXPECT_TRUE(info.contains("IMG_0001.CR2\nDeletionDate=")) << info.toStdString();
    // Every folder that had to be made, .local and .local/share included, gets mode 0700.
    for (const char* folder : {"/.local", "/.local/share", "/.local/share/Trash",
                               "/.local/share/Trash/files", "/.local/share/Trash/info"})
        EXPECT_EQ(ModeOf(Home.Path() + QLatin1String(folder)), 0700) << folder;
    EXPECT_EQ(FilesBelow(Cwd.Path()), QStringList());

    // A second file of the same name is kept apart from the first.
    const QString again = AddFile(QStringLiteral("IMG_0001.CR2"), "other bytes");
    const QString secondInTrash = RecycleFile(again);
    // The second file gets another name in the trash, and the first file keeps its bytes.
    EXPECT_NE(secondInTrash, inTrash);
    EXPECT_TRUE(secondInTrash.startsWith(trash + QStringLiteral("/files/")));
    EXPECT_EQ(ReadBytes(secondInTrash), QByteArray("other bytes"));
    EXPECT_EQ(ReadBytes(inTrash), QByteArray("raw bytes"));
}

TEST_F(Trash, UsesTheDataFolderTheEnvironmentNames) {
    const QString dataHome = Home.File(QStringLiteral("elsewhere/data"));
    // Set after SetUp, and undone by TearDown.
    qputenv("XDG_DATA_HOME", dataHome.toUtf8());
    const QString original = AddFile(QStringLiteral("a.NEF"), "nef");
    // With XDG_DATA_HOME set, Trash sits directly under it and .local is never created.
    EXPECT_EQ(RecycleFile(original), dataHome + QStringLiteral("/Trash/files/a.NEF"));
    EXPECT_EQ(FilesBelow(dataHome),
              QStringList({"Trash/files/a.NEF", "Trash/info/a.NEF.trashinfo"}));
    EXPECT_FALSE(QDir(Home.File(QStringLiteral(".local"))).exists());
    EXPECT_EQ(FilesBelow(Cwd.Path()), QStringList());
}

TEST_F(Trash, AFileThatCannotReachATrashStaysWhereItWas) {
    const QString missing = Data.File(QStringLiteral("missing.CR2"));
    // For a missing file the reason is the system's error text.
    EXPECT_EQ(
        ErrorOf(missing),
        QStringLiteral("Cannot move \"%1\" to the trash: No such file or directory").arg(missing));

    // No home trash can be made here. Qt 6.4 then reports a move into the current folder, which
    // is undone ("the trash reported the place ..."); Qt 6.8 refuses the move with a reason of
    // its own. Either way the file stays and nothing lands elsewhere.
    qputenv("XDG_DATA_HOME", "/proc/vantrel-no-such-folder");
    const QString original = AddFile(QStringLiteral("IMG_0002.CR2"), "keep me");
    const QString error = ErrorOf(original);
    const QString start = QStringLiteral("Cannot move \"%1\" to the trash: ").arg(original);
    // Only the prefix and a non-empty reason are checked, because the reason differs by case.
    EXPECT_TRUE(error.startsWith(start) && error.size() > start.size()) << error.toStdString();
    EXPECT_EQ(ReadBytes(original), QByteArray("keep me"));
    EXPECT_EQ(FilesBelow(Cwd.Path()), QStringList());
    // The original is still the only file in Data.
    EXPECT_EQ(FilesBelow(Data.Path()), QStringList({"IMG_0002.CR2"}));
}
