#include "app/U_WindowSink.h"

#include "app/F_Main.h"

#include <QThread>

namespace vantrel {

template <typename TAction> void TWindowSink::OnWindowThread(TAction AAction) {
    if (QThread::currentThread() == FWindow.thread())
        AAction();
    else
        QMetaObject::invokeMethod(&FWindow, AAction, Qt::BlockingQueuedConnection);
}

void TWindowSink::AddLog(const QString& AMsg, bool AAppend) {
    OnWindowThread([&] { FWindow.AddLog(AMsg, AAppend); });
}

void TWindowSink::SetStatus(const QString& AMsg, bool ALog, bool AIndetermined) {
    OnWindowThread([&] {
        FWindow.SetStatus(AMsg, ALog);
        FWindow.SetIndetermined(AIndetermined);
    });
}

void TWindowSink::SetProgressMax(int AMax) {
    OnWindowThread([&] { FWindow.SetProgressMax(AMax); });
}

void TWindowSink::ShowMessage(EMessageKind AKind, const QString& ACaption, const QString& AText) {
    OnWindowThread([&] { FWindow.ShowJobMessage(AKind, ACaption, AText); });
}

} // namespace vantrel
