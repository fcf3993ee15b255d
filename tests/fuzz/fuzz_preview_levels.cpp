// The judging of preview levels: the marker walk over a JPEG stream and the choice of the
// complete JPEG in a level file or in the sections of an .lrfprev. Every input is judged both
// ways; what is taken must be a complete JPEG inside the input, and no other whole one may
// have more pixels.

#include "FuzzCheck.h"

#include "previews/U_PreviewCache.h"

using namespace vantrel;
using namespace vantrel::fuzz;

namespace {

// Reads the whole input as one stream, then reads it again cut to the reported Length and one byte
// shorter, so the end found is exactly the EOI and no later byte counts.
void CheckLevel(QByteArrayView AData) {
    const std::optional<TJpegLevel> level = ReadJpegLevel(AData);
    const bool soi = AData.size() >= 2 && uchar(AData[0]) == 0xFF && uchar(AData[1]) == 0xD8;
    Check(level.has_value() == soi, "a stream is judged exactly when it starts with SOI");
    if (!level)
        return;
    Check(level->Width >= 0 && level->Height >= 0, "sizes are not negative");
    if (!level->Complete) {
        // An incomplete stream may still carry a size, which is why only negatives are ruled out
        // above.
        Check(level->Length == 0, "an incomplete stream has no length");
        return;
    }
    Check(level->Width > 0 && level->Height > 0, "a complete stream has a size");
    Check(level->Length >= 4 && level->Length <= AData.size(), "the end lies inside the data");
    Check(uchar(AData[level->Length - 2]) == 0xFF && uchar(AData[level->Length - 1]) == 0xD9,
          "a complete stream ends with EOI");
    // For example, a complete stream with Length 300 in 316 bytes must read the same from its
    // first 300 bytes.
    const auto exact = ReadJpegLevel(AData.first(level->Length));
    Check(exact && exact->Complete && exact->Width == level->Width &&
              exact->Height == level->Height && exact->Length == level->Length,
          "bytes after the end change nothing");
    // Length is at least 4, so the first Length - 1 bytes still start with SOI and must give a
    // result.
    const auto cut = ReadJpegLevel(AData.first(level->Length - 1));
    Check(cut && !cut->Complete, "a stream without its last byte is not complete");
}

// Checks JudgePreviewCandidate against a plain reading: with ASections false the whole input is
// one level file; with it true only whole sections after a signature count.
void CheckJudgement(QByteArrayView AData, bool ASections) {
    const TCandidateJudgement judged = JudgePreviewCandidate(AData, ASections);
    Check(judged.Best.has_value() == judged.Reason.isEmpty(), "a reason exactly when none taken");
    if (judged.CutOff)
        Check(!judged.CutOff->Complete && judged.CutOff->PixelCount() > 0,
              "a cut-off level is incomplete and has a size");
    if (!ASections) {
        const auto level = ReadJpegLevel(AData);
        Check(judged.Best.has_value() == (level && level->Complete),
              "a level file is taken exactly when it is a complete JPEG");
        if (judged.Best)
            Check(judged.Offset == 0 && judged.Length == AData.size(), "a level is taken whole");
        return;
    }
    // The largest pixel count among whole sections that are complete JPEGs; 0 while none is.
    qint64 most = 0;
    const TOffsetArray signatures =
        FindPattern(AData, QByteArrayView(PreviewSectionSignature, sizeof PreviewSectionSignature));
    // Sections cut by the end of the data are not listed here, so a cut section never raises the
    // count.
    for (const TPreviewSection& section : WholePreviewSections(AData, signatures)) {
        Check(section.DataLength > 0 && section.DataOffset >= PreviewSectionHeaderSize &&
                  section.DataOffset + section.DataLength <= AData.size(),
              "a whole section lies inside the data");
        const auto level = ReadJpegLevel(AData.sliced(section.DataOffset, section.DataLength));
        if (level && level->Complete)
            most = std::max(most, level->PixelCount());
    }
    Check(judged.Best.has_value() == (most > 0), "a section is taken when one is a whole JPEG");
    if (!judged.Best)
        return;
    // Only the pixel count is compared, so any one of several equally large sections passes.
    Check(judged.Best->PixelCount() == most, "the section taken has the most pixels");
    Check(judged.Offset >= PreviewSectionHeaderSize && judged.Length > 0 &&
              judged.Offset + judged.Length <= AData.size(),
          "the section taken lies inside the data");
    // The bytes at Offset and Length are read again, so the reported place must hold that same
    // JPEG.
    const auto taken = ReadJpegLevel(AData.sliced(judged.Offset, judged.Length));
    Check(taken && taken->Complete && taken->Width == judged.Best->Width &&
              taken->Height == judged.Best->Height,
          "the bytes taken are the JPEG judged");
}

} // namespace

// Each input is judged three ways: as a stream, as a level file and as .lrfprev sections.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const QByteArrayView data = Bytes(AData, ASize);
    CheckLevel(data);
    CheckJudgement(data, false);
    CheckJudgement(data, true);
    return 0;
}
