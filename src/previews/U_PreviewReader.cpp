#include "previews/U_PreviewReader.h"

#include "tools/U_SafeFile.h"

#include <QtEndian>

namespace vantrel {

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
    const TFileMap map(APreviewFile);
    const TOffsetArray signatures =
        FindPattern(map.Bytes(), QByteArrayView(PreviewSectionSignature, 12));
    if (signatures.empty())
        return false;
    const auto section = LargestPreviewSection(map.Bytes(), signatures);
    if (!section)
        throw EError(QStringLiteral("No preview data found in \"%1\"").arg(APreviewFile));
    if (section->DataOffset + section->DataLength > map.Size())
        throw EError(QStringLiteral("Preview data in \"%1\" is cut off: %2 bytes announced, "
                                    "%3 present")
                         .arg(APreviewFile)
                         .arg(section->DataLength)
                         .arg(std::max<qint64>(0, map.Size() - section->DataOffset)));
    CopyRangeAtomically(map.Handle(), section->DataOffset, section->DataLength, ADestFile);
    return true;
}

} // namespace vantrel
