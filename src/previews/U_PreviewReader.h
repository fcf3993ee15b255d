#pragma once

#include "tools/U_FileMap.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace vantrel {

// The twelve fixed bytes that open every section of a Lightroom preview cache file (.lrprev):
// "AgHg", header length 32, 1, 0, and the upper half of a 64-bit big-endian data length.
inline constexpr char PreviewSectionSignature[12] = {'A', 'g', 'H', 'g', 0, 0x20, 1, 0, 0, 0, 0, 0};
inline constexpr qint64 PreviewSectionHeaderSize = 32;

struct TPreviewSection {
    qint64 DataOffset = 0;
    qint64 DataLength = 0;
};

// The section with the largest data among those whose length field fits the file size; the
// earliest wins a tie and an empty section is never chosen. None when no section qualifies.
std::optional<TPreviewSection> LargestPreviewSection(QByteArrayView AFile,
                                                     const TOffsetArray& ASignatures);

// Copies the data of the largest section of APreviewFile into ADestFile, written under a
// temporary name and renamed when complete. The whole file is read once into memory and
// scanned there. Returns false, creating nothing, when the file holds no section signature.
// Throws EMappingError when the file cannot be read for the scan (missing, not a regular
// file, empty), EFileChanged when another program changed it while it was read (nothing is
// written then), and EError when sections are there but none can be copied.
bool ExtractLargestPreview(const QString& APreviewFile, const QString& ADestFile);

} // namespace vantrel
