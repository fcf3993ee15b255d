// The preview reader's section search and choice over the bytes of a preview file: every
// offset found is a signature, and the chosen section is the one a plain reading of the
// headers picks (the earliest of the largest whose length fits the file size).

#include "FuzzCheck.h"

#include "previews/U_PreviewReader.h"

#include <QtEndian>

using namespace vantrel;
using namespace vantrel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const QByteArrayView file = Bytes(AData, ASize);
    const QByteArrayView signature(PreviewSectionSignature, sizeof PreviewSectionSignature);
    const TOffsetArray offsets = FindPattern(file, signature);

    qint64 previousEnd = 0;
    for (const qint64 offset : offsets) {
        Check(offset >= previousEnd, "offsets increase and never overlap");
        Check(offset + signature.size() <= file.size(), "a signature lies inside the data");
        Check(file.sliced(offset, signature.size()) == signature, "an offset is a signature");
        previousEnd = offset + signature.size();
    }

    const std::optional<TPreviewSection> chosen = LargestPreviewSection(file, offsets);
    // The same choice made plainly: the length field is the 32-bit big-endian number behind
    // the signature (which holds its upper half, zero), and it must not exceed the file size;
    // whether the data is all there is the caller's check.
    std::optional<TPreviewSection> expected;
    for (const qint64 offset : offsets) {
        const qint64 lengthAt = offset + signature.size();
        if (lengthAt + 4 > file.size())
            continue;
        const qint64 length = qFromBigEndian<quint32>(AData + lengthAt);
        if (length == 0 || length > file.size())
            continue;
        if (!expected || length > expected->DataLength)
            expected = TPreviewSection{offset + PreviewSectionHeaderSize, length};
    }
    Check(chosen.has_value() == expected.has_value(), "a section is chosen when one qualifies");
    if (chosen) {
        Check(chosen->DataLength > 0 && chosen->DataLength <= file.size(),
              "the chosen section is not empty and fits the file size");
        Check(chosen->DataOffset == expected->DataOffset &&
                  chosen->DataLength == expected->DataLength,
              "the chosen section is the earliest of the largest");
    }
    return 0;
}
