#include "components/C_ShellDragDrop.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace vantrel {

namespace {

constexpr int EffectCopy = 1;
constexpr int EffectMove = 2;
constexpr int EffectLink = 4;
constexpr int EffectNoImage = 8;

int AllowedEffects(Qt::DropActions AActions) {
    int effects = 0;
    if (AActions & Qt::CopyAction)
        effects |= EffectCopy;
    if (AActions & Qt::MoveAction)
        effects |= EffectMove;
    if (AActions & Qt::LinkAction)
        effects |= EffectLink;
    return effects;
}

TDragDropKeys KeysOf(Qt::KeyboardModifiers AModifiers, Qt::MouseButtons AButtons) {
    TDragDropKeys keys = 0;
    if (AModifiers & Qt::ControlModifier)
        keys |= DKS_CONTROL;
    if (AModifiers & Qt::ShiftModifier)
        keys |= DKS_SHIFT;
    if (AModifiers & Qt::AltModifier)
        keys |= DKS_ALT;
    if (AButtons & Qt::LeftButton)
        keys |= DKS_LBUTTON;
    if (AButtons & Qt::MiddleButton)
        keys |= DKS_MBUTTON;
    if (AButtons & Qt::RightButton)
        keys |= DKS_RBUTTON;
    return keys;
}

// The action Qt reports to the source for a drag type; none refuses the drag.
Qt::DropAction ActionOf(TDragType AType) {
    switch (AType) {
    case TDragType::DT_NONE:
        return Qt::IgnoreAction;
    case TDragType::DT_MOVE:
    case TDragType::DT_LABEL:
        return Qt::MoveAction;
    case TDragType::DT_LINK:
        return Qt::LinkAction;
    default:
        return Qt::CopyAction;
    }
}

} // namespace

int DragTypeValue(TDragType AType) {
    static constexpr int values[] = {0, 1, 2, 4, 6, 7, 8};
    return values[static_cast<int>(AType)];
}

TDragType ProposeDragType(TDragType AReturnedEffect, int AAllowedEffects, bool AForHandler) {
    TDragType proposal = AReturnedEffect;
    if (proposal == TDragType::DT_NONE) {
        if (AAllowedEffects & EffectCopy)
            proposal = TDragType::DT_COPY;
        else if (AAllowedEffects & EffectMove)
            proposal = TDragType::DT_MOVE;
        else if (AAllowedEffects & EffectLink)
            proposal = TDragType::DT_LINK;
        else if (AAllowedEffects & EffectNoImage)
            proposal = TDragType::DT_NOIMAGE;
    }
    if (AForHandler) {
        if (AAllowedEffects & EffectNoImage)
            proposal = TDragType::DT_NOIMAGE;
        else if (AAllowedEffects & (EffectCopy | EffectMove | EffectLink))
            proposal = TDragType::DT_WARNING;
    }
    return proposal;
}

QStringList DraggedPaths(const QMimeData* AData) {
    QStringList paths;
    if (!AData)
        return paths;
    for (const QUrl& url : AData->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            paths << url.toLocalFile();
    return paths;
}

TShellDragDrop::TShellDragDrop(QObject* AOwner) : QObject(AOwner) {
}

TShellDragDrop::~TShellDragDrop() {
    StopDD();
}

void TShellDragDrop::SetEnabled(bool AValue) {
    if (AValue)
        StartDD();
    else
        StopDD();
}

void TShellDragDrop::Loaded() {
    if (FEnabled)
        StartDD();
}

void TShellDragDrop::SetTarget(QWidget* AValue) {
    const bool hadTarget = FTarget;
    const bool restore = FEnabled;
    if (hadTarget) {
        SetEnabled(false);
        disconnect(FTarget, nullptr, this, nullptr);
    }
    FTarget = AValue;
    if (!FTarget)
        return;
    // A destroyed target can no longer be touched: only forget it.
    connect(FTarget, &QObject::destroyed, this, [this] {
        FTarget = nullptr;
        FRegistered = FEnabled = false;
        HideDescription();
    });
    if (hadTarget)
        SetEnabled(restore);
}

bool TShellDragDrop::StartDD() {
    for (QObject* owner = parent(); !FTarget && owner; owner = owner->parent())
        if (auto* widget = qobject_cast<QWidget*>(owner))
            SetTarget(widget);
    if (!FTarget)
        return FEnabled = false;
    if (!FRegistered)
        FTarget->installEventFilter(this);
    FTarget->setAcceptDrops(true);
    FRegistered = FEnabled = true;
    return true;
}

bool TShellDragDrop::StopDD() {
    if (!FRegistered)
        return false;
    if (FTarget) {
        FTarget->removeEventFilter(this);
        FTarget->setAcceptDrops(false);
    }
    HideDescription();
    FRegistered = FEnabled = false;
    return true;
}

QString TShellDragDrop::ShownDescription() const {
    return FDescriptionLabel && FDescriptionLabel->isVisible() ? FDescriptionLabel->text()
                                                               : QString();
}

bool TShellDragDrop::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AWatched != FTarget || !FRegistered)
        return false;
    switch (AEvent->type()) {
    case QEvent::DragEnter:
        DragEnter(static_cast<QDragEnterEvent&>(*AEvent));
        return true;
    case QEvent::DragMove:
        DragMove(static_cast<QDragMoveEvent&>(*AEvent));
        return true;
    case QEvent::DragLeave:
        DragLeave();
        return true;
    case QEvent::Drop:
        Drop(static_cast<QDropEvent&>(*AEvent));
        return true;
    default:
        return false;
    }
}

TDragType TShellDragDrop::CallHandler(const TEvent& AHandler, const QDropEvent& AEvent,
                                      bool AForHandler) {
    TDragType type = ProposeDragType(FReturnedEffect, AllowedEffects(AEvent.possibleActions()),
                                     AForHandler && AHandler);
    if (AHandler)
        AHandler(*this, FFileList, KeysOf(AEvent.modifiers(), AEvent.buttons()),
                 AEvent.position().toPoint(), type);
    return type;
}

void TShellDragDrop::Report(QDropEvent& AEvent, TDragType AType) const {
    const Qt::DropAction action = ActionOf(AType);
    if (action == Qt::IgnoreAction) {
        AEvent.setDropAction(Qt::IgnoreAction);
        AEvent.ignore();
        return;
    }
    AEvent.setDropAction(action);
    AEvent.accept();
}

void TShellDragDrop::DragEnter(QDragEnterEvent& AEvent) {
    FFileList.clear();
    if (FBuildListOnEnter && (OnDragEnter || OnDragOver)) {
        if (!AEvent.mimeData() || !AEvent.mimeData()->hasUrls()) {
            AEvent.ignore(); // no files or folders in this drag
            return;
        }
        FFileList = DraggedPaths(AEvent.mimeData());
    }
    const TDragType type = CallHandler(OnDragEnter, AEvent, false);
    Report(AEvent, type);
    const QPoint global = FTarget->mapToGlobal(AEvent.position().toPoint());
    if (type != TDragType::DT_NONE && !FDescription.isEmpty())
        ShowDescription(global);
    else
        HideDescription();
}

void TShellDragDrop::DragMove(QDragMoveEvent& AEvent) {
    const TDragType type = CallHandler(OnDragOver, AEvent, true);
    Report(AEvent, type);
    if (FDescriptionLabel && FDescriptionLabel->isVisible())
        FDescriptionLabel->move(FTarget->mapToGlobal(AEvent.position().toPoint()) + QPoint(16, 20));
}

void TShellDragDrop::DragLeave() {
    if (OnDragLeave)
        OnDragLeave(*this);
    HideDescription();
}

void TShellDragDrop::Drop(QDropEvent& AEvent) {
    HideDescription();
    if (FFileList.isEmpty())
        FFileList = DraggedPaths(AEvent.mimeData());
    if (FFileList.isEmpty()) {
        AEvent.ignore(); // nothing this target can take
        return;
    }
    Report(AEvent, CallHandler(OnDrop, AEvent, true));
}

void TShellDragDrop::ShowDescription(const QPoint& AGlobal) {
    if (!FDescriptionLabel) {
        FDescriptionLabel = std::make_unique<QLabel>(nullptr, Qt::ToolTip);
        FDescriptionLabel->setMargin(3);
    }
    const QString text = FInsertInDescription.isEmpty()
                             ? FDescription
                             : FDescription + QStringLiteral(" ") + FInsertInDescription;
    FDescriptionLabel->setText(text);
    FDescriptionLabel->adjustSize();
    FDescriptionLabel->move(AGlobal + QPoint(16, 20));
    FDescriptionLabel->show();
}

void TShellDragDrop::HideDescription() {
    if (FDescriptionLabel)
        FDescriptionLabel->hide();
}

} // namespace vantrel
