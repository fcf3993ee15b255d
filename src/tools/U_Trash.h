#pragma once

#include <QString>

namespace vantrel {

// Moves AFileName into the freedesktop trash of its volume, with its .trashinfo, as file
// managers do, and returns the path it has there. The home trash folders are created first
// when they are missing; a place the move reports outside a trash folder is undone. Throws
// EError naming the file and the reason; the file then stays where it was.
QString RecycleFile(const QString& AFileName);

} // namespace vantrel
