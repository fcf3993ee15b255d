/*
 * Tests the dialog behind the Convert page's Moved Roots button and how a conversion uses the text
 * it stores. The fixture opens one main window on first use, shows the Convert page and collects
 * message box texts in Boxes. It clears the settings store when built and when destroyed.
 * EditMappings clicks the button and reaches the modal dialog through timers, so the test code
 * runs while the click is still being handled. One test checks which lines the dialog accepts and
 * that the text stays across Cancel and a reopen; the other converts a built catalog whose roots
 * are mapped, missing, or badly stored.
 */
#include "app/F_Main.h"
#include "app/F_RootMappings.h"
#include "app/F_ToolPages.h"
#include "app/U_CheckListEdit.h"
#include "app/U_Settings.h"
#include "catalog/U_SQLite.h"
#include "fixtures/CatalogBuilder.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/TempDir.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// The Convert page's moved root folders, driven with real clicks and keys on a window with a
// settings store of its own.
class RootMappingsWindow : public testing::Test {
protected:
    // Cleared both before and after each test, so no test sees or leaves a stored mapping.
    RootMappingsWindow() { ClearSettings(); }
    ~RootMappingsWindow() override { ClearSettings(); }

    static void ClearSettings() {
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Morvane"),
                  QStringLiteral("Vantrel"))
            .clear();
    }

    // Builds the window only when none is open; after Reopen, the next call builds a new window,
    // which reads the settings as the previous window left them.
    TfrmMain& Window() {
        if (!FWindow) {
            FWindow = std::make_unique<TfrmMain>();
            // Texts are collected rather than failing the test, so a test can expect a warning,
            // such as the one for an unreadable stored mapping.
            FWindow->SetMessageBoxHandler([this](QMessageBox::Icon, const QString&,
                                                 const QString& AText) { Boxes << AText; });
            FWindow->SetExifToolFolder(NoExifTool.Path());
            FWindow->show();
            FWindow->AdvVerticalPolyList1->setCurrentItem(FWindow->itConvertRawToJpg);
        }
        return *FWindow;
    }
    // Expects an open window, since FWindow is used without a check; afterwards FWindow is null
    // until Window() is called again.
    void Reopen() {
        FWindow->close();
        FWindow.reset();
    }

    // Clicks "Moved Roots..." and, once the dialog is up, hands it to AUse.
    void EditMappings(const std::function<void(TRootMappingsDialog&)>& AUse) {
        // look polls for the modal widget, hands it to AUse once it is a TRootMappingsDialog, and
        // records in used that this happened.
        bool used = false;
        std::function<void()> look = [&] {
            auto* dialog = dynamic_cast<TRootMappingsDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                // No dialog is up yet, so the check runs again in 10 ms.
                QTimer::singleShot(10, look);
                return;
            }
            used = true;
            AUse(*dialog);
            // Rejects a dialog that AUse did not close, so the click can finish.
            if (dialog->isVisible()) // a test that left it open
                dialog->reject();
        };
        // Queued with no delay, so the first look runs from the event loop once the click is under
        // way.
        QTimer::singleShot(0, look);
        QTest::mouseClick(Window().tsConvertToJpeg->btRootMappings, Qt::LeftButton);
        // Fails when the dialog never appeared during the click.
        EXPECT_TRUE(used);
    }

    // Replaces the whole text through keystrokes: select all, Delete, then each line typed with
    // Return between lines, so the editor gets the same events as from a user.
    static void Type(TRootMappingsDialog& ADialog, const QString& AText) {
        ADialog.edMappings->selectAll();
        QTest::keyClick(ADialog.edMappings, Qt::Key_Delete);
        const QStringList lines = AText.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(ADialog.edMappings, Qt::Key_Return);
            QTest::keyClicks(ADialog.edMappings, lines[i]);
        }
    }
    // Clicks one standard button of the dialog's button box, such as Ok or Cancel.
    static void Press(TRootMappingsDialog& ADialog, QDialogButtonBox::StandardButton AButton) {
        QTest::mouseClick(ADialog.bbButtons->button(AButton), Qt::LeftButton);
    }

    TTempDir Dir;
    TTempDir NoExifTool;
    QStringList Boxes;

private:
    std::unique_ptr<TfrmMain> FWindow;
};

TEST_F(RootMappingsWindow, TheDialogKeepsOnlyLinesThatReadAndTheSettingStays) {
    TConvertPage& page = *Window().tsConvertToJpeg;
    EXPECT_EQ(page.lbRootMappings->text(), QStringLiteral("Moved root folders: none"));

    EditMappings([](TRootMappingsDialog& ADialog) {
        for (const char* bad : {"C:/Users/ana", "C:/Users/ana=relative/folder", "=/media/nas"}) {
            Type(ADialog, QString::fromUtf8(bad));
            Press(ADialog, QDialogButtonBox::Ok);
            EXPECT_TRUE(ADialog.isVisible()) << bad;
            EXPECT_FALSE(ADialog.lbError->isHidden()) << bad;
            EXPECT_EQ(ADialog.lbError->text(),
                      QStringLiteral("Line 1, \"%1\", is not OLD=NEW: the folder as the catalog "
                                     "has it, \"=\" and the full path of the folder where it is "
                                     "now.")
                          .arg(QString::fromUtf8(bad)));
        }
        // An empty line and a line padded with spaces: the stored text checked next has the blank
        // line dropped and the spaces trimmed.
        Type(ADialog, QStringLiteral("C:/Users/ana/Pictures=/media/nas/Pictures\n\n  "
                                     "/Users/ana=/media/mac  \n"));
        Press(ADialog, QDialogButtonBox::Ok);
        EXPECT_FALSE(ADialog.isVisible());
    });
    EXPECT_EQ(page.RootMappings(),
              QStringLiteral("C:/Users/ana/Pictures=/media/nas/Pictures\n/Users/ana=/media/mac"));
    // The label counts the two lines that were kept.
    EXPECT_EQ(page.lbRootMappings->text(), QStringLiteral("Moved root folders: 2 mapped"));

    // Cancel keeps what was there.
    EditMappings([](TRootMappingsDialog& ADialog) {
        EXPECT_EQ(ADialog.edMappings->toPlainText(),
                  QStringLiteral("C:/Users/ana/Pictures=/media/nas/Pictures\n"
                                 "/Users/ana=/media/mac"));
        // A valid line typed and then cancelled, so the count and the stored text must not change.
        Type(ADialog, QStringLiteral("D:/=/x"));
        Press(ADialog, QDialogButtonBox::Cancel);
    });
    EXPECT_EQ(page.lbRootMappings->text(), QStringLiteral("Moved root folders: 2 mapped"));

    // After the reopen, both the store and the new window's label still have the two lines.
    Reopen();
    EXPECT_EQ(LoadSettings().RootMappings,
              QStringLiteral("C:/Users/ana/Pictures=/media/nas/Pictures\n/Users/ana=/media/mac"));
    EXPECT_EQ(Window().tsConvertToJpeg->lbRootMappings->text(),
              QStringLiteral("Moved root folders: 2 mapped"));
}

// A Mac root mapped in the dialog is converted where it is; a root found nowhere is named in
// the log with the way to map it in the window; a stored text that does not read stops the
// start with a warning.
TEST_F(RootMappingsWindow, AConversionLooksForTheRootsWhereTheDialogSays) {
    QDir().mkpath(Dir.File(QStringLiteral("nas/Trip")));
    const QString catalog = Dir.File(QStringLiteral("Ana.lrcat"));
    // Id of B's file row, which the end of the test expects to name a jpg after conversion.
    int b = 0;
    {
        TCatalogBuilder builder(catalog);
        // The catalog has this root, but B.dng actually lies under Dir/nas/Trip/, where the
        // mapping must lead.
        const int mac = builder.AddRootFolder(QStringLiteral("/Users/ana/Pictures/"));
        WriteDng(Dir.File(QStringLiteral("nas/Trip/B.dng")));
        b = builder.AddFile(builder.AddFolder(mac, QStringLiteral("Trip/")), QStringLiteral("B"),
                            QStringLiteral("dng"));
        // A second root that no mapping names, so its file C should be skipped and reported.
        const int old = builder.AddRootFolder(QStringLiteral("D:/Old/"));
        const int c = builder.AddFile(builder.AddFolder(old, QString()), QStringLiteral("C"),
                                      QStringLiteral("dng"));
        builder.AddImage(b);
        builder.AddImage(c);
    }
    TSettings settings = LoadSettings();
    // A relative NEW folder, which the dialog would reject, written straight to the store so the
    // start has to read it.
    settings.RootMappings = QStringLiteral("/Users/ana/Pictures=nas");
    SaveSettings(settings);
    TConvertPage& page = *Window().tsConvertToJpeg;
    page.cbCatalogConvert->SetText(catalog);
    page.cbOriginals->setCurrentIndex(2); // keep
    QTest::mouseClick(page.StartButton(), Qt::LeftButton);
    // The unreadable stored text stops the start: no job runs, one box names the line, and nas
    // still holds only the original.
    EXPECT_FALSE(Window().Working());
    EXPECT_EQ(Boxes, QStringList({"Moved root folders: Line 1, \"/Users/ana/Pictures=nas\", is "
                                  "not OLD=NEW: the folder as the catalog has it, \"=\" and the "
                                  "full path of the folder where it is now."}));
    EXPECT_EQ(FilesBelow(Dir.File(QStringLiteral("nas"))), QStringList({"Trip/B.dng"}));

    EditMappings([this](TRootMappingsDialog& ADialog) {
        // Replaces the bad line through the dialog with the full path of Dir/nas.
        Type(ADialog, QStringLiteral("/Users/ana/Pictures=") + Dir.File(QStringLiteral("nas")));
        Press(ADialog, QDialogButtonBox::Ok);
    });
    QTest::mouseClick(page.StartButton(), Qt::LeftButton);
    // Allows up to 120 seconds for the conversion, pumping events with a short sleep until
    // Working() is false.
    const QDeadlineTimer deadline(120000);
    while (Window().Working() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    ASSERT_FALSE(Window().Working());

    // Each expected line must appear whole in the log, and the whole log is printed when one is
    // missing.
    const QStringList log = page.Log()->toPlainText().split(u'\n');
    for (const QString& line :
         {QStringLiteral("Root folder \"/Users/ana/Pictures/\" found at \"%1/nas/\"")
              .arg(Dir.Path()),
          QStringLiteral("Root folder \"D:/Old/\" not found; its 1 file is skipped"),
          QStringLiteral("To convert them, add \"D:/Old/=NEW FOLDER\" under Moved Roots... and "
                         "start again"),
          QStringLiteral("Skipping \"C.dng\", root folder not found")})
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n"
                                        << log.join(u'\n').toStdString();
    // The JPG is written next to the original, and the original is still there.
    EXPECT_EQ(FilesBelow(Dir.File(QStringLiteral("nas"))),
              QStringList({"Trip/B.dng", "Trip/B.jpg"}));
    // A read-only connection of its own shows that B's catalog row now has the jpg extension.
    const TSQLiteDatabase db(catalog, EOpenMode::omReadOnly);
    EXPECT_EQ(db.GetTable(QStringLiteral("SELECT extension FROM AgLibraryFile WHERE id_local = ?1"),
                          {qint64(b)})
                  .FieldAsString(0, 0),
              QStringLiteral("jpg"));
}

} // namespace
