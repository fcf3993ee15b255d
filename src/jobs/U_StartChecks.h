#pragma once

#include <QString>

namespace vantrel {

// The checks made before a job starts, shared by the window and the command line. Each
// returns the message to show, or an empty text when the input is fine.

// A catalog is named, exists, and no other program holds it open.
QString CheckCatalog(const QString& ACatalogFile);
// The destination of Extract Previews is named.
QString CheckDestination(const QString& ADestination);

// Every "%catalog%", in any mix of case, becomes the catalog's file name without folder and
// extension: "E:/Previews/%catalog%" with "D:/Photos/Family.lrcat" gives "E:/Previews/Family".
QString ExpandDestination(const QString& ADestination, const QString& ACatalogFile);

} // namespace vantrel
