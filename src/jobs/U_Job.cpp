/*
 * Runs a job's body on its thread and routes every report to the sink: run resets the counters and
 * item state, then calls Execute and logs any error that escapes it. Each "++" on a counter
 * reports one outcome at once, built from the source, written file and last logged line that
 * BeginItem and the log calls keep.
 */
#include "jobs/U_Job.h"

#include "tools/U_Errors.h"

namespace vantrel {

// Only increments report an item; assigning a value through operator= reports nothing.
TItemCounter& TItemCounter::operator++() {
    ++FValue;
    FJob.ItemCounted(FOutcome);
    return *this;
}

TJob::TJob(IJobSink& ASink) : FSink(ASink) {
}

TJobTotals TJob::Totals() const {
    TJobTotals totals;
    totals.Cancelled = Cancelled();
    totals.SuccessCount = FSuccessCount;
    totals.ErrorCount = FErrorCount;
    totals.SkipCount = FSkipCount;
    totals.ClosingWarnings = FClosingWarnings;
    return totals;
}

void TJob::AddLog(const QString& AMsg, bool AAppend) {
    // Appended fragments and blank lines leave the current reason as it was.
    if (!AAppend && !AMsg.trimmed().isEmpty())
        FItemReason = AMsg.trimmed();
    FSink.AddLog(AMsg, AAppend);
}

void TJob::SetStatus(const QString& AMsg, bool ALog, bool AIndetermined) {
    if (ALog && !AMsg.trimmed().isEmpty())
        FItemReason = AMsg.trimmed();
    FSink.SetStatus(AMsg, ALog, AIndetermined);
}

void TJob::SetProgressMax(int AMax) {
    FSink.SetProgressMax(AMax);
}

void TJob::ShowMessage(EMessageKind AKind, const QString& ACaption, const QString& AText) {
    FSink.ShowMessage(AKind, ACaption, AText);
}

void TJob::ReportMappingError(const QString& AMsg) {
    AddLog(AMsg);
    ShowMessage(EMessageKind::mkError, QStringLiteral("Error"), AMsg);
}

void TJob::RecordFailure(const QString& AReason) {
    // Keeps the first reason; later ones are dropped.
    if (FFailureReason.isEmpty())
        FFailureReason = AReason;
}

void TJob::RecordClosingWarning(const QString& AText) {
    RecordFailure(AText);
    FClosingWarnings << AText;
}

void TJob::BeginItem(const QString& ASource, const QString& AWritten) {
    FItemSource = ASource;
    FItemWritten = AWritten;
    FItemReason.clear();
}

void TJob::ItemCounted(EItemOutcome AOutcome) {
    const bool done = AOutcome == EItemOutcome::ioDone;
    // A done item carries its written file and no reason; a skip or failure carries the reason and
    // no file.
    FSink.ItemDone(
        {AOutcome, FItemSource, done ? FItemWritten : QString(), done ? QString() : FItemReason});
}

void TJob::run() {
    // Plain assignments, so resetting sends no item outcomes to the sink.
    FSuccessCount = 0;
    FErrorCount = 0;
    FSkipCount = 0;
    FPosition = 0;
    FFailureReason.clear();
    FClosingWarnings.clear();
    BeginItem(QString());
    // An error that leaves the body ends the job; it is logged so that the user sees why the
    // summary stops where it does.
    QString error;
    try {
        Execute();
        // A normal return records no failure and logs nothing.
        return;
    } catch (const std::exception& e) {
        error = ErrorMessage(e);
    } catch (...) {
        error = QStringLiteral("Unknown error");
    }
    RecordFailure(error);
    AddLog(QStringLiteral("Error: ") + error);
}

} // namespace vantrel
