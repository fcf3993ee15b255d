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

extern "C" void OnInterrupt(int) {
    Interrupted.store(true);
}

// Routes Ctrl+C to a flag for as long as a job runs.
class TInterruptGuard {
public:
    TInterruptGuard() {
        Interrupted = false;
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &FPrevious);
    }
    ~TInterruptGuard() { ::sigaction(SIGINT, &FPrevious, nullptr); }
    TInterruptGuard(const TInterruptGuard&) = delete;
    TInterruptGuard& operator=(const TInterruptGuard&) = delete;

private:
    struct sigaction FPrevious {};
};

constexpr int PollMilliseconds = 200;

} // namespace

int RunJobInConsole(TJob& AJob, TConsoleSink& ASink) {
    const TInterruptGuard guard;
    const TDateTime start = NowDateTime();
    AJob.start();
    bool cancelling = false;
    while (!AJob.wait(QDeadlineTimer(PollMilliseconds))) {
        if (Interrupted && !cancelling) {
            cancelling = true;
            AJob.Cancel();
            TerminateExifTool();
        }
        ASink.ShowProgress(AJob.Position());
    }
    for (const QString& line : SummaryLines(AJob.Totals(), NowDateTime(), start))
        ASink.AddLog(line, false);
    ASink.Finish();
    if (Interrupted)
        return ecInterrupted;
    return AJob.Failed() ? ecFailed : ecSuccess;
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
