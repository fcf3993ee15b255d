/*
 * Opens a user's regular file for reading without blocking on a pipe or device, reads it with
 * pread at absolute offsets, and detects a file changed during the read by comparing its size and
 * times with those fstat gave at open. The constructor checks the name with stat, opens
 * non-blocking, checks the descriptor again and then clears O_NONBLOCK; ReadAll and ReadWholeFile
 * build on ReadAt and CheckUnchanged. A test hook, kept under a mutex, is called after each
 * successful open.
 */
#include "tools/U_ReadFile.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace vantrel {

namespace {

QString SystemText(int AErrno) {
    return QString::fromLocal8Bit(std::strerror(AErrno));
}

QString KindOf(mode_t AMode) {
    if (S_ISDIR(AMode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(AMode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(AMode))
        return QStringLiteral("a socket");
    if (S_ISCHR(AMode))
        return QStringLiteral("a character device");
    if (S_ISBLK(AMode))
        return QStringLiteral("a block device");
    return QStringLiteral("not a file");
}

[[noreturn]] void FailNotRegular(const QString& AFileName, mode_t AMode) {
    throw EOpenError(AFileName, QStringLiteral("Not a regular file (%1)").arg(KindOf(AMode)), true);
}

bool SameTime(const timespec& A, const timespec& B) {
    return A.tv_sec == B.tv_sec && A.tv_nsec == B.tv_nsec;
}

// HookSet lets CallHook skip the mutex while no hook is set; it is stored under the lock, with
// release and acquire ordering.
std::atomic<bool> HookSet{false};
std::mutex HookMutex;
std::function<void(const QString&)> Hook;

void CallHook(const QString& AFileName) {
    if (!HookSet.load(std::memory_order_acquire))
        return;
    // The hook is copied under the lock and called outside it, so a running hook may itself call
    // SetOpenedForReadingHook without waiting on the mutex.
    std::function<void(const QString&)> hook;
    {
        const std::lock_guard lock(HookMutex);
        hook = Hook;
    }
    if (hook)
        hook(AFileName);
}

} // namespace

// ANotRegular only picks the message; AReason is kept for Reason() in both cases.
EOpenError::EOpenError(const QString& AFileName, const QString& AReason, bool ANotRegular)
    : EError(ANotRegular ? QStringLiteral("\"%1\" is not a regular file").arg(AFileName)
                         : QStringLiteral("Cannot open \"%1\": %2").arg(AFileName, AReason)),
      FReason(AReason), FNotRegular(ANotRegular) {
}

EFileChanged::EFileChanged(const QString& AFileName)
    : EError(QStringLiteral("\"%1\" changed while it was read").arg(AFileName)) {
}

TReadFile::TReadFile(const QString& AFileName) : FFileName(AFileName) {
    const QByteArray name = QFile::encodeName(AFileName);
    // A device is not even opened (opening some has effects); a pipe that takes the file's
    // place meanwhile opens at once without blocking and is refused below.
    struct stat info {};
    if (::stat(name.constData(), &info) != 0)
        throw EOpenError(AFileName, SystemText(errno), false);
    if (!S_ISREG(info.st_mode))
        FailNotRegular(AFileName, info.st_mode);
    FFd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (FFd < 0)
        throw EOpenError(AFileName, SystemText(errno), false);
    // The destructor does not run when the constructor throws.
    const auto fail = [this](auto AThrow) {
        ::close(FFd);
        FFd = -1;
        AThrow();
    };
    // The name may lead to another file now than at the stat above, so the opened descriptor is
    // checked again; FInfo is the baseline CheckUnchanged compares with.
    if (::fstat(FFd, &FInfo) != 0) {
        // errno is saved before fail closes the descriptor, since close may change it.
        const int error = errno;
        fail([&] { throw EOpenError(AFileName, SystemText(error), false); });
    }
    if (!S_ISREG(FInfo.st_mode))
        fail([&] { FailNotRegular(AFileName, FInfo.st_mode); });
    // Cleared so that later preads wait for data as ordinary reads do.
    const int flags = ::fcntl(FFd, F_GETFL);
    if (flags < 0 || ::fcntl(FFd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        fail([&] { throw EOpenError(AFileName, SystemText(error), false); });
    }
    // Runs only once every check has passed and the file is open.
    CallHook(AFileName);
}

TReadFile::TReadFile(TReadFile&& AOther) noexcept
    : FFileName(std::move(AOther.FFileName)), FFd(std::exchange(AOther.FFd, -1)),
      FInfo(AOther.FInfo) {
}

TReadFile::~TReadFile() {
    if (FFd >= 0)
        ::close(FFd);
}

// pread may return fewer bytes than asked, so it loops; EINTR retries and 0 ends the file.
// Example: a 10-byte file read from offset 4 with ASize 8 returns 6.
qint64 TReadFile::ReadAt(qint64 AOffset, char* ABuffer, qint64 ASize) const {
    qint64 done = 0;
    while (done < ASize) {
        const ssize_t count =
            ::pread(FFd, ABuffer + done, size_t(ASize - done), off_t(AOffset + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw EError(
                QStringLiteral("Cannot read \"%1\": %2").arg(FFileName, SystemText(errno)));
        if (count == 0)
            break;
        done += count;
    }
    return done;
}

void TReadFile::ReadAll(QByteArray& ABuffer) const {
    // A short read means the file shrank after opening; a file that grew is caught by
    // CheckUnchanged through its size.
    ABuffer.resize(qsizetype(Size()));
    if (ReadAt(0, ABuffer.data(), Size()) != Size())
        throw EFileChanged(FFileName);
    CheckUnchanged();
}

void TReadFile::CheckUnchanged() const {
    struct stat now {};
    if (::fstat(FFd, &now) != 0)
        throw EError(QStringLiteral("Cannot read \"%1\": %2").arg(FFileName, SystemText(errno)));
    // Times are compared to the nanosecond, so a rewrite that keeps the size still shows in mtime
    // or ctime.
    if (now.st_size != FInfo.st_size || !SameTime(now.st_mtim, FInfo.st_mtim) ||
        !SameTime(now.st_ctim, FInfo.st_ctim))
        throw EFileChanged(FFileName);
}

int TReadFile::Release() {
    // FFd becomes -1, so the destructor closes nothing.
    return std::exchange(FFd, -1);
}

QByteArray ReadWholeFile(const QString& AFileName) {
    const TReadFile file(AFileName);
    QByteArray bytes;
    file.ReadAll(bytes);
    return bytes;
}

void SetOpenedForReadingHook(std::function<void(const QString&)> AHook) {
    const std::lock_guard lock(HookMutex);
    Hook = std::move(AHook);
    // An empty function clears HookSet, and CallHook then returns without locking.
    HookSet.store(bool(Hook), std::memory_order_release);
}

} // namespace vantrel
