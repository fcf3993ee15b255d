/*
 * Tests the text helpers that form a job's closing summary: the elapsed time, the counts line, the
 * space line and the full list of summary lines for each job kind. Tests that format numbers first
 * set a default QLocale, because the helpers format numbers in it.
 */
#include "jobs/U_JobSummary.h"

#include "fixtures/QtPrinters.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace vantrel;

namespace {

// TDateTime counts in days, so one second is 1/86400 of a day; Start + 5 * Second is five seconds
// later.
constexpr double Second = 1.0 / 86400;
const TDateTime Start = EncodeDateTime(2026, 3, 1, 10, 0, 0);

// Builds totals with only the kind and the three counters set; the other fields keep their
// defaults.
TJobTotals Totals(EJobKind AKind, int ASuccess, int AError, int ASkip) {
    TJobTotals totals;
    totals.Kind = AKind;
    totals.SuccessCount = ASuccess;
    totals.ErrorCount = AError;
    totals.SkipCount = ASkip;
    return totals;
}

} // namespace

// The hours field is two characters wide and padded with a space, and 26 hours stay 26 rather than
// rolling into days. Both 0 and 0.3 s show one second, while 59.6 s shows 59, not 60.
TEST(FormatElapsed, ShowsHoursMinutesSeconds) {
    const struct {
        double Seconds;
        const char* Text;
    } cases[] = {
        {5, " 0:00:05"},         {0.3, " 0:00:01"},           {0, " 0:00:01"},
        {59.6, " 0:00:59"},      {3 * 3600 + 62, " 3:01:02"}, {26 * 3600 + 180, "26:03:00"},
        {24 * 3600, "24:00:01"}, // a whole day has no time part: shown as one second more
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatElapsed(Start + c.Seconds * Second, Start), QString::fromUtf8(c.Text))
            << c.Seconds;
}

// The noun follows the kind: converting counts images converted, previews images extracted,
// ratings sidecar files created.
TEST(CountsLine, AddsFailedAndSkippedOnlyWhenThereAreAny) {
    EXPECT_EQ(CountsLine(Totals(EJobKind::jkConvert, 12, 1, 3)),
              QStringLiteral("12 images converted, 1 failed, 3 skipped"));
    EXPECT_EQ(CountsLine(Totals(EJobKind::jkConvert, 12, 0, 0)),
              QStringLiteral("12 images converted"));
    EXPECT_EQ(CountsLine(Totals(EJobKind::jkPreviews, 0, 0, 2)),
              QStringLiteral("0 images extracted, 2 skipped"));
    EXPECT_EQ(CountsLine(Totals(EJobKind::jkRatings, 4, 2, 0)),
              QStringLiteral("4 sidecar files created, 2 failed"));
}

TEST(SpaceLine, SavedIncreasedAndTinyChanges) {
    // Pins the C locale so the decimal point and size figures below are fixed.
    QLocale::setDefault(QLocale::c());
    // Equal sizes, or a before-size of zero, give no line at all.
    EXPECT_EQ(SpaceLine(100, 100), QString());
    EXPECT_EQ(SpaceLine(0, 500), QString());
    // 76409651 − 39499366 = 36910285 bytes, which is 35.20 × 1048576, and 36910285 / 76409651 ≈
    // 48.31 %.
    EXPECT_EQ(SpaceLine(76409651, 39499366), QStringLiteral("Space saved: 35.20 MB (-48.31%)"));
    // A change below a kilobyte is shown in bytes; 500 / 1000 gives +50.00 %.
    EXPECT_EQ(SpaceLine(1000, 1500), QStringLiteral("Space increased: 500 bytes (+50.00%)"));
    // A shrink far below a hundredth of a percent still shows as 0.01 %.
    EXPECT_EQ(SpaceLine(1000000000, 999999999), QStringLiteral("Space saved: 1 bytes (-0.01%)"));
}

// The percentage: two decimals with the locale's decimal separator, never grouped.
TEST(SpaceLine, ThePercentageIsNotGrouped) {
    // 100 growing to 2500 is +2400 %, a figure that these locales would group as 2,400 or 2.400 if
    // grouping were on.
    const struct {
        QLocale Locale;
        const char* Ending;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "(+2400.00%)"},
        {QLocale(QLocale::German, QLocale::Germany), "(+2400,00%)"},
        {QLocale(QLocale::French, QLocale::France), "(+2400,00%)"},
    };
    for (const auto& c : cases) {
        QLocale::setDefault(c.Locale);
        const QString line = SpaceLine(100, 2500);
        EXPECT_TRUE(line.endsWith(QLatin1String(c.Ending))) << line.toStdString();
    }
    // Restores the C locale so later tests do not inherit the French one.
    QLocale::setDefault(QLocale::c());
}

// A convert summary is framed by blank lines and adds the space line, but only when the sizes give
// one. A previews summary has neither.
TEST(SummaryLines, PerJobKind) {
    QLocale::setDefault(QLocale::c());
    const TDateTime now = Start + 5 * Second;

    TJobTotals convert = Totals(EJobKind::jkConvert, 2, 1, 0);
    convert.SizeBefore = 2048;
    convert.SizeAfter = 1024;
    // 2048 to 1024 bytes is 1.00 KB saved, which is −50.00 %.
    EXPECT_EQ(SummaryLines(convert, now, Start),
              QStringList({"", "2 images converted, 1 failed", "Space saved: 1.00 KB (-50.00%)", "",
                           "Finished in  0:00:05", ""}));

    TJobTotals emptyCatalog = Totals(EJobKind::jkConvert, 0, 0, 0);
    EXPECT_EQ(SummaryLines(emptyCatalog, now, Start),
              QStringList({"", "0 images converted", "", "Finished in  0:00:05", ""}));

    EXPECT_EQ(SummaryLines(Totals(EJobKind::jkPreviews, 3, 0, 1), now, Start),
              QStringList({"3 images extracted, 1 skipped", "Finished in  0:00:05", ""}));

    TJobTotals ratingsByExifTool = Totals(EJobKind::jkRatings, 0, 0, 0);
    // With the counts line turned off, only the finish time and its trailing blank line remain.
    ratingsByExifTool.WithCountsLine = false;
    EXPECT_EQ(SummaryLines(ratingsByExifTool, now, Start),
              QStringList({"Finished in  0:00:05", ""}));
}

// A cancelled job shows none of its counts; only a convert job keeps its leading blank line before
// "Cancelled".
TEST(SummaryLines, CancelledJobsWriteOnlyCancelled) {
    TJobTotals previews = Totals(EJobKind::jkPreviews, 3, 1, 1);
    previews.Cancelled = true;
    EXPECT_EQ(SummaryLines(previews, Start, Start), QStringList({"Cancelled"}));

    TJobTotals convert = Totals(EJobKind::jkConvert, 0, 0, 0);
    convert.Cancelled = true;
    EXPECT_EQ(SummaryLines(convert, Start, Start), QStringList({"", "Cancelled"}));
}
