#include "tools/U_SafeFile.h"

#include "tools/U_Errors.h"
#include "tools/U_FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vantrel {

namespace {

[[noreturn]] void Fail(const QString& AFileName, int AErrno) {
    throw EError(QStringLiteral("Cannot write \"%1\": %2")
                     .arg(AFileName, QString::fromLocal8Bit(std::strerror(AErrno))));
}

// 0, or the reason why AFrom could not take the name ATo.
int RenameWithoutReplacing(const QString& AFrom, const QString& ATo) {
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
    return result == 0 ? 0 : errno;
}

[[noreturn]] void Fail(const QString& AFileName, const QString& AReason) {
    throw EError(QStringLiteral("Cannot write \"%1\": %2").arg(AFileName, AReason));
}

// A temporary file beside the target, created exclusively, removed unless it was renamed or
// kept. It holds its lock while it lives, so that a cleaner never takes it for a leftover.
class TTempFile {
public:
    explicit TTempFile(const QString& ATarget, QLatin1String ASuffix = QLatin1String(".tmp"),
                       mode_t AMode = 0666) {
        const QFileInfo target(ATarget);
        for (int attempt = 0; attempt < 100 && FFd < 0; ++attempt) {
            // A short name: a target whose name is near the length limit still gets one.
            FPath = target.absolutePath() +
                    QStringLiteral("/.vantrel-%1")
                        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')) +
                    ASuffix;
            const int fd = ::open(QFile::encodeName(FPath).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, AMode);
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
        if (const int error = RenameWithoutReplacing(FPath, ATarget))
            Fail(ATarget, error);
        FRenamed = true;
    }
    const QString& Path() const { return FPath; }
    void Keep() { FRenamed = true; }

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

// ALength bytes of ASource from AOffset on, appended to AFd (the file AFileName): by the kernel
// where it can, through a buffer between file systems that cannot.
void CopyRange(const TReadFile& ASource, qint64 AOffset, qint64 ALength, int AFd,
               const QString& AFileName) {
    loff_t from = AOffset;
    qint64 left = ALength;
    while (left > 0) {
        const ssize_t copied =
            ::copy_file_range(ASource.Handle(), &from, AFd, nullptr, size_t(left), 0);
        if (copied < 0 && errno == EINTR)
            continue;
        if (copied < 0 &&
            (errno == EXDEV || errno == ENOSYS || errno == EOPNOTSUPP || errno == EINVAL))
            break;
        if (copied < 0)
            Fail(AFileName, errno);
        if (copied == 0)
            throw EFileChanged(ASource.FileName()); // shorter than when it was opened
        from += copied;
        left -= copied;
    }
    QByteArray buffer(qsizetype(std::min<qint64>(left, 1 << 20)), Qt::Uninitialized);
    while (left > 0) {
        const qint64 chunk = std::min<qint64>(left, buffer.size());
        if (ASource.ReadAt(from, buffer.data(), chunk) != chunk)
            throw EFileChanged(ASource.FileName());
        WriteAll(AFd, QByteArrayView(buffer).first(chunk), AFileName);
        from += chunk;
        left -= chunk;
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

bool PWriteAll(int AFd, QByteArrayView AData, qint64 AOffset) {
    while (!AData.isEmpty()) {
        const ssize_t written = ::pwrite(AFd, AData.data(), size_t(AData.size()), AOffset);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        AData = AData.sliced(written);
        AOffset += written;
    }
    return true;
}

// Makes a rename or a new name in the folder of AFileName last through a power loss.
void SyncFolderOf(const QString& AFileName) {
    const TFd folder(::open(QFile::encodeName(QFileInfo(AFileName).absolutePath()).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() >= 0)
        ::fsync(folder.Get());
}

// The quick way for a file with one name whose owner and group a new file can get: a synced
// complete copy takes its place by a rename. False, with nothing changed, when the owner or
// group cannot be given to the copy.
bool ReplaceByRename(const QString& AReal, const struct stat& AOld, QByteArrayView AData,
                     const QString& AFileName) {
    TTempFile temp(AReal);
    WriteAll(temp.Fd(), AData, AFileName);
    if (::fchown(temp.Fd(), AOld.st_uid, AOld.st_gid) != 0)
        return false;
    if (::fchmod(temp.Fd(), AOld.st_mode & 07777) != 0 || ::fsync(temp.Fd()) != 0 ||
        temp.Close() != 0 || temp.RenameTo(AReal) != 0)
        Fail(AFileName, errno);
    SyncFolderOf(AReal);
    return true;
}

// Hard links and owners another user cannot give: the bytes go into the file itself, through
// AFd. A complete synced copy beside it comes first and goes only after the file is synced.
void WriteInPlace(int AFd, const struct stat& AOld, const QString& AReal, QByteArrayView AData,
                  const QString& AFileName) {
    // Not a name the clean-up of leftovers takes: after a crash it may be the only new copy.
    TTempFile copy(AReal, QLatin1String(".copy"), 0600);
    WriteAll(copy.Fd(), AData, AFileName);
    if (::fsync(copy.Fd()) != 0 || copy.Close() != 0)
        Fail(AFileName, errno);
    SyncFolderOf(AReal);

    // Bytes behind the old end first: a full disk stops that before any old byte changed.
    const qint64 oldSize = AOld.st_size;
    if (AData.size() > oldSize && !PWriteAll(AFd, AData.sliced(oldSize), oldSize)) {
        const int error = errno;
        if (::ftruncate(AFd, oldSize) != 0) {
            copy.Keep();
            Fail(AFileName, QStringLiteral("%1; its complete new content is in \"%2\"")
                                .arg(QString::fromLocal8Bit(std::strerror(error)), copy.Path()));
        }
        Fail(AFileName, error);
    }
    if (!PWriteAll(AFd, AData.first(std::min<qint64>(AData.size(), oldSize)), 0) ||
        ::ftruncate(AFd, AData.size()) != 0 || ::fsync(AFd) != 0) {
        const int error = errno;
        copy.Keep();
        Fail(AFileName, QStringLiteral("%1; its complete new content is in \"%2\"")
                            .arg(QString::fromLocal8Bit(std::strerror(error)), copy.Path()));
    }
}

bool HasExtendedAttributes(int AFd) {
    return ::flistxattr(AFd, nullptr, 0) > 0;
}

} // namespace

void ReplaceFileContents(const QString& AFileName, QByteArrayView AData) {
    // The file itself, not a link to it: its folder holds the temporary files.
    char* resolved = ::realpath(QFile::encodeName(AFileName).constData(), nullptr);
    if (!resolved)
        Fail(AFileName, errno);
    const QByteArray real(resolved);
    std::free(resolved);
    struct stat old {};
    if (::stat(real.constData(), &old) != 0)
        Fail(AFileName, errno);
    if (!S_ISREG(old.st_mode))
        Fail(AFileName, QStringLiteral("not a regular file"));
    // Opening it for writing, without truncating, asks the system itself what this user may
    // do: modes, access lists and read-only mounts all count.
    const TFd file(::open(real.constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0 || ::fstat(file.Get(), &old) != 0)
        Fail(AFileName, errno);
    if (!S_ISREG(old.st_mode))
        Fail(AFileName, QStringLiteral("not a regular file"));
    const QString realName = QFile::decodeName(real);
    // A rename would split hard links and drop extended attributes (access lists among them).
    if (old.st_nlink == 1 && !HasExtendedAttributes(file.Get()) &&
        ReplaceByRename(realName, old, AData, AFileName))
        return;
    WriteInPlace(file.Get(), old, realName, AData, AFileName);
}

void WriteFileAtomically(const QString& AFileName, QByteArrayView AData, bool ASyncToDisk) {
    PutAtomically(AFileName, ASyncToDisk, true, [&](int AFd) { WriteAll(AFd, AData, AFileName); });
}

void WriteNewFileAtomically(const QString& AFileName, QByteArrayView AData, bool ASyncToDisk) {
    PutAtomically(AFileName, ASyncToDisk, false, [&](int AFd) { WriteAll(AFd, AData, AFileName); });
}

void CopyNewFileAtomically(const QString& AFileName, QByteArrayView AHead, const TReadFile& ASource,
                           qint64 AOffset, qint64 ALength) {
    PutAtomically(AFileName, false, false, [&](int AFd) {
        WriteAll(AFd, AHead, AFileName);
        CopyRange(ASource, AOffset, ALength, AFd, AFileName);
        // What was copied is what was read and checked only if the file is as it was then.
        ASource.CheckUnchanged();
    });
}

void RenameNoReplace(const QString& AFrom, const QString& ATo) {
    if (const int error = RenameWithoutReplacing(AFrom, ATo))
        throw EError(QStringLiteral("Cannot rename \"%1\" to \"%2\": %3")
                         .arg(AFrom, ATo, QString::fromLocal8Bit(std::strerror(error))));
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

namespace {

// A temporary file exists for a moment before its writer holds the lock on it; one written
// this lately may be such a file, and is left for a later run.
bool WrittenLately(const struct stat& AInfo) {
    constexpr time_t Lately = 10; // seconds
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return AInfo.st_mtim.tv_sec > now.tv_sec - Lately;
}

} // namespace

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
            WrittenLately(own) || ::flock(file.Get(), LOCK_EX | LOCK_NB) != 0)
            continue; // not a plain file, or a running writer may hold it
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
    if (AName.isEmpty() || AName == u"." || AName == u"..")
        return false;
    // A control character (a line break above all) would let the name end a line of an
    // argument file or a log and start another.
    for (const QChar c : AName)
        if (c == u'/' || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    return true;
}

} // namespace vantrel
