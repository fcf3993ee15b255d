/*
 * Reads a file's access and modification times with stat and sets them again with utimensat, so a
 * rewritten file keeps its old times.
 */
#include "tools/U_FileTimes.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

namespace vantrel {

TFileTimes ReadFileCreationTime(const QString& AFileName) {
    struct stat status {};
    if (AFileName.isEmpty() || ::stat(QFile::encodeName(AFileName).constData(), &status) != 0)
        return {};
    return {true, status.st_atim, status.st_mtim};
}

bool WriteFileCreationTime(const QString& AFileName, const TFileTimes& ATimes) {
    if (!ATimes.Valid)
        return true;
    // utimensat takes access first, then modification, in this order.
    const timespec times[2] = {ATimes.Access, ATimes.Modification};
    return ::utimensat(AT_FDCWD, QFile::encodeName(AFileName).constData(), times, 0) == 0;
}

} // namespace vantrel
