// The preview reader's section search and choice over the bytes of a preview file: the
// offsets found are every signature, no more and no less, the chosen section is the one a
// plain reading of the headers picks (the earliest of the largest whose length fits the file
// size), and a file cut inside its largest section gives its largest whole JPEG section
// instead.

#include "FuzzCheck.h"

#include "previews/U_PreviewReader.h"

#include <QtEndian>

#include <algorithm>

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
    // None is missed: a plain search, place by place, finds the same.
    TOffsetArray plain;
    for (qsizetype at = 0; at + signature.size() <= file.size();) {
        const bool match = file.sliced(at, signature.size()) == signature;
        if (match)
            plain.push_back(at);
        at += match ? signature.size() : 1;
    }
    Check(offsets == plain, "every signature is found");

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

    // What is copied: the largest section of a whole file; from a file cut inside a section at
    // least as large, its largest whole section that is a complete JPEG, or an error.
    std::optional<qint64> cutLength;
    for (const qint64 offset : offsets) {
        const qint64 lengthAt = offset + signature.size();
        if (lengthAt + 4 > file.size())
            continue;
        const qint64 length = qFromBigEndian<quint32>(AData + lengthAt);
        if (length > 0 && offset + PreviewSectionHeaderSize + length > file.size())
            cutLength = std::max(cutLength.value_or(0), length);
    }
    const bool damaged = cutLength && (!expected || *cutLength >= expected->DataLength);
    std::optional<TPreviewSection> wholeJpeg;
    for (const TPreviewSection& section : WholePreviewSections(file, offsets)) {
        Check(section.DataLength > 0 && section.DataOffset + section.DataLength <= file.size(),
              "a whole section lies inside the file");
        const auto level = ReadJpegLevel(file.sliced(section.DataOffset, section.DataLength));
        if (level && level->Complete && (!wholeJpeg || section.DataLength > wholeJpeg->DataLength))
            wholeJpeg = section;
    }
    try {
        const TPreviewChoice choice = ChoosePreviewSection(file, offsets, QStringLiteral("fuzz"));
        Check(choice.Section.DataLength > 0 &&
                  choice.Section.DataOffset + choice.Section.DataLength <= file.size(),
              "the section copied lies wholly inside the file");
        Check(choice.SmallerLevel.has_value() == damaged,
              "a smaller level exactly when the file is cut inside its largest section");
        const TPreviewSection& want = damaged ? *wholeJpeg : *expected;
        Check(choice.Section.DataOffset == want.DataOffset &&
                  choice.Section.DataLength == want.DataLength,
              "the section copied is the largest, or the largest whole JPEG of a cut file");
        if (damaged) {
            const auto level =
                ReadJpegLevel(file.sliced(choice.Section.DataOffset, choice.Section.DataLength));
            Check(level && level->Complete && level->Width == choice.SmallerLevel->Width &&
                      level->Height == choice.SmallerLevel->Height,
                  "the smaller level taken is the complete JPEG reported");
        }
    } catch (const EError&) {
        Check(damaged ? !wholeJpeg : !expected, "an error only when nothing can be copied");
    }
    return 0;
}
