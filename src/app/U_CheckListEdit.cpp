#include "app/U_CheckListEdit.h"

#include "tools/U_Text.h"

#include <QAbstractItemView>
#include <QStandardItemModel>
#include <QStylePainter>

namespace vantrel {

QString CheckListText(const QList<bool>& AChecked) {
    QStringList entries;
    for (qsizetype i = 0; i < AChecked.size(); ++i)
        if (AChecked[i])
            entries << QString::number(i);
    return entries.join(u',');
}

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
    // A click toggles its item and leaves the list open for the next one.
    connect(view(), &QAbstractItemView::pressed, this, [this](const QModelIndex& AIndex) {
        SetChecked(AIndex.row(), !Checked().value(AIndex.row()));
        FKeepOpen = true;
    });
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

void TCheckListEdit::hidePopup() {
    if (FKeepOpen) {
        FKeepOpen = false;
        return;
    }
    QComboBox::hidePopup();
}

void TCheckListEdit::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    option.currentText = Text();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

} // namespace vantrel
