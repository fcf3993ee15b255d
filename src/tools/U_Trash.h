#pragma once

#include <QString>

namespace vantrel {

// Renames AFrom to ATo on the same file system, never over an existing file, even one that
// appears meanwhile. Throws EError naming both files and the reason.
void RenameNoReplace(const QString& AFrom, const QString& ATo);

// Moves AFileName into the freedesktop trash of its volume, with its .trashinfo, as file
// managers do, and returns the path it has there. The home trash folders are created first
// when they are missing; a place the move reports outside a trash folder is undone. Throws
// EError naming the file and the reason; the file then stays where it was.
QString RecycleFile(const QString& AFileName);

} // namespace vantrel
