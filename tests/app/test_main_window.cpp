/*
 * Tests the main window end to end, through the MainWindow fixture. Each test clears the settings
 * store, builds the window with its message boxes and close questions caught by handlers and
 * ExifTool pointed at a fresh temporary folder, then drives the pages by clicks, keys and sent
 * drag events. Jobs run off the window thread, so tests wait with WaitUntil, which keeps the event
 * loop turning so that the job's reports reach the window. Results are read from the page logs,
 * status texts, stored histories, written files and catalog records. Reopen closes and destroys
 * the window, so the next Window() call builds one that reads back what the close saved.
 */
#include "app/F_Main.h"

#include "ManyPreviews.h"
#include "app/F_ToolPages.h"
#include "app/U_CheckListEdit.h"
#include "app/U_Settings.h"
#include "catalog/U_SQLite.h"
#include "components/C_ShellDragDrop.h"
#include "fixtures/CatalogBuilder.h"
#include "fixtures/DngBuilder.h"
#include "fixtures/ExifToolFolders.h"
#include "fixtures/QtPrinters.h"
#include "fixtures/RecordingSink.h"
#include "fixtures/SampleCatalog.h"
#include "fixtures/TempDir.h"
#include "previews/U_PreviewsExtractorThread.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTextDocument>
#include <QThread>
#include <QToolTip>
#include <QUrl>

#include <map>
#include <set>

#include <gtest/gtest.h>

using namespace vantrel;
using namespace vantrel::fixtures;

namespace {

// One recorded message box; OnWindowThread records whether the handler ran on the application's
// main thread, which AJobMessageComesUpOnTheWindowThread checks.
struct TBox {
    QMessageBox::Icon Icon;
    QString Caption;
    QString Text;
    bool OnWindowThread;
};

// Polls ACondition, handling events for up to 20 ms between tries and sleeping 2 ms. It returns
// false once the deadline (60 s by default) passes with the condition still false, and true at
// once when the condition already holds.
bool WaitUntil(const std::function<bool()>& ACondition, int AMilliseconds = 60000) {
    const QDeadlineTimer deadline(AMilliseconds);
    while (!ACondition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

QStringList LogOf(const TToolPage& APage) {
    // A log that ends in a newline splits into a last empty string; the summary checks below count
    // lines from that end.
    return APage.Log()->toPlainText().split(u'\n');
}

// A window on a settings store of its own, with its message boxes, questions and dialogs
// recorded instead of shown.
class MainWindow : public testing::Test {
protected:
    // Every test starts from the built-in defaults, whatever an earlier test stored.
    void SetUp() override { ClearSettings(); }

    // The same organisation and application names that
    // StoredValuesAreClampedAndOptionsSavedOnClose writes under and the window reads back, so this
    // clears the store the window uses.
    static void ClearSettings() {
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Morvane"),
                  QStringLiteral("Vantrel"))
            .clear();
    }

    // The window is built on first use, and its handlers are set before it is shown. Boxes and
    // questions are then recorded instead of shown, and each question is answered with Answer as
    // it stands at that moment.
    TfrmMain& Window() {
        if (!FWindow) {
            FWindow = std::make_unique<TfrmMain>();
            FWindow->SetMessageBoxHandler(
                [this](QMessageBox::Icon AIcon, const QString& ACaption, const QString& AText) {
                    Boxes.push_back(
                        {AIcon, ACaption, AText, QThread::currentThread() == qApp->thread()});
                });
            FWindow->SetQuestionHandler([this](const QString& AText) {
                Questions << AText;
                return Answer;
            });
            FWindow->SetExifToolFolder(NoExifTool.Path());
            FWindow->show();
        }
        return *FWindow;
    }

    // close() runs the window's save on close; reset() destroys it, so the next Window() builds a
    // new one. FWindow must already exist.
    void Reopen() {
        FWindow->close();
        FWindow.reset();
    }

    void Click(QPushButton* AButton) { QTest::mouseClick(AButton, Qt::LeftButton); }

    // True once no job runs; false when one is still running after WaitUntil's 60 s.
    bool WaitForIdle() {
        return WaitUntil([this] { return !Window().Working(); });
    }

    // Dir holds each test's catalogs and outputs; NoExifTool is an empty folder given to the
    // window as its ExifTool folder.
    TTempDir Dir;
    TTempDir NoExifTool;
    std::vector<TBox> Boxes;
    QStringList Questions;
    // What the close question returns; true unless a test sets it otherwise before closing.
    bool Answer = true;

private:
    // Null until the first Window() call and again after Reopen().
    std::unique_ptr<TfrmMain> FWindow;
};

} // namespace

TEST_F(MainWindow, FirstStartShowsTheDefaults) {
    TfrmMain& w = Window();
    // 577 by 515 is the default size under the default font; TheWindowFitsItsFontAndGrowsItsLogs
    // checks only that a larger font never makes it smaller.
    EXPECT_EQ(w.size(), QSize(577, 515));
    EXPECT_EQ(w.AdvPageControl1->currentWidget(), w.tsExtractPreviews);
    EXPECT_TRUE(w.itExtractPreviews->isSelected());
    EXPECT_TRUE(w.tsExtractPreviews->ckExtractMetadata->isChecked());
    EXPECT_FALSE(w.tsExtractPreviews->ckKeepFolders->isChecked());
    EXPECT_TRUE(w.tsRatingsToSidecar->ckExtractRaw->isChecked());
    EXPECT_FALSE(w.tsRatingsToSidecar->ckExtractJpeg->isChecked());
    EXPECT_FALSE(w.tsRatingsToSidecar->ckExtractTiff->isChecked());
    EXPECT_FALSE(w.tsRatingsToSidecar->ckExtractCustom->isChecked());
    EXPECT_FALSE(w.tsRatingsToSidecar->edExtractCustomFormats->isEnabled());
    EXPECT_EQ(w.tsConvertToJpeg->cbOriginals->currentText(), QStringLiteral("Move to Recycle Bin"));
    EXPECT_EQ(w.tsConvertToJpeg->cleRatings->Text(), QStringLiteral("0"));
    EXPECT_EQ(w.tsConvertToJpeg->seQuality->value(), 90);
    EXPECT_TRUE(w.tsConvertToJpeg->ckIncludeTiff->isChecked());
    EXPECT_TRUE(w.tsConvertToJpeg->ckEXIF->isChecked());
    EXPECT_TRUE(w.tsConvertToJpeg->ckBackupCatalog->isChecked());
    EXPECT_EQ(w.tsConvertToJpeg->cbCatalogConvert->count(), 0);
    // Every tool page starts idle.
    for (const TToolPage* page : {static_cast<TToolPage*>(w.tsExtractPreviews),
                                  static_cast<TToolPage*>(w.tsRatingsToSidecar),
                                  static_cast<TToolPage*>(w.tsConvertToJpeg)})
        EXPECT_EQ(page->Status()->text(), QStringLiteral("Idle"));
    EXPECT_EQ(w.tsConvertToJpeg->StartButton()->text(), QStringLiteral("Convert"));
}

TEST_F(MainWindow, StoredValuesAreClampedAndOptionsSavedOnClose) {
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Morvane"),
                        QStringLiteral("Vantrel"));
        // Each stored value is out of range or unusual. Action 7 falls back to index 0, ratings
        // "9" name no rating and fall back to "0", and quality 500 is held at 100. ExtractCustom 1
        // enables the custom formats edit.
        store.setValue(QStringLiteral("OriginalAction"), 7);
        store.setValue(QStringLiteral("Ratings"), QStringLiteral("9"));
        store.setValue(QStringLiteral("JpgQuality"), 500);
        store.setValue(QStringLiteral("ExtractCustom"), 1);
        store.setValue(QStringLiteral("ExtractDestination"), QStringLiteral("/out/%catalog%"));
        // The history entry fills the list of both catalog boxes, but neither box's text.
        store.setValue(QStringLiteral("CatalogHistory/0"), QStringLiteral("/a.lrcat"));
    }
    TfrmMain& w = Window();
    EXPECT_EQ(w.tsConvertToJpeg->cbOriginals->currentIndex(), 0);
    EXPECT_EQ(w.tsConvertToJpeg->cleRatings->Text(), QStringLiteral("0"));
    EXPECT_EQ(w.tsConvertToJpeg->seQuality->value(), 100);
    EXPECT_TRUE(w.tsRatingsToSidecar->edExtractCustomFormats->isEnabled());
    EXPECT_EQ(w.tsExtractPreviews->cbExtractDestination->Text(), QStringLiteral("/out/%catalog%"));
    EXPECT_EQ(w.tsExtractPreviews->cbCatalogExtractPreviews->Items(), QStringList({"/a.lrcat"}));
    EXPECT_EQ(w.tsConvertToJpeg->cbCatalogConvert->Items(), QStringList({"/a.lrcat"}));
    EXPECT_EQ(w.tsExtractPreviews->cbCatalogExtractPreviews->Text(), QString());

    // The spin box keeps values from 1 to 100, so 0 becomes 1. These three changes are saved by
    // Reopen's close and must be there in the new window.
    w.tsConvertToJpeg->seQuality->setValue(0); // the box keeps 1 to 100
    w.tsConvertToJpeg->cleRatings->SetText(QStringLiteral("2,5"));
    w.tsRatingsToSidecar->ckExtractJpeg->setChecked(true);
    Reopen();
    TfrmMain& again = Window();
    EXPECT_EQ(again.tsConvertToJpeg->seQuality->value(), 1);
    EXPECT_EQ(again.tsConvertToJpeg->cleRatings->Text(), QStringLiteral("2,5"));
    EXPECT_TRUE(again.tsRatingsToSidecar->ckExtractJpeg->isChecked());
}

TEST_F(MainWindow, StartChecksWarnAndStartNothing) {
    TfrmMain& w = Window();
    // The clicks run in the order of the expected warnings below, each with one missing or wrong
    // input, and none starts a job.
    Click(w.tsExtractPreviews->StartButton());
    w.tsExtractPreviews->cbCatalogExtractPreviews->SetText(Dir.File(QStringLiteral("none.lrcat")));
    Click(w.tsExtractPreviews->StartButton());
    const QString catalog = MakeSampleCatalog(Dir.File(QStringLiteral("c")));
    w.tsExtractPreviews->cbCatalogExtractPreviews->SetText(catalog);
    // The sample catalog exists, so the empty destination is what is warned about.
    w.tsExtractPreviews->cbExtractDestination->SetText(QString());
    Click(w.tsExtractPreviews->StartButton());

    w.AdvVerticalPolyList1->setCurrentItem(w.itRatingsToSidecar);
    TRatingsPage& ratings = *w.tsRatingsToSidecar;
    Click(ratings.StartButton());
    ratings.cbRatingsFolder->SetText(Dir.File(QStringLiteral("missing")));
    Click(ratings.StartButton());
    ratings.cbRatingsFolder->SetText(Dir.Path());
    // With RAW unticked no format is chosen; ticking custom with an empty edit gives the next
    // warning and moves the focus to that edit.
    ratings.ckExtractRaw->setChecked(false);
    Click(ratings.StartButton());
    ratings.ckExtractCustom->setChecked(true);
    Click(ratings.StartButton());
    EXPECT_EQ(w.focusWidget(), ratings.edExtractCustomFormats);

    w.AdvVerticalPolyList1->setCurrentItem(w.itConvertRawToJpg);
    w.tsConvertToJpeg->cbCatalogConvert->SetText(catalog);
    w.tsConvertToJpeg->cleRatings->SetText(QString());
    Click(w.tsConvertToJpeg->StartButton());
    const QString notACatalog = Dir.File(QStringLiteral("photo.lrcat"));
    // 4096 bytes of 'x' make a file SQLite does not take as a database, so the catalog check fails
    // on opening it.
    WriteBytes(notACatalog, QByteArray(4096, 'x'));
    w.tsConvertToJpeg->cbCatalogConvert->SetText(notACatalog);
    w.tsConvertToJpeg->cleRatings->SetText(QStringLiteral("0"));
    Click(w.tsConvertToJpeg->StartButton());

    QStringList texts;
    for (const TBox& box : Boxes) {
        texts << box.Text;
        EXPECT_EQ(box.Icon, QMessageBox::Warning);
        EXPECT_EQ(box.Caption, QStringLiteral("Vantrel"));
    }
    EXPECT_EQ(
        texts,
        QStringList({"Please select a catalog.", "Catalog file not found!",
                     "Please select a destination folder.", "Please select a folder with images.",
                     "Selected folder does not exist.", "Please select at least one file format.",
                     "Please enter custom file extensions separated by comma.\r\n"
                     "Example: .cr2, .jpg, .tiff",
                     "Select at least one rating to convert.",
                     QStringLiteral("Cannot open file \"%1\". The file is not a Lightroom "
                                    "catalog: file is not a database.")
                         .arg(notACatalog)}));
    EXPECT_FALSE(w.Working());
    // No job started, so neither history gained an entry.
    EXPECT_TRUE(LoadHistory(QLatin1String(CatalogHistory)).isEmpty());
    EXPECT_TRUE(LoadHistory(QLatin1String(ImageFolderHistory)).isEmpty());
}

TEST_F(MainWindow, ExtractPreviewsRunsTheJobAndWritesTheSummary) {
    TfrmMain& w = Window();
    TExtractPreviewsPage& page = *w.tsExtractPreviews;
    const QString catalog = MakeSampleCatalog(Dir.File(QStringLiteral("cat")));
    page.cbCatalogExtractPreviews->SetText(catalog);
    page.cbExtractDestination->SetText(Dir.File(QStringLiteral("out/%catalog%")));
    // Start clears this page's old text and leaves the other page's log alone.
    page.Log()->setPlainText(QStringLiteral("old text"));
    w.tsConvertToJpeg->Log()->setPlainText(QStringLiteral("other page"));
    Click(page.StartButton());
    // Right after the click the job runs, the button reads "Cancel" and the picture list is
    // disabled, so the page cannot change under a running job.
    EXPECT_TRUE(w.Working());
    EXPECT_EQ(page.StartButton()->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(w.AdvVerticalPolyList1->isEnabled());
    ASSERT_TRUE(WaitForIdle());

    const QStringList log = LogOf(page);
    // At least the destination line, the counts, the time and the trailing empty line.
    ASSERT_GE(log.size(), 4);
    EXPECT_EQ(log.first(), "Destination: " + Dir.File(QStringLiteral("out/Sample Catalog")));
    EXPECT_TRUE(log.contains(QStringLiteral("  Searching Metadata ... found: EXIF")));
    // The sample catalog yields six images; counting from the end, the counts line comes third,
    // before the time and the trailing empty line.
    EXPECT_EQ(log[log.size() - 3], QStringLiteral("6 images extracted"));
    // The hours are two places wide, padded with a space or a digit, for example " 0:00:01".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Finished in [ \\d]\\d:\\d\\d:\\d\\d$"))
                    .match(log[log.size() - 2])
                    .hasMatch());
    EXPECT_EQ(log.last(), QString());
    EXPECT_EQ(w.tsConvertToJpeg->Log()->toPlainText(), QStringLiteral("other page"));
    EXPECT_EQ(page.Status()->text(), QStringLiteral("Idle"));
    EXPECT_EQ(page.StartButton()->text(), QStringLiteral("Extract"));
    // The progress bar is reset to 0 after the job.
    EXPECT_EQ(page.Progress()->value(), 0);
    EXPECT_TRUE(w.AdvVerticalPolyList1->isEnabled());
    // A finished job stores the catalog and the destination as written, with %catalog% kept.
    EXPECT_EQ(LoadHistory(QLatin1String(CatalogHistory)), QStringList({catalog}));
    EXPECT_EQ(LoadHistory(QLatin1String(DestinationHistory)),
              QStringList({Dir.File(QStringLiteral("out/%catalog%"))}));
    EXPECT_TRUE(Boxes.empty());
}

// A catalog copied while Lightroom had it open brings its lock file along: extraction says so
// first and goes on; Convert's refusal names what the lock file holds and what to do.
TEST_F(MainWindow, ACopiedLockFileIsLoggedByExtractionAndStopsConvert) {
    TfrmMain& w = Window();
    TExtractPreviewsPage& page = *w.tsExtractPreviews;
    const QString catalog = MakeSampleCatalog(Dir.File(QStringLiteral("cat")));
    const QString lockFile = catalog + QStringLiteral(".lock");
    // The lock file holds a program path and a process number on two lines; both are quoted in the
    // texts below.
    WriteBytes(lockFile,
               "C:\\Program Files\\Adobe\\Adobe Lightroom Classic\\Lightroom.exe\r\n12345");
    const QString says = QStringLiteral(
        "it names \"C:\\Program Files\\Adobe\\Adobe Lightroom Classic\\Lightroom.exe\" and "
        "process 12345");
    page.cbCatalogExtractPreviews->SetText(catalog);
    page.cbExtractDestination->SetText(Dir.File(QStringLiteral("out")));
    Click(page.StartButton());
    ASSERT_TRUE(WaitForIdle());

    const QStringList log = LogOf(page);
    ASSERT_GE(log.size(), 5);
    // The lock warning comes before the destination line, and the job then goes on.
    EXPECT_EQ(log[0], QStringLiteral("Warning: Lightroom's lock file \"%1\" lies beside the "
                                     "catalog (%2), but no program on this computer has the "
                                     "catalog open; going on as with a copied catalog.")
                          .arg(lockFile, says));
    EXPECT_EQ(log[1], "Destination: " + Dir.File(QStringLiteral("out")));
    EXPECT_EQ(log[log.size() - 3], QStringLiteral("6 images extracted"));
    EXPECT_TRUE(Boxes.empty());

    w.AdvVerticalPolyList1->setCurrentItem(w.itConvertRawToJpg);
    w.tsConvertToJpeg->cbCatalogConvert->SetText(catalog);
    w.tsConvertToJpeg->cleRatings->SetText(QStringLiteral("0"));
    // Convert refuses before any job starts: no job runs and exactly one box is shown.
    Click(w.tsConvertToJpeg->StartButton());
    EXPECT_FALSE(w.Working());
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(
        Boxes[0].Text,
        QStringLiteral("Cannot open file \"%1\". The catalog is in use by Lightroom (its lock "
                       "file \"%2\" exists; %3). If Lightroom is not running (a catalog "
                       "copied while Lightroom had it open brings its lock file along), "
                       "delete the lock file and start again.")
            .arg(catalog, lockFile, says));
}

// The check box is clicked as a user clicks it; the job rebuilds the catalog's folders and the
// choice is there again after a restart.
TEST_F(MainWindow, KeepFoldersIsAClickAwayAndStaysChosen) {
    TfrmMain& w = Window();
    TExtractPreviewsPage& page = *w.tsExtractPreviews;
    page.cbCatalogExtractPreviews->SetText(MakeSampleCatalog(Dir.File(QStringLiteral("cat"))));
    const QString out = Dir.File(QStringLiteral("out"));
    page.cbExtractDestination->SetText(out);
    page.ckExtractMetadata->setChecked(false);
    // Clicks 6 px in from the bottom-left corner, on the tick box itself, not at the widget's
    // centre.
    QTest::mouseClick(page.ckKeepFolders, Qt::LeftButton, Qt::NoModifier,
                      page.ckKeepFolders->rect().bottomLeft() + QPoint(6, -6));
    ASSERT_TRUE(page.ckKeepFolders->isChecked());
    Click(page.StartButton());
    EXPECT_FALSE(page.ckKeepFolders->isEnabled()) << "no change while the job runs";
    ASSERT_TRUE(WaitForIdle());
    EXPECT_TRUE(page.ckKeepFolders->isEnabled());
    // Both IMG_0002 previews come from different catalog folders; each lands under its own rebuilt
    // folder and none lands in the destination's root.
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/Pictures/2024/Trip/IMG_0002.jpg")));
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/Card/DCIM/100NIKON/IMG_0002.jpg")));
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/IMG_0002.jpg")));
    Reopen();
    EXPECT_TRUE(Window().tsExtractPreviews->ckKeepFolders->isChecked());
}

TEST_F(MainWindow, AJobMessageComesUpOnTheWindowThread) {
    TfrmMain& w = Window();
    const QString catalog = MakeSampleCatalog(Dir.File(QStringLiteral("cat")));
    // Without previews.db the job fails, and its error box must be shown from the window thread
    // even though the job runs elsewhere.
    QFile::remove(Dir.File(QStringLiteral("cat/Sample Catalog Previews.lrdata/previews.db")));
    w.tsExtractPreviews->cbCatalogExtractPreviews->SetText(catalog);
    w.tsExtractPreviews->cbExtractDestination->SetText(Dir.File(QStringLiteral("out")));
    Click(w.tsExtractPreviews->StartButton());
    ASSERT_TRUE(WaitForIdle());
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Icon, QMessageBox::Critical);
    EXPECT_EQ(Boxes[0].Caption, QStringLiteral("Error"));
    EXPECT_TRUE(Boxes[0].Text.startsWith(QStringLiteral("File not found \"")));
    EXPECT_TRUE(Boxes[0].OnWindowThread);
}

TEST_F(MainWindow, HistoriesKeepTheLastFourFolders) {
    TfrmMain& w = Window();
    w.AdvVerticalPolyList1->setCurrentItem(w.itRatingsToSidecar);
    TRatingsPage& page = *w.tsRatingsToSidecar;
    QStringList folders;
    // Five runs, each on a new empty folder; prepending keeps the expected list newest first, so
    // the history holds f5 to f2.
    for (int i = 1; i <= 5; ++i) {
        folders.prepend(Dir.File(QStringLiteral("f%1").arg(i)));
        QDir().mkpath(folders.first());
        page.cbRatingsFolder->SetText(folders.first());
        Click(page.StartButton());
        ASSERT_TRUE(WaitForIdle());
    }
    EXPECT_EQ(page.cbRatingsFolder->Items(), folders.mid(0, 4));
    // A folder already listed, typed in another case, neither moves nor comes twice.
    page.cbRatingsFolder->SetText(folders[2].toUpper());
    QDir().mkpath(folders[2].toUpper());
    Click(page.StartButton());
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(LoadHistory(QLatin1String(ImageFolderHistory)), folders.mid(0, 4));
    const QStringList log = LogOf(page);
    EXPECT_TRUE(log.contains(QStringLiteral("No matching files found")));
    EXPECT_TRUE(log.contains(QStringLiteral("0 sidecar files created")));
}

// The job is long enough that it is still under way when Cancel is clicked: the run stops
// short of the catalog's end and says so in place of its counts.
TEST_F(MainWindow, CancelStopsTheJobAndSaysSo) {
    // 1000 images make the run long enough to be cancelled partway.
    constexpr int Count = 1000;
    TfrmMain& w = Window();
    TExtractPreviewsPage& page = *w.tsExtractPreviews;
    page.cbCatalogExtractPreviews->SetText(
        MakeManyPreviewsCatalog(Dir.File(QStringLiteral("c")), Count));
    const QString out = Dir.File(QStringLiteral("out"));
    page.cbExtractDestination->SetText(out);
    page.ckExtractMetadata->setChecked(false);
    Click(page.StartButton());
    // Cancel is clicked only once the first preview is on disk, so it falls inside the run.
    ASSERT_TRUE(WaitUntil([&] { return !QDir(out).isEmpty(QDir::Files); }))
        << "the job writes its first preview";
    Click(page.StartButton()); // now "Cancel"
    ASSERT_TRUE(WaitForIdle());

    const QStringList log = LogOf(page);
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log.last(), QStringLiteral("Cancelled"));
    EXPECT_TRUE(log.filter(QStringLiteral("images extracted")).isEmpty()) << "no counts line";
    // Between 1 and 999 files were written.
    const qsizetype written = QDir(out).entryList({QStringLiteral("*.jpg")}, QDir::Files).size();
    EXPECT_GE(written, 1);
    EXPECT_LT(written, Count) << "Cancel stopped the job before the catalog's end";
    EXPECT_EQ(page.StartButton()->text(), QStringLiteral("Extract"));
    EXPECT_EQ(page.Status()->text(), QStringLiteral("Idle"));
}

// The job goes on while the window is busy elsewhere (its reports wait for the window, not
// the job for them), and the window then shows every line in order, in a few edits of the log
// rather than one per line; the log is the one the same job gives any other sink.
TEST_F(MainWindow, AJobDoesNotWaitForTheWindowAndItsLinesArriveWhole) {
    // 300 images, extracted with metadata, so the log gets several lines per image.
    constexpr int Count = 300;
    TfrmMain& w = Window();
    TExtractPreviewsPage& page = *w.tsExtractPreviews;
    const QString catalog = MakeManyPreviewsCatalog(Dir.File(QStringLiteral("c")), Count);
    const QString out = Dir.File(QStringLiteral("out"));
    page.cbCatalogExtractPreviews->SetText(catalog);
    page.cbExtractDestination->SetText(out);
    page.ckExtractMetadata->setChecked(true);
    int edits = 0;
    // contentsChanged fires once per change to the document, so edits counts how many times the
    // log was written.
    QObject::connect(page.Log()->document(), &QTextDocument::contentsChanged, [&] { ++edits; });
    Click(page.StartButton());
    // No event of the window is handled meanwhile.
    const QDeadlineTimer deadline(60000);
    // Plain sleeps, with no event handling: the job has to write all 300 files while the window
    // handles nothing.
    while (QDir(out).entryList({QStringLiteral("*.jpg")}, QDir::Files).size() < Count &&
           !deadline.hasExpired())
        QThread::msleep(5);
    ASSERT_EQ(QDir(out).entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), Count)
        << "the job was held by a window that did not repaint";
    // Only now are events handled, and the queued reports reach the log.
    ASSERT_TRUE(WaitForIdle());

    TRecordingSink sink;
    // The same job run with a recording sink instead of the window, into another folder, gives the
    // lines the window should have shown.
    TPreviewsExtractorThread job(sink);
    job.SetCatalogFile(catalog);
    job.SetDestinationPath(Dir.File(QStringLiteral("again")));
    job.SetExtractMetadata(true);
    job.SetExifToolBatchMode(true);
    job.SetExifToolFolder(NoExifTool.Path());
    job.start();
    ASSERT_TRUE(job.wait(QDeadlineTimer(60000)));
    // Puts the window's destination in place of "again", so the two logs compare line for line.
    QStringList expected = sink.Log().replaceInStrings(Dir.File(QStringLiteral("again")), out);
    const QStringList log = LogOf(page);
    // More lines than images, so a lost or reordered line cannot pass unseen.
    ASSERT_GT(expected.size(), Count);
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(log.mid(0, expected.size()), expected);
    // The window's counts line follows right after the job's own lines.
    EXPECT_EQ(log[expected.size()], QStringLiteral("%1 images extracted").arg(Count));
    // Fewer than one edit per ten lines: the window appends lines in batches.
    EXPECT_LT(edits, expected.size() / 10) << "the log was written in batches";
}

// A real conversion started from the window: the ratings picked with the mouse, the originals
// kept, and afterwards the log, its summary and the catalog's records.
TEST_F(MainWindow, ConvertRunsOnGeneratedRawFiles) {
    const QString photos = Dir.File(QStringLiteral("photos/2019"));
    QDir().mkpath(photos);
    const QString catalog = Dir.File(QStringLiteral("My Catalog.lrcat"));
    std::map<QString, int> ids;
    {
        // A WAL catalog with three DNGs rated 0, 3 and 5; ids maps each name to its file record
        // for the checks at the end.
        TCatalogBuilder builder(catalog, TCatalogBuilder::TOptions{.Wal = true});
        const int folder = builder.AddFolder(
            builder.AddRootFolder(Dir.File(QStringLiteral("photos/"))), QStringLiteral("2019/"));
        const std::pair<const char*, int> files[] = {
            {"IMG_0001", 0}, {"IMG_0002", 3}, {"IMG_0003", 5}};
        for (const auto& [name, rating] : files) {
            TDngOptions options;
            options.Seed = unsigned(rating);
            WriteDng(photos + u'/' + QLatin1String(name) + QStringLiteral(".dng"), options);
            ids[QLatin1String(name)] =
                builder.AddFile(folder, QLatin1String(name), QStringLiteral("dng"));
            builder.AddImage(ids[QLatin1String(name)], rating);
        }
        builder.Close();
    }
    TfrmMain& w = Window();
    // The page is chosen by a mouse click on its picture, as a user chooses it.
    QTest::mouseClick(w.AdvVerticalPolyList1->viewport(), Qt::LeftButton, {},
                      w.AdvVerticalPolyList1->visualItemRect(w.itConvertRawToJpg).center());
    TConvertPage& page = *w.tsConvertToJpeg;
    ASSERT_EQ(w.AdvPageControl1->currentWidget(), &page);
    page.cbCatalogConvert->SetText(catalog);
    page.cbOriginals->setCurrentIndex(2); // Keep
    TCheckListEdit& ratings = *page.cleRatings;
    // Opens the ratings list and ticks row 3 beside the default 0, then closes it with Escape.
    QTest::mouseClick(&ratings, Qt::LeftButton);
    QTest::mouseClick(ratings.view()->viewport(), Qt::LeftButton, {},
                      ratings.view()->visualRect(ratings.model()->index(3, 0)).center());
    QTest::keyClick(ratings.view(), Qt::Key_Escape);
    ASSERT_EQ(ratings.Text(), QStringLiteral("0,3"));
    Click(page.StartButton());
    ASSERT_TRUE(w.Working());
    ASSERT_TRUE(WaitForIdle());

    const QStringList log = LogOf(page);
    EXPECT_TRUE(log.contains(QStringLiteral("Loading \"IMG_0001.dng\" ...")));
    EXPECT_TRUE(log.contains(QStringLiteral("Saving IMG_0002.jpg ...")));
    EXPECT_TRUE(log.contains(QStringLiteral("Skipping \"IMG_0003.dng\", rating is 5")));
    ASSERT_GE(log.size(), 6);
    // Counting from the end: the counts, the space line, an empty line, the time, and the trailing
    // empty line.
    EXPECT_EQ(log[log.size() - 5], QStringLiteral("2 images converted, 1 skipped"));
    // The space line reads "saved" or "increased", then a size with its unit and a signed
    // percentage with two decimals.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Space (saved|increased): [\\d.]+ \\w+ "
                                                  "\\([-+]\\d+\\.\\d\\d%\\)$"))
                    .match(log[log.size() - 4])
                    .hasMatch())
        << log[log.size() - 4].toStdString();
    EXPECT_EQ(log[log.size() - 3], QString());
    EXPECT_TRUE(log[log.size() - 2].startsWith(QStringLiteral("Finished in ")));
    EXPECT_EQ(log.last(), QString());
    EXPECT_TRUE(Boxes.empty());

    // The catalog is read afterwards: converted files carry the jpg extension, and the skipped one
    // keeps dng.
    const TSQLiteDatabase db(catalog, EOpenMode::omReadOnly);
    for (const auto& [name, extension] :
         {std::pair<QString, QString>(QStringLiteral("IMG_0001"), QStringLiteral("jpg")),
          std::pair<QString, QString>(QStringLiteral("IMG_0002"), QStringLiteral("jpg")),
          std::pair<QString, QString>(QStringLiteral("IMG_0003"), QStringLiteral("dng"))}) {
        const TSQLiteTable row =
            db.GetTable(QStringLiteral("SELECT extension FROM AgLibraryFile WHERE id_local = ?1"),
                        {qint64(ids[name])});
        EXPECT_EQ(row.FieldAsString(0, 0), extension) << name.toStdString();
        EXPECT_TRUE(QFile::exists(photos + u'/' + name + QStringLiteral(".dng")))
            << "the originals are kept";
    }
    EXPECT_TRUE(QFile::exists(photos + QStringLiteral("/IMG_0002.jpg")));
    EXPECT_FALSE(QFile::exists(photos + QStringLiteral("/IMG_0003.jpg")));
    // Either catalog.bak or any file matching *.bak* in the folder counts as the backup.
    EXPECT_TRUE(QFile::exists(catalog + QStringLiteral(".bak")) ||
                !QDir(Dir.Path()).entryList({QStringLiteral("*.bak*")}).isEmpty())
        << "a backup was taken";
}

TEST_F(MainWindow, ClickingTheSelectedPictureKeepsItsPage) {
    TfrmMain& w = Window();
    QListWidget& list = *w.AdvVerticalPolyList1;
    const QRect about = list.visualItemRect(w.itAbout);
    // The first click selects the About page.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, about.center());
    EXPECT_EQ(w.AdvPageControl1->currentWidget(), w.tsAbout);
    // A Control-click on the selected item leaves the page, the selection and a single selected
    // item as they were.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier, about.center());
    EXPECT_EQ(w.AdvPageControl1->currentWidget(), w.tsAbout);
    EXPECT_TRUE(w.itAbout->isSelected());
    EXPECT_EQ(list.selectedItems().size(), 1);
}

TEST_F(MainWindow, PickersFillBothCatalogBoxes) {
    TfrmMain& w = Window();
    QString asked;
    QString answer = QStringLiteral("/photos/Family.lrcat");
    // Replaces the file dialog; the handler gets the start folder and returns the chosen file, or
    // an empty text for a cancel.
    w.SetCatalogDialog([&](const QString& AStart) {
        asked = AStart;
        return answer;
    });
    // A pick from one page fills the catalog boxes of both pages.
    Click(w.tsConvertToJpeg->btOpenConvert);
    EXPECT_EQ(w.tsConvertToJpeg->cbCatalogConvert->Text(), answer);
    EXPECT_EQ(w.tsExtractPreviews->cbCatalogExtractPreviews->Text(), answer);
    answer.clear(); // cancelled: the box keeps its text
    Click(w.tsExtractPreviews->btOpenExtractPreviews);
    // The dialog starts in the folder of the box's current path.
    EXPECT_EQ(asked, QStringLiteral("/photos"));
    EXPECT_EQ(w.tsExtractPreviews->cbCatalogExtractPreviews->Text(),
              QStringLiteral("/photos/Family.lrcat"));
}

namespace {

struct TDropOutcome {
    bool Accepted = false;
    QString Description;
};

// Sends the enter at a fixed point of the window, reads the description shown while the drag
// hovers, and then drops or leaves.
TDropOutcome DragOnto(TfrmMain& AWindow, const QStringList& APaths, bool ADrop) {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : APaths)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(300, 100), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(&AWindow, &enter);
    // The description is read before the drop or leave, while the drag is still over the window.
    TDropOutcome outcome{enter.isAccepted(), AWindow.ShellDragDrop1->ShownDescription()};
    if (ADrop) {
        QDropEvent drop(QPointF(300, 100), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(&AWindow, &drop);
    } else {
        QDragLeaveEvent leave;
        QApplication::sendEvent(&AWindow, &leave);
    }
    return outcome;
}

} // namespace

TEST_F(MainWindow, DropsFillThePageBoxes) {
    TfrmMain& w = Window();
    // An upper-case .LRCAT is still taken as a catalog, so the extension is compared without case.
    const QString catalog = Dir.File(QStringLiteral("Family.LRCAT"));
    WriteBytes(catalog, "x");
    const QString other = Dir.File(QStringLiteral("photo.jpg"));
    WriteBytes(other, "x");

    const struct {
        QListWidgetItem* Page;
        QStringList Paths;
        bool Accepted;
        const char* Description;
    } cases[] = {
        {w.itExtractPreviews, {catalog}, true, "Select catalog"},
        {w.itExtractPreviews, {catalog, catalog}, false, ""},
        {w.itExtractPreviews, {Dir.Path()}, false, ""},
        {w.itExtractPreviews, {other}, false, ""},
        {w.itConvertRawToJpg, {Dir.Path()}, false, ""},
        {w.itConvertRawToJpg, {Dir.File(QStringLiteral("gone.lrcat"))}, false, ""},
        {w.itRatingsToSidecar, {Dir.Path()}, true, "Select folder"},
        {w.itRatingsToSidecar, {catalog}, false, ""},
        {w.itAbout, {catalog}, true, "Select catalog"},
    };
    for (const auto& c : cases) {
        // Each case only hovers and leaves, so no box changes between cases.
        w.AdvVerticalPolyList1->setCurrentItem(c.Page);
        const TDropOutcome outcome = DragOnto(w, c.Paths, false);
        EXPECT_EQ(outcome.Accepted, c.Accepted) << c.Paths.join(u',').toStdString();
        EXPECT_EQ(outcome.Description, QString::fromLatin1(c.Description));
    }

    // On the About page a catalog drop fills both catalog boxes without switching page.
    w.AdvVerticalPolyList1->setCurrentItem(w.itAbout);
    DragOnto(w, {catalog}, true);
    EXPECT_EQ(w.tsExtractPreviews->cbCatalogExtractPreviews->Text(), catalog);
    EXPECT_EQ(w.tsConvertToJpeg->cbCatalogConvert->Text(), catalog);
    EXPECT_EQ(w.AdvPageControl1->currentWidget(), w.tsAbout);

    w.AdvVerticalPolyList1->setCurrentItem(w.itRatingsToSidecar);
    DragOnto(w, {Dir.Path()}, true);
    EXPECT_EQ(w.tsRatingsToSidecar->cbRatingsFolder->Text(), Dir.Path());
    // A catalog dropped on the ratings page is refused, and the folder box keeps its text.
    DragOnto(w, {catalog}, true); // refused: the box keeps its folder
    EXPECT_EQ(w.tsRatingsToSidecar->cbRatingsFolder->Text(), Dir.Path());
}

namespace {

// A drag from another program, delivered as Qt delivers it: to the widget under the cursor (or
// the first of its parents that takes drops), which gets the entry, a move and the drop in its
// own coordinates. The drop is sent even where the move was refused, to see that nothing
// slips through.
struct TDelivery {
    bool Accepted = false;
    Qt::DropAction Action = Qt::IgnoreAction;
    QString Description;
};

TDelivery DeliverDrag(TfrmMain& AWindow, const QPoint& AAt, const QMimeData& AData,
                      Qt::KeyboardModifiers AKeys) {
    // Copy, move and link are all offered, as a file manager may offer them; an accepted drop must
    // still come out as a copy.
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    // childAt returns null where no child lies, and the window itself is then the target.
    QWidget* target = AWindow.childAt(AAt) ? AWindow.childAt(AAt) : &AWindow;
    // Climbs to the first parent that takes drops, stopping at the window.
    while (!target->isWindow() && !target->acceptDrops())
        target = target->parentWidget();
    TDelivery delivery;
    if (!target->acceptDrops())
        return delivery;
    const QPoint at = target->mapFrom(&AWindow, AAt);
    QDragEnterEvent enter(at, offered, &AData, Qt::LeftButton, AKeys);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, offered, &AData, Qt::LeftButton, AKeys);
    // The move starts with the enter's answer, as Qt carries it over; the target's own move
    // handler may still change it.
    if (enter.isAccepted() && enter.dropAction() != Qt::IgnoreAction) {
        move.setDropAction(enter.dropAction());
        move.accept();
    }
    QApplication::sendEvent(target, &move);
    delivery.Accepted = move.isAccepted();
    delivery.Action = move.isAccepted() ? move.dropAction() : Qt::IgnoreAction;
    delivery.Description = AWindow.ShellDragDrop1->ShownDescription();
    QDropEvent drop(QPointF(at), offered, &AData, Qt::LeftButton, AKeys);
    QApplication::sendEvent(target, &drop);
    // When the drop was refused or did something other than copy after an accepted move, Action
    // records that, so a test expecting CopyAction catches it.
    if (delivery.Accepted && (!drop.isAccepted() || drop.dropAction() != Qt::CopyAction))
        delivery.Action = drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    return delivery;
}

// Every text a user can see in an input or a log of the window.
std::map<const QWidget*, QString> Texts(const TfrmMain& AWindow) {
    // Keyed by widget, so an editable combo box gives two entries: its current text and its line
    // edit's text.
    std::map<const QWidget*, QString> texts;
    for (const QLineEdit* edit : AWindow.findChildren<QLineEdit*>())
        texts[edit] = edit->text();
    for (const QPlainTextEdit* log : AWindow.findChildren<QPlainTextEdit*>())
        texts[log] = log->toPlainText();
    for (const QComboBox* box : AWindow.findChildren<QComboBox*>())
        texts[box] = box->currentText();
    // The ratings list is read through its own Text as well.
    texts[AWindow.tsConvertToJpeg->cleRatings] = AWindow.tsConvertToJpeg->cleRatings->Text();
    return texts;
}

// What differs from the expected texts, as "QLineEdit: \"a\" became \"b\"".
QStringList Changes(const std::map<const QWidget*, QString>& AExpected,
                    const std::map<const QWidget*, QString>& AActual) {
    QStringList changes;
    for (const auto& [widget, text] : AActual)
        if (AExpected.at(widget) != text)
            changes << QStringLiteral("%1: \"%2\" became \"%3\"")
                           .arg(QLatin1String(widget->metaObject()->className()),
                                AExpected.at(widget), text);
    return changes;
}

// The middle of every widget shown on the window's current page and of its picture list.
std::vector<std::pair<QString, QPoint>> PlacesOnTheWindow(TfrmMain& AWindow) {
    std::vector<std::pair<QString, QPoint>> places;
    std::set<std::pair<int, int>> seen;
    for (QWidget* widget : AWindow.findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->window() != &AWindow)
            continue;
        const QPoint at = widget->mapTo(&AWindow, widget->rect().center());
        if (seen.insert({at.x(), at.y()}).second)
            places.emplace_back(QString::fromLatin1(widget->metaObject()->className()) +
                                    QLatin1Char(' ') + widget->objectName(),
                                at);
    }
    return places;
}

} // namespace

TEST_F(MainWindow, EveryDropAnywhereFollowsThePageRule) {
    TfrmMain& w = Window();
    const QString catalog = Dir.File(QStringLiteral("Sample Catalog.lrcat"));
    WriteBytes(catalog, "x");
    const QString other = Dir.File(QStringLiteral("Other.lrcat"));
    WriteBytes(other, "x");
    const QString photo = Dir.File(QStringLiteral("photo.jpg"));
    WriteBytes(photo, "x");
    const QString folder = Dir.File(QStringLiteral("imgs"));
    QDir().mkpath(folder);
    // Every path box is reset before each drag, so a change from one drag cannot hide behind the
    // next.
    const QList<TPathBox*> boxes = {
        w.tsExtractPreviews->cbCatalogExtractPreviews, w.tsExtractPreviews->cbExtractDestination,
        w.tsConvertToJpeg->cbCatalogConvert, w.tsRatingsToSidecar->cbRatingsFolder};
    // Only a single catalog, or on the ratings page a single folder, may be taken; a photo and two
    // catalogs are always refused.
    const QList<QStringList> drags = {{catalog}, {folder}, {photo}, {catalog, other}};
    const Qt::KeyboardModifiers keys[] = {Qt::NoModifier, Qt::ShiftModifier, Qt::ControlModifier};
    int deliveries = 0;
    for (QListWidgetItem* item :
         {w.itExtractPreviews, w.itRatingsToSidecar, w.itConvertRawToJpg, w.itAbout}) {
        w.AdvVerticalPolyList1->setCurrentItem(item);
        const bool ratingsPage = item == w.itRatingsToSidecar;
        const auto places = PlacesOnTheWindow(w);
        // On a tool page at least one line edit must be among the places, so the boxes themselves
        // receive drops.
        if (item != w.itAbout) {
            EXPECT_GE(std::count_if(places.begin(), places.end(),
                                    [](const auto& APlace) {
                                        return APlace.first.startsWith(QStringLiteral("QLineEdit"));
                                    }),
                      1)
                << "the page's boxes are among the drop places";
        }
        for (const auto& [name, at] : places) {
            for (const QStringList& paths : drags) {
                SCOPED_TRACE((item->text() + QStringLiteral(": ") + name + QStringLiteral(" <- ") +
                              paths.join(u','))
                                 .toStdString());
                for (TPathBox* box : boxes)
                    box->SetText(QStringLiteral("/home/ana/out/"));
                auto expected = Texts(w);
                // The rule: exactly one path, the folder on the ratings page and the catalog on
                // any other page, the About page included.
                const bool accepted =
                    paths.size() == 1 && paths[0] == (ratingsPage ? folder : catalog);
                // An accepted drop changes the target combo box and its line edit, and nothing
                // else.
                if (accepted && ratingsPage) {
                    expected[w.tsRatingsToSidecar->cbRatingsFolder] = folder;
                    expected[w.tsRatingsToSidecar->cbRatingsFolder->lineEdit()] = folder;
                } else if (accepted) {
                    for (TPathBox* box : {w.tsExtractPreviews->cbCatalogExtractPreviews,
                                          w.tsConvertToJpeg->cbCatalogConvert}) {
                        expected[box] = catalog;
                        expected[box->lineEdit()] = catalog;
                    }
                }
                // The URLs also go in as text, joined by newlines.
                QMimeData data; // as a file manager offers it: URLs, and the same as text
                QList<QUrl> urls;
                QStringList text;
                for (const QString& path : paths) {
                    urls << QUrl::fromLocalFile(path);
                    text << urls.last().toString();
                }
                data.setUrls(urls);
                data.setText(text.join(u'\n'));
                const TDelivery delivery =
                    DeliverDrag(w, at, data, keys[deliveries++ % std::size(keys)]);
                EXPECT_EQ(delivery.Accepted, accepted);
                EXPECT_EQ(delivery.Action, accepted ? Qt::CopyAction : Qt::IgnoreAction);
                EXPECT_EQ(delivery.Description, !accepted     ? QString()
                                                : ratingsPage ? QStringLiteral("Select folder")
                                                              : QStringLiteral("Select catalog"));
                EXPECT_EQ(Changes(expected, Texts(w)), QStringList())
                    << "only the box of the page rule changes";
                // Once the drop is over, no description is left showing.
                EXPECT_EQ(w.ShellDragDrop1->ShownDescription(), QString());
            }
        }
        EXPECT_EQ(w.AdvVerticalPolyList1->currentItem(), item) << "a drop does not switch pages";
    }
    // More than 250 deliveries show that the places of every page were reached.
    EXPECT_GT(deliveries, 250) << "every widget of every page was a drop place";
}

TEST_F(MainWindow, ClosingDuringAJobAsksAndWaitsForTheJob) {
    TfrmMain& w = Window();
    const QString catalog = MakeSampleCatalog(Dir.File(QStringLiteral("cat")));
    w.tsExtractPreviews->cbCatalogExtractPreviews->SetText(catalog);
    w.tsExtractPreviews->cbExtractDestination->SetText(Dir.File(QStringLiteral("out")));
    Click(w.tsExtractPreviews->StartButton());
    ASSERT_TRUE(w.Working());
    // Answer false refuses the close, so close() returns false after one question, and the job
    // runs on with the window still shown.
    Answer = false;
    EXPECT_FALSE(w.close());
    EXPECT_EQ(Questions.size(), 1);
    EXPECT_TRUE(w.isVisible());
    ASSERT_TRUE(WaitForIdle());

    Click(w.tsExtractPreviews->StartButton());
    ASSERT_TRUE(w.Working());
    // When the answer is yes the window stays shown until the job has ended, and hides only then.
    Answer = true;
    w.close();
    EXPECT_TRUE(w.isVisible()) << "the window waits for the job";
    ASSERT_TRUE(WaitUntil([&] { return !w.isVisible(); }));
    EXPECT_FALSE(w.Working());
}

TEST_F(MainWindow, CancelDuringExifToolEndsTheToolAndWaitsForTheJob) {
    const QString marker = Dir.File(QStringLiteral("exiftool-started"));
    TfrmMain& w = Window();
    // The stalled tool creates the marker file when it starts, so its presence shows that ExifTool
    // is running.
    w.SetExifToolFolder(WriteStalledExifTool(Dir.File(QStringLiteral("tool")), marker));
    TExtractPreviewsPage& page = *w.tsExtractPreviews;
    page.cbCatalogExtractPreviews->SetText(MakeSampleCatalog(Dir.File(QStringLiteral("cat"))));
    page.cbExtractDestination->SetText(Dir.File(QStringLiteral("out")));
    Click(page.StartButton());
    ASSERT_TRUE(WaitUntil([&] { return QFile::exists(marker); }));

    Click(page.StartButton()); // "Cancel" while ExifTool runs
    // While the tool is being ended, the page shows "Cancelling ...", a marquee and a disabled
    // button.
    EXPECT_EQ(page.Status()->text(), QStringLiteral("Cancelling ..."));
    EXPECT_TRUE(page.Marquee());
    EXPECT_FALSE(page.StartButton()->isEnabled());
    ASSERT_TRUE(WaitForIdle());
    const QStringList log = LogOf(page);
    EXPECT_TRUE(log.contains(QStringLiteral("Cancelling ...")));
    EXPECT_TRUE(log.contains(QStringLiteral("Cleaning up ...")));
    // Only the tool was ended: the extraction went on and reached its counts.
    EXPECT_TRUE(log.contains(QStringLiteral("6 images extracted")))
        << "the job itself was not cancelled: it went on after the tool";
    EXPECT_TRUE(page.StartButton()->isEnabled());
    EXPECT_FALSE(page.Marquee());
}

// Under a larger desktop font the window grows until nothing is cut; any window can be made
// larger, its logs taking the room, and a long log line wraps instead of scrolling sideways.
TEST_F(MainWindow, TheWindowFitsItsFontAndGrowsItsLogs) {
    // Puts the old font back when the test ends, so later tests get the usual size.
    struct TFontGuard {
        QFont Old = QApplication::font();
        ~TFontGuard() { QApplication::setFont(Old); }
    } guard;
    QFont large = guard.Old;
    large.setPointSize(11);
    QApplication::setFont(large);
    // The window is built after the font grows, so it is laid out for 11 points.
    TfrmMain& w = Window();
    QApplication::processEvents();
    EXPECT_GE(w.width(), 577);
    EXPECT_GE(w.height(), 515);
    QListWidget& list = *w.AdvVerticalPolyList1;
    // Each picture caption fits within its row.
    for (int row = 0; row < list.count(); ++row)
        EXPECT_GE(list.visualItemRect(list.item(row)).width(),
                  list.fontMetrics().horizontalAdvance(list.item(row)->text()))
            << list.item(row)->text().toStdString();
    for (QListWidgetItem* item : {w.itExtractPreviews, w.itRatingsToSidecar, w.itConvertRawToJpg}) {
        w.AdvVerticalPolyList1->setCurrentItem(item);
        QApplication::processEvents();
        for (QWidget* widget : w.AdvPageControl1->currentWidget()->findChildren<QWidget*>()) {
            if (!widget->isVisible())
                continue;
            const QString text = widget->property("text").toString();
            // A fixed-size widget with a caption needs the caption's width plus 6 px.
            if (widget->minimumWidth() == widget->maximumWidth() && !text.isEmpty()) {
                // a button of a fixed size: its caption fits
                EXPECT_GE(widget->width(), widget->fontMetrics().horizontalAdvance(text) + 6)
                    << text.toStdString() << " is cut";
            } else if (qobject_cast<QCheckBox*>(widget) || qobject_cast<QPushButton*>(widget) ||
                       (qobject_cast<QComboBox*>(widget) &&
                        !static_cast<QComboBox*>(widget)->isEditable()) ||
                       (qobject_cast<QLabel*>(widget) &&
                        !static_cast<QLabel*>(widget)->wordWrap() &&
                        !dynamic_cast<TStatusLabel*>(widget))) {
                EXPECT_GE(widget->width(), widget->sizeHint().width())
                    << item->text().toStdString() << ": " << text.toStdString() << " is cut";
            }
        }
    }
    QLineEdit& custom = *w.tsRatingsToSidecar->edExtractCustomFormats;
    // The custom formats edit shows a sample list whole.
    EXPECT_GE(custom.width(), custom.fontMetrics().horizontalAdvance(QStringLiteral(".cr2, .jpg")));

    w.AdvVerticalPolyList1->setCurrentItem(w.itExtractPreviews);
    EXPECT_NE(w.minimumSize(), w.maximumSize()) << "the window can be resized";
    QPlainTextEdit& log = *w.tsExtractPreviews->Log();
    const QSize before = log.size();
    // Growing the window by 200 by 150 must give the log at least 150 by 120 of it.
    w.resize(w.size() + QSize(200, 150));
    QApplication::processEvents();
    EXPECT_GE(log.width(), before.width() + 150);
    EXPECT_GE(log.height(), before.height() + 120);

    // A 300-character path makes a line far wider than the log.
    w.AddLog(QStringLiteral("Extract Error: Cannot create folder \"/home/ana/") +
                 QString(300, u'x') + QStringLiteral("\""),
             false);
    QApplication::processEvents();
    // A horizontal scroll range of 0 means the line wrapped.
    EXPECT_EQ(log.horizontalScrollBar()->maximum(), 0) << "the line wraps";
}

TEST_F(MainWindow, ALongPathShowsWholeInItsHint) {
    TfrmMain& w = Window();
    TPathBox& box = *w.tsExtractPreviews->cbCatalogExtractPreviews;
    const QString longPath = QStringLiteral("/home/ann/Pictures/") + QString(120, u'x') +
                             QStringLiteral("/Family.lrcat");
    box.SetText(longPath);
    // A tool-tip event at a point inside the box, in both local and global coordinates, as Qt
    // sends it.
    QHelpEvent hint(QEvent::ToolTip, QPoint(5, 5), box.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&box, &hint);
    EXPECT_EQ(QToolTip::text(), longPath);
    box.SetText(QStringLiteral("/a.lrcat"));
    QApplication::sendEvent(&box, &hint);
    // A path that fits shows no tip of itself.
    EXPECT_NE(QToolTip::text(), QStringLiteral("/a.lrcat")) << "a path that fits has no hint";
}
