#include "tools/U_FileMap.h"

#include <cstring>

namespace vantrel {

namespace {

[[noreturn]] void Fail(const char* AStep, const QString& AFileName, const QString& AReason) {
    throw EMappingError(
        QStringLiteral("%1: \"%2\": %3").arg(QLatin1String(AStep), AFileName, AReason));
}

} // namespace

TReadFile OpenForScan(const QString& AFileName) {
    try {
        TReadFile file(AFileName);
        if (file.Size() == 0)
            Fail("Failed to create file mapping object", AFileName,
                 QStringLiteral("File is empty"));
        return file;
    } catch (const EOpenError& e) {
        Fail("Failed to open file for mapping", AFileName, e.Reason());
    }
}

TOffsetArray FindPattern(QByteArrayView AData, QByteArrayView APattern) {
    TOffsetArray offsets;
    if (APattern.isEmpty())
        return offsets;
    const char* const begin = AData.data();
    const char* const end = begin + AData.size();
    for (const char* p = begin; end - p >= APattern.size();) {
        const void* hit = ::memmem(p, static_cast<size_t>(end - p), APattern.data(),
                                   static_cast<size_t>(APattern.size()));
        if (!hit)
            break;
        const auto* match = static_cast<const char*>(hit);
        offsets.push_back(match - begin);
        p = match + APattern.size();
    }
    return offsets;
}

} // namespace vantrel
