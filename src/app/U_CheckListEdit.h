#pragma once

#include <QComboBox>
#include <QList>
#include <QStringList>

class QStandardItemModel;

namespace vantrel {

// The text of a check list: the indices of its checked items joined by "," ("0,3").
QString CheckListText(const QList<bool>& AChecked);
// Which items a text checks: an entry that reads as a whole number n within the list stands
// for item n, any other entry for the item of the same caption (A-Z folded); an entry that
// matches nothing checks nothing.
QList<bool> CheckListChecked(const QStringList& ACaptions, const QString& AText);

// A drop-down list of check boxes whose text is the checked items' indices ("0,3"). Each click
// on an item (a press and a release on the same item) and each Space toggles it once; the list
// stays open for the next one.
class TCheckListEdit : public QComboBox {
public:
    TCheckListEdit(const QStringList& ACaptions, QWidget* AParent = nullptr);

    QString Text() const;
    // Checks the items the text names, then shows the text of what is checked.
    void SetText(const QString& AText);
    QList<bool> Checked() const;
    void SetChecked(int AIndex, bool AChecked);

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void Toggle(int AIndex);

    QStandardItemModel* FModel;
    int FPressedRow = -1; // the item under the last press in the list, -1 when none
};

} // namespace vantrel
