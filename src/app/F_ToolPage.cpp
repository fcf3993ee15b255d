/*
 * Provides the widgets shared by the tool pages: a status label that elides in the middle, an
 * editable path box with folder completion and a width-dependent hint, and TToolPage, which stacks
 * group boxes in one vertical layout. A derived page adds its own groups with AddGroup and then
 * calls AddStatusLogAndStart. Until that call, the status label, progress bar, log and start
 * button are null, along with everything that reaches them.
 */
#include "app/F_ToolPage.h"

#include <QCompleter>
#include <QEvent>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolTip>
#include <QVBoxLayout>

namespace vantrel {

// Draws the text itself so it is elided to the current width on each paint, while the label keeps
// the whole text.
void TStatusLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                     fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
}

TPathBox::TPathBox(const QString& ACue, bool ALongPathHint, QWidget* AParent)
    : QComboBox(AParent), FLongPathHint(ALongPathHint) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    lineEdit()->setPlaceholderText(ACue);
    // Folder names complete as they are typed.
    auto* folders = new QFileSystemModel(this);
    folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    folders->setRootPath(QString());
    auto* completer = new QCompleter(folders, this);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    lineEdit()->setCompleter(completer);
}

QStringList TPathBox::Items() const {
    QStringList items;
    for (int i = 0; i < count(); ++i)
        items << itemText(i);
    return items;
}

// Replacing the items would change the edit text, so the typed text is saved first and put back
// afterwards.
void TPathBox::SetItems(const QStringList& AItems) {
    const QString text = currentText();
    clear();
    addItems(AItems);
    setEditText(text);
}

// Handles only tooltip events, and only when the hint is wanted. The full path shows when it is
// wider than the edit field less a scroll-bar width and 5 pixels; otherwise any shown tooltip is
// hidden. Returning true stops QComboBox from showing its own tooltip.
bool TPathBox::event(QEvent* AEvent) {
    if (AEvent->type() != QEvent::ToolTip || !FLongPathHint)
        return QComboBox::event(AEvent);
    const int room = lineEdit()->width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent) - 5;
    if (fontMetrics().horizontalAdvance(currentText()) > room)
        QToolTip::showText(mapToGlobal(QPoint(0, 0)), currentText(), this);
    else
        QToolTip::hideText();
    return true;
}

TToolPage::TToolPage(const QString& AStartCaption, QWidget* AParent)
    : QWidget(AParent), FLayout(new QVBoxLayout(this)), FStartCaption(AStartCaption) {
    FLayout->setContentsMargins(6, 6, 6, 6);
    FLayout->setSpacing(6);
}

QGroupBox* TToolPage::AddGroup(const QString& ATitle) {
    auto* group = new QGroupBox(ATitle, this);
    FLayout->addWidget(group);
    return group;
}

// Negative maxima become 0. During marquee only the stored value changes, so SetMarquee(false) can
// apply it later. A maximum of 0 gives the range 0..1, an empty bar, because 0..0 would draw the
// busy style.
void TToolPage::SetProgressMax(int AMax) {
    FProgressMax = std::max(AMax, 0);
    if (!FMarquee) // a bar of no items shows empty, not busy
        FProgress->setRange(0, std::max(FProgressMax, 1));
}

// Ignored during marquee; otherwise clamped, so 120 with a maximum of 100 shows 100.
void TToolPage::SetProgressPosition(int APosition) {
    if (!FMarquee)
        FProgress->setValue(std::clamp(APosition, 0, FProgressMax));
}

void TToolPage::SetMarquee(bool AMarquee) {
    if (AMarquee == FMarquee)
        return;
    FMarquee = AMarquee;
    if (FMarquee)
        FProgress->setRange(0, 0); // Qt's busy indicator
    else
        SetProgressMax(FProgressMax);
}

void TToolPage::AddStatusLogAndStart() {
    auto* statusLayout = new QVBoxLayout(AddGroup(QStringLiteral("Status")));
    FStatus = new TStatusLabel(QStringLiteral("Idle"));
    FProgress = new QProgressBar;
    FProgress->setTextVisible(false);
    statusLayout->addWidget(FStatus);
    statusLayout->addWidget(FProgress);

    QGroupBox* logGroup = AddGroup(QStringLiteral("Log"));
    auto* logLayout = new QVBoxLayout(logGroup);
    FLog = new QPlainTextEdit;
    FLog->setReadOnly(true);
    FLog->setLineWrapMode(QPlainTextEdit::WidgetWidth); // a long path wraps, never scrolls away
    FLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logLayout->addWidget(FLog);
    // Only the log group stretches, so extra window height goes to the log.
    Layout()->setStretchFactor(logGroup, 1);

    FStart = new QPushButton(FStartCaption);
    FStart->setFixedSize(89, 33);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(FStart);
    FLayout->addLayout(buttons);
}

} // namespace vantrel
