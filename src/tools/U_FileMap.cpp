#include "tools/U_FileMap.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrel {

namespace {

QString SystemText(int AErrno) {
    return QString::fromLocal8Bit(std::strerror(AErrno));
}

} // namespace

TFileMap::TFileMap(const QString& AFileName)
    : FFd(::open(QFile::encodeName(AFileName).constData(), O_RDONLY | O_CLOEXEC)) {
    // The destructor does not run when the constructor throws: close here on failure.
    const auto fail = [this, &AFileName](const char* AStep, const QString& AReason) {
        if (FFd >= 0)
            ::close(FFd);
        throw EMappingError(
            QStringLiteral("%1: \"%2\": %3").arg(QLatin1String(AStep), AFileName, AReason));
    };
    if (FFd < 0)
        fail("Failed to open file for mapping", SystemText(errno));
    struct stat info {};
    if (::fstat(FFd, &info) != 0)
        fail("Failed to create file mapping object", SystemText(errno));
    if (!S_ISREG(info.st_mode))
        fail("Failed to create file mapping object", QStringLiteral("Not a file"));
    if (info.st_size == 0)
        fail("Failed to create file mapping object", QStringLiteral("File is empty"));
    // Populated at once: every scan reads every page, and one bulk fault is cheaper than many.
    void* data = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ,
                        MAP_PRIVATE | MAP_POPULATE, FFd, 0);
    if (data == MAP_FAILED)
        fail("Failed to map view of file", SystemText(errno));
    FData = static_cast<const char*>(data);
    FSize = info.st_size;
}

TFileMap::TFileMap(TFileMap&& AOther) noexcept
    : FFd(std::exchange(AOther.FFd, -1)), FData(std::exchange(AOther.FData, nullptr)),
      FSize(std::exchange(AOther.FSize, 0)) {
}

TFileMap::~TFileMap() {
    if (FData)
        ::munmap(const_cast<char*>(FData), static_cast<size_t>(FSize));
    if (FFd >= 0)
        ::close(FFd);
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
