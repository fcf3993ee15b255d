#pragma once

#include "jobs/U_Job.h"

#include <QMutex>
#include <QStringList>
#include <QTimer>
#include <QWaitCondition>

#include <vector>

namespace vantrel {

class TfrmMain;

// A job's reports on their way to the window's thread, where the widgets live. Log lines,
// status texts and the progress maximum are queued in order and applied together at the
// screen's pace (and before anything the window itself writes), so the job does not wait for
// a repaint per line; nothing is dropped or reordered. A message box is a blocking hand-off:
// the job waits until the user has closed it, and the lines before it are shown first.
class TWindowSink : public IJobSink {
public:
    explicit TWindowSink(TfrmMain& AWindow);

    void AddLog(const QString& AMsg, bool AAppend) override;
    void SetStatus(const QString& AMsg, bool ALog, bool AIndetermined) override;
    void SetProgressMax(int AMax) override;
    void ShowMessage(EMessageKind AKind, const QString& ACaption, const QString& AText) override;

    // On the window's thread: applies what is queued. Start and Stop run the regular
    // application while a job runs; Stop applies what is left.
    void Flush();
    void Start();
    void Stop();

private:
    struct TReport {
        enum class EKind { rkLog, rkStatus, rkMax } Kind;
        QString Msg;
        bool Append = false; // a log line completing the last one
        bool Log = false;    // a status that is also logged
        bool Indetermined = false;
        int Max = 0;
    };
    void Queue(TReport AReport);
    bool OnWindowThread() const;

    TfrmMain& FWindow;
    QTimer FTimer;
    QMutex FLock;
    QWaitCondition FDrained;
    std::vector<TReport> FQueue;
};

} // namespace vantrel
