/*
 * Checks what the user entered before a job starts. Each function returns the first problem it
 * finds as a message, so a caller can show it and stop. Within a function the checks run in a
 * fixed order: the name is given, then it exists, then deeper tests.
 */
#include "jobs/U_StartChecks.h"

#include "catalog/U_CatalogLock.h"
#include "tools/U_Errors.h"
#include "tools/U_Text.h"

#include <QFileInfo>

namespace vantrel {

QString CheckCatalog(const QString& ACatalogFile, ECatalogAccess AAccess,
                     const TLockFileRule& ALockFileRule) {
    if (ACatalogFile.isEmpty())
        return QStringLiteral("Please select a catalog.");
    if (!QFileInfo(ACatalogFile).isFile())
        return QStringLiteral("Catalog file not found!");
    // Only EError becomes a message; any other exception from the access check reaches the caller.
    try {
        CheckCatalogAccess(ACatalogFile, AAccess, ALockFileRule);
    } catch (const EError& e) {
        return e.Message();
    }
    return {};
}

QString CheckDestination(const QString& ADestination) {
    return ADestination.isEmpty() ? QStringLiteral("Please select a destination folder.")
                                  : QString();
}

QString CheckImageFolder(const QString& AFolder) {
    if (AFolder.isEmpty())
        return QStringLiteral("Please select a folder with images.");
    if (!QFileInfo(AFolder).isDir())
        return QStringLiteral("Selected folder does not exist.");
    return {};
}

QString CheckSourceFormats(bool ARaw, bool AJpeg, bool ATiff, bool ACustom,
                           const QString& ACustomExtensions) {
    if (!ARaw && !AJpeg && !ATiff && !ACustom)
        return QStringLiteral("Please select at least one file format.");
    if (ACustom && ACustomExtensions.isEmpty())
        return QStringLiteral("Please enter custom file extensions separated by comma.\r\n"
                              "Example: .cr2, .jpg, .tiff");
    return {};
}

QString CheckRatingsSelected(const QString& ARatings) {
    // Trimming makes a text of only spaces count as no rating selected.
    return ARatings.trimmed().isEmpty() ? QStringLiteral("Select at least one rating to convert.")
                                        : QString();
}

QString ExpandDestination(const QString& ADestination, const QString& ACatalogFile) {
    // completeBaseName drops only the last extension, so "Family.v2.lrcat" gives "Family.v2".
    return ReplaceTextAscii(ADestination, QStringLiteral("%catalog%"),
                            QFileInfo(ACatalogFile).completeBaseName());
}

} // namespace vantrel
