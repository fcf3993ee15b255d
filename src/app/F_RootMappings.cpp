/*
 * Turns the moved-root text into mappings and checks it in a dialog. RootMappingsOf trims each
 * non-blank line, parses it with ParseRootMapping and rejects any line whose new folder is not an
 * absolute path. On the first bad line it throws one EError naming that line's number and text.
 * The dialog's accept runs the same check on the typed text and stays open, with the message shown
 * in red, until every line reads.
 */
#include "app/F_RootMappings.h"

#include "tools/U_Errors.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace vantrel {

namespace {

// Blank and whitespace-only lines are dropped and the rest trimmed, so "  a=b \n\n c=d" gives
// "a=b" and "c=d"; the line numbers in RootMappingsOf count only these kept lines.
QStringList LinesOf(const QString& AText) {
    QStringList lines;
    for (const QString& line : AText.split(u'\n'))
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    return lines;
}

} // namespace

std::vector<TRootMapping> RootMappingsOf(const QString& AText) {
    std::vector<TRootMapping> mappings;
    const QStringList lines = LinesOf(AText);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString problem =
            QStringLiteral("Line %1, \"%2\", is not OLD=NEW: the folder as the catalog has it, "
                           "\"=\" and the full path of the folder where it is now.")
                .arg(i + 1)
                .arg(lines[i]);
        // Any EError from the parser is replaced by this line's own message, so the user sees
        // which line failed rather than the parser's wording.
        try {
            mappings.push_back(ParseRootMapping(lines[i]));
        } catch (const EError&) {
            throw EError(problem);
        }
        // No current folder to read a relative path against in the window.
        if (!QDir::isAbsolutePath(mappings.back().To))
            throw EError(problem);
    }
    return mappings;
}

TRootMappingsDialog::TRootMappingsDialog(const QString& AText, QWidget* AParent)
    : QDialog(AParent), edMappings(new QPlainTextEdit), lbError(new QLabel),
      bbButtons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel)) {
    setWindowTitle(QStringLiteral("Moved Root Folders"));
    auto* help = new QLabel(QStringLiteral(
        "A catalog made on another computer names its folders as that computer saw them. One "
        "line for each folder that is somewhere else now, the folder as the catalog has it, "
        "\"=\" and where it is now:\nC:/Users/ana/Pictures=/media/nas/Pictures"));
    help->setWordWrap(true);
    lbError->setWordWrap(true);
    lbError->setStyleSheet(QStringLiteral("color: #b00020"));
    // Hidden until accept finds a bad line; after that it shows the latest message.
    lbError->hide();
    edMappings->setPlainText(AText);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(help);
    layout->addWidget(edMappings, 1);
    layout->addWidget(lbError);
    layout->addWidget(bbButtons);
    connect(bbButtons, &QDialogButtonBox::accepted, this, &TRootMappingsDialog::accept);
    connect(bbButtons, &QDialogButtonBox::rejected, this, &TRootMappingsDialog::reject);
    resize(560, 260);
}

QString TRootMappingsDialog::Text() const {
    return LinesOf(edMappings->toPlainText()).join(u'\n');
}

// Parses only to validate and throws the mappings away. Returning before QDialog::accept keeps the
// dialog open with the error visible.
void TRootMappingsDialog::accept() {
    try {
        RootMappingsOf(edMappings->toPlainText());
    } catch (const EError& e) {
        lbError->setText(e.Message());
        lbError->show();
        return;
    }
    QDialog::accept();
}

} // namespace vantrel
