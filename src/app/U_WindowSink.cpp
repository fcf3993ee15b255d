/*
 * Carries a job's reports to the window. Calls made on the window's own thread go straight to
 * TfrmMain. Calls from any other thread are appended to FQueue under FLock, and once Start runs
 * the timer, each tick calls Flush, which swaps the queue out and applies it as one batch. Queue
 * blocks the job on FDrained while MaxQueued reports wait, and each Flush wakes it. A message box
 * skips the queue through a blocking invocation that flushes first.
 */
#include "app/U_WindowSink.h"

#include "app/F_Main.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <cmath>

namespace vantrel {

namespace {

// A job that reports faster than the window can show waits once this many are queued, so
// memory stays bounded whatever the job writes.
constexpr std::size_t MaxQueued = 20000;

// The refresh period in whole milliseconds, kept between 4 and 50. Example: 60 Hz gives
// lround(16.67) = 17, and 144 Hz gives 7; with no screen, or a reported rate of 1 or less, it
// assumes 60.
int ScreenInterval() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double rate = screen && screen->refreshRate() > 1 ? screen->refreshRate() : 60;
    return std::clamp(int(std::lround(1000 / rate)), 4, 50);
}

} // namespace

TWindowSink::TWindowSink(TfrmMain& AWindow) : FWindow(AWindow) {
    FTimer.setInterval(ScreenInterval());
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Flush(); });
}

bool TWindowSink::OnWindowThread() const {
    return QThread::currentThread() == FWindow.thread();
}

void TWindowSink::Queue(TReport AReport) {
    QMutexLocker lock(&FLock);
    // A wait may return before there is room, so the size is checked again each time.
    while (FQueue.size() >= MaxQueued)
        FDrained.wait(&FLock);
    FQueue.push_back(std::move(AReport));
}

void TWindowSink::AddLog(const QString& AMsg, bool AAppend) {
    if (OnWindowThread())
        return FWindow.AddLog(AMsg, AAppend);
    Queue({.Kind = TReport::EKind::rkLog, .Msg = AMsg, .Append = AAppend});
}

void TWindowSink::SetStatus(const QString& AMsg, bool ALog, bool AIndetermined) {
    if (OnWindowThread()) {
        FWindow.SetStatus(AMsg, ALog);
        return FWindow.SetIndetermined(AIndetermined);
    }
    Queue({.Kind = TReport::EKind::rkStatus,
           .Msg = AMsg,
           .Log = ALog,
           .Indetermined = AIndetermined});
}

void TWindowSink::SetProgressMax(int AMax) {
    if (OnWindowThread()) {
        // Reports already queued, including an earlier maximum, are applied first so they keep
        // their order relative to this one.
        Flush();
        return FWindow.SetProgressMax(AMax);
    }
    Queue({.Kind = TReport::EKind::rkMax, .Msg = {}, .Max = AMax});
}

void TWindowSink::ShowMessage(EMessageKind AKind, const QString& ACaption, const QString& AText) {
    // The lambda captures by reference, which holds because BlockingQueuedConnection keeps this
    // call waiting until the window thread has run it. Blocking like that from the window thread
    // itself would deadlock, hence the direct call there.
    const auto show = [&] {
        Flush();
        FWindow.ShowJobMessage(AKind, ACaption, AText);
    };
    if (OnWindowThread())
        show();
    else
        QMetaObject::invokeMethod(&FWindow, show, Qt::BlockingQueuedConnection);
}

void TWindowSink::Flush() {
    std::vector<TReport> reports;
    {
        QMutexLocker lock(&FLock);
        // The swap hands over the whole batch and leaves FQueue empty, so the lock is held only
        // briefly and jobs can keep queuing while the batch is applied; all waiters are woken
        // because the queue is now empty.
        reports.swap(FQueue);
        FDrained.wakeAll();
    }
    if (reports.empty())
        return;
    // New lines are gathered and added in one go; a line that completes the last one is
    // joined to it where it still waits here.
    QStringList lines;
    // Only the last status of a batch is shown, since earlier ones would be overwritten at once; a
    // logged status still adds its text to the lines in order.
    const TReport* status = nullptr;
    for (const TReport& report : reports) {
        switch (report.Kind) {
        case TReport::EKind::rkLog:
            // An appended fragment joins the last line gathered in this batch. When no line has
            // been gathered yet, it completes the line already in the window through ApplyLog.
            // Example: "Copying" followed by the append "... done" becomes one line.
            if (!report.Append)
                lines << report.Msg;
            else if (!lines.isEmpty())
                lines.last() += report.Msg;
            else
                FWindow.ApplyLog(report.Msg, true);
            break;
        case TReport::EKind::rkStatus:
            status = &report;
            if (report.Log)
                lines << report.Msg;
            break;
        case TReport::EKind::rkMax:
            FWindow.SetProgressMax(report.Max);
            break;
        }
    }
    FWindow.ApplyLogLines(lines);
    if (status) {
        FWindow.ApplyStatusText(status->Msg);
        FWindow.SetIndetermined(status->Indetermined);
    }
}

void TWindowSink::Start() {
    FTimer.start();
}

void TWindowSink::Stop() {
    FTimer.stop();
    // The timer stops first, so no tick fires after this final Flush, which applies whatever the
    // job queued before it ended.
    Flush();
}

} // namespace vantrel
