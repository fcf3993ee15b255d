/*
 * Runs the main window: a picture list on the left picks one of four pages in a stacked widget,
 * and row N of the list is page N. Three tool pages each start a background job after checks:
 * previews extraction, ratings to sidecar, or conversion. The running job is held in one of three
 * pointers and marked by FWorking, while PollTimer and FSink move its log lines and progress into
 * the page it runs on. JobDone undoes what StartJob set up, and closing the window during a job
 * cancels it and closes once the job has ended. Dropped catalogs or folders fill the path boxes.
 */
#include "app/F_Main.h"

#include "app/F_RootMappings.h"

#include "app/F_ToolPages.h"
#include "app/U_CheckListEdit.h"
#include "app/U_Pictures.h"
#include "app/U_Settings.h"
#include "components/C_ShellDragDrop.h"
#include "convert/U_ConverterThread.h"
#include "convert/U_ImageCodecs.h"
#include "jobs/U_JobSummary.h"
#include "jobs/U_StartChecks.h"
#include "previews/U_PreviewsExtractorThread.h"
#include "ratings/U_RatingsExtractorThread.h"
#include "tools/U_Errors.h"
#include "tools/U_ExifTool.h"
#include "tools/U_Text.h"
#include "tools/Various_utils.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextBlock>
#include <QUrl>

namespace vantrel {

namespace {

// The smallest client size BuildLayout gives the window; it grows beyond this when the layout's
// minimum, set by the font, needs more.
constexpr int ClientWidth = 577;
constexpr int ClientHeight = 515;
// Milliseconds between PollTimerTimer calls while a job runs, so progress and queued log lines are
// brought in about five times a second.
constexpr int PollInterval = 200;

// The item is created with the list as parent, so the list owns it; its 138 x 80 size is replaced
// by FitPictureList once all captions are known.
QListWidgetItem* AddItem(QListWidget& AList, const QPixmap& APicture, const QString& ACaption) {
    auto* item = new QListWidgetItem(QIcon(APicture), ACaption, &AList);
    item->setSizeHint(QSize(138, 80));
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    return item;
}

// Where a file or folder dialog opens: an empty current text gives an empty string, a folder gives
// its own absolute path, and anything else gives its parent, e.g. "/a/b/x.lrcat" gives "/a/b".
QString DialogStartFolder(const QString& ACurrent) {
    if (ACurrent.isEmpty())
        return {};
    const QFileInfo current(ACurrent);
    return current.isDir() ? current.absoluteFilePath() : current.absolutePath();
}

} // namespace

// The steps run in order: the supported formats are derived from the decoder extensions,
// SelectPage needs the list items BuildLayout creates, and settings are loaded before
// ConnectControls, so the texts they set do not reach the handlers connected there.
TfrmMain::TfrmMain(QWidget* AParent)
    : QWidget(AParent), AdvVerticalPolyList1(new QListWidget), AdvPageControl1(new QStackedWidget),
      tsExtractPreviews(new TExtractPreviewsPage), tsRatingsToSidecar(new TRatingsPage),
      tsConvertToJpeg(new TConvertPage), tsAbout(new TAboutPage),
      ShellDragDrop1(new TShellDragDrop(this)), FExifToolFolder(ProgramFolder()) {
    setWindowTitle(ApplicationTitle());
    FWicExtensions = DecoderExtensions();
    FSupportedFormats = SupportedFormats(FWicExtensions);
    BuildLayout();
    LoadSettingsAndHistories();
    // The About page has no status line, so only the three tool pages start at "Idle".
    for (TToolPage* page :
         {static_cast<TToolPage*>(tsExtractPreviews), static_cast<TToolPage*>(tsRatingsToSidecar),
          static_cast<TToolPage*>(tsConvertToJpeg)})
        page->Status()->setText(QStringLiteral("Idle"));
    ConnectControls();
    SelectPage(0);

    // The message box, question and file dialogs are reached through these stored callables, which
    // are called elsewhere in this file rather than QMessageBox or QFileDialog directly.
    FMessageBox = [this](QMessageBox::Icon AIcon, const QString& ACaption, const QString& AText) {
        QMessageBox(AIcon, ACaption, AText, QMessageBox::Ok, this).exec();
    };
    FQuestion = [this](const QString& AText) {
        return QMessageBox::question(this, ApplicationTitle(), AText) == QMessageBox::Yes;
    };
    FCatalogDialog = [this](const QString& AStartFolder) {
        return QFileDialog::getOpenFileName(this, QStringLiteral("Open Lightroom Catalog"),
                                            AStartFolder,
                                            QStringLiteral("Lightroom Catalog (*.lrcat)"));
    };
    FFolderDialog = [this](const QString& AStartFolder) {
        return QFileDialog::getExistingDirectory(this, QString(), AStartFolder);
    };
}

TfrmMain::~TfrmMain() = default;

// Sets up the picture list, adds the four pages, and sizes and centres the window.
void TfrmMain::BuildLayout() {
    AdvVerticalPolyList1->setFixedWidth(145);
    AdvVerticalPolyList1->setViewMode(QListView::IconMode);
    AdvVerticalPolyList1->setFlow(QListView::TopToBottom);
    AdvVerticalPolyList1->setMovement(QListView::Static);
    AdvVerticalPolyList1->setWrapping(false);
    AdvVerticalPolyList1->setIconSize(QSize(50, 50));
    AdvVerticalPolyList1->setSpacing(2);
    AdvVerticalPolyList1->setSelectionMode(QAbstractItemView::SingleSelection);
    AdvVerticalPolyList1->setStyleSheet(QStringLiteral(
        "QListWidget { background: #f7f9fb; }"
        "QListWidget::item { border-radius: 6px; padding-top: 6px; color: #2f3e4e; }"
        "QListWidget::item:selected { background: #d6e6f7; border: 1px solid #8fb5de; }"
        "QListWidget::item:hover:!selected { background: #eaf1f9; }"));
    // The items must be added in the same order as the pages below, because the selection handler
    // and SelectPage treat a row number as a page index.
    itExtractPreviews = AddItem(*AdvVerticalPolyList1, ExtractPreviewsPicture(),
                                QStringLiteral("Extract Previews"));
    itRatingsToSidecar = AddItem(*AdvVerticalPolyList1, RatingsToSidecarPicture(),
                                 QStringLiteral("Ratings to Sidecar"));
    itConvertRawToJpg = AddItem(*AdvVerticalPolyList1, ConvertRawToJpgPicture(),
                                QStringLiteral("Convert RAW to JPG"));
    itAbout = AddItem(*AdvVerticalPolyList1, AboutPicture(), QStringLiteral("About"));

    for (QWidget* page :
         {static_cast<QWidget*>(tsExtractPreviews), static_cast<QWidget*>(tsRatingsToSidecar),
          static_cast<QWidget*>(tsConvertToJpeg), static_cast<QWidget*>(tsAbout)})
        AdvPageControl1->addWidget(page);

    // Runs after all four items exist, so that every caption is measured.
    FitPictureList();

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(AdvVerticalPolyList1);
    layout->addWidget(AdvPageControl1, 1);

    // 577 x 515 unless the font needs more; the user may make it larger, the logs taking
    // the room (the layout keeps the window from becoming smaller than its contents).
    layout->activate();
    resize(layout->totalMinimumSize().expandedTo(QSize(ClientWidth, ClientHeight)));
    // Centred on the primary screen when there is one; without a screen the window keeps the
    // position Qt gives it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Items of 138 x 80 with the list 145 wide, or as large as the captions need in this font.
void TfrmMain::FitPictureList() {
    // Finds the widest caption in the list's font.
    const QFontMetrics metrics(AdvVerticalPolyList1->font());
    int captionWidth = 0;
    for (int row = 0; row < AdvVerticalPolyList1->count(); ++row)
        captionWidth = std::max(captionWidth,
                                metrics.horizontalAdvance(AdvVerticalPolyList1->item(row)->text()));
    // Each item gets room for its caption plus 16 pixels and for a 50-pixel icon, a text line and
    // 20 pixels. For example, a 150-pixel caption and a 16-pixel line give 166 x 86, while
    // narrower fonts keep 138 x 80.
    const QSize item(std::max(138, captionWidth + 16), std::max(80, 50 + metrics.height() + 20));
    for (int row = 0; row < AdvVerticalPolyList1->count(); ++row)
        AdvVerticalPolyList1->item(row)->setSizeHint(item);
    // The list stays 7 pixels wider than its items, as at the 145 / 138 default: 166 wide items
    // give a 173 wide list.
    AdvVerticalPolyList1->setFixedWidth(item.width() + 145 - 138);
}

void TfrmMain::ConnectControls() {
    // One page stays shown: a click on the selected picture, or one that would clear the
    // selection, keeps its page.
    connect(AdvVerticalPolyList1, &QListWidget::itemSelectionChanged, this, [this] {
        const auto selected = AdvVerticalPolyList1->selectedItems();
        // When a click would leave nothing selected, the current page's item is selected again.
        // That selection fires this handler once more, this time with a selected item.
        if (selected.isEmpty())
            SelectPage(AdvPageControl1->currentIndex());
        else
            AdvPageControl1->setCurrentIndex(AdvVerticalPolyList1->row(selected.first()));
    });

    connect(tsExtractPreviews->StartButton(), &QPushButton::clicked, this,
            &TfrmMain::btExtractPreviewsClick);
    connect(tsRatingsToSidecar->StartButton(), &QPushButton::clicked, this,
            &TfrmMain::btExtractRatingsClick);
    connect(tsConvertToJpeg->StartButton(), &QPushButton::clicked, this, &TfrmMain::btConvertClick);
    connect(tsExtractPreviews->btOpenExtractPreviews, &QPushButton::clicked, this,
            &TfrmMain::btOpenExtractPreviewsClick);
    connect(tsConvertToJpeg->btOpenConvert, &QPushButton::clicked, this,
            &TfrmMain::btOpenConvertClick);
    connect(tsExtractPreviews->btDestination, &QPushButton::clicked, this,
            &TfrmMain::btDestinationClick);
    connect(tsRatingsToSidecar->btFolderRatings, &QPushButton::clicked, this,
            &TfrmMain::btFolderRatingsClick);
    connect(tsConvertToJpeg->btRootMappings, &QPushButton::clicked, this,
            &TfrmMain::btRootMappingsClick);
    // The custom formats box is enabled only while its check box is ticked.
    connect(tsRatingsToSidecar->ckExtractCustom, &QCheckBox::toggled,
            tsRatingsToSidecar->edExtractCustomFormats, &QLineEdit::setEnabled);
    // Any change to a catalog path, typed or set by a picker or a drop, enables that page's Start
    // button.
    for (auto [box, page] :
         {std::pair<TPathBox*, TToolPage*>(tsExtractPreviews->cbCatalogExtractPreviews,
                                           tsExtractPreviews),
          std::pair<TPathBox*, TToolPage*>(tsConvertToJpeg->cbCatalogConvert, tsConvertToJpeg)})
        connect(box, &QComboBox::editTextChanged, this,
                [page = page] { page->StartButton()->setEnabled(true); });
    connect(tsAbout->lbWebsite, &QLabel::linkActivated, this,
            [](const QString& ALink) { QDesktopServices::openUrl(QUrl(ALink)); });

    // The timer is started by StartJob and stopped by JobDone, so it only ticks while a job runs.
    PollTimer.setInterval(PollInterval);
    connect(&PollTimer, &QTimer::timeout, this, &TfrmMain::PollTimerTimer);

    ShellDragDrop1->SetTarget(this);
    ShellDragDrop1->OnDragEnter = [this](TShellDragDrop&, const QStringList& AValues, TDragDropKeys,
                                         const QPoint&, TDragType& AType) {
        ShellDragDrop1DragEnter(AValues, AType);
    };
    // Dragging over the window repeats the check made on entry, so the accepted type and
    // description stay current.
    ShellDragDrop1->OnDragOver = ShellDragDrop1->OnDragEnter;
    ShellDragDrop1->OnDrop = [this](TShellDragDrop&, const QStringList& AValues, TDragDropKeys,
                                    const QPoint&, TDragType& AType) {
        ShellDragDrop1Drop(AValues, AType);
    };
    // Called after the three handlers are assigned.
    ShellDragDrop1->Loaded();
}

// The row must exist (0 to 3). Selecting the item fires the selection handler, which sets the same
// page again.
void TfrmMain::SelectPage(int ARow) {
    AdvVerticalPolyList1->item(ARow)->setSelected(true);
    AdvPageControl1->setCurrentIndex(ARow);
}

// dynamic_cast gives null for the About page, which is not a TToolPage; every caller here checks
// for null.
TToolPage* TfrmMain::ActivePage() const {
    return dynamic_cast<TToolPage*>(AdvPageControl1->currentWidget());
}

// ---- the job side of the window

void TfrmMain::AddLog(const QString& AMsg, bool AAppend) {
    // Flushes the job's queued lines first, so this line lands after them in the log.
    FSink.Flush();
    ApplyLog(AMsg, AAppend);
}

// Shows AMsg as the page status. With ALog it is also added to the log as a new line.
void TfrmMain::SetStatus(const QString& AMsg, bool ALog) {
    FSink.Flush();
    ApplyStatusText(AMsg);
    if (ALog)
        ApplyLog(AMsg, false);
}

// With AAppend the text joins the end of the last line, e.g. "Copying ..." then "done" make one
// line; on an empty log it becomes the whole text. Without AAppend it is added as a new line.
void TfrmMain::ApplyLog(const QString& AMsg, bool AAppend) {
    TToolPage* page = ActivePage();
    if (!page)
        return; // the About page has no log
    QPlainTextEdit& log = *page->Log();
    if (AAppend && !log.document()->isEmpty()) {
        QTextCursor cursor(log.document()->lastBlock());
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.insertText(AMsg);
    } else if (AAppend) {
        log.setPlainText(AMsg);
    } else {
        log.appendPlainText(AMsg);
    }
    // Keeps the newest line in view.
    log.verticalScrollBar()->setValue(log.verticalScrollBar()->maximum());
}

// Adds several lines in one insertion. Example: ["", "", "a", "b"] on an empty log skips the two
// empty lines and inserts "a\nb"; on a non-empty log all four follow a new block.
void TfrmMain::ApplyLogLines(const QStringList& ALines) {
    TToolPage* page = ActivePage();
    if (!page || ALines.isEmpty())
        return;
    QPlainTextEdit& log = *page->Log();
    // One insertion for the lot, each line as appendPlainText would add it (an empty line
    // on an empty log leaves it empty).
    qsizetype first = 0;
    if (log.document()->isEmpty())
        while (first < ALines.size() && ALines[first].isEmpty())
            ++first;
    // Only empty lines on an empty log: nothing is added, as appendPlainText would add nothing.
    if (first == ALines.size())
        return;
    QTextCursor cursor(log.document());
    cursor.movePosition(QTextCursor::End);
    // A new block first, so the lines start on their own line as appendPlainText would.
    if (!log.document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(ALines.mid(first).join(u'\n'));
    log.verticalScrollBar()->setValue(log.verticalScrollBar()->maximum());
}

void TfrmMain::ApplyStatusText(const QString& AMsg) {
    if (TToolPage* page = ActivePage())
        page->Status()->setText(AMsg);
}

// Only the previews and ratings pages switch to a marquee; the convert page and About are left
// alone.
void TfrmMain::SetIndetermined(bool AIndetermined) {
    TToolPage* page = ActivePage();
    if (page == tsExtractPreviews || page == tsRatingsToSidecar)
        page->SetMarquee(AIndetermined);
}

// Goes to the page of the running job found by JobPage, not to the page that happens to be shown.
void TfrmMain::SetProgressMax(int AMax) {
    if (TToolPage* page = JobPage())
        page->SetProgressMax(AMax);
}

void TfrmMain::ShowJobMessage(EMessageKind AKind, const QString& ACaption, const QString& AText) {
    FMessageBox(AKind == EMessageKind::mkError ? QMessageBox::Critical : QMessageBox::Warning,
                ACaption, AText);
}

// Checks the three job pointers in this order. All three are cleared by JobDone, so outside a job
// this returns null.
TToolPage* TfrmMain::JobPage() const {
    if (FConverter)
        return tsConvertToJpeg;
    if (FPreviewsExtractor)
        return tsExtractPreviews;
    if (FRatingsExtractor)
        return tsRatingsToSidecar;
    return nullptr;
}

// The picture list is disabled too, so the page cannot change during a job. The pages' Start
// buttons are left alone here, because during a job they serve as Cancel.
void TfrmMain::EnableControls(bool AEnabled) {
    for (QWidget* control : {static_cast<QWidget*>(AdvVerticalPolyList1),
                             static_cast<QWidget*>(tsConvertToJpeg->cbCatalogConvert),
                             static_cast<QWidget*>(tsConvertToJpeg->btOpenConvert),
                             static_cast<QWidget*>(tsConvertToJpeg->cbOriginals),
                             static_cast<QWidget*>(tsConvertToJpeg->cleRatings),
                             static_cast<QWidget*>(tsConvertToJpeg->ckIncludeTiff),
                             static_cast<QWidget*>(tsConvertToJpeg->ckEXIF),
                             static_cast<QWidget*>(tsConvertToJpeg->ckBackupCatalog),
                             static_cast<QWidget*>(tsConvertToJpeg->btRootMappings),
                             static_cast<QWidget*>(tsExtractPreviews->cbCatalogExtractPreviews),
                             static_cast<QWidget*>(tsExtractPreviews->btOpenExtractPreviews),
                             static_cast<QWidget*>(tsExtractPreviews->lbDestination),
                             static_cast<QWidget*>(tsExtractPreviews->cbExtractDestination),
                             static_cast<QWidget*>(tsExtractPreviews->btDestination),
                             static_cast<QWidget*>(tsExtractPreviews->ckExtractMetadata),
                             static_cast<QWidget*>(tsExtractPreviews->ckKeepFolders)})
        control->setEnabled(AEnabled);
}

// The log is cleared before the lead line, so an empty ALeadLine leaves an empty log. The finished
// handler is connected before start(), so the job's end cannot be missed.
void TfrmMain::StartJob(TJob* AJob, TToolPage& APage, const QString& ALeadLine) {
    QApplication::setOverrideCursor(Qt::BusyCursor);
    EnableControls(false);
    APage.Log()->clear();
    if (!ALeadLine.isEmpty())
        AddLog(ALeadLine, false);
    APage.SetMarquee(false);
    PollTimer.start();
    FSink.Start();
    // The end-of-job handler runs on this thread once the job's body has returned.
    connect(
        AJob, &QThread::finished, this, [this, AJob, page = &APage] { JobDone(AJob, *page); },
        Qt::QueuedConnection);
    AJob->start();
    FStartTime = NowDateTime();
    FWorking = true;
    APage.StartButton()->setText(QStringLiteral("Cancel"));
}

// Undoes StartJob. The timer stops first and FSink.Stop brings in the job's remaining lines, so
// the summary follows them in the log.
void TfrmMain::JobDone(TJob* AJob, TToolPage& APage) {
    PollTimer.stop();
    FSink.Stop(); // the job's last lines before the summary
    QApplication::restoreOverrideCursor();
    EnableControls(true);
    APage.StartButton()->setText(APage.StartCaption());
    APage.StartButton()->setEnabled(true);
    FWorking = false;
    APage.SetMarquee(false);
    APage.SetProgressPosition(0);
    SetStatus(QStringLiteral("Idle"), false);
    // The summary is built from the job's totals and the time since FStartTime, which StartJob
    // set.
    for (const QString& line : SummaryLines(AJob->Totals(), NowDateTime(), FStartTime))
        AddLog(line, false);
    // With all three pointers cleared, JobPage and PollTimerTimer find no job.
    FConverter = nullptr;
    FPreviewsExtractor = nullptr;
    FRatingsExtractor = nullptr;
    // deleteLater, since this runs from the job's own finished signal.
    AJob->deleteLater();
    // Set by closeEvent during a job. FWorking is already false here, so closeEvent now saves the
    // options and accepts.
    if (FCloseWhenDone)
        close();
}

void TfrmMain::PollTimerTimer() {
    // Flushing first applies any new progress maximum before the position is set.
    FSink.Flush(); // the bar's maximum before its position
    // Chooses the job in the same order as JobPage.
    const TJob* job = FConverter           ? static_cast<const TJob*>(FConverter)
                      : FPreviewsExtractor ? static_cast<const TJob*>(FPreviewsExtractor)
                                           : static_cast<const TJob*>(FRatingsExtractor);
    if (TToolPage* page = JobPage(); page && job)
        page->SetProgressPosition(job->Position());
}

// ---- checks and start buttons

void TfrmMain::Warn(const QString& AText) {
    FMessageBox(QMessageBox::Warning, ApplicationTitle(), AText);
}

// An empty problem text means the catalog passed; any other text is shown as a warning.
bool TfrmMain::CheckCatalog(const QString& APath, ECatalogAccess AAccess) {
    const QString problem = vantrel::CheckCatalog(APath, AAccess);
    if (!problem.isEmpty())
        Warn(problem);
    return problem.isEmpty();
}

// The current text is added to the box's history list, and the list is saved under AName.
void TfrmMain::UpdateHistory(TPathBox& ABox, const char* AName) {
    const QString text = ABox.Text();
    ABox.SetItems(AddToHistory(ABox.Items(), text));
    SaveHistory(QLatin1String(AName), ABox.Items());
}

// While ExifTool runs, only the tool is stopped and the job runs on. Start stays disabled until
// JobDone turns it back on, so a second cancel cannot be sent.
void TfrmMain::CancelExtraction(TJob* AJob, TToolPage& APage) {
    Q_ASSERT_X(AJob, "TfrmMain", "Extractor thread not assigned");
    if (!AJob)
        return;
    if (ExifToolRunning()) {
        // The job goes on with what follows ExifTool once the tool has ended.
        TerminateExifTool();
        SetStatus(QStringLiteral("Cancelling ..."), true);
        APage.SetMarquee(true);
        APage.StartButton()->setEnabled(false);
        return;
    }
    AJob->Cancel();
}

// During a job the same button is Cancel. Otherwise the catalog must be readable and the
// destination valid before anything is saved or started.
void TfrmMain::btExtractPreviewsClick() {
    if (FWorking)
        return CancelExtraction(FPreviewsExtractor, *tsExtractPreviews);
    TExtractPreviewsPage& page = *tsExtractPreviews;
    const QString catalog = page.cbCatalogExtractPreviews->Text();
    if (!CheckCatalog(catalog, ECatalogAccess::caRead))
        return;
    if (const QString problem = CheckDestination(page.cbExtractDestination->Text());
        !problem.isEmpty())
        return Warn(problem);
    // The destination text is expanded against the chosen catalog.
    const QString destination = ExpandDestination(page.cbExtractDestination->Text(), catalog);
    UpdateHistory(*page.cbCatalogExtractPreviews, CatalogHistory);
    UpdateHistory(*page.cbExtractDestination, DestinationHistory);
    // Again: the histories above took their time.
    if (!CheckCatalog(catalog, ECatalogAccess::caRead))
        return;

    // FSink carries the job's messages back to this window. The job is deleted by JobDone through
    // deleteLater.
    auto* job = new TPreviewsExtractorThread(FSink);
    job->SetCatalogFile(catalog);
    job->SetDestinationPath(destination);
    job->SetExtractMetadata(page.ckExtractMetadata->isChecked());
    job->SetKeepFolders(page.ckKeepFolders->isChecked());
    job->SetExifToolBatchMode(FExifToolBatchMode);
    job->SetExifToolFolder(FExifToolFolder);
    FPreviewsExtractor = job;
    // LockFileWarning gives the log's first line for this catalog; StartJob writes it only when it
    // is non-empty.
    StartJob(job, page, LockFileWarning(catalog));
}

// The folder and the chosen formats are checked before the history is saved and the job created.
void TfrmMain::btExtractRatingsClick() {
    if (FWorking)
        return CancelExtraction(FRatingsExtractor, *tsRatingsToSidecar);
    TRatingsPage& page = *tsRatingsToSidecar;
    const QString folder = page.cbRatingsFolder->Text();
    if (const QString problem = CheckImageFolder(folder); !problem.isEmpty())
        return Warn(problem);
    const bool custom = page.ckExtractCustom->isChecked();
    if (const QString problem = CheckSourceFormats(
            page.ckExtractRaw->isChecked(), page.ckExtractJpeg->isChecked(),
            page.ckExtractTiff->isChecked(), custom, page.edExtractCustomFormats->text());
        !problem.isEmpty()) {
        Warn(problem);
        // When the custom box was ticked but left empty, focus goes there so the user can fill it
        // in.
        if (custom && page.edExtractCustomFormats->text().isEmpty())
            page.edExtractCustomFormats->setFocus();
        return;
    }
    UpdateHistory(*page.cbRatingsFolder, ImageFolderHistory);

    auto* job = new TRatingsExtractorThread(FSink);
    job->SetImagePath(folder);
    job->SetSrcRaw(page.ckExtractRaw->isChecked());
    job->SetSrcJpeg(page.ckExtractJpeg->isChecked());
    job->SetSrcTiff(page.ckExtractTiff->isChecked());
    // An empty string when custom formats are off, whatever the box still holds.
    job->SetCustomExtensions(custom ? page.edExtractCustomFormats->text() : QString());
    job->SetExtractFullXMP(page.ckExtractFullXmp->isChecked());
    job->SetSidecarName(page.ckFullSidecarNames->isChecked() ? ESidecarName::snFull
                                                             : ESidecarName::snBase);
    job->SetShouldUseExifTool(FExifToolForRatings);
    job->SetExifToolFolder(FExifToolFolder);
    FRatingsExtractor = job;
    StartJob(job, page);
}

// A conversion is cancelled directly. Unlike the two extractions, ExifTool is not stopped first.
void TfrmMain::btConvertClick() {
    if (FWorking) {
        Q_ASSERT_X(FConverter, "TfrmMain", "Converter thread not assigned");
        if (FConverter)
            FConverter->Cancel();
        return;
    }
    TConvertPage& page = *tsConvertToJpeg;
    if (!CheckCatalog(page.cbCatalogConvert->Text(), ECatalogAccess::caWrite))
        return;
    if (const QString problem = CheckRatingsSelected(page.cleRatings->Text()); !problem.isEmpty())
        return Warn(problem);
    std::vector<TRootMapping> mappings;
    // A parse error in the mappings stops the start and is shown as a warning prefixed with "Moved
    // root folders: ".
    try { // the stored text may have been changed by hand
        mappings = RootMappingsOf(page.RootMappings());
    } catch (const EError& e) {
        return Warn(QStringLiteral("Moved root folders: ") + e.Message());
    }
    UpdateHistory(*page.cbCatalogConvert, CatalogHistory);

    auto* job = new TConverterThread(FSink);
    job->SetCatalogFile(page.cbCatalogConvert->Text());
    job->SetCopyEXIF(page.ckEXIF->isChecked());
    job->SetIncludeTiff(page.ckIncludeTiff->isChecked());
    job->SetBackupCatalog(page.ckBackupCatalog->isChecked());
    // The combo index is cast to EOriginalAction; LoadSettingsAndHistories keeps it between 0 and
    // 2.
    job->SetOriginalAction(static_cast<EOriginalAction>(page.cbOriginals->currentIndex()));
    job->SetRatings(page.cleRatings->Text());
    job->SetQuality(page.seQuality->value());
    job->SetSupportedFormats(FSupportedFormats);
    job->SetWicExtensions(FWicExtensions);
    job->SetExifToolFolder(FExifToolFolder);
    job->SetRootMappings(mappings);
    // "%1" is left in the text.
    job->SetMissingRootHint(QStringLiteral("To convert them, add \"%1=NEW FOLDER\" under "
                                           "Moved Roots... and start again"));
    FConverter = job;
    StartJob(job, page);
}

// ---- pickers

QString TfrmMain::PickCatalog(const QString& ACurrent) {
    // A cancelled dialog returns an empty name, which keeps the current text.
    const QString chosen = FCatalogDialog(DialogStartFolder(ACurrent));
    return chosen.isEmpty() ? ACurrent : chosen;
}

// The chosen catalog is written to both catalog boxes, keeping the previews and convert pages in
// step.
void TfrmMain::btOpenExtractPreviewsClick() {
    const QString catalog = PickCatalog(tsExtractPreviews->cbCatalogExtractPreviews->Text());
    tsExtractPreviews->cbCatalogExtractPreviews->SetText(catalog);
    tsConvertToJpeg->cbCatalogConvert->SetText(catalog);
}

void TfrmMain::btOpenConvertClick() {
    const QString catalog = PickCatalog(tsConvertToJpeg->cbCatalogConvert->Text());
    tsConvertToJpeg->cbCatalogConvert->SetText(catalog);
    tsExtractPreviews->cbCatalogExtractPreviews->SetText(catalog);
}

void TfrmMain::btDestinationClick() {
    TPathBox& box = *tsExtractPreviews->cbExtractDestination;
    if (const QString folder = FFolderDialog(DialogStartFolder(box.Text())); !folder.isEmpty())
        box.SetText(folder);
}

// The mappings text changes only when the dialog is accepted.
void TfrmMain::btRootMappingsClick() {
    TRootMappingsDialog dialog(tsConvertToJpeg->RootMappings(), this);
    if (dialog.exec() == QDialog::Accepted)
        tsConvertToJpeg->SetRootMappings(dialog.Text());
}

void TfrmMain::btFolderRatingsClick() {
    TPathBox& box = *tsRatingsToSidecar->cbRatingsFolder;
    if (const QString folder = FFolderDialog(DialogStartFolder(box.Text())); !folder.isEmpty())
        box.SetText(folder);
}

// ---- settings

void TfrmMain::LoadSettingsAndHistories() {
    // Fills the controls and the two ExifTool flags from saved settings, then loads the path
    // histories.
    const TSettings s = LoadSettings();
    TExtractPreviewsPage& previews = *tsExtractPreviews;
    TRatingsPage& ratings = *tsRatingsToSidecar;
    TConvertPage& convert = *tsConvertToJpeg;
    previews.cbExtractDestination->SetText(s.ExtractDestination);
    previews.ckExtractMetadata->setChecked(s.ExtractMetadata);
    previews.ckKeepFolders->setChecked(s.ExtractKeepFolders);
    FExifToolBatchMode = s.ExifToolBatchMode;
    ratings.ckExtractRaw->setChecked(s.ExtractRaw);
    ratings.ckExtractJpeg->setChecked(s.ExtractJpeg);
    ratings.ckExtractTiff->setChecked(s.ExtractTiff);
    ratings.ckExtractCustom->setChecked(s.ExtractCustom);
    ratings.edExtractCustomFormats->setEnabled(s.ExtractCustom);
    ratings.edExtractCustomFormats->setText(s.ExtractCustomFormats);
    ratings.ckExtractFullXmp->setChecked(s.ExtractFullXMP);
    ratings.ckFullSidecarNames->setChecked(s.FullSidecarNames);
    FExifToolForRatings = s.ExifToolForRatings;
    // A stored index outside 0 to 2 falls back to 0.
    convert.cbOriginals->setCurrentIndex(
        s.OriginalAction >= 0 && s.OriginalAction <= 2 ? s.OriginalAction : 0);
    convert.cleRatings->SetText(s.Ratings);
    // An empty ratings text becomes "0".
    if (convert.cleRatings->Text().isEmpty())
        convert.cleRatings->SetText(QStringLiteral("0"));
    // Quality is held to 1 to 100: a stored 0 gives 1, 150 gives 100.
    convert.seQuality->setValue(std::clamp(s.JpgQuality, 1, 100));
    convert.ckIncludeTiff->setChecked(s.IncludeTIFF);
    convert.ckEXIF->setChecked(s.CopyEXIF);
    convert.ckBackupCatalog->setChecked(s.BackupCatalog);
    convert.SetRootMappings(s.RootMappings);

    // Both catalog boxes share one history, saved under CatalogHistory.
    convert.cbCatalogConvert->SetItems(LoadHistory(QLatin1String(CatalogHistory)));
    previews.cbCatalogExtractPreviews->SetItems(convert.cbCatalogConvert->Items());
    previews.cbExtractDestination->SetItems(LoadHistory(QLatin1String(DestinationHistory)));
    ratings.cbRatingsFolder->SetItems(LoadHistory(QLatin1String(ImageFolderHistory)));
}

// Writes the page controls back to settings. The histories are saved separately by UpdateHistory.
void TfrmMain::SaveOptions() const {
    TSettings s;
    const TExtractPreviewsPage& previews = *tsExtractPreviews;
    const TRatingsPage& ratings = *tsRatingsToSidecar;
    const TConvertPage& convert = *tsConvertToJpeg;
    s.ExtractDestination = previews.cbExtractDestination->Text();
    s.ExtractMetadata = previews.ckExtractMetadata->isChecked();
    s.ExtractKeepFolders = previews.ckKeepFolders->isChecked();
    s.ExtractRaw = ratings.ckExtractRaw->isChecked();
    s.ExtractJpeg = ratings.ckExtractJpeg->isChecked();
    s.ExtractTiff = ratings.ckExtractTiff->isChecked();
    s.ExtractCustom = ratings.ckExtractCustom->isChecked();
    s.ExtractCustomFormats = ratings.edExtractCustomFormats->text();
    s.ExtractFullXMP = ratings.ckExtractFullXmp->isChecked();
    s.FullSidecarNames = ratings.ckFullSidecarNames->isChecked();
    s.OriginalAction = convert.cbOriginals->currentIndex();
    s.Ratings = convert.cleRatings->Text();
    s.JpgQuality = convert.seQuality->value();
    s.IncludeTIFF = convert.ckIncludeTiff->isChecked();
    s.CopyEXIF = convert.ckEXIF->isChecked();
    s.BackupCatalog = convert.ckBackupCatalog->isChecked();
    s.RootMappings = convert.RootMappings();
    SaveSettings(s);
}

// During a job the close is refused, and the window closes later from JobDone.
void TfrmMain::closeEvent(QCloseEvent* AEvent) {
    if (FWorking) {
        // A conversion cut off between its JPEG and its catalog update would leave a catalog
        // pointing at the wrong file: the job is asked to stop and the window closes after.
        AEvent->ignore();
        // Once a close is pending, further close requests do nothing. Declining the question
        // leaves the job running.
        if (FCloseWhenDone || !FQuestion(QStringLiteral("A job is still running.\nStop it and "
                                                        "close Vantrel once it has stopped?")))
            return;
        FCloseWhenDone = true;
        if (FConverter)
            FConverter->Cancel();
        else
            for (TJob* job :
                 {static_cast<TJob*>(FPreviewsExtractor), static_cast<TJob*>(FRatingsExtractor)})
                if (job) {
                    // ExifTool is stopped, then the job cancelled, as CancelExtraction does while
                    // the tool runs.
                    TerminateExifTool(); // what Cancel does on these pages while it runs
                    job->Cancel();
                }
        SetStatus(QStringLiteral("Cancelling ..."), false);
        return;
    }
    // Options are saved only when the window really closes.
    SaveOptions();
    AEvent->accept();
}

// ---- drops

void TfrmMain::ShellDragDrop1DragEnter(const QStringList& AValues, TDragType& ADragDropType) {
    // Starts from "no drop" and accepts exactly one item. On the ratings page that item must be a
    // folder; on any other page, About included, it must be a file whose suffix matches ".lrcat"
    // by SameTextAscii.
    ADragDropType = TDragType::DT_NONE;
    ShellDragDrop1->SetDescription(QString());
    if (AValues.size() != 1)
        return;
    const QFileInfo entry(AValues.first());
    if (ActivePage() == tsRatingsToSidecar) {
        if (entry.isDir()) {
            ADragDropType = TDragType::DT_COPY;
            ShellDragDrop1->SetDescription(QStringLiteral("Select folder"));
        }
    } else if (entry.isFile() &&
               SameTextAscii(QLatin1Char('.') + entry.suffix(), QStringLiteral(".lrcat"))) {
        ADragDropType = TDragType::DT_COPY;
        ShellDragDrop1->SetDescription(QStringLiteral("Select catalog"));
    }
}

// The drop is checked again with the same rules as on entry. A catalog fills both catalog boxes; a
// folder on the ratings page fills its folder box.
void TfrmMain::ShellDragDrop1Drop(const QStringList& AValues, TDragType& ADragDropType) {
    ShellDragDrop1DragEnter(AValues, ADragDropType);
    if (ADragDropType == TDragType::DT_NONE)
        return;
    if (ActivePage() == tsRatingsToSidecar) {
        tsRatingsToSidecar->cbRatingsFolder->SetText(AValues.first());
        return;
    }
    tsExtractPreviews->cbCatalogExtractPreviews->SetText(AValues.first());
    tsConvertToJpeg->cbCatalogConvert->SetText(AValues.first());
}

} // namespace vantrel
