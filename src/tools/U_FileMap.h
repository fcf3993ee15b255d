#pragma once

#include "tools/U_Errors.h"
#include "tools/U_ReadFile.h"

#include <QByteArrayView>
#include <QString>

#include <vector>

namespace vantrel {

// A file that a whole-file scan cannot read; the message reads "<step>: <reason>".
class EMappingError : public EError {
public:
    using EError::EError;
};

// AFileName opened for a scan of its whole content. Throws EMappingError: "Failed to open
// file for mapping" (the file cannot be opened, or is not a regular file) or "Failed to
// create file mapping object" (an empty file), each followed by the file and the reason.
TReadFile OpenForScan(const QString& AFileName);

using TOffsetArray = std::vector<qint64>;

// Offsets of every occurrence of APattern in AData, increasing; a match resumes the scan
// after its last byte, so occurrences never overlap.
TOffsetArray FindPattern(QByteArrayView AData, QByteArrayView APattern);

} // namespace vantrel
