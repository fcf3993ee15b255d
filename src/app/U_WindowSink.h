#pragma once

#include "jobs/U_Job.h"

namespace vantrel {

class TfrmMain;

// A job's reports handed to the window's thread, where the widgets live; the job waits until
// the window has applied each one (a blocking hand-off).
class TWindowSink : public IJobSink {
public:
    explicit TWindowSink(TfrmMain& AWindow) : FWindow(AWindow) {}

    void AddLog(const QString& AMsg, bool AAppend) override;
    void SetStatus(const QString& AMsg, bool ALog, bool AIndetermined) override;
    void SetProgressMax(int AMax) override;
    void ShowMessage(EMessageKind AKind, const QString& ACaption, const QString& AText) override;

private:
    template <typename TAction> void OnWindowThread(TAction AAction);

    TfrmMain& FWindow;
};

} // namespace vantrel
