#pragma once

#include <QString>

namespace vantrel {

class TSQLiteDatabase;

// Copies the catalog open in ACatalog to ABackupFile, unless that file exists already (then
// nothing is done and the result is false). The copy goes through SQLite's online backup, so
// it holds what the catalog holds, committed changes still in its write-ahead log included;
// it is written to a temporary file beside ABackupFile, gets the catalog file's access and
// modification times, and takes ABackupFile's name only once complete, never over a file
// that appeared meanwhile. Throws EError naming the backup and the reason.
bool BackupCatalog(const TSQLiteDatabase& ACatalog, const QString& ABackupFile);

} // namespace vantrel
