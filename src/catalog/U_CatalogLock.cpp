#include "catalog/U_CatalogLock.h"

#include "tools/U_Errors.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <memory>

namespace vantrel {

namespace {

struct TCloseDatabase {
    void operator()(sqlite3* ADatabase) const { sqlite3_close_v2(ADatabase); }
};

[[noreturn]] void Fail(const QString& ACatalogFile, const QString& AReason) {
    throw EError(QStringLiteral("Cannot open file \"%1\". %2").arg(ACatalogFile, AReason));
}

} // namespace

void CheckCatalogNotInUse(const QString& ACatalogFile) {
    const QString lockFile = ACatalogFile + QStringLiteral(".lock");
    if (QFileInfo::exists(lockFile))
        Fail(ACatalogFile, QStringLiteral("The catalog is in use by Lightroom (its lock file "
                                          "\"%1\" exists).")
                               .arg(lockFile));

    sqlite3* raw = nullptr;
    const int opened =
        sqlite3_open_v2(ACatalogFile.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, TCloseDatabase> database(raw);
    if (opened != SQLITE_OK)
        Fail(ACatalogFile, QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(opened)));
    // Closing must not checkpoint a WAL catalog: the check leaves the file as it found it.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (sqlite3_exec(raw, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
        Fail(ACatalogFile, QStringLiteral("The catalog is in use by another program (%1).")
                               .arg(QString::fromUtf8(sqlite3_errmsg(raw))));
    sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
}

} // namespace vantrel
