#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QMimeData;
class QWidget;

namespace vantrel {

// What a drop target tells the drag source it would do with the dragged items.
enum class TDragType : quint8 {
    DT_NONE,
    DT_COPY,
    DT_MOVE,
    DT_LINK,
    DT_LABEL,
    DT_WARNING,
    DT_NOIMAGE
};

// The effect value a drag type stands for: 0, 1, 2, 4, 6, 7 and 8 (copy 1, move 2, link 4).
int DragTypeValue(TDragType AType);

// The keys and buttons held during a drag.
enum TDragDropKey : quint8 {
    DKS_CONTROL = 1 << 0,
    DKS_SHIFT = 1 << 1,
    DKS_ALT = 1 << 2,
    DKS_LBUTTON = 1 << 3,
    DKS_MBUTTON = 1 << 4,
    DKS_RBUTTON = 1 << 5,
};
using TDragDropKeys = quint8;

// The drag type proposed to the handlers: AReturnedEffect unless it is DT_NONE, else the first
// effect the source allows (copy, move, link, then the bit 8). With AForHandler (the drag-over
// and drop handlers, when one is set) the allowed effects decide once more: DT_NOIMAGE for the
// bit 8, else DT_WARNING when copy, move or link are allowed.
TDragType ProposeDragType(TDragType AReturnedEffect, int AAllowedEffects, bool AForHandler);

// The paths of the local files and folders a drag carries.
QStringList DraggedPaths(const QMimeData* AData);

// Makes a widget accept files and folders dragged onto it, and hands each stage of a drag to
// its owner through events that decide what the source is told. A drag over any widget inside
// the target is the target's: Qt would deliver it to the child under the cursor first (an
// editable box would insert the dragged URL as text), so those events are taken before any
// child sees them. While a drag is over the target, Description is shown beside the cursor,
// with the look of a tooltip.
class TShellDragDrop : public QObject {
public:
    using TEvent =
        std::function<void(TShellDragDrop& ASender, const QStringList& AValues, TDragDropKeys AKeys,
                           const QPoint& APoint, TDragType& ADragDropType)>;

    explicit TShellDragDrop(QObject* AOwner = nullptr);
    ~TShellDragDrop() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue);
    QWidget* Target() const { return FTarget; }
    void SetTarget(QWidget* AValue);
    TDragType ReturnedEffect() const { return FReturnedEffect; }
    void SetReturnedEffect(TDragType AValue) { FReturnedEffect = AValue; }
    bool BuildListOnEnter() const { return FBuildListOnEnter; }
    void SetBuildListOnEnter(bool AValue) { FBuildListOnEnter = AValue; }
    const QString& Description() const { return FDescription; }
    void SetDescription(const QString& AValue) { FDescription = AValue; }
    const QString& InsertInDescription() const { return FInsertInDescription; }
    void SetInsertInDescription(const QString& AValue) { FInsertInDescription = AValue; }
    const QStringList& FileList() const { return FFileList; }
    // The description as it is shown now; empty while none is shown.
    QString ShownDescription() const;

    // To be called once the owner has set the properties up: starts when Enabled.
    void Loaded();
    // Starts and stops accepting drops on the target (by default the first widget among the
    // owners); each tells whether it succeeded.
    bool StartDD();
    bool StopDD();

    TEvent OnDragEnter;
    TEvent OnDragOver;
    TEvent OnDrop;
    std::function<void(TShellDragDrop& ASender)> OnDragLeave;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    bool Covers(const QObject* AObject) const;
    void DragEnter(QDragEnterEvent& AEvent, const QPoint& APoint);
    void DragMove(QDragMoveEvent& AEvent, const QPoint& APoint);
    void DragLeave();
    void Drop(QDropEvent& AEvent, const QPoint& APoint);
    TDragType CallHandler(const TEvent& AHandler, const QDropEvent& AEvent, const QPoint& APoint,
                          bool AForHandler);
    void Report(QDropEvent& AEvent, TDragType AType) const;
    void ShowDescription(const QPoint& AGlobal);
    void HideDescription();

    QPointer<QWidget> FTarget;
    bool FEnabled = true;
    bool FRegistered = false;
    TDragType FReturnedEffect = TDragType::DT_COPY;
    bool FBuildListOnEnter = true;
    QStringList FFileList;
    QString FDescription;
    QString FInsertInDescription;
    std::unique_ptr<QLabel> FDescriptionLabel;
};

} // namespace vantrel
