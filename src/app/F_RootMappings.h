#pragma once

#include "catalog/U_RootFolders.h"

#include <QDialog>

#include <vector>

class QDialogButtonBox;
class QLabel;
class QPlainTextEdit;

namespace vantrel {

// The stored text of the moved roots: one OLD=NEW a line, blank lines left out, NEW a full
// path of this machine. Throws EError naming the line that is none.
std::vector<TRootMapping> RootMappingsOf(const QString& AText);

// Edits the moved roots of the Convert page; OK keeps the text only when every line reads.
class TRootMappingsDialog : public QDialog {
public:
    explicit TRootMappingsDialog(const QString& AText, QWidget* AParent = nullptr);

    // The lines as typed, without blank ones or blanks around them.
    QString Text() const;
    void accept() override;

    QPlainTextEdit* edMappings;
    QLabel* lbError;
    QDialogButtonBox* bbButtons;
};

} // namespace vantrel
