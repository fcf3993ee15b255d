#include "tools/U_Trash.h"

#include "tools/U_Errors.h"
#include "tools/U_SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

QString SystemMessage(int AErrno) {
    return QString::fromLocal8Bit(std::strerror(AErrno));
}

[[noreturn]] void FailRecycle(const QString& AFileName, const QString& AReason) {
    throw EError(QStringLiteral("Cannot move \"%1\" to the trash: %2").arg(AFileName, AReason));
}

// The folder and its missing parents, each new one with mode 0700, as freedesktop.org asks
// of the user's data and trash folders.
void MakePrivateFolders(const QString& AFolder) {
    QString path;
    for (const QString& part : AFolder.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + part;
        ::mkdir(QFile::encodeName(path).constData(), 0700);
    }
}

// Qt 6.4 moves a file into "files/" under the current folder when the user's data folder is
// missing (it cannot set up the home trash and takes an empty trash path for "."), and still
// reports success (Qt 6.8 refuses the move instead). Creating the home trash first avoids that.
void EnsureHomeTrash() {
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                          QStringLiteral("/Trash");
    MakePrivateFolders(trash + QStringLiteral("/files"));
    MakePrivateFolders(trash + QStringLiteral("/info"));
}

// ".../Trash/files/NAME" (the home trash), ".../.Trash-UID/files/NAME" or
// ".../.Trash/UID/files/NAME" (the trash at the top of another volume).
bool IsInTrashFolder(const QString& APath) {
    if (!QDir::isAbsolutePath(APath))
        return false;
    const QStringList parts = QDir::cleanPath(APath).split(u'/');
    const qsizetype n = parts.size();
    if (n < 4 || parts[n - 2] != u"files")
        return false;
    const QString uid = QString::number(::getuid());
    const QString& trash = parts[n - 3];
    return trash == u"Trash" || trash == QStringLiteral(".Trash-") + uid ||
           (trash == uid && parts[n - 4] == u".Trash");
}

// Puts a file that landed in the wrong place back, with the .trashinfo written beside it.
QString UndoMisplacedMove(const QString& AFileName, const QString& AMovedTo) {
    try {
        RenameNoReplace(AMovedTo, AFileName);
    } catch (const EError& e) {
        return QStringLiteral("it was moved to \"%1\" and could not be put back (%2)")
            .arg(AMovedTo, e.Message());
    }
    const QFileInfo moved(AMovedTo);
    QFile::remove(moved.absolutePath() + QStringLiteral("/../info/") + moved.fileName() +
                  QStringLiteral(".trashinfo"));
    return QStringLiteral("the trash reported the place \"%1\", which is no trash folder")
        .arg(AMovedTo);
}

} // namespace

QString RecycleFile(const QString& AFileName) {
    const QFileInfo info(AFileName);
    if (!info.exists() && !info.isSymLink())
        FailRecycle(AFileName, SystemMessage(ENOENT));
    EnsureHomeTrash();
    QFile file(AFileName);
    if (!file.moveToTrash())
        FailRecycle(AFileName, file.errorString());
    const QString movedTo = file.fileName();
    if (IsInTrashFolder(movedTo))
        return movedTo;
    FailRecycle(AFileName, UndoMisplacedMove(AFileName, movedTo));
}

} // namespace vantrel
