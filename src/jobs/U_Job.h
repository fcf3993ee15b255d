#pragma once

#include "jobs/U_JobSummary.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

namespace vantrel {

enum class EMessageKind { mkError, mkWarning };

// Where a job's reports go: the window, the console, a test recorder. Every call is a
// blocking hand-off: when it returns, the report has been applied, so a job never queues
// reports behind the user's back.
class IJobSink {
public:
    virtual ~IJobSink() = default;
    // AAppend: complete the last line instead of starting a new one.
    virtual void AddLog(const QString& AMsg, bool AAppend) = 0;
    // Sets the status line; ALog: also log it; AIndetermined: marquee progress.
    virtual void SetStatus(const QString& AMsg, bool ALog, bool AIndetermined) = 0;
    virtual void SetProgressMax(int AMax) = 0;
    // A modal message the job waits on.
    virtual void ShowMessage(EMessageKind AKind, const QString& ACaption, const QString& AText) = 0;
};

// A background job: created, given its inputs, started once with start(), cancelled with
// Cancel(). Position and Cancelled may be read at any time from another thread; the other
// counters once the thread has finished.
class TJob : public QThread {
public:
    explicit TJob(IJobSink& ASink);

    void Cancel() noexcept { FCancelled.store(true, std::memory_order_relaxed); }
    bool Cancelled() const noexcept { return FCancelled.load(std::memory_order_relaxed); }
    int Position() const noexcept { return FPosition.load(std::memory_order_relaxed); }
    int SuccessCount() const { return FSuccessCount; }
    int ErrorCount() const { return FErrorCount; }
    int SkipCount() const { return FSkipCount; }

    // The first failure that is no counted item: an error that left the job's body, a stop
    // before its loop, an input it could read only in part. Empty when there was none.
    const QString& FailureReason() const { return FFailureReason; }
    // Something failed: a counted error or a failure with a reason.
    bool Failed() const { return FErrorCount > 0 || !FFailureReason.isEmpty(); }

    // What the end-of-job summary is written from.
    virtual TJobTotals Totals() const;

protected:
    // The job's body, run on the job's thread. Errors that leave it end the job.
    virtual void Execute() = 0;

    void AddLog(const QString& AMsg, bool AAppend = false);
    void SetStatus(const QString& AMsg, bool ALog = true, bool AIndetermined = false);
    void SetProgressMax(int AMax);
    void ShowMessage(EMessageKind AKind, const QString& ACaption, const QString& AText);
    // A file that could not be mapped: logged and shown in an error message.
    void ReportMappingError(const QString& AMsg);
    // Records a failure that is no counted item (the job has reported it already).
    void RecordFailure(const QString& AReason);
    // A failure the end of the job repeats after its summary, as "Warning: " + AText, so that
    // it is the last thing the user reads (a count of files a step left undone).
    void RecordClosingWarning(const QString& AText);

    std::atomic<int> FPosition{0};
    int FSuccessCount = 0;
    int FErrorCount = 0;
    int FSkipCount = 0;

private:
    void run() final;

    IJobSink& FSink;
    std::atomic<bool> FCancelled{false};
    QString FFailureReason;
    QStringList FClosingWarnings;
};

} // namespace vantrel
