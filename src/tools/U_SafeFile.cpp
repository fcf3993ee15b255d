#include "tools/U_SafeFile.h"

#include "tools/U_Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

[[noreturn]] void Fail(const QString& AFileName, int AErrno) {
    throw EError(QStringLiteral("Cannot write \"%1\": %2")
                     .arg(AFileName, QString::fromLocal8Bit(std::strerror(AErrno))));
}

// An open descriptor, closed with its owner.
class TFd {
public:
    explicit TFd(int AFd = -1) : FFd(AFd) {}
    ~TFd() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

// A temporary file beside the target, created exclusively, removed unless it was renamed.
// It holds its lock while it lives, so that a cleaner never takes it for a leftover.
class TTempFile {
public:
    explicit TTempFile(const QString& ATarget) {
        const QFileInfo target(ATarget);
        for (int attempt = 0; attempt < 100 && FFd < 0; ++attempt) {
            // A short name: a target whose name is near the length limit still gets one.
            FPath = target.absolutePath() +
                    QStringLiteral("/.vantrel-%1.tmp")
                        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
            const int fd = ::open(QFile::encodeName(FPath).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST)
                Fail(ATarget, errno);
            if (fd < 0)
                continue;
            if (!LockOwnTempFile(fd, FPath)) {
                ::close(fd); // a cleaner has it and removes it
                continue;
            }
            FFd = fd;
            // The lock lives on in this copy of the descriptor after Close.
            FLockFd = ::dup(fd);
            if (FLockFd < 0)
                Fail(ATarget, errno);
        }
        if (FFd < 0)
            Fail(ATarget, EEXIST);
    }
    ~TTempFile() {
        if (FFd >= 0)
            ::close(FFd);
        if (!FRenamed)
            ::unlink(QFile::encodeName(FPath).constData());
        if (FLockFd >= 0)
            ::close(FLockFd);
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    int Fd() const { return FFd; }
    int Close() {
        const int result = ::close(FFd);
        FFd = -1;
        return result;
    }
    int RenameTo(const QString& ATarget) {
        const int result =
            ::rename(QFile::encodeName(FPath).constData(), QFile::encodeName(ATarget).constData());
        FRenamed = result == 0;
        return result;
    }
    void RenameToNew(const QString& ATarget) {
        RenameNoReplace(FPath, ATarget);
        FRenamed = true;
    }

private:
    QString FPath;
    int FFd = -1;
    int FLockFd = -1;
    bool FRenamed = false;
};

void WriteAll(int AFd, QByteArrayView AData, const QString& AFileName) {
    const char* p = AData.data();
    qsizetype left = AData.size();
    while (left > 0) {
        const ssize_t written = ::write(AFd, p, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            Fail(AFileName, written < 0 ? errno : ENOSPC);
        p += written;
        left -= written;
    }
}

void CopyRange(int ASourceFd, qint64 AOffset, qint64 ALength, int ATargetFd,
               const QString& AFileName) {
    loff_t offset = AOffset;
    qint64 left = ALength;
    while (left > 0) {
        const ssize_t copied =
            ::copy_file_range(ASourceFd, &offset, ATargetFd, nullptr, size_t(left), 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
            // Not between these file systems: copy through a buffer instead.
            QByteArray buffer(qsizetype(std::min<qint64>(left, 1 << 20)), Qt::Uninitialized);
            const ssize_t read = ::pread(ASourceFd, buffer.data(), size_t(buffer.size()), offset);
            if (read <= 0)
                Fail(AFileName, read < 0 ? errno : EIO);
            WriteAll(ATargetFd, QByteArrayView(buffer.constData(), read), AFileName);
            offset += read;
            left -= read;
            continue;
        }
        if (copied <= 0)
            Fail(AFileName, copied < 0 ? errno : EIO);
        left -= copied;
    }
}

// Writes through AWrite into a temporary file beside AFileName, then puts it in its place:
// over the file that is there (keeping its permissions), or only where there is none.
template <typename TWrite>
void PutAtomically(const QString& AFileName, bool ASyncToDisk, bool AReplace, TWrite AWrite) {
    TTempFile temp(AFileName);
    AWrite(temp.Fd());
    struct stat existing {};
    if (AReplace && ::stat(QFile::encodeName(AFileName).constData(), &existing) == 0)
        ::fchmod(temp.Fd(), existing.st_mode & 07777);
    if (ASyncToDisk && ::fsync(temp.Fd()) != 0)
        Fail(AFileName, errno);
    if (temp.Close() != 0)
        Fail(AFileName, errno);
    if (!AReplace)
        temp.RenameToNew(AFileName);
    else if (temp.RenameTo(AFileName) != 0)
        Fail(AFileName, errno);
}

} // namespace

void WriteFileAtomically(const QString& AFileName, QByteArrayView AData, bool ASyncToDisk) {
    PutAtomically(AFileName, ASyncToDisk, true, [&](int AFd) { WriteAll(AFd, AData, AFileName); });
}

void WriteNewFileAtomically(const QString& AFileName, QByteArrayView AData, bool ASyncToDisk) {
    PutAtomically(AFileName, ASyncToDisk, false, [&](int AFd) { WriteAll(AFd, AData, AFileName); });
}

void RenameNoReplace(const QString& AFrom, const QString& ATo) {
    const QByteArray from = QFile::encodeName(AFrom);
    const QByteArray to = QFile::encodeName(ATo);
    int result =
        ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    // File systems without the flag: a hard link fails as well when the target exists.
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        result = ::link(from.constData(), to.constData());
        if (result == 0)
            ::unlink(from.constData());
    }
    if (result != 0)
        throw EError(QStringLiteral("Cannot rename \"%1\" to \"%2\": %3")
                         .arg(AFrom, ATo, QString::fromLocal8Bit(std::strerror(errno))));
}

void CopyRangeAtomically(int ASourceFd, qint64 AOffset, qint64 ALength, const QString& AFileName) {
    PutAtomically(AFileName, false, true,
                  [&](int AFd) { CopyRange(ASourceFd, AOffset, ALength, AFd, AFileName); });
}

bool LockOwnTempFile(int AFd, const QString& APath) {
    if (::flock(AFd, LOCK_EX | LOCK_NB) != 0)
        // Where there are no locks, a cleaner cannot take one either and leaves the file.
        return errno != EWOULDBLOCK;
    // A cleaner that locked it first has unlinked it before letting go.
    struct stat own {};
    struct stat named {};
    return ::fstat(AFd, &own) == 0 && own.st_nlink > 0 &&
           ::lstat(QFile::encodeName(APath).constData(), &named) == 0 &&
           named.st_dev == own.st_dev && named.st_ino == own.st_ino;
}

QStringList RemoveStaleTempFiles(const QString& AFolder) {
    // Exactly the names TTempFile and the catalog backup make.
    static const QRegularExpression ownName(
        QStringLiteral("^\\.vantrel-[0-9a-f]{1,16}(\\.bak)?\\.tmp$"));
    const QDir folder(AFolder);
    QStringList removed;
    const QStringList names =
        folder.entryList({QStringLiteral(".vantrel-*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!ownName.match(name).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(folder.filePath(name));
        const TFd file(
            ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat own {};
        if (file.Get() < 0 || ::fstat(file.Get(), &own) != 0 || !S_ISREG(own.st_mode) ||
            ::flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
            continue; // not a plain file, or a running writer holds it
        struct stat named {};
        if (::lstat(path.constData(), &named) != 0 || named.st_dev != own.st_dev ||
            named.st_ino != own.st_ino)
            continue; // renamed into its place meanwhile
        if (name.endsWith(QLatin1String(".bak.tmp"))) {
            // SQLite's files beside the backup's database, before the database itself.
            for (const char* suffix : {"-journal", "-wal", "-shm"}) {
                const QByteArray side = path + suffix;
                struct stat sideStat {};
                if (::lstat(side.constData(), &sideStat) == 0 && S_ISREG(sideStat.st_mode) &&
                    ::unlink(side.constData()) == 0)
                    removed << name + QLatin1String(suffix);
            }
        }
        if (::unlink(path.constData()) == 0)
            removed << name;
    }
    return removed;
}

bool IsPlainFileName(const QString& AName) {
    return !AName.isEmpty() && AName != u"." && AName != u".." && !AName.contains(u'/') &&
           !AName.contains(QChar(0));
}

} // namespace vantrel
