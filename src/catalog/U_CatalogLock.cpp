#include "catalog/U_CatalogLock.h"

#include "catalog/U_SQLite.h"
#include "tools/U_Errors.h"
#include "tools/U_Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

// The table every job reads; a database without it is no catalog of Lightroom's.
const char* const FilesTable = "AgLibraryFile";

struct TCloseDatabase {
    void operator()(sqlite3* ADatabase) const { sqlite3_close_v2(ADatabase); }
};

struct TFinalize {
    void operator()(sqlite3_stmt* AStatement) const { sqlite3_finalize(AStatement); }
};

[[noreturn]] void Fail(const QString& ACatalogFile, const QString& AReason) {
    throw EError(QStringLiteral("Cannot open file \"%1\". %2").arg(ACatalogFile, AReason));
}

// Only a lock is "in use"; a file SQLite cannot read as a database is named for what it is.
[[noreturn]] void FailWithCode(const QString& ACatalogFile, int ACode, const QString& AMessage) {
    switch (ACode & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        Fail(ACatalogFile,
             QStringLiteral("The catalog is in use by another program (%1).").arg(AMessage));
    case SQLITE_NOTADB:
        Fail(ACatalogFile,
             QStringLiteral("The file is not a Lightroom catalog: %1.").arg(AMessage));
    case SQLITE_READONLY:
        Fail(ACatalogFile, QStringLiteral("The catalog cannot be written: %1.").arg(AMessage));
    default:
        Fail(ACatalogFile, QStringLiteral("The catalog cannot be read: %1.").arg(AMessage));
    }
}

QString SystemReason(int AErrno) {
    return QString::fromLocal8Bit(std::strerror(AErrno));
}

// SQLite's result code of looking for the table; AFound tells whether it is there.
int FindTable(sqlite3* ADatabase, const char* ATable, bool& AFound) {
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(ADatabase,
                                "SELECT 1 FROM sqlite_master WHERE type = 'table' AND "
                                "name = ?1 COLLATE NOCASE",
                                -1, &raw, nullptr);
    const std::unique_ptr<sqlite3_stmt, TFinalize> statement(raw);
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_bind_text(raw, 1, ATable, -1, SQLITE_STATIC);
    rc = sqlite3_step(raw);
    AFound = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

[[noreturn]] void FailNoTable(const QString& ACatalogFile) {
    Fail(ACatalogFile, QStringLiteral("The file is not a Lightroom catalog: it has no table %1.")
                           .arg(QLatin1String(FilesTable)));
}

// Write permission as the running user has it (a read-only mount refuses even root).
int WriteAccessError(const QString& APath) {
    return ::faccessat(AT_FDCWD, QFile::encodeName(APath).constData(), W_OK, AT_EACCESS) == 0
               ? 0
               : errno;
}

// The catalog itself and the folder where SQLite puts its journal and the job its backup:
// beside the link as given and beside the file it points to.
void CheckWritableOnDisk(const QString& ACatalogFile) {
    if (const int error = WriteAccessError(ACatalogFile))
        Fail(ACatalogFile,
             QStringLiteral("The catalog cannot be written: %1.").arg(SystemReason(error)));
    const QFileInfo given(ACatalogFile);
    QStringList folders = {given.absolutePath()};
    if (const QString real = given.canonicalFilePath(); !real.isEmpty())
        if (const QString folder = QFileInfo(real).absolutePath(); folder != folders.first())
            folders << folder;
    for (const QString& folder : folders)
        if (const int error = WriteAccessError(folder))
            Fail(ACatalogFile, QStringLiteral("The catalog cannot be written: its folder \"%1\" "
                                              "cannot be written (%2).")
                                   .arg(QDir::toNativeSeparators(folder), SystemReason(error)));
}

void CheckForWriting(const QString& ACatalogFile) {
    CheckWritableOnDisk(ACatalogFile);
    const QFileInfo info(ACatalogFile);
    sqlite3* raw = nullptr;
    const int opened = sqlite3_open_v2(QFile::encodeName(info.absoluteFilePath()).constData(), &raw,
                                       SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, TCloseDatabase> database(raw);
    if (opened != SQLITE_OK)
        FailWithCode(ACatalogFile, opened,
                     QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)));
    // SQLite falls back to reading silently when it cannot write the file.
    if (sqlite3_db_readonly(raw, "main") == 1)
        Fail(ACatalogFile, QStringLiteral("The catalog cannot be written: SQLite can open it "
                                          "only for reading."));
    // A -wal that was there stays as it was: closing must not fold it into the catalog.
    // One this check made is removed again by SQLite's own close.
    const QString real = info.canonicalFilePath();
    if (QFileInfo::exists((real.isEmpty() ? info.absoluteFilePath() : real) +
                          QStringLiteral("-wal")))
        sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
        FailWithCode(ACatalogFile, sqlite3_errcode(raw), QString::fromUtf8(sqlite3_errmsg(raw)));
    bool found = false;
    const int looked = FindTable(raw, FilesTable, found);
    const QString message = QString::fromUtf8(sqlite3_errmsg(raw));
    sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
    if (looked != SQLITE_OK)
        FailWithCode(ACatalogFile, looked, message);
    if (!found)
        FailNoTable(ACatalogFile);
}

// Whether the catalog has the table, read as AMode reads it.
bool HasFilesTable(const QString& ACatalogFile, EOpenMode AMode) {
    const TSQLiteDatabase database(ACatalogFile, AMode);
    bool found = false;
    if (const int looked = FindTable(database.Handle(), FilesTable, found); looked != SQLITE_OK)
        FailWithCode(ACatalogFile, looked, QString::fromUtf8(sqlite3_errmsg(database.Handle())));
    return found;
}

// The read-only connection of the jobs: nothing is created or locked beyond SQLite's shared
// lock, so another program's exclusive lock on a rollback-journal catalog still shows. A WAL
// catalog is first looked at as its main file holds it, which copies nothing; only one whose
// tables are still all in its -wal is read whole.
void CheckForReading(const QString& ACatalogFile) {
    try {
        if (!HasFilesTable(ACatalogFile, EOpenMode::omReadMainFile) &&
            !HasFilesTable(ACatalogFile, EOpenMode::omReadOnly))
            FailNoTable(ACatalogFile);
    } catch (const ESQLiteException& e) {
        const int code = e.Code() & 0xff;
        const bool plain = code == SQLITE_NOTADB || code == SQLITE_BUSY || code == SQLITE_LOCKED;
        FailWithCode(ACatalogFile, e.Code(),
                     plain ? QString::fromUtf8(sqlite3_errstr(e.Code())) : e.Message());
    }
}

// SQLite's lock bytes in a database file: the pending and reserved bytes and the shared range.
constexpr off_t PendingByte = 0x40000000;
constexpr off_t LockBytes = 2 + 510;

// A lock file holds a program path and a process id; anything longer is not read.
constexpr qint64 MaxLockFileBytes = 4096;
constexpr int MaxLockFileLines = 4;
constexpr int MaxLockFileLine = 300;

QString LockFileOf(const QString& ACatalogFile) {
    return ACatalogFile + QStringLiteral(".lock");
}

// Lightroom on Windows writes the lock file in the machine's code page, on macOS in UTF-8.
QString DecodeLockFile(QByteArray ABytes) {
    if (ABytes.startsWith("\xEF\xBB\xBF"))
        ABytes.remove(0, 3);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(ABytes);
    return utf8.hasError() ? QString::fromLatin1(ABytes) : text;
}

// What the lock file says, for a message: "it names \"C:\...\Lightroom.exe\" and process 12345".
QString DescribeLockFile(const QString& ALockFile) {
    if (!QFileInfo(ALockFile).isFile()) // a FIFO would block the read
        return QStringLiteral("it is not a regular file");
    QFile file(ALockFile);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("it cannot be read: %1").arg(file.errorString());
    static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]+"));
    QStringList lines;
    for (const QString& line : DecodeLockFile(file.read(MaxLockFileBytes)).split(lineBreaks)) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && lines.size() < MaxLockFileLines)
            lines << Printable(trimmed.size() > MaxLockFileLine
                                   ? trimmed.left(MaxLockFileLine) + QStringLiteral("...")
                                   : trimmed);
    }
    if (lines.isEmpty())
        return QStringLiteral("it is empty");
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (lines.size() == 2 && digits.match(lines.at(1)).hasMatch())
        return QStringLiteral("it names \"%1\" and process %2").arg(lines.at(0), lines.at(1));
    return QStringLiteral("it holds \"%1\"").arg(lines.join(QStringLiteral("\", \"")));
}

} // namespace

bool HeldByAnotherProcess(const QString& AFileName) {
    // Closing the probe drops every POSIX lock this process holds on the file, so it is only
    // called while this process has no connection to it.
    const int fd =
        ::open(QFile::encodeName(AFileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = PendingByte;
    lock.l_len = LockBytes;
    const bool held = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

QString LockFileWarning(const QString& ACatalogFile) {
    const QString lockFile = LockFileOf(ACatalogFile);
    if (!QFileInfo::exists(lockFile))
        return {};
    return QStringLiteral("Warning: Lightroom's lock file \"%1\" lies beside the catalog (%2), "
                          "but no program on this computer has the catalog open; going on as "
                          "with a copied catalog.")
        .arg(lockFile, DescribeLockFile(lockFile));
}

void CheckCatalogAccess(const QString& ACatalogFile, ECatalogAccess AAccess,
                        const TLockFileRule& ARule) {
    // A lock file alone may have come along with a copy; Lightroom running here also holds
    // the catalog's SQLite lock.
    const QString lockFile = LockFileOf(ACatalogFile);
    if (QFileInfo::exists(lockFile)) {
        if (HeldByAnotherProcess(ACatalogFile))
            Fail(ACatalogFile, QStringLiteral("The catalog is in use by Lightroom (its lock file "
                                              "\"%1\" exists).")
                                   .arg(lockFile));
        if (AAccess == ECatalogAccess::caWrite && !ARule.Ignore)
            Fail(
                ACatalogFile,
                QStringLiteral("The catalog is in use by Lightroom (its lock file \"%1\" exists; "
                               "%2). If Lightroom is not running (a catalog copied while "
                               "Lightroom had it open brings its lock file along), %3.")
                    .arg(
                        lockFile, DescribeLockFile(lockFile),
                        ARule.HowToIgnore.isEmpty()
                            ? QStringLiteral("delete the lock file and start again")
                            : QStringLiteral("delete the lock file or %1").arg(ARule.HowToIgnore)));
    }
    if (AAccess == ECatalogAccess::caWrite)
        CheckForWriting(ACatalogFile);
    else
        CheckForReading(ACatalogFile);
}

} // namespace vantrel
