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

[[noreturn]] void Fail(const char* AStep, const QString& AFileName, const QString& AReason) {
    throw EMappingError(
        QStringLiteral("%1: \"%2\": %3").arg(QLatin1String(AStep), AFileName, AReason));
}

QString SystemText(int AErrno) {
    return QString::fromLocal8Bit(std::strerror(AErrno));
}

// Closes the descriptor on every path out of the constructor.
class TFd {
public:
    explicit TFd(int AFd) : FFd(AFd) {}
    ~TFd() {
        if (FFd >= 0)
            ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

} // namespace

TFileMap::TFileMap(const QString& AFileName) {
    const TFd fd(::open(QFile::encodeName(AFileName).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        Fail("Failed to open file for mapping", AFileName, SystemText(errno));
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0)
        Fail("Failed to create file mapping object", AFileName, SystemText(errno));
    if (!S_ISREG(info.st_mode))
        Fail("Failed to create file mapping object", AFileName, QStringLiteral("Not a file"));
    if (info.st_size == 0)
        Fail("Failed to create file mapping object", AFileName, QStringLiteral("File is empty"));
    void* data =
        ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd.Get(), 0);
    if (data == MAP_FAILED)
        Fail("Failed to map view of file", AFileName, SystemText(errno));
    FData = static_cast<const char*>(data);
    FSize = info.st_size;
}

TFileMap::TFileMap(TFileMap&& AOther) noexcept
    : FData(std::exchange(AOther.FData, nullptr)), FSize(std::exchange(AOther.FSize, 0)) {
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

TFileMap::~TFileMap() {
    if (FData)
        ::munmap(const_cast<char*>(FData), static_cast<size_t>(FSize));
}

} // namespace vantrel
