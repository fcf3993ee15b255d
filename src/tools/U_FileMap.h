#pragma once

#include "tools/U_Errors.h"

#include <QByteArrayView>
#include <QString>

#include <vector>

namespace vantrel {

// A failure to map a file; the message reads "<step>: <reason>".
class EMappingError : public EError {
public:
    using EError::EError;
};

// A whole file mapped read-only into memory, for scans at memory speed. 64-bit sizes.
class TFileMap {
public:
    // Throws EMappingError: "Failed to open file for mapping", "Failed to create file mapping
    // object" (this includes an empty file) or "Failed to map view of file", each followed by
    // ": " and the file with the system's reason.
    explicit TFileMap(const QString& AFileName);
    ~TFileMap();
    TFileMap(TFileMap&& AOther) noexcept;
    TFileMap& operator=(TFileMap&&) = delete;
    TFileMap(const TFileMap&) = delete;
    TFileMap& operator=(const TFileMap&) = delete;

    QByteArrayView Bytes() const { return {FData, FSize}; }
    qint64 Size() const { return FSize; }
    // The open file behind the map, for copies the kernel can make without a detour.
    int Handle() const { return FFd; }

private:
    int FFd = -1;
    const char* FData = nullptr;
    qint64 FSize = 0;
};

using TOffsetArray = std::vector<qint64>;

// Offsets of every occurrence of APattern in AData, increasing; a match resumes the scan
// after its last byte, so occurrences never overlap.
TOffsetArray FindPattern(QByteArrayView AData, QByteArrayView APattern);

} // namespace vantrel
