#pragma once

#include <QString>

namespace vantrel {

// What a job is going to do with a catalog.
enum class ECatalogAccess { caRead, caWrite };

// What a writing job does with Lightroom's lock file "<catalog>.lock" when no program of this
// computer holds the catalog open: a catalog copied while Lightroom had it open brings it along.
struct TLockFileRule {
    bool Ignore = false;      // go on: the user says Lightroom is not running
    QString HowToIgnore = {}; // how the user says so, e.g. "run again with --ignore-lock-file"
};

// Whether the job can have the catalog. Throws EError "Cannot open file \"<catalog>\". <reason>"
// when Lightroom's lock file "<catalog>.lock" lies beside it and another process holds an
// SQLite lock on the catalog (or, for caWrite, unless ARule ignores it, whenever the lock file
// is there), another program holds an SQLite lock on it, the file is no Lightroom catalog (not
// an SQLite database, or one without the table AgLibraryFile), or, for caWrite, the catalog or
// its folder (where SQLite keeps its journal and the backup goes) cannot be written.
// caWrite takes an exclusive lock for a moment; caRead opens the catalog read-only and leaves
// its folder as it found it, so catalogs on read-only media pass.
void CheckCatalogAccess(const QString& ACatalogFile, ECatalogAccess AAccess,
                        const TLockFileRule& ARule = {});

// The warning a job logs when it goes on past a lock file no process backs; empty when the
// catalog has no lock file.
QString LockFileWarning(const QString& ACatalogFile);

// Whether another process of this computer holds an SQLite lock on the file: a connection in
// WAL mode holds one as long as it is open, Lightroom's exclusive one while it runs. Locks of
// this process do not show, and it must hold none on the file (the probe's close would drop
// them).
bool HeldByAnotherProcess(const QString& AFileName);

} // namespace vantrel
