#include "catalog/U_CatalogLock.h"

#include "catalog/U_SQLite.h"
#include "tools/U_Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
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

// The read-only connection of the jobs: nothing is created or locked beyond SQLite's shared
// lock, so another program's exclusive lock on a rollback-journal catalog still shows.
void CheckForReading(const QString& ACatalogFile) {
    try {
        const TSQLiteDatabase database(ACatalogFile, EOpenMode::omReadOnly);
        bool found = false;
        if (const int looked = FindTable(database.Handle(), FilesTable, found); looked != SQLITE_OK)
            FailWithCode(ACatalogFile, looked,
                         QString::fromUtf8(sqlite3_errmsg(database.Handle())));
        if (!found)
            FailNoTable(ACatalogFile);
    } catch (const ESQLiteException& e) {
        const int code = e.Code() & 0xff;
        const bool plain = code == SQLITE_NOTADB || code == SQLITE_BUSY || code == SQLITE_LOCKED;
        FailWithCode(ACatalogFile, e.Code(),
                     plain ? QString::fromUtf8(sqlite3_errstr(e.Code())) : e.Message());
    }
}

} // namespace

void CheckCatalogAccess(const QString& ACatalogFile, ECatalogAccess AAccess) {
    const QString lockFile = ACatalogFile + QStringLiteral(".lock");
    if (QFileInfo::exists(lockFile))
        Fail(ACatalogFile, QStringLiteral("The catalog is in use by Lightroom (its lock file "
                                          "\"%1\" exists).")
                               .arg(lockFile));
    if (AAccess == ECatalogAccess::caWrite)
        CheckForWriting(ACatalogFile);
    else
        CheckForReading(ACatalogFile);
}

} // namespace vantrel
