#pragma once

#include <QString>

namespace vantrel {

// Whether another program holds the catalog open, as Lightroom does while it shows it: its
// lock file "<catalog>.lock" lies beside it, or SQLite cannot take an exclusive lock. Throws
// EError naming the file and the reason. Changes nothing in the catalog.
void CheckCatalogNotInUse(const QString& ACatalogFile);

} // namespace vantrel
