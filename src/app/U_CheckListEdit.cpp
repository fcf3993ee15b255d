/*
 * Implements a combo box whose drop-down is a list of checkable captions, along with the text form
 * it saves: the indices of the checked rows joined by commas. An event filter catches clicks and
 * Space in the popup and toggles a row without closing the popup. The closed box then paints that
 * text form instead of a current item. SetText accepts indices or captions and sets every row, so
 * any row absent from the text is cleared.
 */
#include "app/U_CheckListEdit.h"

#include "tools/U_Text.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStylePainter>

namespace vantrel {

// Checks false,true,false,true give "1,3"; none checked gives an empty string.
QString CheckListText(const QList<bool>& AChecked) {
    QStringList entries;
    for (qsizetype i = 0; i < AChecked.size(); ++i)
        if (AChecked[i])
            entries << QString::number(i);
    return entries.join(u',');
}

// An in-range number is first turned into its caption, then each caption that SameTextAscii
// matches is checked. With the Convert captions, " 2 , 5 stars" checks rows 2 and 5. Unknown words
// are skipped, and so are out-of-range numbers unless a caption reads the same. Duplicates are
// harmless.
QList<bool> CheckListChecked(const QStringList& ACaptions, const QString& AText) {
    QList<bool> checked(ACaptions.size(), false);
    for (QString entry : AText.split(u',', Qt::SkipEmptyParts)) {
        entry = entry.trimmed();
        bool isNumber = false;
        const int index = entry.toInt(&isNumber);
        if (isNumber && index >= 0 && index < ACaptions.size())
            entry = ACaptions[index];
        for (qsizetype i = 0; i < ACaptions.size(); ++i)
            if (SameTextAscii(ACaptions[i], entry))
                checked[i] = true;
    }
    return checked;
}

TCheckListEdit::TCheckListEdit(const QStringList& ACaptions, QWidget* AParent)
    : QComboBox(AParent), FModel(new QStandardItemModel(this)) {
    for (const QString& caption : ACaptions) {
        auto* item = new QStandardItem(caption);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setData(Qt::Unchecked, Qt::CheckStateRole);
        FModel->appendRow(item);
    }
    setModel(FModel);
    // The list's own handling toggles on release and closes the popup; ours comes first
    // (installed after it) and takes the clicks and Space so that each toggles exactly once.
    view()->viewport()->installEventFilter(this);
    view()->installEventFilter(this);
}

bool TCheckListEdit::eventFilter(QObject* AWatched, QEvent* AEvent) {
    QAbstractItemView* list = view();
    // Every mouse event on the viewport is swallowed, so the view never toggles or closes on its
    // own. Non-left buttons do nothing.
    if (AWatched == list->viewport()) {
        switch (AEvent->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(AEvent);
            if (mouse->button() != Qt::LeftButton)
                return true;
            const QModelIndex index = list->indexAt(mouse->position().toPoint());
            // A press or double-click only records the row and moves the current index. The
            // release toggles, and only if it lands on the row that was pressed, so dragging off
            // that row cancels the toggle.
            if (AEvent->type() != QEvent::MouseButtonRelease) {
                FPressedRow = index.isValid() ? index.row() : -1;
                if (index.isValid())
                    list->setCurrentIndex(index);
            } else {
                if (index.isValid() && index.row() == FPressedRow)
                    Toggle(index.row());
                FPressedRow = -1;
            }
            return true;
        }
        default:
            return false;
        }
    }
    if (AWatched == list && AEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(AEvent)->key();
        // Space and Select toggle the current row; other keys go on to the view.
        if (key == Qt::Key_Space || key == Qt::Key_Select) {
            if (list->currentIndex().isValid())
                Toggle(list->currentIndex().row());
            return true;
        }
    }
    return false;
}

// value() gives false for a missing index and SetChecked ignores such an index, so an out-of-range
// toggle only repaints.
void TCheckListEdit::Toggle(int AIndex) {
    SetChecked(AIndex, !Checked().value(AIndex));
}

QList<bool> TCheckListEdit::Checked() const {
    QList<bool> checked;
    for (int i = 0; i < FModel->rowCount(); ++i)
        checked << (FModel->item(i)->checkState() == Qt::Checked);
    return checked;
}

void TCheckListEdit::SetChecked(int AIndex, bool AChecked) {
    if (QStandardItem* item = FModel->item(AIndex))
        item->setCheckState(AChecked ? Qt::Checked : Qt::Unchecked);
    // Repaints the closed box, whose shown text comes from the check states.
    update();
}

QString TCheckListEdit::Text() const {
    return CheckListText(Checked());
}

void TCheckListEdit::SetText(const QString& AText) {
    QStringList captions;
    for (int i = 0; i < FModel->rowCount(); ++i)
        captions << FModel->item(i)->text();
    const QList<bool> checked = CheckListChecked(captions, AText);
    for (qsizetype i = 0; i < checked.size(); ++i)
        SetChecked(int(i), checked[i]);
}

void TCheckListEdit::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The box shows Text(), for example "0,2", in place of the current item's caption.
    option.currentText = Text();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

} // namespace vantrel
