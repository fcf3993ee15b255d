#pragma once

#include "app/U_WindowSink.h"
#include "catalog/U_CatalogLock.h"
#include "jobs/U_Job.h"
#include "tools/U_DateTime.h"

#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <functional>

class QListWidget;
class QListWidgetItem;
class QStackedWidget;

namespace vantrel {

class TAboutPage;
class TConverterThread;
class TConvertPage;
class TExtractPreviewsPage;
class TPathBox;
class TPreviewsExtractorThread;
class TRatingsExtractorThread;
class TRatingsPage;
class TShellDragDrop;
class TToolPage;
enum class TDragType : quint8;

// The Vantrel window: four pictures on the left choose a page on the right, three of which
// run a tool as a background job; the fourth tells about the program.
class TfrmMain : public QWidget {
public:
    explicit TfrmMain(QWidget* AParent = nullptr);
    ~TfrmMain() override;

    // What a job reports, applied on the window's thread to the page that is shown (the page
    // list is disabled while a job runs, so that is the job's page). AddLog and SetStatus
    // first apply what the running job has queued, so the lines stay in order.
    void AddLog(const QString& AMsg, bool AAppend);
    void SetStatus(const QString& AMsg, bool ALog);
    // The same without that: how the queued reports are applied.
    void ApplyLog(const QString& AMsg, bool AAppend);
    void ApplyLogLines(const QStringList& ALines);
    void ApplyStatusText(const QString& AMsg);
    void SetIndetermined(bool AIndetermined);
    void SetProgressMax(int AMax);
    void ShowJobMessage(EMessageKind AKind, const QString& ACaption, const QString& AText);

    void EnableControls(bool AEnabled);
    bool CheckCatalog(const QString& APath, ECatalogAccess AAccess);
    QString PickCatalog(const QString& ACurrent);
    bool Working() const { return FWorking; }

    // The click handlers of the start and picker buttons.
    void btExtractPreviewsClick();
    void btExtractRatingsClick();
    void btConvertClick();
    void btOpenExtractPreviewsClick();
    void btOpenConvertClick();
    void btDestinationClick();
    void btFolderRatingsClick();
    // Opens the dialog of the Convert page's moved root folders.
    void btRootMappingsClick();

    // What the user is asked and told, and the dialogs; tests put their own in place.
    using TMessageBoxHandler =
        std::function<void(QMessageBox::Icon, const QString& ACaption, const QString& AText)>;
    using TQuestionHandler = std::function<bool(const QString& AText)>;
    using TDialogHandler = std::function<QString(const QString& AStartFolder)>;
    void SetMessageBoxHandler(TMessageBoxHandler AHandler) { FMessageBox = std::move(AHandler); }
    void SetQuestionHandler(TQuestionHandler AHandler) { FQuestion = std::move(AHandler); }
    void SetCatalogDialog(TDialogHandler AHandler) { FCatalogDialog = std::move(AHandler); }
    void SetFolderDialog(TDialogHandler AHandler) { FFolderDialog = std::move(AHandler); }
    // The folder in which the jobs look for exiftool; the program's own by default.
    void SetExifToolFolder(const QString& AFolder) { FExifToolFolder = AFolder; }

    QListWidget* AdvVerticalPolyList1;
    QListWidgetItem* itExtractPreviews;
    QListWidgetItem* itRatingsToSidecar;
    QListWidgetItem* itConvertRawToJpg;
    QListWidgetItem* itAbout;
    QStackedWidget* AdvPageControl1;
    TExtractPreviewsPage* tsExtractPreviews;
    TRatingsPage* tsRatingsToSidecar;
    TConvertPage* tsConvertToJpeg;
    TAboutPage* tsAbout;
    QTimer PollTimer;
    TShellDragDrop* ShellDragDrop1;

protected:
    void closeEvent(QCloseEvent* AEvent) override;

private:
    void BuildLayout();
    void FitPictureList();
    void ConnectControls();
    TToolPage* ActivePage() const;
    TToolPage* JobPage() const;
    void SelectPage(int ARow);
    // ALeadLine, if any, opens the job's log before the job's own lines.
    void StartJob(TJob* AJob, TToolPage& APage, const QString& ALeadLine = {});
    void JobDone(TJob* AJob, TToolPage& APage);
    void CancelExtraction(TJob* AJob, TToolPage& APage);
    void PollTimerTimer();
    void Warn(const QString& AText);
    void UpdateHistory(TPathBox& ABox, const char* AName);
    void LoadSettingsAndHistories();
    void SaveOptions() const;
    void ShellDragDrop1DragEnter(const QStringList& AValues, TDragType& ADragDropType);
    void ShellDragDrop1Drop(const QStringList& AValues, TDragType& ADragDropType);

    TWindowSink FSink{*this};
    TConverterThread* FConverter = nullptr;
    TPreviewsExtractorThread* FPreviewsExtractor = nullptr;
    TRatingsExtractorThread* FRatingsExtractor = nullptr;
    bool FWorking = false;
    bool FCloseWhenDone = false;
    TDateTime FStartTime = 0;
    QString FWicExtensions;
    QString FSupportedFormats;
    bool FExifToolBatchMode = true;
    bool FExifToolForRatings = false;
    QString FExifToolFolder;
    TMessageBoxHandler FMessageBox;
    TQuestionHandler FQuestion;
    TDialogHandler FCatalogDialog;
    TDialogHandler FFolderDialog;
};

} // namespace vantrel
