#include "catalog/U_CatalogBackup.h"

#include "catalog/U_SQLite.h"
#include "tools/U_Errors.h"
#include "tools/U_FileTimes.h"
#include "tools/U_SafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

[[noreturn]] void Fail(const QString& ABackupFile, const QString& AReason) {
    throw EError(
        QStringLiteral("Cannot create the catalog backup \"%1\": %2").arg(ABackupFile, AReason));
}

struct TCloseDatabase {
    void operator()(sqlite3* AHandle) const noexcept { sqlite3_close_v2(AHandle); }
};
using TDatabase = std::unique_ptr<sqlite3, TCloseDatabase>;

// An empty file of a fresh name beside the backup, with the catalog's permissions; removed
// again, with any journal SQLite left beside it, unless it became the backup. It holds an
// exclusive lock on itself while it lives, so that another run never takes it for a killed
// run's leftover.
class TTempBackup {
public:
    TTempBackup(const QString& ABackupFile, mode_t AMode) {
        for (int attempt = 0; attempt < 100 && FPath.isEmpty(); ++attempt) {
            // A short name, so that a catalog with a long name still gets its backup.
            const QString path =
                QStringLiteral("%1/.vantrel-%2.bak.tmp")
                    .arg(QFileInfo(ABackupFile).absolutePath(),
                         QString::number(QRandomGenerator::global()->generate(), 16));
            const int fd = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, AMode);
            if (fd < 0 && errno != EEXIST)
                Fail(ABackupFile, QString::fromLocal8Bit(std::strerror(errno)));
            if (fd < 0)
                continue;
            if (!LockOwnTempFile(fd, path)) {
                ::close(fd); // another run's clean-up took it
                continue;
            }
            ::fchmod(fd, AMode);
            FLockFd = fd;
            FPath = path;
        }
        if (FPath.isEmpty())
            Fail(ABackupFile, QStringLiteral("no free temporary name"));
    }
    ~TTempBackup() {
        if (!FKept)
            for (const char* suffix : {"-journal", "-wal", "-shm", ""})
                QFile::remove(FPath + QLatin1String(suffix));
        ::close(FLockFd); // after the removal: a cleaner never sees it unlocked
    }
    TTempBackup(const TTempBackup&) = delete;
    TTempBackup& operator=(const TTempBackup&) = delete;

    const QString& Path() const { return FPath; }
    void Keep() { FKept = true; }

private:
    QString FPath;
    int FLockFd = -1;
    bool FKept = false;
};

// Copies every page of the source's main database into the database file ADest.
void CopyPages(sqlite3* ASource, const QString& ADest, const QString& ABackupFile) {
    sqlite3* raw = nullptr; // the name is absolute: SQLite never reads it as a URI
    const int opened =
        sqlite3_open_v2(QFile::encodeName(ADest).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const TDatabase dest(raw);
    if (opened != SQLITE_OK)
        Fail(ABackupFile, QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)));
    sqlite3_backup* backup = sqlite3_backup_init(raw, "main", ASource, "main");
    if (!backup)
        Fail(ABackupFile, QString::fromUtf8(sqlite3_errmsg(raw)));
    const int stepped = sqlite3_backup_step(backup, -1);
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE)
        Fail(ABackupFile, QString::fromUtf8(sqlite3_errstr(stepped)));
    if (finished != SQLITE_OK)
        Fail(ABackupFile, QString::fromUtf8(sqlite3_errmsg(raw)));
}

} // namespace

bool BackupCatalog(const TSQLiteDatabase& ACatalog, const QString& ABackupFile) {
    if (QFileInfo::exists(ABackupFile) || QFileInfo(ABackupFile).isSymLink())
        return false;
    struct stat catalog {};
    if (::stat(QFile::encodeName(ACatalog.FileName()).constData(), &catalog) != 0)
        Fail(ABackupFile, QString::fromLocal8Bit(std::strerror(errno)));

    TTempBackup temp(ABackupFile, catalog.st_mode & 0777);
    CopyPages(ACatalog.Handle(), temp.Path(), ABackupFile);
    WriteFileCreationTime(temp.Path(), ReadFileCreationTime(ACatalog.FileName()));
    try {
        RenameNoReplace(temp.Path(), ABackupFile);
    } catch (const EError& e) {
        Fail(ABackupFile, e.Message());
    }
    temp.Keep();
    return true;
}

} // namespace vantrel
