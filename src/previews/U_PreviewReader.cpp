#include "previews/U_PreviewReader.h"

#include "tools/U_SafeFile.h"

#include <QScopeGuard>
#include <QtEndian>

#include <cstring>
#include <utility>

namespace vantrel {

namespace {

// Preview files are a few megabytes; the buffer for a larger one is given back after use.
constexpr qsizetype MaxKeptBuffer = qsizetype(64) << 20;

constexpr uchar MarkerSoi = 0xD8;
constexpr uchar MarkerEoi = 0xD9;
constexpr uchar MarkerSos = 0xDA;

bool IsRestartMarker(uchar AMarker) {
    return AMarker >= 0xD0 && AMarker <= 0xD7;
}

// The start-of-frame markers: C0 to CF but for DHT (C4), JPG (C8) and DAC (CC).
bool IsFrameMarker(uchar AMarker) {
    return AMarker >= 0xC0 && AMarker <= 0xCF && AMarker != 0xC4 && AMarker != 0xC8 &&
           AMarker != 0xCC;
}

// Where the entropy-coded data that begins at AAt ends: at the next marker that is neither
// a stuffed zero nor a restart marker, or at ASize.
qint64 AfterEntropyData(const uchar* ABytes, qint64 AAt, qint64 ASize) {
    while (AAt < ASize) {
        const void* found = std::memchr(ABytes + AAt, 0xFF, size_t(ASize - AAt));
        if (!found)
            return ASize;
        AAt = static_cast<const uchar*>(found) - ABytes;
        if (AAt + 1 >= ASize)
            return ASize;
        const uchar next = ABytes[AAt + 1];
        if (next == 0xFF)
            ++AAt; // a fill byte before a marker
        else if (next == 0x00 || IsRestartMarker(next))
            AAt += 2;
        else
            return AAt;
    }
    return ASize;
}

// The data length the section header at ASignature announces; none when the length field
// lies beyond the end of the file.
std::optional<qint64> AnnouncedLength(QByteArrayView AFile, qint64 ASignature) {
    const qint64 lengthAt = ASignature + qint64(sizeof PreviewSectionSignature);
    if (lengthAt + 4 > AFile.size())
        return std::nullopt;
    return qint64(qFromBigEndian<quint32>(AFile.data() + lengthAt));
}

// The section of the largest announced data among those that run past the end of the file.
std::optional<TPreviewSection> LargestCutOffSection(QByteArrayView AFile,
                                                    const TOffsetArray& ASignatures) {
    std::optional<TPreviewSection> cut;
    for (const qint64 signature : ASignatures) {
        const auto length = AnnouncedLength(AFile, signature);
        const qint64 dataAt = signature + PreviewSectionHeaderSize;
        if (!length || *length == 0 || dataAt + *length <= AFile.size())
            continue;
        if (!cut || *length > cut->DataLength)
            cut = TPreviewSection{dataAt, *length};
    }
    return cut;
}

// The largest section wholly inside the file whose data is a complete JPEG, the earliest of
// equals, with the JPEG's size.
std::optional<std::pair<TPreviewSection, TJpegLevel>>
LargestWholeJpeg(QByteArrayView AFile, const TOffsetArray& ASignatures) {
    std::optional<std::pair<TPreviewSection, TJpegLevel>> best;
    for (const TPreviewSection& section : WholePreviewSections(AFile, ASignatures)) {
        if (best && section.DataLength <= best->first.DataLength)
            continue;
        const auto level = ReadJpegLevel(AFile.sliced(section.DataOffset, section.DataLength));
        if (level && level->Complete)
            best = std::pair(section, *level);
    }
    return best;
}

} // namespace

std::optional<TPreviewSection> LargestPreviewSection(QByteArrayView AFile,
                                                     const TOffsetArray& ASignatures) {
    std::optional<TPreviewSection> best;
    const qint64 fileSize = AFile.size();
    for (const qint64 signature : ASignatures) {
        const qint64 lengthAt = signature + qint64(sizeof PreviewSectionSignature);
        if (lengthAt + 4 > fileSize)
            continue; // the length field lies beyond the end of the file
        const qint64 length = qFromBigEndian<quint32>(AFile.data() + lengthAt);
        // A length beyond the whole file is no section; an equal length keeps the earlier.
        if (length <= fileSize && length > (best ? best->DataLength : 0))
            best = TPreviewSection{signature + PreviewSectionHeaderSize, length};
    }
    return best;
}

std::vector<TPreviewSection> WholePreviewSections(QByteArrayView AFile,
                                                  const TOffsetArray& ASignatures) {
    std::vector<TPreviewSection> sections;
    for (const qint64 signature : ASignatures)
        if (const auto length = AnnouncedLength(AFile, signature);
            length && *length > 0 && signature + PreviewSectionHeaderSize + *length <= AFile.size())
            sections.push_back({signature + PreviewSectionHeaderSize, *length});
    return sections;
}

std::optional<TJpegLevel> ReadJpegLevel(QByteArrayView ABytes) {
    const auto* bytes = reinterpret_cast<const uchar*>(ABytes.data());
    const qint64 size = ABytes.size();
    if (size < 2 || bytes[0] != 0xFF || bytes[1] != MarkerSoi)
        return std::nullopt;
    TJpegLevel level;
    bool frame = false;
    bool scan = false;
    qint64 at = 2;
    // Each turn starts at a marker; any byte that is not where one belongs ends the walk.
    while (at < size && bytes[at] == 0xFF) {
        while (at < size && bytes[at] == 0xFF)
            ++at; // fill bytes
        if (at >= size)
            break;
        const uchar marker = bytes[at++];
        if (marker == MarkerEoi) {
            level.Complete = frame && scan && level.Width > 0 && level.Height > 0;
            level.Length = level.Complete ? at : 0;
            break;
        }
        if (marker == 0x01 || IsRestartMarker(marker))
            continue; // no length follows
        if (marker == 0x00 || marker == MarkerSoi || at + 2 > size)
            break;
        const qint64 length = qFromBigEndian<quint16>(bytes + at);
        if (length < 2 || at + length > size)
            break;
        if (IsFrameMarker(marker) && !frame && length >= 8) {
            frame = true;
            level.Height = qFromBigEndian<quint16>(bytes + at + 3);
            level.Width = qFromBigEndian<quint16>(bytes + at + 5);
        }
        at += length;
        if (marker == MarkerSos) {
            scan = true;
            at = AfterEntropyData(bytes, at, size);
        }
    }
    return level;
}

QString SmallerLevelWarning(const QString& AFile, const TJpegLevel& ATaken) {
    return QStringLiteral("Warning: Preview \"%1\" is cut off; a smaller level (%2 x %3) was taken")
        .arg(AFile)
        .arg(ATaken.Width)
        .arg(ATaken.Height);
}

TPreviewChoice ChoosePreviewSection(QByteArrayView AFile, const TOffsetArray& ASignatures,
                                    const QString& AFileName) {
    const auto section = LargestPreviewSection(AFile, ASignatures);
    // A file cut short: a section larger than the chosen one, or the chosen one itself, runs
    // past its end. Only a whole JPEG is taken from it then, never a header's text.
    const auto cut = LargestCutOffSection(AFile, ASignatures);
    if (cut && (!section || cut->DataLength >= section->DataLength)) {
        const auto whole = LargestWholeJpeg(AFile, ASignatures);
        if (!whole)
            throw EError(QStringLiteral("Preview data in \"%1\" is cut off: %2 bytes announced, "
                                        "%3 present")
                             .arg(AFileName)
                             .arg(cut->DataLength)
                             .arg(std::max<qint64>(0, AFile.size() - cut->DataOffset)));
        return {whole->first, whole->second};
    }
    if (!section)
        throw EError(QStringLiteral("No preview data found in \"%1\"").arg(AFileName));
    return {*section, std::nullopt};
}

namespace {

// The bytes of the preview file read last by this thread.
QByteArray& ThreadBuffer() {
    thread_local QByteArray bytes;
    return bytes;
}

// Reads APreviewFile into ABuffer and hands the section to copy, taken from the very bytes
// that were scanned and checked, to AUse with the file, still open, and the section's place in
// it; false when the file holds no section signature.
template <typename TUse>
bool WithLargestPreview(const QString& APreviewFile, QByteArray& ABuffer, TUse AUse) {
    // A file that changes meanwhile can never give a JPEG of mixed bytes. The buffer serves
    // every preview read into it; an unusually large one is not kept.
    const auto release = qScopeGuard([&ABuffer] {
        if (ABuffer.capacity() > MaxKeptBuffer)
            ABuffer = QByteArray();
    });
    auto file = std::make_shared<const TReadFile>(OpenForScan(APreviewFile));
    file->ReadAll(ABuffer);
    const QByteArrayView bytes(ABuffer);
    const TOffsetArray signatures = FindPattern(bytes, QByteArrayView(PreviewSectionSignature, 12));
    if (signatures.empty())
        return false;
    const TPreviewChoice choice = ChoosePreviewSection(bytes, signatures, APreviewFile);
    AUse(bytes.sliced(choice.Section.DataOffset, choice.Section.DataLength),
         choice.SmallerLevel ? SmallerLevelWarning(APreviewFile, *choice.SmallerLevel) : QString(),
         TPreviewSource{std::move(file), choice.Section.DataOffset});
    return true;
}

} // namespace

TPreviewCopy ExtractLargestPreview(const QString& APreviewFile, const QString& ADestFile) {
    TPreviewCopy copy;
    copy.Written =
        WithLargestPreview(APreviewFile, ThreadBuffer(),
                           [&](QByteArrayView AJpeg, QString AWarning, const TPreviewSource&) {
                               WriteNewFileAtomically(ADestFile, AJpeg);
                               copy.Warning = std::move(AWarning);
                           });
    return copy;
}

TPreviewJpeg ReadLargestPreview(const QString& APreviewFile) {
    return ReadLargestPreview(APreviewFile, ThreadBuffer());
}

TPreviewJpeg ReadLargestPreview(const QString& APreviewFile, QByteArray& ABuffer) {
    TPreviewJpeg preview;
    WithLargestPreview(APreviewFile, ABuffer,
                       [&](QByteArrayView AJpeg, QString AWarning, TPreviewSource ASource) {
                           // Not copied, unless the buffer is about to be let go: a change copies
                           // it first.
                           preview.Jpeg = ABuffer.capacity() > MaxKeptBuffer
                                              ? AJpeg.toByteArray()
                                              : QByteArray::fromRawData(AJpeg.data(), AJpeg.size());
                           preview.Warning = std::move(AWarning);
                           preview.Source = std::move(ASource);
                       });
    return preview;
}

} // namespace vantrel
