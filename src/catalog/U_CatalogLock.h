#pragma once

#include <QString>

namespace vantrel {

// What a job is going to do with a catalog.
enum class ECatalogAccess { caRead, caWrite };

// Whether the job can have the catalog. Throws EError "Cannot open file \"<catalog>\". <reason>"
// when Lightroom's lock file "<catalog>.lock" lies beside it, another program holds an SQLite
// lock on it, the file is no Lightroom catalog (not an SQLite database, or one without the
// table AgLibraryFile), or, for caWrite, the catalog or its folder (where SQLite keeps its
// journal and the backup goes) cannot be written.
// caWrite takes an exclusive lock for a moment; caRead opens the catalog read-only and leaves
// its folder as it found it, so catalogs on read-only media pass.
void CheckCatalogAccess(const QString& ACatalogFile, ECatalogAccess AAccess);

} // namespace vantrel
