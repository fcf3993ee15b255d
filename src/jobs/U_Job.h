#pragma once

#include "jobs/U_JobSummary.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>

namespace vantrel {

enum class EMessageKind { mkError, mkWarning };

// How one item of a job (an image, a file) ended: each step of a counter is one.
enum class EItemOutcome { ioDone, ioSkipped, ioFailed };

struct TItemOutcome {
    EItemOutcome Outcome = EItemOutcome::ioDone;
    QString Source;  // the file the item was made from
    QString Written; // the file it wrote; empty unless done
    QString Reason;  // the line the job logged last for it; empty when done
};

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
    // An item was counted; sinks that keep no per-item record ignore it.
    virtual void ItemDone(const TItemOutcome& AItem) { (void)AItem; }
};

class TJob;

// A counter of items that tells the job of every step, so that each counted item reaches
// the sink as one outcome without the counting places doing more than "++".
class TItemCounter {
public:
    TItemCounter(TJob& AJob, EItemOutcome AOutcome) : FJob(AJob), FOutcome(AOutcome) {}
    TItemCounter(const TItemCounter&) = delete;
    TItemCounter& operator=(const TItemCounter&) = delete;

    TItemCounter& operator++();
    TItemCounter& operator=(int AValue) {
        FValue = AValue;
        return *this;
    }
    operator int() const { return FValue; }

private:
    TJob& FJob;
    EItemOutcome FOutcome;
    int FValue = 0;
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
    // The item the next counts are about: its source and the file it is to write. The last
    // line logged from here on is the reason a skip or failure gives.
    void BeginItem(const QString& ASource, const QString& AWritten = QString());
    void SetItemWritten(const QString& AWritten) { FItemWritten = AWritten; }

    std::atomic<int> FPosition{0};
    TItemCounter FSuccessCount{*this, EItemOutcome::ioDone};
    TItemCounter FErrorCount{*this, EItemOutcome::ioFailed};
    TItemCounter FSkipCount{*this, EItemOutcome::ioSkipped};

private:
    friend class TItemCounter;
    void run() final;
    void ItemCounted(EItemOutcome AOutcome);

    IJobSink& FSink;
    std::atomic<bool> FCancelled{false};
    QString FFailureReason;
    QStringList FClosingWarnings;
    QString FItemSource;
    QString FItemWritten;
    QString FItemReason;
};

} // namespace vantrel
