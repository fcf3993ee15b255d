/*
 * Turns a finished job's TJobTotals into the lines written to its log: a counts line, a disk-space
 * line for conversions, the elapsed time and the closing warnings. SummaryLines builds them from
 * the other three helpers, which keep no state.
 */
#include "jobs/U_JobSummary.h"

#include "tools/Various_utils.h"

#include <QLocale>

#include <cmath>
#include <cstdlib>

namespace vantrel {

namespace {

constexpr qint64 MSecsPerDay = 86400000;

// A value outside the three kinds gives an empty text.
QString LeadText(EJobKind AKind) {
    switch (AKind) {
    case EJobKind::jkConvert:
        return QStringLiteral("%1 images converted");
    case EJobKind::jkPreviews:
        return QStringLiteral("%1 images extracted");
    case EJobKind::jkRatings:
        return QStringLiteral("%1 sidecar files created");
    }
    return {};
}

} // namespace

// TDateTime spans count days, with the time of day as the fraction. Example: 1.125 days leaves a
// fraction worth 10 800 000 ms, which is 3 hours, plus 24 for the whole day, giving "27:00:00".
QString FormatElapsed(TDateTime ANow, TDateTime AStart) {
    const double span = ANow - AStart;
    qint64 msOfDay = std::llround(std::abs(span - std::trunc(span)) * MSecsPerDay);
    if (msOfDay / 1000 == 0)
        msOfDay = 1000; // a job never shows as taking no time
    // The added half millisecond keeps a span just below a whole number of days from truncating to
    // one day less.
    const auto days = static_cast<qint64>(std::trunc(std::abs(span) + 0.5 / MSecsPerDay));
    const qint64 hours = msOfDay / 3600000 + (days >= 1 ? 24 * days : 0);
    const qint64 minutes = msOfDay / 60000 % 60;
    const qint64 seconds = msOfDay / 1000 % 60;
    return QString::asprintf("%2lld:%.2lld:%.2lld", static_cast<long long>(hours),
                             static_cast<long long>(minutes), static_cast<long long>(seconds));
}

QString CountsLine(const TJobTotals& ATotals) {
    QString line = LeadText(ATotals.Kind).arg(ATotals.SuccessCount);
    if (ATotals.ErrorCount > 0)
        line += QStringLiteral(", %1 failed").arg(ATotals.ErrorCount);
    if (ATotals.SkipCount > 0)
        line += QStringLiteral(", %1 skipped").arg(ATotals.SkipCount);
    return line;
}

QString SpaceLine(qint64 ASizeBefore, qint64 ASizeAfter) {
    const qint64 delta = ASizeBefore - ASizeAfter;
    if (delta == 0 || ASizeBefore == 0)
        return {};
    // Example: 1000 bytes before and 600 after gives "-40.00%"; 100 before and 2500 after gives
    // "+2400.00%".
    double percent = std::abs(static_cast<double>(delta)) / ASizeBefore * 100;
    if (percent <= 0.01)
        percent = 0.01; // a change never shows as less than 0.01 %
    QLocale locale;     // its decimal separator, but no grouping: "+2400.00%"
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    const QString percentText = locale.toString(percent, 'f', 2);
    if (delta > 0)
        return QStringLiteral("Space saved: %1 (-%2%)").arg(FormatByteSize(2, delta), percentText);
    return QStringLiteral("Space increased: %1 (+%2%)").arg(FormatByteSize(2, -delta), percentText);
}

// Convert jobs add a leading blank line, then the space line and a blank line before the time. A
// cancelled job ends after "Cancelled" and its warnings, with no time and no trailing blank line.
QStringList SummaryLines(const TJobTotals& ATotals, TDateTime ANow, TDateTime AStart) {
    const bool convert = ATotals.Kind == EJobKind::jkConvert;
    QStringList lines;
    if (convert)
        lines << QString();
    const auto warnings = [&ATotals] {
        QStringList result;
        for (const QString& warning : ATotals.ClosingWarnings)
            result << QStringLiteral("Warning: ") + warning;
        return result;
    };
    if (ATotals.Cancelled)
        return lines << QStringLiteral("Cancelled") << warnings();
    if (ATotals.WithCountsLine)
        lines << CountsLine(ATotals);
    if (convert) {
        if (const QString space = SpaceLine(ATotals.SizeBefore, ATotals.SizeAfter);
            !space.isEmpty())
            lines << space;
        lines << QString();
    }
    return lines << QStringLiteral("Finished in %1").arg(FormatElapsed(ANow, AStart)) << warnings()
                 << QString();
}

} // namespace vantrel
