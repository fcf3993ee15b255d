#pragma once

#include "catalog/U_CatalogLock.h"

#include <QString>

namespace vantrel {

// The checks made before a job starts, shared by the window and the command line. Each
// returns the message to show, or an empty text when the input is fine.

// A catalog is named, exists, is a Lightroom catalog that no other program holds open, and
// the job can do with it what it is going to (CheckCatalogAccess; the strictest by default).
// A job that passes with a lock file beside the catalog logs LockFileWarning.
QString CheckCatalog(const QString& ACatalogFile, ECatalogAccess AAccess = ECatalogAccess::caWrite,
                     const TLockFileRule& ALockFileRule = {});
// The destination of Extract Previews is named.
QString CheckDestination(const QString& ADestination);

// The folder of Ratings to Sidecar is named and exists, and at least one format is chosen;
// a ticked custom format needs its extensions.
QString CheckImageFolder(const QString& AFolder);
QString CheckSourceFormats(bool ARaw, bool AJpeg, bool ATiff, bool ACustom,
                           const QString& ACustomExtensions);

// The ratings to convert ("0,3,4") name at least one rating.
QString CheckRatingsSelected(const QString& ARatings);

// Every "%catalog%", in any mix of case, becomes the catalog's file name without folder and
// extension: "E:/Previews/%catalog%" with "D:/Photos/Family.lrcat" gives "E:/Previews/Family".
QString ExpandDestination(const QString& ADestination, const QString& ACatalogFile);

} // namespace vantrel
