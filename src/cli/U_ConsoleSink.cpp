/*
 * Shows a job's output on two streams under one mutex, since RunJobInConsole calls ShowProgress
 * while the job reports through the IJobSink calls. A log line is held back until the next new
 * line, a summary line or Finish, so appended parts still join it. Before a line or message is
 * written, the progress bar is erased, and it is drawn again only on ShowProgress.
 */
#include "cli/U_ConsoleSink.h"

#include <unistd.h>

namespace vantrel {

namespace {

// The bar is 30 characters wide, and the status text is shortened to 60.
constexpr int BarWidth = 30;
constexpr int StatusWidth = 60;

QString Elided(const QString& AText, int AWidth) {
    if (AText.size() <= AWidth)
        return AText;
    // Keeps both ends of the text. For example, 100 characters at width 60 gives the first 28,
    // then "...", then the last 29, 60 in all.
    const int half = (AWidth - 3) / 2;
    return AText.left(half) + QStringLiteral("...") + AText.right(AWidth - 3 - half);
}

} // namespace

TConsoleSink::TConsoleSink(std::FILE* AOut, std::FILE* AErr)
    : FOut(AOut), FErr(AErr), FBar(::isatty(::fileno(AErr)) == 1) {
}

TConsoleSink::~TConsoleSink() {
    // The pending log line is written at destruction too, so it is never lost.
    Finish();
}

void TConsoleSink::AddLog(const QString& AMsg, bool AAppend) {
    const std::lock_guard lock(FLock);
    if (FQuiet)
        return;
    // Appending when no line is pending starts a new line instead.
    if (AAppend && FHasPending) {
        FPending += AMsg;
        return;
    }
    if (FHasPending)
        WriteLine(FPending);
    FPending = AMsg;
    FHasPending = true;
}

// The status is stored under the lock, and the lock is released before AddLog, which takes it
// again.
void TConsoleSink::SetStatus(const QString& AMsg, bool ALog, bool) {
    {
        const std::lock_guard lock(FLock);
        FStatus = AMsg;
    }
    if (ALog)
        AddLog(AMsg, false);
}

void TConsoleSink::SetProgressMax(int AMax) {
    const std::lock_guard lock(FLock);
    FMax = AMax;
}

void TConsoleSink::ShowMessage(EMessageKind AKind, const QString&, const QString& AText) {
    const std::lock_guard lock(FLock);
    ClearBar();
    const char* lead = AKind == EMessageKind::mkError ? "Error: " : "Warning: ";
    std::fprintf(FErr, "%s%s\n", lead, AText.toUtf8().constData());
    std::fflush(FErr);
    FLastMessage = AText;
}

void TConsoleSink::ItemDone(const TItemOutcome& AItem) {
    const std::lock_guard lock(FLock);
    if (FReport)
        FReport->Add(AItem);
    // A failure shown as a message already is not told twice.
    if (FQuiet && AItem.Outcome == EItemOutcome::ioFailed && AItem.Reason != FLastMessage) {
        std::fprintf(FErr, "Error: \"%s\": %s\n", AItem.Source.toUtf8().constData(),
                     AItem.Reason.toUtf8().constData());
        std::fflush(FErr);
    }
}

void TConsoleSink::AddSummaryLine(const QString& ALine) {
    const std::lock_guard lock(FLock);
    if (FHasPending)
        WriteLine(FPending);
    FHasPending = false;
    WriteLine(ALine);
}

void TConsoleSink::ShowProgress(int APosition) {
    const std::lock_guard lock(FLock);
    FPosition = APosition;
    DrawBar();
}

void TConsoleSink::Finish() {
    const std::lock_guard lock(FLock);
    if (FHasPending)
        WriteLine(FPending);
    FHasPending = false;
    ClearBar();
}

void TConsoleSink::WriteLine(const QString& ALine) {
    ClearBar();
    std::fprintf(FOut, "%s\n", ALine.toUtf8().constData());
    std::fflush(FOut);
}

void TConsoleSink::ClearBar() {
    if (!FBarShown)
        return;
    // "\r\033[K" returns to the start of the line and erases it.
    std::fputs("\r\033[K", FErr);
    std::fflush(FErr);
    FBarShown = false;
}

void TConsoleSink::DrawBar() {
    if (!FBar || FQuiet)
        return;
    // A maximum of at least 1 avoids dividing by zero before SetProgressMax. Clamping keeps the
    // bar within 30: position 5 of 20 fills 7 characters.
    const int max = std::max(FMax, 1);
    const int filled = std::clamp(FPosition, 0, max) * BarWidth / max;
    const QString bar = QString(filled, u'#') + QString(BarWidth - filled, u'-');
    std::fprintf(FErr, "\r\033[K[%s] %d/%d %s", bar.toUtf8().constData(), FPosition, FMax,
                 Elided(FStatus, StatusWidth).toUtf8().constData());
    std::fflush(FErr);
    FBarShown = true;
}

} // namespace vantrel
