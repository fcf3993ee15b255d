#pragma once

#include "tools/U_DateTime.h"

#include <QString>
#include <QStringList>

namespace vantrel {

enum class EJobKind { jkConvert, jkPreviews, jkRatings };

// What a finished job counted; the end-of-job summary is written from it.
struct TJobTotals {
    EJobKind Kind = EJobKind::jkPreviews;
    bool Cancelled = false;
    int SuccessCount = 0;
    int ErrorCount = 0;
    int SkipCount = 0;
    qint64 SizeBefore = 0; // conversion only
    qint64 SizeAfter = 0;
    bool WithCountsLine = true;  // the ratings job run through ExifTool writes none
    QStringList ClosingWarnings; // failures told once more at the very end, without "Warning: "
};

// " 0:00:05", "26:03:00": elapsed time, never shown as no time at all.
QString FormatElapsed(TDateTime ANow, TDateTime AStart);
// "12 images converted, 1 failed, 3 skipped".
QString CountsLine(const TJobTotals& ATotals);
// "Space saved: 35.20 MB (-48.31%)"; empty when there is no change to tell.
QString SpaceLine(qint64 ASizeBefore, qint64 ASizeAfter);
// The lines the end of a job adds to its log, in order.
QStringList SummaryLines(const TJobTotals& ATotals, TDateTime ANow, TDateTime AStart);

} // namespace vantrel
