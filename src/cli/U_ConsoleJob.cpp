#include "cli/U_ConsoleJob.h"

#include "cli/U_ConsoleSink.h"
#include "jobs/U_Job.h"
#include "jobs/U_JobSummary.h"
#include "tools/U_ExifTool.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace vantrel {

namespace {

std::atomic<bool> Interrupted{false};
std::atomic<TJob*> InterruptedJob{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<TJob*>::is_always_lock_free,
              "the Ctrl+C handler may only touch lock-free atomics");

// Ctrl+C reaches ExifTool as well, which may end before the console's next look: the job is
// told at once (Cancel only stores a lock-free flag, which a signal handler may do).
extern "C" void OnInterrupt(int) {
    Interrupted.store(true);
    if (TJob* job = InterruptedJob.load())
        job->Cancel();
}

// Routes Ctrl+C to a flag for as long as a job runs.
class TInterruptGuard {
public:
    explicit TInterruptGuard(TJob& AJob) {
        Interrupted = false;
        InterruptedJob = &AJob;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &FPrevious);
    }
    ~TInterruptGuard() {
        ::sigaction(SIGINT, &FPrevious, nullptr);
        InterruptedJob = nullptr;
    }
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;

private:
    struct sigaction FPrevious {};
};

constexpr int PollMilliseconds = 200;

} // namespace

int RunJobInConsole(TJob& AJob, TConsoleSink& ASink) {
    const TInterruptGuard guard(AJob);
    const TDateTime start = NowDateTime();
    AJob.start();
    while (!AJob.wait(QDeadlineTimer(PollMilliseconds))) {
        // When only this process was interrupted, ExifTool has to be ended here; any run the
        // job still starts while it stops is ended too.
        if (Interrupted)
            TerminateExifTool();
        ASink.ShowProgress(AJob.Position());
    }
    const TJobTotals totals = AJob.Totals();
    for (const QString& line : SummaryLines(totals, NowDateTime(), start))
        ASink.AddSummaryLine(line);
    ASink.Finish();
    // Repeated on stderr, where a script looks for what went wrong.
    for (const QString& warning : totals.ClosingWarnings)
        ASink.ShowMessage(EMessageKind::mkWarning, QString(), warning);
    // A quiet log has not shown a failure that was no item.
    if (ASink.Quiet() && !AJob.FailureReason().isEmpty() &&
        !totals.ClosingWarnings.contains(AJob.FailureReason()) &&
        ASink.LastMessage() != AJob.FailureReason())
        ASink.ShowMessage(EMessageKind::mkError, QString(), AJob.FailureReason());
    bool reportFailed = false;
    if (const TCsvReport* report = ASink.Report(); report && report->Failed()) {
        ASink.ShowMessage(EMessageKind::mkError, QString(),
                          QStringLiteral("The report \"%1\" could not be written completely.")
                              .arg(report->File()));
        reportFailed = true;
    }
    if (Interrupted)
        return ecInterrupted;
    return AJob.Failed() || reportFailed ? ecFailed : ecSuccess;
}

int FailStart(const QString& AText) {
    std::fprintf(stderr, "Warning: %s\n", AText.toUtf8().constData());
    return ecUsage;
}

int FailUsage(const QString& ACommand, const QString& AText) {
    std::fprintf(stderr, "Error: %s\nTry 'vantrel-cli %s --help'.\n", AText.toUtf8().constData(),
                 ACommand.toUtf8().constData());
    return ecUsage;
}

} // namespace vantrel
