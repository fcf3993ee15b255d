#pragma once

#include "tools/U_FileMap.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>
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

// Every non-empty section whose data lies wholly inside AFile, in file order.
std::vector<TPreviewSection> WholePreviewSections(QByteArrayView AFile,
                                                  const TOffsetArray& ASignatures);

// What the markers of a JPEG stream say about it: its pixel size from the frame header, and
// whether the stream is whole (start, frame header, at least one scan and the end marker, all
// inside the bytes). Length is where the end marker ends (0 when it was not reached).
struct TJpegLevel {
    int Width = 0;
    int Height = 0;
    bool Complete = false;
    qint64 Length = 0;

    qint64 PixelCount() const { return qint64(Width) * Height; }
};

// The JPEG that starts at byte 0 of ABytes, walked marker by marker. None when ABytes does
// not start with a JPEG's start marker; a stream cut off before its frame header has no size.
std::optional<TJpegLevel> ReadJpegLevel(QByteArrayView ABytes);

// The section ExtractLargestPreview copies: the largest, or, when the file is cut off inside
// a larger one, its largest whole section that is a complete JPEG (SmallerLevel, its size).
struct TPreviewChoice {
    TPreviewSection Section;
    std::optional<TJpegLevel> SmallerLevel;
};

// The choice over the bytes of AFile (named AFileName in errors). Throws EError when there is
// nothing to copy: no section with data, or a cut-off file without a whole JPEG.
TPreviewChoice ChoosePreviewSection(QByteArrayView AFile, const TOffsetArray& ASignatures,
                                    const QString& AFileName);

// What a preview copy did. Warning is a line for the log when a smaller level than the one
// the file announced as the largest was taken.
struct TPreviewCopy {
    bool Written = false;
    QString Warning;

    explicit operator bool() const { return Written; }
};

// Where the bytes of a TPreviewJpeg lie in the preview file they were read from, kept open, so
// that a writer can have the kernel copy them.
struct TPreviewSource {
    std::shared_ptr<const TReadFile> File;
    qint64 Offset = 0;
};

// The JPEG a preview file gives, in memory, before anything is written: empty when the file
// holds no section signature.
struct TPreviewJpeg {
    QByteArray Jpeg;
    QString Warning; // as in TPreviewCopy
    std::optional<TPreviewSource> Source;
};

// The bytes ExtractLargestPreview writes, with the same choice and the same errors, and where
// they lie in the file. They are the thread's read buffer itself, not a copy: valid until the
// thread reads its next preview file (a change to them makes a copy first).
TPreviewJpeg ReadLargestPreview(const QString& APreviewFile);

// ReadLargestPreview reading into ABuffer instead of the thread's buffer: the JPEG's bytes
// are ABuffer's, valid until ABuffer is read into again.
TPreviewJpeg ReadLargestPreview(const QString& APreviewFile, QByteArray& ABuffer);

// Copies the data of the largest section of APreviewFile into ADestFile, written under a
// temporary name and renamed when complete. The whole file is read once into memory and
// scanned there. When the largest section runs past the end of the file, the largest section
// that is wholly inside and holds a complete JPEG is taken instead, with a warning. Returns
// an empty result, creating nothing, when the file holds no section signature. Throws
// EMappingError when the file cannot be read for the scan (missing, not a regular file,
// empty), EFileChanged when another program changed it while it was read (nothing is written
// then), and EError when sections are there but none can be copied.
TPreviewCopy ExtractLargestPreview(const QString& APreviewFile, const QString& ADestFile);

// The line logged when a smaller level than AFile's largest is taken.
QString SmallerLevelWarning(const QString& AFile, const TJpegLevel& ATaken);

} // namespace vantrel
