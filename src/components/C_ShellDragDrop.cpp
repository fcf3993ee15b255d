/*
 * Lets a widget accept files dragged from the desktop. When enabled, an application-wide event
 * filter catches drag events on the target or any widget inside it and maps the point to target
 * coordinates. It then calls OnDragEnter, OnDragOver, OnDrop or OnDragLeave with the dragged local
 * paths, the key state and a proposed TDragType. Report turns the type that CallHandler returns
 * into a Qt drop action and refuses any action the source does not offer. A tooltip-styled
 * description can follow the cursor. The target's destruction is watched so it is never touched
 * afterwards.
 */
#include "components/C_ShellDragDrop.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QToolTip>
#include <QUrl>
#include <QWidget>

namespace vantrel {

namespace {

// Bit flags for the allowed effects. AllowedEffects sets only the first three, so EffectNoImage
// comes only from a caller of ProposeDragType that passes it.
constexpr int EffectCopy = 1;
constexpr int EffectMove = 2;
constexpr int EffectLink = 4;
constexpr int EffectNoImage = 8;

// For example, Copy|Move gives 3.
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
        // A label drag is reported to the source as a move.
        return Qt::MoveAction;
    case TDragType::DT_LINK:
        return Qt::LinkAction;
    // Every other type, copy, no-image and warning among them, is reported as a copy.
    default:
        return Qt::CopyAction;
    }
}

// The description beside the cursor, drawn as the style draws a tooltip: its panel, frame,
// colours and font.
class TDescriptionLabel : public QLabel {
public:
    // A parentless window with the tooltip flag, so it floats above the target at global
    // coordinates.
    TDescriptionLabel() : QLabel(nullptr, Qt::ToolTip | Qt::BypassGraphicsProxyWidget) {
        setForegroundRole(QPalette::ToolTipText);
        setBackgroundRole(QPalette::ToolTipBase);
        setPalette(QToolTip::palette());
        setFont(QToolTip::font());
        setMargin(1 + style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, this));
        setFrameStyle(QFrame::NoFrame);
        setAlignment(Qt::AlignLeft);
        setTextFormat(Qt::PlainText);
        // The style gives the opacity from 0 to 255, and the window wants it from 0 to 1.
        setWindowOpacity(style()->styleHint(QStyle::SH_ToolTipLabel_Opacity, nullptr, this) /
                         255.0);
    }

protected:
    void paintEvent(QPaintEvent* AEvent) override {
        QStylePainter painter(this);
        QStyleOptionFrame option;
        option.initFrom(this);
        // The tooltip panel is drawn first, and the label's text is painted over it.
        painter.drawPrimitive(QStyle::PE_PanelTipLabel, option);
        painter.end();
        QLabel::paintEvent(AEvent);
    }
};

} // namespace

int DragTypeValue(TDragType AType) {
    // The table is indexed by the TDragType's position in the enum and holds seven entries, one
    // per position.
    static constexpr int values[] = {0, 1, 2, 4, 6, 7, 8};
    return values[static_cast<int>(AType)];
}

// Starts from the returned effect, or, when that is none, from the first allowed effect in the
// order copy, move, link, no-image. With AForHandler set, no-image replaces everything when it is
// allowed, and otherwise any of copy, move or link gives a warning. For example, none with allowed
// 3 gives copy, or a warning for a handler.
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

// URLs that are not local files are left out. Null data gives an empty list.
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
    // The enabled state is recorded before disabling, so the new target is enabled again only when
    // the old one was.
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
    // With no previous target, enabling is left to StartDD or SetEnabled.
    if (hadTarget)
        SetEnabled(restore);
}

bool TShellDragDrop::StartDD() {
    // With no target set, the first widget among the owners becomes the target. SetTarget has no
    // previous target to disable here.
    for (QObject* owner = parent(); !FTarget && owner; owner = owner->parent())
        if (auto* widget = qobject_cast<QWidget*>(owner))
            SetTarget(widget);
    if (!FTarget)
        return FEnabled = false;
    // The filter is installed only once, however often StartDD runs.
    if (!FRegistered)
        qApp->installEventFilter(this); // sees the drags of the target's children too
    FTarget->setAcceptDrops(true);
    FRegistered = FEnabled = true;
    return true;
}

bool TShellDragDrop::StopDD() {
    if (!FRegistered)
        return false;
    // qApp can already be gone when this runs from the destructor at shutdown.
    if (qApp)
        qApp->removeEventFilter(this);
    if (FTarget)
        FTarget->setAcceptDrops(false);
    HideDescription();
    FRegistered = FEnabled = false;
    return true;
}

QString TShellDragDrop::ShownDescription() const {
    return FDescriptionLabel && FDescriptionLabel->isVisible() ? FDescriptionLabel->text()
                                                               : QString();
}

// The target itself or a widget inside it (popups of its children included).
bool TShellDragDrop::Covers(const QObject* AObject) const {
    // Objects that are not widgets are never covered. The cast below happens only after this test.
    if (!AObject->isWidgetType())
        return false;
    for (auto* widget = static_cast<const QWidget*>(AObject); widget;
         widget = widget->parentWidget())
        if (widget == FTarget)
            return true;
    return false;
}

bool TShellDragDrop::eventFilter(QObject* AWatched, QEvent* AEvent) {
    const QEvent::Type type = AEvent->type();
    // Every other event passes on untouched.
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::DragLeave &&
        type != QEvent::Drop)
        return false;
    if (!FRegistered || !FTarget || !Covers(AWatched))
        return false;
    if (type == QEvent::DragLeave) {
        DragLeave();
        // Returning true consumes the event, so the widget under the cursor does not handle the
        // drag itself.
        return true;
    }
    auto& drag = static_cast<QDropEvent&>(*AEvent);
    // In the target's own coordinates, wherever inside it the drag is.
    const QPoint point = FTarget->mapFromGlobal(
        static_cast<QWidget*>(AWatched)->mapToGlobal(drag.position().toPoint()));
    if (type == QEvent::DragEnter)
        DragEnter(static_cast<QDragEnterEvent&>(drag), point);
    else if (type == QEvent::DragMove)
        DragMove(static_cast<QDragMoveEvent&>(drag), point);
    else
        Drop(drag, point);
    return true;
}

TDragType TShellDragDrop::CallHandler(const TEvent& AHandler, const QDropEvent& AEvent,
                                      const QPoint& APoint, bool AForHandler) {
    // The effect stored in FReturnedEffect is the starting proposal. The warning and no-image
    // rules apply only when there is a handler and AForHandler is set.
    TDragType type = ProposeDragType(FReturnedEffect, AllowedEffects(AEvent.possibleActions()),
                                     AForHandler && AHandler);
    if (AHandler)
        AHandler(*this, FFileList, KeysOf(AEvent.modifiers(), AEvent.buttons()), APoint, type);
    return type;
}

void TShellDragDrop::Report(QDropEvent& AEvent, TDragType AType) const {
    const Qt::DropAction action = ActionOf(AType);
    // An effect the source does not offer is no answer it can act on.
    if (action == Qt::IgnoreAction || !(AEvent.possibleActions() & action)) {
        AEvent.setDropAction(Qt::IgnoreAction);
        AEvent.ignore();
        return;
    }
    AEvent.setDropAction(action);
    AEvent.accept();
}

void TShellDragDrop::DragEnter(QDragEnterEvent& AEvent, const QPoint& APoint) {
    FFileList.clear();
    // With FBuildListOnEnter and an enter or over handler, a drag without URLs is refused at once.
    // Otherwise the list is built on drop.
    if (FBuildListOnEnter && (OnDragEnter || OnDragOver)) {
        if (!AEvent.mimeData() || !AEvent.mimeData()->hasUrls()) {
            AEvent.ignore(); // no files or folders in this drag
            return;
        }
        FFileList = DraggedPaths(AEvent.mimeData());
    }
    const TDragType type = CallHandler(OnDragEnter, AEvent, APoint, false);
    Report(AEvent, type);
    const QPoint global = FTarget->mapToGlobal(APoint);
    // The description is shown only for an accepted drag with description text.
    if (type != TDragType::DT_NONE && !FDescription.isEmpty())
        ShowDescription(global);
    else
        HideDescription();
}

void TShellDragDrop::DragMove(QDragMoveEvent& AEvent, const QPoint& APoint) {
    const TDragType type = CallHandler(OnDragOver, AEvent, APoint, true);
    Report(AEvent, type);
    if (FDescriptionLabel && FDescriptionLabel->isVisible())
        FDescriptionLabel->move(FTarget->mapToGlobal(APoint) + QPoint(16, 20));
}

void TShellDragDrop::DragLeave() {
    if (OnDragLeave)
        OnDragLeave(*this);
    HideDescription();
}

void TShellDragDrop::Drop(QDropEvent& AEvent, const QPoint& APoint) {
    HideDescription();
    // A list built on enter is reused. Otherwise it is built from the drop's data now.
    if (FFileList.isEmpty())
        FFileList = DraggedPaths(AEvent.mimeData());
    if (FFileList.isEmpty()) {
        AEvent.ignore(); // nothing this target can take
        return;
    }
    // The drop handler gets the same proposal rules as a move.
    Report(AEvent, CallHandler(OnDrop, AEvent, APoint, true));
}

void TShellDragDrop::ShowDescription(const QPoint& AGlobal) {
    // The label is created on first use and owned here.
    if (!FDescriptionLabel)
        FDescriptionLabel = std::make_unique<TDescriptionLabel>();
    // The insert text follows the description after a space.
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
