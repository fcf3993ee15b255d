#pragma once

#include "previews/U_PreviewReader.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vantrel {

// One file that may hold an image's preview when it has no .lrprev (newer Lightroom Classic
// versions): a level "<uuid>-<digest>_<size>", a JPEG from byte 0 without an extension, or
// "<uuid>-<digest>.lrfprev", sections like an .lrprev's.
struct TPreviewCandidate {
    QString Path;
    bool Sections = false;  // an .lrfprev
    qint64 NameNumber = -1; // the size a level's name gives; -1 when it gives none
};

// Where an image's preview lies in the cache folder.
struct TPreviewFiles {
    // "<cache>/<uuid's first char>/<its first four>/<uuid>-<digest>.lrprev"
    QString Lrprev;
    bool LrprevFound = false;              // it is there as a regular file
    std::vector<TPreviewCandidate> Levels; // only when the .lrprev is not, in name order

    bool Missing() const { return !LrprevFound && Levels.empty(); }
    bool operator==(const TPreviewFiles& AOther) const {
        const auto paths = [](const TPreviewFiles& AFiles) {
            QStringList paths{AFiles.Lrprev};
            for (const TPreviewCandidate& level : AFiles.Levels)
                paths << level.Path;
            return paths;
        };
        return LrprevFound == AOther.LrprevFound && paths(*this) == paths(AOther);
    }
};

// The .lrprev of the image with AUuid and ADigest in ACacheFolder when it is there, else the
// level files and .lrfprev of the image beside where it would be. Names are matched without
// regard to case; a level's suffix after the underscore may be of any length.
TPreviewFiles FindPreviewFiles(const QString& ACacheFolder, const QString& AUuid,
                               const QString& ADigest);

// What one candidate's bytes hold.
struct TCandidateJudgement {
    // The complete JPEG taken from the candidate (for an .lrfprev, the one of the most pixels
    // among its whole sections), where its bytes lie, and its size.
    std::optional<TJpegLevel> Best;
    qint64 Offset = 0;
    qint64 Length = 0;
    // The largest incomplete JPEG whose size could still be read (a level cut off).
    std::optional<TJpegLevel> CutOff;
    // Why nothing was taken: "is not a JPEG", "is cut off", "holds no preview sections".
    QString Reason;
};

TCandidateJudgement JudgePreviewCandidate(QByteArrayView ABytes, bool ASections);

// Copies the preview of AFiles into ADestFile (written under a temporary name and renamed):
// the largest section of the .lrprev, or else the largest complete JPEG among the levels
// judged by the pixel size of its frame header, the number in the name breaking a tie.
// Throws EMappingError for an .lrprev that cannot be read, EFileChanged when a file changed
// while it was read, and EError naming the files and reasons when no level can be taken.
TPreviewCopy CopyPreview(const TPreviewFiles& AFiles, const QString& ADestFile);

// The bytes CopyPreview writes, in memory, with the same choice and the same errors; an empty
// JPEG where CopyPreview writes nothing.
TPreviewJpeg ReadPreview(const TPreviewFiles& AFiles);

// ReadPreview reading an .lrprev into ABuffer: its JPEG's bytes are ABuffer's, valid until
// ABuffer is read into again.
TPreviewJpeg ReadPreview(const TPreviewFiles& AFiles, QByteArray& ABuffer);

} // namespace vantrel
