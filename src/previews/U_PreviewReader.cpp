#include "previews/U_PreviewReader.h"

#include "tools/U_SafeFile.h"

#include <QScopeGuard>
#include <QtEndian>

namespace vantrel {

namespace {

// Preview files are a few megabytes; the buffer for a larger one is given back after use.
constexpr qsizetype MaxKeptBuffer = qsizetype(64) << 20;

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

bool ExtractLargestPreview(const QString& APreviewFile, const QString& ADestFile) {
    // The section is written from the very bytes that were scanned and checked, so a file
    // that changes meanwhile can never give a JPEG of mixed bytes. The buffer serves every
    // preview of the thread; an unusually large one is not kept.
    thread_local QByteArray buffer;
    const auto release = qScopeGuard([] {
        if (buffer.capacity() > MaxKeptBuffer)
            buffer = QByteArray();
    });
    OpenForScan(APreviewFile).ReadAll(buffer);
    const QByteArrayView bytes(buffer);
    const TOffsetArray signatures = FindPattern(bytes, QByteArrayView(PreviewSectionSignature, 12));
    if (signatures.empty())
        return false;
    const auto section = LargestPreviewSection(bytes, signatures);
    if (!section)
        throw EError(QStringLiteral("No preview data found in \"%1\"").arg(APreviewFile));
    if (section->DataOffset + section->DataLength > bytes.size())
        throw EError(QStringLiteral("Preview data in \"%1\" is cut off: %2 bytes announced, "
                                    "%3 present")
                         .arg(APreviewFile)
                         .arg(section->DataLength)
                         .arg(std::max<qint64>(0, bytes.size() - section->DataOffset)));
    WriteNewFileAtomically(ADestFile, bytes.sliced(section->DataOffset, section->DataLength));
    return true;
}

} // namespace vantrel
