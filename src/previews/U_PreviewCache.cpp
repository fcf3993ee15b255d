/*
 * Finds and reads the largest preview JPEG of one image in a Lightroom preview cache.
 * FindPreviewFiles locates the image's .lrprev, or, when it is absent, the level files and
 * .lrfprev beside it. ReadPreview and CopyPreview hand an .lrprev to its own reader. Otherwise
 * they judge each candidate with JudgePreviewCandidate and keep the best one. Candidates are read
 * one after another into a single reused buffer, and only the best JPEG so far is copied out.
 */
#include "previews/U_PreviewCache.h"

#include "tools/U_SafeFile.h"

#include <QDir>
#include <QFileInfo>

namespace vantrel {

namespace {

const QString LevelsExtension = QStringLiteral(".lrfprev");

// The size a level's name gives after its underscore; -1 when the suffix is not a number.
qint64 NameNumber(QStringView ASuffix) {
    bool ok = false;
    const qint64 number = ASuffix.toLongLong(&ok);
    // Example: "2048" gives 2048, while "+2048", "-5" and "x" give -1. A name without a usable
    // number therefore ranks below any numbered one when the pixel counts tie.
    return ok && number >= 0 && !ASuffix.startsWith(u'+') ? number : -1;
}

// Whether A is to be taken before B: more pixels, then the larger number in the name.
bool Better(const TJpegLevel& A, qint64 ANumberA, const TJpegLevel& B, qint64 ANumberB) {
    if (A.PixelCount() != B.PixelCount())
        return A.PixelCount() > B.PixelCount();
    // Equal pixel counts and equal numbers give false, so the candidate met first in name order is
    // kept.
    return ANumberA > ANumberB;
}

// What was read of one candidate.
struct TReadCandidate {
    const TPreviewCandidate* Candidate = nullptr;
    TCandidateJudgement Judgement;
    QByteArray Bytes; // kept only for the best so far
};

} // namespace

TPreviewFiles FindPreviewFiles(const QString& ACacheFolder, const QString& AUuid,
                               const QString& ADigest) {
    TPreviewFiles files;
    const QString folder =
        QStringLiteral("%1/%2/%3").arg(ACacheFolder, AUuid.left(1), AUuid.left(4));
    const QString name = AUuid + u'-' + ADigest;
    files.Lrprev = folder + u'/' + name + QStringLiteral(".lrprev");
    files.LrprevFound = QFileInfo(files.Lrprev).isFile();
    if (files.LrprevFound)
        return files;
    // Names are compared here, not given to QDir as a pattern: a name from the catalog may
    // hold characters that a pattern would read as wildcards. Only regular files are listed.
    const QDir dir(folder);
    for (const QString& entry :
         dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        // Example with name "u-d": "u-d_1024" is a level numbered 1024 and "U-D.LRFPREV" is an
        // .lrfprev. "u-d" itself, "u-d_" and "u-d_1.tmp" are skipped.
        if (entry.size() <= name.size() || !entry.startsWith(name, Qt::CaseInsensitive))
            continue;
        const QStringView suffix = QStringView(entry).sliced(name.size());
        if (suffix.compare(LevelsExtension, Qt::CaseInsensitive) == 0)
            files.Levels.push_back({dir.filePath(entry), true, -1});
        else if (suffix.size() > 1 && suffix.startsWith(u'_') && !suffix.contains(u'.'))
            files.Levels.push_back({dir.filePath(entry), false, NameNumber(suffix.sliced(1))});
    }
    return files;
}

TCandidateJudgement JudgePreviewCandidate(QByteArrayView ABytes, bool ASections) {
    TCandidateJudgement judged;
    const auto consider = [&judged](QByteArrayView AData, qint64 AOffset) {
        const auto level = ReadJpegLevel(AData);
        if (!level)
            return;
        // A cut-off JPEG is kept only when its pixel count could be read. The first reason set
        // stays, and a complete JPEG found anywhere clears it at the end.
        if (!level->Complete) {
            if (level->PixelCount() > 0 &&
                (!judged.CutOff || level->PixelCount() > judged.CutOff->PixelCount()))
                judged.CutOff = level;
            if (judged.Reason.isEmpty())
                judged.Reason = QStringLiteral("is cut off");
            return;
        }
        // Only strictly more pixels replace the best, so among sections of equal size the first
        // one stays.
        if (!judged.Best || level->PixelCount() > judged.Best->PixelCount()) {
            judged.Best = level;
            judged.Offset = AOffset;
            judged.Length = AData.size();
        }
    };
    if (!ASections) {
        consider(ABytes, 0);
    } else {
        const TOffsetArray signatures =
            FindPattern(ABytes, QByteArrayView(PreviewSectionSignature, 12));
        if (signatures.empty()) {
            judged.Reason = QStringLiteral("holds no preview sections");
            return judged;
        }
        for (const TPreviewSection& section : WholePreviewSections(ABytes, signatures))
            consider(ABytes.sliced(section.DataOffset, section.DataLength), section.DataOffset);
    }
    // With nothing taken and nothing cut off, the bytes count as no JPEG.
    if (judged.Best)
        judged.Reason.clear();
    else if (judged.Reason.isEmpty())
        judged.Reason = QStringLiteral("is not a JPEG");
    return judged;
}

TPreviewJpeg ReadPreview(const TPreviewFiles& AFiles) {
    if (AFiles.LrprevFound)
        return ReadLargestPreview(AFiles.Lrprev);
    // The levels path copies its result into its own array, so this scratch buffer is not needed
    // after the call.
    QByteArray unused;
    return ReadPreview(AFiles, unused);
}

TPreviewJpeg ReadPreview(const TPreviewFiles& AFiles, QByteArray& ABuffer) {
    if (AFiles.LrprevFound)
        return ReadLargestPreview(AFiles.Lrprev, ABuffer);

    std::optional<TReadCandidate> best;
    std::optional<std::pair<QString, TJpegLevel>> largestCutOff;
    QStringList reasons;
    QByteArray bytes;
    // bytes is refilled for each candidate, so only the slice copied into TReadCandidate survives
    // the next read.
    for (const TPreviewCandidate& candidate : AFiles.Levels) {
        QString reason;
        try {
            OpenForScan(candidate.Path).ReadAll(bytes);
        } catch (const EMappingError& e) {
            // A level that cannot be read is passed over like one that is no JPEG.
            reasons << QStringLiteral("\"%1\" cannot be read (%2)")
                           .arg(QFileInfo(candidate.Path).fileName(), e.Message());
            continue;
        }
        TCandidateJudgement judged = JudgePreviewCandidate(bytes, candidate.Sections);
        // The largest cut-off level is tracked across all candidates, including those that also
        // gave a complete JPEG.
        if (judged.CutOff &&
            (!largestCutOff || judged.CutOff->PixelCount() > largestCutOff->second.PixelCount()))
            largestCutOff = std::pair(candidate.Path, *judged.CutOff);
        if (!judged.Best) {
            reasons << QStringLiteral("\"%1\" %2")
                           .arg(QFileInfo(candidate.Path).fileName(), judged.Reason);
            continue;
        }
        if (best && !Better(*judged.Best, candidate.NameNumber, *best->Judgement.Best,
                            best->Candidate->NameNumber))
            continue;
        best = TReadCandidate{&candidate, judged,
                              QByteArray(bytes.sliced(judged.Offset, judged.Length))};
    }
    if (!best)
        throw EError(QStringLiteral("No complete preview JPEG for \"%1\": %2")
                         .arg(AFiles.Lrprev.chopped(QStringLiteral(".lrprev").size()),
                              reasons.join(QStringLiteral(", "))));
    TPreviewJpeg preview{std::move(best->Bytes), {}, {}};
    // A warning is attached only when some cut-off level had more pixels than the JPEG chosen.
    if (largestCutOff && largestCutOff->second.PixelCount() > best->Judgement.Best->PixelCount())
        preview.Warning = SmallerLevelWarning(largestCutOff->first, *best->Judgement.Best);
    return preview;
}

TPreviewCopy CopyPreview(const TPreviewFiles& AFiles, const QString& ADestFile) {
    if (AFiles.LrprevFound)
        return ExtractLargestPreview(AFiles.Lrprev, ADestFile);
    TPreviewJpeg preview = ReadPreview(AFiles);
    // Only the levels path writes here; an .lrprev is left entirely to ExtractLargestPreview.
    WriteNewFileAtomically(ADestFile, preview.Jpeg);
    return {true, std::move(preview.Warning)};
}

} // namespace vantrel
