#include "jobs/U_StartChecks.h"

#include "catalog/U_CatalogLock.h"
#include "tools/U_Errors.h"
#include "tools/U_Text.h"

#include <QFileInfo>

namespace vantrel {

QString CheckCatalog(const QString& ACatalogFile) {
    if (ACatalogFile.isEmpty())
        return QStringLiteral("Please select a catalog.");
    if (!QFileInfo(ACatalogFile).isFile())
        return QStringLiteral("Catalog file not found!");
    try {
        CheckCatalogNotInUse(ACatalogFile);
    } catch (const EError& e) {
        return e.Message();
    }
    return {};
}

QString CheckDestination(const QString& ADestination) {
    return ADestination.isEmpty() ? QStringLiteral("Please select a destination folder.")
                                  : QString();
}

QString ExpandDestination(const QString& ADestination, const QString& ACatalogFile) {
    return ReplaceTextAscii(ADestination, QStringLiteral("%catalog%"),
                            QFileInfo(ACatalogFile).completeBaseName());
}

} // namespace vantrel
