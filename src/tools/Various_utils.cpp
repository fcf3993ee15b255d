#include "Various_utils.h"

#include <QFileInfo>
#include <QLocale>

namespace vantrel {

namespace {

QString FormatNumber(double AValue, int ADecimals, const char* AUnit) {
    return QStringLiteral("%1 %2").arg(QLocale().toString(AValue, 'f', ADecimals),
                                       QLatin1String(AUnit));
}

QString FormatWhole(double AValue, const char* AUnit) {
    return QStringLiteral("%1 %2").arg(static_cast<quint64>(AValue)).arg(QLatin1String(AUnit));
}

} // namespace

QString FormatByteSize(int ADecimals, qint64 ABytes) {
    if (ABytes < 1024)
        return QStringLiteral("%1 bytes").arg(ABytes);
    double v = ABytes / 1024.0;
    for (const char* unit : {"KB", "MB", "GB"}) {
        if (v < 1000)
            return FormatNumber(v, ADecimals, unit);
        if (v < 1024)
            return FormatWhole(v, unit);
        v /= 1024;
    }
    return v < 1000 ? FormatNumber(v, ADecimals, "TB") : FormatWhole(v, "TB");
}

qint64 FileSizeOf(const QString& APath) {
    const QFileInfo info(APath);
    return info.isFile() && info.isReadable() ? info.size() : 0;
}

QString GetFileVersionString() {
    return QStringLiteral(VANTREL_VERSION);
}

QString ApplicationTitle() {
    return QStringLiteral("Vantrel");
}

QString ProgramFolder() {
    // Read once: a program replaced while it runs (a rebuild, a package upgrade) has no
    // path any more, and its helpers beside it must still be found.
    static const QString folder =
        QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
    return folder;
}

} // namespace vantrel
