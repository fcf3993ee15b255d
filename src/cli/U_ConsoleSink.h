#pragma once

#include "cli/U_CsvReport.h"
#include "jobs/U_Job.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace vantrel {

// Shows a job's reports on a console: the log on stdout, one line per log line (an appended
// part completes its line before the line is written), message boxes on stderr as
// "Error: TEXT" / "Warning: TEXT", and, when stderr is a terminal, a progress bar with the
// status text that is redrawn in place. Quiet, it writes only errors (the messages, and each
// failed item with its reason on stderr) and the summary. Items go to the report if it has one.
class TConsoleSink : public IJobSink {
public:
    TConsoleSink(std::FILE* AOut, std::FILE* AErr);
    ~TConsoleSink() override;

    void AddLog(const QString& AMsg, bool AAppend) override;
    void SetStatus(const QString& AMsg, bool ALog, bool AIndetermined) override;
    void SetProgressMax(int AMax) override;
    void ShowMessage(EMessageKind AKind, const QString& ACaption, const QString& AText) override;
    void ItemDone(const TItemOutcome& AItem) override;

    void SetQuiet(bool AValue) { FQuiet = AValue; }
    bool Quiet() const { return FQuiet; }
    void SetReport(std::unique_ptr<TCsvReport> AReport) { FReport = std::move(AReport); }
    const TCsvReport* Report() const { return FReport.get(); }
    // The text of the last message written to stderr.
    QString LastMessage() {
        const std::lock_guard lock(FLock);
        return FLastMessage;
    }
    // A line of the end-of-job summary, written quiet or not.
    void AddSummaryLine(const QString& ALine);

    // Redraws the progress bar at APosition (no-op unless stderr is a terminal).
    void ShowProgress(int APosition);
    // Writes the pending log line and removes the progress bar.
    void Finish();

private:
    void WriteLine(const QString& ALine);
    void ClearBar();
    void DrawBar();

    std::mutex FLock;
    std::FILE* FOut;
    std::FILE* FErr;
    bool FBar;
    bool FQuiet = false;
    std::unique_ptr<TCsvReport> FReport;
    bool FBarShown = false;
    bool FHasPending = false;
    QString FPending;
    QString FStatus;
    QString FLastMessage;
    int FMax = 0;
    int FPosition = 0;
};

} // namespace vantrel
